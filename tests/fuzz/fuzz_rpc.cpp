// The RPC engine's readers: arbitrary message texts go to the client (as
// responses) and to the server (as requests). Whatever arrives, every call of
// the client ends exactly once, no request is answered twice, and the debug
// filter copes with the text.

#include "cluster/redact.h"
#include "cluster/rpcclient.h"
#include "cluster/rpcserver.h"

#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

class Counting : public RpcEngine::Client::MethodResponseHandler
{
public:
    explicit Counting(int *ended) : m_ended(ended) {}
    void on_result(QJsonValue) override { ++*m_ended; }
    void on_error(qint64, QString) override { ++*m_ended; }

private:
    int *m_ended;
};

// What one input left: the answers the server sent, by the request they
// answer, and the requests the "hold" method keeps.
struct Round
{
    std::map<const void *, int> answers;
    int sent = 0;
    std::vector<std::shared_ptr<RpcEngine::Server::RequestHandler>> held;
};

// One client and one server for every input, as on a link that stays up:
// setting them up again for each input took most of the time. Every input
// ends its calls and requests, so the next one meets them as new.
struct Engine
{
    RpcEngine::Client::Manager client;
    RpcEngine::Server::Manager server;
    Round *round = nullptr;

    Engine()
    {
        QObject::connect(&server, &RpcEngine::Server::Manager::send_message, [this](void *socket, const QByteArray &) {
            ++round->sent;
            if (socket)
                FUZZ_CHECK(++round->answers[socket] == 1);
        });
        server.register_method("echo", [](std::shared_ptr<RpcEngine::Server::RequestHandler> r) {
            r->send_result(r->get_params());
        });
        server.register_method("twice", [](std::shared_ptr<RpcEngine::Server::RequestHandler> r) {
            r->send_result(QJsonValue(QJsonValue::Undefined));
            r->send_error(1, "again");
        });
        server.register_method("throw", [](std::shared_ptr<RpcEngine::Server::RequestHandler> r) {
            if (r->get_timeout().count() > 0)
                r->send_result(1);
            throw std::runtime_error("handler failed");
        });
        server.register_method("hold",
                               [this](std::shared_ptr<RpcEngine::Server::RequestHandler> r) { round->held.push_back(r); });
    }
};

Engine *g_engine = nullptr;

// Qt 5.15's JSON reader never frees the object or array value of a key that
// comes again later in the same object ({"a":{},"a":1}): that leak is Qt's,
// and what the engine does with such an object (the last value wins) is
// Qt's too. Telling the leak apart by name took the slow unwinder on every
// allocation (Qt's frames carry no frame pointers), and each leaking input a
// heap scan: about a tenth of the speed. Lines that may repeat a key are left
// out instead. May: any key repeated as written, and any object of more than
// one key where a key holds an escape or a byte outside ASCII (two such keys
// can be one key once decoded). The scan follows the text as the reader does
// up to the reader's first error; nothing after that error is read.
bool mayRepeatAKey(const QByteArray &line)
{
    struct Level
    {
        bool object = false;
        std::set<QByteArray> keys;
        bool encodedKey = false;
    };
    std::vector<Level> levels;
    for (int i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '{' || c == '[') {
            levels.push_back(Level{c == '{', {}, false});
        } else if (c == '}' || c == ']') {
            if (!levels.empty())
                levels.pop_back();
        } else if (c == '"') {
            const int start = ++i;
            bool encoded = false;
            for (; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\') {
                    encoded = true;
                    ++i;
                } else if (static_cast<unsigned char>(line[i]) >= 0x80) {
                    encoded = true;
                }
            }
            const QByteArray text = line.mid(start, i - start);
            int next = i + 1;
            while (next < line.size() && std::strchr(" \t\r\n", line[next]) && line[next] != '\0')
                ++next;
            if (next >= line.size() || line[next] != ':' || levels.empty() || !levels.back().object)
                continue;
            Level &level = levels.back();
            if (!level.keys.insert(text).second)
                return true;
            level.encodedKey = level.encodedKey || encoded;
            if (level.encodedKey && level.keys.size() > 1)
                return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    ::fuzz::quiet();
    static int appArgc = 1;
    static char name[] = "fuzz_rpc";
    static char *appArgv[] = {name, nullptr};
    static QCoreApplication app(appArgc, appArgv);
    static Engine engine;
    g_engine = &engine;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    RpcEngine::Client::Manager &client = g_engine->client;
    RpcEngine::Server::Manager &server = g_engine->server;
    Round round;
    g_engine->round = &round;

    // Calls with time-outs of every sign; ids 1..n.
    client.set_last_id(0);
    const int calls = input.ConsumeIntegralInRange<int>(0, 6);
    std::vector<int> ended(std::size_t(calls), 0);
    for (int i = 0; i < calls; ++i) {
        const auto timeout = std::chrono::milliseconds(input.ConsumeIntegralInRange<int>(-5, 5) * 1000);
        client.send_method_message("m", QJsonValue(i), timeout, std::make_unique<Counting>(&ended[std::size_t(i)]));
    }

    // The rest: lines, each to both readers, with its own socket id so that
    // answers can be told apart.
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QList<QByteArray> lines = QByteArray(rest.data(), int(rest.size())).split('\n');
    std::vector<int> sockets(std::size_t(lines.size()));
    int received = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (mayRepeatAKey(line))
            continue;
        (void)RpcEngine::redactSecretsInText(line);
        client.recved_message(line);
        server.received_message(&sockets[std::size_t(i)], line);
        ++received;
        if (i % 4 == 3)
            QCoreApplication::processEvents();
    }
    for (const auto &request : round.held) {
        request->send_result(2);
        request->send_error(3, "late");
    }
    round.held.clear();
    FUZZ_CHECK(round.sent <= received);
    FUZZ_CHECK(server.pendingCount() == 0);

    // Whatever is still pending ends now; every call ended exactly once.
    QCoreApplication::processEvents();
    client.disconnected();
    for (int count : ended)
        FUZZ_CHECK(count == 1);
    FUZZ_CHECK(client.pendingCount() == 0);
    g_engine->round = nullptr;
    return 0;
}

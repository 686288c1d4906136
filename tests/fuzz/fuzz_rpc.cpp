// The RPC engine's readers: arbitrary message texts go to the client (as
// responses) and to the server (as requests). Whatever arrives, every call of
// the client ends exactly once, no request is answered twice, and the debug
// filter copes with the text. Texts whose objects name a key twice go too:
// the engine refuses them before Qt's reader, which would leak the first
// value, so a leak report is such a text that got past the guard.
//
// And the guard refuses more than it must, never less: every object of a
// text in which Qt's reader drops a member is refused, an object of distinct
// keys without U+0000 (none with an escaped byte above 0x7F) never is, and a
// text the scan passes is read into the entries it counted.

#include "cluster/redact.h"
#include "cluster/rpcclient.h"
#include "cluster/rpcmessage.h"
#include "tests/support/jsonentries.h"
#include "cluster/rpcserver.h"

#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// The object at [open, close] with every member value that is an object or
// an array written as 0: Qt's reader keeps the same members of it (it
// compares keys only), and nothing it drops can leak. `keys` gets its keys as
// written, quotes included.
QByteArray flattened(const QByteArray &text, qsizetype open, qsizetype close, QList<QByteArray> *keys)
{
    QByteArray out;
    int depth = 0;
    bool keyNext = false;
    for (qsizetype i = open; i <= close; ++i) {
        const char c = text[int(i)];
        if (c == '"') {
            const qsizetype start = i;
            for (++i; i <= close && text[int(i)] != '"'; ++i) {
                if (text[int(i)] == '\\')
                    ++i;
            }
            if (depth == 1) {
                out += text.mid(int(start), int(i - start + 1));
                if (keyNext)
                    keys->append(text.mid(int(start), int(i - start + 1)));
                keyNext = false;
            }
        } else if (c == '{' || c == '[') {
            if (++depth == 1)
                out += c;
            else if (depth == 2)
                out += '0';
            keyNext = depth == 1;
        } else if (c == '}' || c == ']') {
            if (depth-- == 1)
                out += c;
        } else if (depth == 1) {
            out += c;
            keyNext = keyNext || c == ',';
        }
    }
    return out;
}

// Whether the keys are distinct and usual: Qt's reader reads each into code
// points (a lone surrogate read as U+FFFD) that no other key has and that
// hold no U+0000, and none has a backslash before a byte above 0x7F, which
// the reader takes as a char of the platform's signedness.
bool distinctAndUsual(const QList<QByteArray> &keys)
{
    std::set<std::vector<uint>> seen;
    for (const QByteArray &key : keys) {
        for (int i = 0; i < key.size(); ++i) {
            if (key[i] == '\\' && i + 1 < key.size() && static_cast<unsigned char>(key[++i]) > 0x7F)
                return false;
        }
        QJsonParseError error;
        const QJsonDocument alone = QJsonDocument::fromJson("[" + key + "]", &error);
        if (error.error != QJsonParseError::NoError)
            return false;
        const QString units = alone.array().at(0).toString();
        std::vector<uint> points;
        for (int i = 0; i < units.size(); ++i) {
            const QChar unit = units[i];
            if (unit.isHighSurrogate() && i + 1 < units.size() && units[i + 1].isLowSurrogate())
                points.push_back(QChar::surrogateToUcs4(unit, units[++i]));
            else
                points.push_back(unit.isSurrogate() ? 0xFFFD : unit.unicode());
        }
        if (std::find(points.begin(), points.end(), 0u) != points.end() || !seen.insert(points).second)
            return false;
    }
    return true;
}

// The guard against the reader on one text: each object (flattened) in
// which the reader drops a member is refused, and one of distinct usual keys
// is not; a text the scan passes is read into the entries it counted. Qt's
// reader sees the whole text only when the guard passes it: if it should not
// have, the reader leaks, and the leak is a finding too.
void checkGuardAgainstReader(const QByteArray &text)
{
    const RpcEngine::TextScan scan =
        RpcEngine::scanText(text, std::numeric_limits<quint64>::max(), [&text](const RpcEngine::ObjectKeys &object) {
            QList<QByteArray> keys;
            QJsonParseError error;
            const QJsonDocument alone = QJsonDocument::fromJson(flattened(text, object.open, object.close, &keys), &error);
            if (error.error != QJsonParseError::NoError)
                return;
            FUZZ_CHECK(keys.size() == object.named);
            if (alone.object().size() < object.named)
                FUZZ_CHECK(object.refusal != RpcEngine::Refusal::None);
            if (distinctAndUsual(keys))
                FUZZ_CHECK(object.refusal == RpcEngine::Refusal::None);
        });
    if (scan.refusal != RpcEngine::Refusal::None)
        return;
    QJsonParseError error;
    const QJsonDocument whole = QJsonDocument::fromJson(text, &error);
    if (error.error == QJsonParseError::NoError)
        FUZZ_CHECK(readerEntries(whole.isObject() ? QJsonValue(whole.object()) : QJsonValue(whole.array())) == scan.entries);
}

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
        checkGuardAgainstReader(line);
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

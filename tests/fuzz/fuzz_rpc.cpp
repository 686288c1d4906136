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

#include <map>
#include <memory>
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

} // namespace

// Qt 5.15's JSON reader never frees the object or array value of a key that
// comes again later in the same object ({"a":{},"a":1}); that leak is Qt's.
// Qt's frames carry no frame pointers, so stacks are taken the slow way, or
// the name would not be on them.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:QJsonDocument::fromJson\n";
}

extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}

extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0:malloc_context_size=10";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    ::fuzz::quiet();
    static int appArgc = 1;
    static char name[] = "fuzz_rpc";
    static char *appArgv[] = {name, nullptr};
    static QCoreApplication app(appArgc, appArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    RpcEngine::Client::Manager client;
    RpcEngine::Server::Manager server;

    // Calls with time-outs of every sign; ids 1..n.
    const int calls = input.ConsumeIntegralInRange<int>(0, 6);
    std::vector<int> ended(std::size_t(calls), 0);
    for (int i = 0; i < calls; ++i) {
        const auto timeout = std::chrono::milliseconds(input.ConsumeIntegralInRange<int>(-5, 5) * 1000);
        client.send_method_message("m", QJsonValue(i), timeout, std::make_unique<Counting>(&ended[std::size_t(i)]));
    }

    // Each answer the server sends, by the request it answers.
    std::map<const void *, int> answers;
    int sent = 0;
    QObject::connect(&server, &RpcEngine::Server::Manager::send_message, [&](void *socket, const QByteArray &) {
        ++sent;
        if (socket)
            FUZZ_CHECK(++answers[socket] == 1);
    });
    std::vector<std::shared_ptr<RpcEngine::Server::RequestHandler>> held;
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
    server.register_method("hold", [&](std::shared_ptr<RpcEngine::Server::RequestHandler> r) { held.push_back(r); });

    // The rest: lines, each to both readers, with its own socket id so that
    // answers can be told apart.
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QList<QByteArray> lines = QByteArray(rest.data(), int(rest.size())).split('\n');
    std::vector<int> sockets(std::size_t(lines.size()));
    int received = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        (void)RpcEngine::redactSecretsInText(line);
        client.recved_message(line);
        server.received_message(&sockets[std::size_t(i)], line);
        ++received;
        if (i % 4 == 3)
            QCoreApplication::processEvents();
    }
    for (const auto &request : held) {
        request->send_result(2);
        request->send_error(3, "late");
    }
    FUZZ_CHECK(sent <= received);
    FUZZ_CHECK(server.pendingCount() == 0);

    // Whatever is still pending ends now; every call ended exactly once.
    QCoreApplication::processEvents();
    client.disconnected();
    for (int count : ended)
        FUZZ_CHECK(count == 1);
    FUZZ_CHECK(client.pendingCount() == 0);
    return 0;
}

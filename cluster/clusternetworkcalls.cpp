// The calls of the application to the manager node and the methods it serves
// to the node: each call ends once, on a later turn of the event loop.
#include "cluster/clusternetwork_p.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include <stdexcept>
#include <utility>

namespace ClusterNetwork {

namespace {

const char kUnconstructed[] = "Using uncontructed ClusterNetwork component";

// The continuation of one call, held by its pending call and by the call
// itself until the client has taken the call: whichever ends it takes it,
// so that it runs once.
using SharedContinuation = std::shared_ptr<CallContinuation>;

void finish(const SharedContinuation &continuation, CallResult result)
{
    CallContinuation run = std::exchange(*continuation, CallContinuation());
    if (run)
        run(std::move(result));
}

// The continuation of every call_method.
class RpcResponseHandler : public RpcEngine::Client::MethodResponseHandler
{
public:
    explicit RpcResponseHandler(SharedContinuation continuation) : m_continuation(std::move(continuation)) {}
    void on_result(QJsonValue value) override { finish(m_continuation, CallResult{value, nullptr}); }
    void on_error(qint64 code, QString message) override
    {
        finish(m_continuation, CallResult{QJsonValue(QJsonValue::Null),
                                          std::make_exception_ptr(MethodCallError(code, message.toStdString()))});
    }

private:
    SharedContinuation m_continuation;
};

void failLater(SharedContinuation continuation, std::exception_ptr error)
{
    // With the manager, as its pending calls go with it; else with the
    // application.
    QObject *context = g_private ? static_cast<QObject *>(g_private.get()) : QCoreApplication::instance();
    if (!context) {
        qCritical().noquote() << "[ClusterNetwork] A call failed with no event loop to hear of it:"
                              << errorText(error);
        return;
    }
    QMetaObject::invokeMethod(
        context,
        [continuation = std::move(continuation), error] {
            finish(continuation, CallResult{QJsonValue(QJsonValue::Null), error});
        },
        Qt::QueuedConnection);
}

// What a served method's handler gets: the server's request, passed through.
class ForwardingRequest final : public MethodRequest
{
public:
    explicit ForwardingRequest(std::shared_ptr<RpcEngine::Server::RequestHandler> request)
        : m_request(std::move(request))
    {
    }
    QString get_method_name() const override { return m_request->get_method_name(); }
    const QJsonValue &get_params() const override { return m_request->get_params(); }
    std::chrono::milliseconds get_timeout() const override { return m_request->get_timeout(); }
    void send_result(QJsonValue value) override { m_request->send_result(std::move(value)); }
    void send_error(int code, QString message) override { m_request->send_error(code, std::move(message)); }

private:
    std::shared_ptr<RpcEngine::Server::RequestHandler> m_request;
};

} // namespace

void sendCall(Private *p, const QString &method, const QJsonValue &params,
              std::optional<std::chrono::milliseconds> timeout, CallContinuation continuation)
{
    auto shared = std::make_shared<CallContinuation>(std::move(continuation));
    try {
        if (!p)
            throw std::logic_error(kUnconstructed);
        std::chrono::milliseconds limit = timeout.value_or(std::chrono::milliseconds(p->defaultRpcTimeout));
        // While the link is down the request goes nowhere: fail it at once.
        if (p->state == Manager::DISCONNECTED || p->state == Manager::CONNECTING)
            limit = std::chrono::milliseconds(1);
        p->client->send_method_message(method, params, limit, std::make_unique<RpcResponseHandler>(shared));
    } catch (...) {
        failLater(std::move(shared), std::current_exception());
    }
}

void call_method(QString method, QJsonValue params, CallContinuation continuation)
{
    sendCall(g_private.get(), method, params, std::nullopt, std::move(continuation));
}

void call_method(QString method, QJsonValue params, std::chrono::milliseconds timeout, CallContinuation continuation)
{
    sendCall(g_private.get(), method, params, timeout, std::move(continuation));
}

void fail_call_later(CallContinuation continuation, std::exception_ptr error)
{
    failLater(std::make_shared<CallContinuation>(std::move(continuation)), std::move(error));
}

QString errorText(const std::exception_ptr &error)
{
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

void register_method_handler(QString method, MethodHandler handler, const char *label)
{
    if (!g_private)
        throw std::logic_error(kUnconstructed);
    g_private->server->register_method(
        method,
        [handler](std::shared_ptr<RpcEngine::Server::RequestHandler> request) {
            if (!handler)
                throw std::bad_function_call();
            handler(std::make_shared<ForwardingRequest>(std::move(request)));
        },
        label);
}

} // namespace ClusterNetwork

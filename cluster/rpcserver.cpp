/*
 * Turns request texts received on a socket into calls of registered handlers, and turns each
 * handler's answer into a compact JSON text emitted through send_message with the same socket id.
 * received_message rejects unreadable or malformed requests at once with an error answer.
 * Otherwise it puts a shared RequestHandlerData into m_pending and calls the method's handler with
 * it. The handler answers through send_result or send_error, now or later. That calls
 * Manager::answer, which takes the request out of m_pending and emits the answer. An exception
 * from a handler becomes a -32000 error.
 */
#include "cluster/rpcserver.h"

#include "base/debugengine.h"
#include "cluster/redact.h"
#include "cluster/rpcmessage.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <exception>
#include <limits>
#include <optional>

namespace RpcEngine {
namespace Server {

namespace {

// "timeout" as the handler sees it: whole milliseconds, fraction dropped,
// held to the 64-bit range; -1 when it is no number.
qint64 readTimeout(const QJsonValue &value)
{
    // A missing member reads as undefined, so an absent "timeout" also gives -1.
    if (!value.isDouble())
        return -1;
    // Truncation goes toward zero: 1500.9 becomes 1500 and -2.7 becomes -2.
    const double number = std::trunc(value.toDouble());
    // Infinity and NaN stay non-finite after truncation and are refused here.
    if (!std::isfinite(number))
        return -1;
    // Both bounds lie just inside ±2^63 (about 9.223e18), so the conversion below never leaves
    // qint64's range.
    if (number <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    if (number >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    return qint64(number);
}

} // namespace

// Params start as null, so a request without "params" hands its handler null rather than
// undefined.
Manager::RequestHandlerData::RequestHandlerData(Manager *manager, void *socketId, QString method, QJsonValue id)
    : m_manager(manager)
    , m_socketId(socketId)
    , m_method(std::move(method))
    , m_id(std::move(id))
    , m_params(QJsonValue::Null)
{
}

void Manager::RequestHandlerData::send_result(QJsonValue value)
{
    // Every success carries "result", so an undefined value goes out as null.
    if (value.isUndefined())
        value = QJsonValue(QJsonValue::Null);
    // Only the first answer goes out; any later one is logged and dropped. The flag is set before
    // calling answer, so an answer attempted while that call runs is refused too.
    if (m_answered) {
        qWarning() << "[RPC] request already answered" << m_method;
        return;
    }
    m_answered = true;
    if (m_manager)
        m_manager->answer(*this, &value, 0, QString());
}

void Manager::RequestHandlerData::send_error(int code, QString message)
{
    if (m_answered) {
        qWarning() << "[RPC] request already answered" << m_method;
        return;
    }
    m_answered = true;
    if (m_manager)
        m_manager->answer(*this, nullptr, code, message);
}

Manager::Manager(QObject *parent)
    : QObject(parent)
{
}

Manager::~Manager()
{
    // Handlers may still hold requests; their answers go nowhere now.
    for (const auto &request : m_pending)
        request->m_manager = nullptr;
}

// std::map::emplace leaves an existing entry untouched, which is how the first registration of a
// name stays.
void Manager::register_method(const QString &name, Handler handler, const char *label)
{
    m_methods.emplace(name, Method{std::move(handler), label});
}

void Manager::received_message(void *socket_id, QByteArray message)
{
    Refusal refusal = Refusal::None;
    const QJsonDocument document = readMessage(message, &refusal);
    if (document.isNull()) {
        // What the guard refused may be JSON; the line says why (the peer's
        // text may be megabytes long and may hold secrets).
        if (refusal != Refusal::None)
            qWarning() << "[RpcEngine::Server::Manager::received_message] Parse error, data:" << message.size()
                       << "bytes" << excerptForLog(message) << refusalForLog(refusal, message.size()).constData();
        // An undefined id leaves "id" out of the error answer, since no id could be read.
        m_send_error_message(socket_id, QJsonValue(QJsonValue::Undefined), -32700, QStringLiteral("Parse error"));
        return;
    }
    // Valid JSON that is an array or a scalar is not a request.
    if (!document.isObject()) {
        m_send_error_message(socket_id, QJsonValue(QJsonValue::Undefined), -32600,
                             QStringLiteral("Invalid request"));
        return;
    }
    const QJsonObject request = document.object();
    // Any JSON type is echoed back as the id, including null; a missing "id" answers without one.
    const QJsonValue id = request.value(QLatin1String("id"));
    const QJsonValue methodValue = request.value(QLatin1String("method"));
    if (!methodValue.isString()) {
        m_send_error_message(socket_id, id, -32600, QStringLiteral("Invalid request"));
        return;
    }
    const QString name = methodValue.toString();
    const auto found = m_methods.find(name);
    if (found == m_methods.end()) {
        m_send_error_message(socket_id, id, -32601, QStringLiteral("Method '") + name + QStringLiteral("' not found"));
        return;
    }
    // A copy: a handler may register further methods while it runs.
    const Method method = found->second;

    // m_pending holds one reference and the handler gets another. The request stays pending, and
    // counted, until one of them answers.
    auto data = std::make_shared<RequestHandlerData>(this, socket_id, name, id);
    data->m_timeout = readTimeout(request.value(QLatin1String("timeout")));
    // The contains test keeps the null default for an absent "params", while a present member,
    // even null, is copied.
    if (request.contains(QLatin1String("params")))
        data->m_params = request.value(QLatin1String("params"));
    // The stored iterator lets answer erase this entry directly; std::list iterators stay valid
    // while other entries come and go.
    data->m_pendingPosition = m_pending.insert(m_pending.end(), data);
    ++m_pendingCount;

    // The label is held in this scope, so it spans the handler call and the logging before it.
    std::optional<DebugEngine::Label> label;
    if (method.label)
        label.emplace(DebugEngine::add_label(method.label));

    DEBUG_ENGINE_LOG("rpc_method_request", {
        qCritical() << "[RpcEngine::MethodRequest]" << name << id << ":" << redactSecrets(data->m_params, name);
    });

    try {
        // The explicit throw routes an empty handler into the catch below, so it is answered with
        // -32000 like any failure.
        if (!method.handler)
            throw std::bad_function_call();
        method.handler(data);
    } catch (const std::exception &exception) {
        qCritical() << "[RPC] Unknown Server Error:" << exception.what();
        // If the handler had already answered before throwing, this error is only logged as a
        // second answer.
        data->send_error(-32000, QStringLiteral("Unknown Server Error"));
    } catch (...) {
        // Any other exception too: the request is answered, not left pending.
        qCritical() << "[RPC] Unknown Server Error:" << "unknown exception";
        data->send_error(-32000, QStringLiteral("Unknown Server Error"));
    }
}

// A null result selects the error form, built from code and message.
void Manager::answer(RequestHandlerData &request, const QJsonValue *result, int code, const QString &message)
{
    DEBUG_ENGINE_LOG("rpc_method_response", {
        if (result)
            qCritical() << "[RpcEngine::MethodResponse]" << request.m_method << request.m_id << ":"
                        << redactSecrets(*result, request.m_method);
        else
            qCritical() << "[RpcEngine::MethodResponse]" << request.m_method << request.m_id << ":" << code
                        << message;
    });
    // The caller holds a reference, so the request outlives its removal here.
    const std::shared_ptr<RequestHandlerData> keep = *request.m_pendingPosition;
    // After the erase the stored iterator is stale. The answered flag in RequestHandlerData keeps
    // this from running twice for one request.
    m_pending.erase(request.m_pendingPosition);
    --m_pendingCount;
    if (result)
        m_send_result_message(request.m_socketId, request.m_id, *result);
    else
        m_send_error_message(request.m_socketId, request.m_id, code, message);
}

void Manager::m_send_result_message(void *socket_id, const QJsonValue &id, const QJsonValue &result)
{
    QJsonObject response;
    if (!id.isUndefined())
        response.insert(QStringLiteral("id"), id);
    response.insert(QStringLiteral("result"), result);
    emit send_message(socket_id, QJsonDocument(response).toJson(QJsonDocument::Compact));
}

void Manager::m_send_error_message(void *socket_id, const QJsonValue &id, int code, const QString &message)
{
    QJsonObject error;
    error.insert(QStringLiteral("code"), code);
    error.insert(QStringLiteral("message"), message);
    QJsonObject response;
    if (!id.isUndefined())
        response.insert(QStringLiteral("id"), id);
    response.insert(QStringLiteral("error"), error);
    emit send_message(socket_id, QJsonDocument(response).toJson(QJsonDocument::Compact));
}

} // namespace Server
} // namespace RpcEngine

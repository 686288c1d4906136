#include "cluster/rpcclient.h"

#include "cluster/redact.h"
#include "cluster/rpcmessage.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace RpcEngine {
namespace Client {

namespace {

const char kWhere[] = "[RpcEngine::Client::Manager::recved_message]";

// An id as the log lines print it: whole numbers in full, others as JSON.
QString idText(double id)
{
    if (std::isfinite(id) && std::trunc(id) == id && std::fabs(id) < 9.0e15)
        return QString::number(qint64(id));
    return QString::number(id, 'g', 17);
}

} // namespace

MethodResponseHandler::~MethodResponseHandler() = default;

Manager::Manager(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Manager::on_timeout_timer_expired);
}

// Pending handlers go without being called.
Manager::~Manager() = default;

void Manager::send_method_message(const QString &method, const QJsonValue &params,
                                  std::chrono::milliseconds timeout, std::unique_ptr<MethodResponseHandler> handler)
{
    if (!handler)
        return;
    handler->m_method = method;
    handler->m_resultLog = DebugEngine::is_debug_enabled_for("rpc_method_result");
    // Far-off deadlines are capped so that the clock arithmetic cannot overflow.
    const std::chrono::milliseconds limit = std::chrono::hours(24 * 365 * 100);
    handler->m_deadline = m_now() + std::clamp(timeout, -limit, limit);

    // After a wrap-around the counter may meet ids still pending; 0 is never used.
    quint32 id = get_next_id();
    while (id == 0 || m_pending.count(id))
        id = get_next_id();
    handler->m_id = id;

    MethodResponseHandler *raw = handler.get();
    raw->m_queuePosition = m_deadlines.emplace(raw->m_deadline, raw);
    m_pending.emplace(id, std::move(handler));
    m_timer.start(0);

    try {
        QJsonObject request;
        request.insert(QStringLiteral("id"), qint64(id));
        request.insert(QStringLiteral("method"), method);
        request.insert(QStringLiteral("params"), params);
        if (timeout.count() < 0)
            request.insert(QStringLiteral("timeout"), qint64(timeout.count()));
        const QByteArray text = QJsonDocument(request).toJson(QJsonDocument::Compact);

        DEBUG_ENGINE_LOG("rpc_method_call", {
            QJsonObject shown = request;
            shown.insert(QStringLiteral("params"), redactSecrets(params, method));
            qCritical() << "[RpcEngine::MethodCall]" << method << id << ":"
                        << QJsonDocument(shown).toJson(QJsonDocument::Compact).constData();
        });
        emit send_message(text);
    } catch (...) {
        // Not sent: the call is not pending, and its failure is the caller's.
        const auto it = m_pending.find(id);
        if (it != m_pending.end())
            take(it);
        throw;
    }
}

void Manager::send_method_message(const QString &method, const QJsonValue &params,
                                  std::unique_ptr<MethodResponseHandler> handler)
{
    send_method_message(method, params, std::chrono::milliseconds(-1), std::move(handler));
}

std::unique_ptr<MethodResponseHandler>
Manager::take(std::map<quint32, std::unique_ptr<MethodResponseHandler>>::iterator it)
{
    std::unique_ptr<MethodResponseHandler> handler = std::move(it->second);
    m_pending.erase(it);
    m_deadlines.erase(handler->m_queuePosition);
    m_timer.start(0);
    return handler;
}

void Manager::on_timeout_timer_expired()
{
    if (m_deadlines.empty())
        return;
    const Clock::time_point now = m_now();
    const auto first = m_deadlines.begin();
    if (now < first->first) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(first->first - now);
        m_timer.start(int(std::min<qint64>(remaining.count(), std::numeric_limits<int>::max())));
        return;
    }
    // One call per pass; the handler leaves both tables before it runs.
    std::unique_ptr<MethodResponseHandler> handler = take(m_pending.find(first->second->m_id));
    handler->on_error(-1, QStringLiteral("Timeout happened"));
}

void Manager::disconnected()
{
    // The calls pending now, and only they: a call that a continuation makes
    // meanwhile is a new one, left to its own answer or time-out (ending it
    // too would go on for as long as continuations call again). Should a
    // continuation throw, the calls not yet ended stay pending, to end by
    // their time-outs.
    std::vector<quint32> ids;
    ids.reserve(m_pending.size());
    for (const auto &entry : m_pending)
        ids.push_back(entry.first);
    for (const quint32 id : ids) {
        const auto it = m_pending.find(id);
        if (it == m_pending.end())
            continue;
        std::unique_ptr<MethodResponseHandler> handler = take(it);
        handler->on_error(-1, QStringLiteral("Disconnected"));
    }
}

void Manager::recved_message(QByteArray message)
{
    Refusal refusal = Refusal::None;
    const QJsonDocument document = readMessage(message, &refusal);
    if (document.isNull()) {
        // The peer's text may be megabytes long and may hold secrets.
        QDebug line = qWarning();
        line << kWhere << "Parse error, doc:" << document << "data:" << message.size() << "bytes"
             << excerptForLog(message);
        if (refusal != Refusal::None)
            line << refusalForLog(refusal, message.size()).constData();
        return;
    }
    if (!document.isObject()) {
        qWarning() << kWhere << "Invalid Request";
        return;
    }
    const QJsonObject response = document.object();
    if (!response.contains(QLatin1String("id"))) {
        qWarning() << kWhere << "Message without 'id' field";
        return;
    }
    const QJsonValue idValue = response.value(QLatin1String("id"));
    if (!idValue.isDouble()) {
        // The rest of such an answer may be anything, a card record too.
        qWarning().noquote() << kWhere << "Message 'id' field isn't integer:" << typeAndSize(idValue);
        return;
    }
    // Fraction dropped; anything outside 1..2^32-1 names no call (and is
    // never converted, which would be undefined beyond the range).
    const double number = idValue.toDouble();
    const double whole = std::trunc(number);
    auto it = m_pending.end();
    if (whole >= 1.0 && whole <= 4294967295.0)
        it = m_pending.find(quint32(whole));
    if (it == m_pending.end()) {
        qWarning() << kWhere << "Handler[ id =>" << qUtf8Printable(idText(number < 0 ? 0.0 : whole))
                   << "] does not exist";
        return;
    }
    const quint32 id = it->first;
    std::unique_ptr<MethodResponseHandler> handler = take(it);

    if (response.contains(QLatin1String("error"))) {
        const QJsonValue error = response.value(QLatin1String("error"));
        if (!error.isObject()) {
            qWarning() << kWhere << "Response[ id =>" << id << "] 'error' field isn't an object";
            handler->on_error(-1, QStringLiteral("Invalid response"));
            return;
        }
        const QJsonObject errorObject = error.toObject();
        const QJsonValue code = errorObject.value(QLatin1String("code"));
        if (!code.isDouble()) {
            qWarning() << kWhere << "Response[ id =>" << id << "] Invalid 'error' object";
            handler->on_error(-1, QStringLiteral("Invalid response"));
            return;
        }
        const double codeNumber = std::trunc(code.toDouble());
        const qint64 codeValue = codeNumber >= -9.2e18 && codeNumber <= 9.2e18 ? qint64(codeNumber)
                                 : codeNumber < 0                               ? std::numeric_limits<qint64>::min()
                                                                                : std::numeric_limits<qint64>::max();
        const QJsonValue messageValue = errorObject.value(QLatin1String("message"));
        const QString text = messageValue.isString() ? messageValue.toString() : QString();
        if (handler->m_resultLog.enabled()) {
            const auto context = handler->m_resultLog.set_context();
            qCritical() << "[RpcEngine::MethodResult]" << id << ":" << codeValue << text;
        }
        handler->on_error(codeValue, text);
        return;
    }
    if (response.contains(QLatin1String("result"))) {
        const QJsonValue result = response.value(QLatin1String("result"));
        if (handler->m_resultLog.enabled()) {
            const auto context = handler->m_resultLog.set_context();
            qCritical() << "[RpcEngine::MethodResult]" << handler->m_method << id << ":"
                        << redactSecrets(result, handler->m_method);
        }
        handler->on_result(result);
        return;
    }
    qWarning() << kWhere << "Response[ id =>" << id << "] lacks 'error' or 'result' fields";
    handler->on_error(-1, QStringLiteral("Invalid response"));
}

} // namespace Client
} // namespace RpcEngine

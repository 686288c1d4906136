#pragma once

#include "base/debugengine.h"

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace RpcEngine {
namespace Client {

using Clock = std::chrono::steady_clock;

// The continuation of one pending call. The client owns it from the send
// until the call ends, and calls exactly one of the two operations, or none
// when the client goes first.
class MethodResponseHandler
{
public:
    virtual ~MethodResponseHandler() = 0;
    virtual void on_result(QJsonValue value) = 0;
    virtual void on_error(qint64 code, QString message) = 0;

    quint32 id() const { return m_id; }
    const QString &method() const { return m_method; }
    Clock::time_point deadline() const { return m_deadline; }

private:
    friend class Manager;

    quint32 m_id = 0;
    QString m_method;
    DebugEngine::LogInfo m_resultLog;
    Clock::time_point m_deadline;
    std::multimap<Clock::time_point, MethodResponseHandler *>::iterator m_queuePosition;
};

// The calling half of the RPC engine: turns calls into request texts and
// matches response texts back to their continuations. One timer serves every
// pending call; it is armed for the earliest deadline only.
class Manager : public QObject
{
    Q_OBJECT

public:
    explicit Manager(QObject *parent = nullptr);
    ~Manager() override;

    // What the sending throws leaves here; the call is then not pending and
    // its handler goes without being called.
    void send_method_message(const QString &method, const QJsonValue &params, std::chrono::milliseconds timeout,
                             std::unique_ptr<MethodResponseHandler> handler);
    // A time-out of -1 ms: the request carries it and the call fails at the
    // next timer pass unless answered first.
    void send_method_message(const QString &method, const QJsonValue &params,
                             std::unique_ptr<MethodResponseHandler> handler);

    quint32 get_next_id() { return ++m_nextId; }

    // For tests: the counter's value (the next id follows it) and the clock
    // that sets deadlines and runs the time-out passes.
    void set_last_id(quint32 id) { m_nextId = id; }
    void set_clock(std::function<Clock::time_point()> now) { m_now = std::move(now); }

    std::size_t pendingCount() const { return m_pending.size(); }

signals:
    void send_message(QByteArray message);

public slots:
    void recved_message(QByteArray message);
    // Fails every call pending now with -1 "Disconnected"; calls made by
    // their continuations stay pending.
    void disconnected();

private slots:
    void on_timeout_timer_expired();

private:
    std::unique_ptr<MethodResponseHandler> take(std::map<quint32, std::unique_ptr<MethodResponseHandler>>::iterator it);

    quint32 m_nextId = 0;
    std::map<quint32, std::unique_ptr<MethodResponseHandler>> m_pending;
    // Equal deadlines keep their send order: a multimap inserts after equal keys.
    std::multimap<Clock::time_point, MethodResponseHandler *> m_deadlines;
    QTimer m_timer;
    std::function<Clock::time_point()> m_now = [] { return Clock::now(); };
};

} // namespace Client
} // namespace RpcEngine

#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>

namespace RpcEngine {
namespace Server {

// The request a method handler receives. A handler answers once, at once or
// later from any event, through the shared pointer it was given.
class RequestHandler
{
public:
    virtual void *get_socket_id() const = 0;
    virtual QString get_method_name() const = 0;
    virtual const QJsonValue &get_params() const = 0;
    virtual std::chrono::milliseconds get_timeout() const = 0;
    virtual void send_result(QJsonValue value) = 0;
    virtual void send_error(int code, QString message) = 0;

protected:
    ~RequestHandler() = default;
};

// The serving half of the RPC engine: a table of named methods, request
// texts in, answer texts out, each tagged with the socket id it came with.
class Manager : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(std::shared_ptr<RequestHandler>)>;

    struct Method
    {
        Handler handler;
        const char *label = nullptr;
    };

    class RequestHandlerData;

    explicit Manager(QObject *parent = nullptr);
    ~Manager() override;

    // The first registration of a name wins; later ones are dropped.
    void register_method(const QString &name, Handler handler, const char *label = nullptr);

    std::size_t pendingCount() const { return m_pendingCount; }

signals:
    void send_message(void *socket_id, QByteArray message);

public slots:
    void new_connection(void *socket_id) {}
    void received_message(void *socket_id, QByteArray message);
    void socket_disconnected(void *socket_id) {}

private:
    friend class RequestHandlerData;

    void answer(RequestHandlerData &request, const QJsonValue *result, int code, const QString &message);
    void m_send_result_message(void *socket_id, const QJsonValue &id, const QJsonValue &result);
    void m_send_error_message(void *socket_id, const QJsonValue &id, int code, const QString &message);

    std::map<QString, Method> m_methods;
    std::list<std::shared_ptr<RequestHandlerData>> m_pending;
    std::size_t m_pendingCount = 0;
};

class Manager::RequestHandlerData final : public RequestHandler
{
public:
    RequestHandlerData(Manager *manager, void *socketId, QString method, QJsonValue id);

    void *get_socket_id() const override { return m_socketId; }
    QString get_method_name() const override { return m_method; }
    const QJsonValue &get_params() const override { return m_params; }
    std::chrono::milliseconds get_timeout() const override { return std::chrono::milliseconds(m_timeout); }
    void send_result(QJsonValue value) override;
    void send_error(int code, QString message) override;

    bool answered() const { return m_answered; }

private:
    friend class Manager;

    // Null once the server has gone: answers are then dropped.
    Manager *m_manager;
    void *m_socketId;
    QString m_method;
    QJsonValue m_id;
    QJsonValue m_params;
    qint64 m_timeout = -1;
    std::list<std::shared_ptr<RequestHandlerData>>::iterator m_pendingPosition;
    bool m_answered = false;
};

} // namespace Server
} // namespace RpcEngine

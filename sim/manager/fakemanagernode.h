#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QWebSocketProtocol>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QWebSocket;
class QSslSocket;
class QWebSocketServer;

// A stand-in for the manager node: a WebSocket server on 127.0.0.1, plain or
// TLS, serving one connection at a time (a new one replaces the old). It
// frames its lines itself, one JSON text plus a channel letter per line, and
// never uses the locker's RPC classes, so that it checks them rather than
// mirrors them.
class FakeManagerNode : public QObject
{
    Q_OBJECT

public:
    // One received line, without its "\n".
    struct Line
    {
        QByteArray text;    // as received, letter included
        char letter = 0;
        QJsonObject message; // the JSON before the letter (empty when it is none)
        qint64 atMs = 0;     // since the fake was made
        int connection = 0;  // 1 for the first connection accepted
    };

    // The answer to one of the fake's own calls.
    struct Answer
    {
        qint64 id = 0; // the call's own id
        bool arrived = false;
        QJsonObject response;
        qint64 atMs = 0;
        bool isError() const { return response.contains("error"); }
        QJsonValue result() const { return response.value("result"); }
        int errorCode() const { return response.value("error").toObject().value("code").toInt(); }
        QString errorMessage() const { return response.value("error").toObject().value("message").toString(); }
    };
    using AnswerHandle = std::shared_ptr<Answer>;

    // The order of the two halves of the acceptance handshake.
    enum class AcceptOrder {
        AnswerFirst, // answer the locker's notify_is_accepted, then call its own
        CallFirst,   // call the locker's first and answer only after its answer
    };

    explicit FakeManagerNode(QObject *parent = nullptr);
    ~FakeManagerNode() override;

    // TLS with this pair; the fake asks for the locker's certificate and
    // records it. Set before listen().
    void useTls(const QSslCertificate &certificate, const QSslKey &key);
    // On 127.0.0.1; port 0 takes a free one the first time and the same one
    // after stop().
    bool listen(quint16 port = 0);
    // Stops listening and drops the connection.
    void stop();
    quint16 port() const { return m_port; }
    QString url() const;

    bool isConnected() const { return m_socket != nullptr; }
    int connectionCount() const { return m_connections; }
    // The certificate the locker presented on the latest connection.
    QSslCertificate clientCertificate() const { return m_clientCertificate; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // When the latest connection was accepted / ended.
    qint64 connectedAtMs() const { return m_connectedAtMs; }
    qint64 disconnectedAtMs() const { return m_disconnectedAtMs; }

    const std::vector<Line> &lines() const { return m_lines; }
    // The locker's requests for a method, in order.
    std::vector<QJsonObject> requests(const QString &method) const;
    // The locker's answers (letter "C"), in order.
    std::vector<QJsonObject> answers() const;

    // How the fake answers the locker's requests, per method; an unscripted
    // method gets -32601.
    void answerResult(const QString &method, const QJsonValue &result);
    void answerError(const QString &method, int code, const QString &message);
    void answerNone(const QString &method);
    void answerDelayed(const QString &method, int delayMs, const QJsonValue &result);
    // The function answers (or not) with reply()/replyError(), and may call
    // the locker first.
    void answerWith(const QString &method, std::function<void(const QJsonObject &request)> function);
    void reply(const QJsonObject &request, const QJsonValue &result);
    void replyError(const QJsonObject &request, int code, const QString &message);
    // Answers "EventSynchronization.push_events" with the ids of the events it
    // carries, as the node does once it has stored them all.
    void acknowledgeEvents();

    // Calls a method of the locker with an id of the fake's own.
    AnswerHandle call(const QString &method, const QJsonValue &params = QJsonValue(QJsonValue::Null),
                      std::function<void(const Answer &)> then = {});

    // One binary message as given.
    void sendRaw(const QByteArray &bytes);
    void closeConnection(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal,
                         const QString &reason = QString());
    // Ends TLS on the connection (close_notify) and leaves its TCP
    // connection open, as a peer that shuts TLS down and not the socket
    // does. The connection counts as ended here; its TCP side is held open
    // until stop(). False without an encrypted connection.
    bool endTlsKeepingTcp();
    // Writes `bytes` into the TCP stream of the encrypted connection,
    // beneath TLS, as something on the path would: a record that fails to
    // decrypt, say, or a plaintext alert. The TCP side is held open until
    // stop(), whatever the TLS sockets do next. False without an encrypted
    // connection or when the bytes could not all be written.
    bool writeBeneathTls(const QByteArray &bytes);

    // The handshakes as the manager node runs them on every connection:
    // the acceptance handshake answers "ClusterNetwork.get_database_key" with
    // the key and "ClusterNetwork.notify_is_accepted" with null, and calls
    // the locker's "ClusterNetwork.notify_is_accepted" in the given order.
    void runTransportHandshake(const QString &databaseKey, AcceptOrder order = AcceptOrder::AnswerFirst);
    // After the acceptance handshake: "Baykeeper::signal_manager_is_ready",
    // then, on the locker's "Baykeeper::signal_locker_is_ready" (answered
    // null), "Baykeeper::signal_locker_is_authenticated".
    void runAppHandshake();
    bool transportHandshakeDone() const { return m_transportDone; }
    bool appHandshakeDone() const { return m_appDone; }

signals:
    void connectionAccepted();
    void lineReceived(const FakeManagerNode::Line &line);
    void transportHandshakeFinished();
    void appHandshakeFinished();

private:
    void onNewConnection();
    void onMessage(const QByteArray &message);
    void onRequest(const QJsonObject &request);
    void sendLine(const QJsonObject &message, char letter);
    void checkTransportDone();
    void startAppHandshake();

    struct Script
    {
        enum Kind { Result, Error, None, Delayed, Function } kind = Result;
        QJsonValue result;
        int code = 0;
        QString message;
        int delayMs = 0;
        std::function<void(const QJsonObject &)> function;
    };

    std::unique_ptr<QWebSocketServer> m_server;
    QWebSocket *m_socket = nullptr;
    bool m_tls = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
    quint16 m_port = 0;
    int m_connections = 0;
    QSslCertificate m_clientCertificate;
    QElapsedTimer m_clock;
    qint64 m_connectedAtMs = -1;
    qint64 m_disconnectedAtMs = -1;
    std::vector<Line> m_lines;
    // The encrypted connection's TLS socket, its TCP side held open until
    // stop(); null without one.
    QSslSocket *holdTcpSide();

    // The TCP sides held open.
    std::vector<int> m_heldDescriptors;
    std::map<QString, Script> m_scripts;
    qint64 m_nextId = 1000;
    std::map<qint64, std::pair<AnswerHandle, std::function<void(const Answer &)>>> m_calls;

    bool m_transport = false;
    bool m_app = false;
    QString m_databaseKey;
    AcceptOrder m_order = AcceptOrder::AnswerFirst;
    bool m_answeredAccept = false;
    bool m_lockerAccepted = false;
    bool m_transportDone = false;
    bool m_appDone = false;
};

#include "sim/manager/fakemanagernode.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

FakeManagerNode::FakeManagerNode(QObject *parent)
    : QObject(parent)
{
    // Every atMs, connectedAtMs and disconnectedAtMs is measured from this start, that is, from
    // construction.
    m_clock.start();
}

FakeManagerNode::~FakeManagerNode()
{
    // stop() also closes the descriptors duplicated by holdTcpSide. Qt does not own them, so
    // nothing else would close them.
    stop();
}

void FakeManagerNode::useTls(const QSslCertificate &certificate, const QSslKey &key)
{
    m_tls = true;
    m_certificate = certificate;
    m_key = key;
}

bool FakeManagerNode::listen(quint16 port)
{
    // A second listen() replaces the server and drops the current connection instead of running
    // two servers.
    stop();
    m_server = std::make_unique<QWebSocketServer>(QStringLiteral("fake manager node"),
                                                  m_tls ? QWebSocketServer::SecureMode
                                                        : QWebSocketServer::NonSecureMode);
    if (m_tls) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(m_certificate);
        configuration.setPrivateKey(m_key);
        // Asks for the locker's certificate without requiring one.
        configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
        m_server->setSslConfiguration(configuration);
    }
    connect(m_server.get(), &QWebSocketServer::newConnection, this, &FakeManagerNode::onNewConnection);
    if (!m_server->listen(QHostAddress::LocalHost, port ? port : m_port))
        return false;
    m_port = m_server->serverPort();
    return true;
}

void FakeManagerNode::stop()
{
    if (m_socket) {
        // Signals are cut before abort(), so the abort's disconnected signal does not reach the
        // handler installed in onNewConnection.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
        // stop() counts as the end of the connection for disconnectedAtMs.
        m_disconnectedAtMs = m_clock.elapsed();
    }
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
    for (const int descriptor : m_heldDescriptors)
        ::close(descriptor);
    m_heldDescriptors.clear();
}

QString FakeManagerNode::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "wss" : "ws").arg(m_port);
}

void FakeManagerNode::onNewConnection()
{
    // Drains every pending connection. Only the last one drained stays current.
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        if (m_socket) {
            // The replaced socket is cut off before it is aborted, so no further lines from it
            // reach onMessage. Its disconnect time is not recorded.
            m_socket->disconnect(this);
            m_socket->abort();
            m_socket->deleteLater();
        }
        m_socket = socket;
        socket->setParent(this);
        // The new count is what Line::connection and the handshake callbacks compare against. The
        // first connection is 1.
        ++m_connections;
        m_connectedAtMs = m_clock.elapsed();
        m_clientCertificate = socket->sslConfiguration().peerCertificate();
        if (m_clientCertificate.isNull()) {
            // Falls back to a TLS socket among the web socket's children when its SSL
            // configuration has no peer certificate.
            if (const QSslSocket *tls = socket->findChild<QSslSocket *>())
                m_clientCertificate = tls->peerCertificate();
        }
        // The per-connection handshake flags are reset. m_transport and m_app are kept, so the
        // scripted handshakes run again on each connection.
        m_answeredAccept = false;
        m_lockerAccepted = false;
        m_transportDone = false;
        m_appDone = false;
        connect(socket, &QWebSocket::binaryMessageReceived, this, &FakeManagerNode::onMessage);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this](const QString &text) { onMessage("<text message>" + text.toUtf8()); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            // Ignores the signal from a socket that was already replaced, so the current
            // connection is not cleared by an old one ending.
            if (m_socket != socket)
                return;
            m_socket = nullptr;
            m_disconnectedAtMs = m_clock.elapsed();
            socket->deleteLater();
        });
        emit connectionAccepted();
    }
}

void FakeManagerNode::onMessage(const QByteArray &message)
{
    // One message may carry several lines. The empty piece after a trailing "\n" is skipped:
    // "{...}S\n" splits into "{...}S" and "".
    for (const QByteArray &text : message.split('\n')) {
        if (text.isEmpty())
            continue;
        Line line;
        line.text = text;
        // The letter is the last byte and the JSON is everything before it. When the JSON does not
        // parse, message is an empty object.
        line.letter = text.back();
        line.message = QJsonDocument::fromJson(text.left(text.size() - 1)).object();
        line.atMs = m_clock.elapsed();
        line.connection = m_connections;
        m_lines.push_back(line);
        // Listeners see each line before the scripted reply to it is sent.
        emit lineReceived(line);
        if (line.letter == 'S') {
            onRequest(line.message);
        } else if (line.letter == 'C') {
            const QJsonValue id = line.message.value("id");
            // Only numeric ids are looked up. A 'C' line with a missing, non-numeric or unknown id
            // is recorded and otherwise ignored.
            const auto found = id.isDouble() ? m_calls.find(qint64(id.toDouble())) : m_calls.end();
            if (found == m_calls.end())
                continue;
            // The handle and callback are copied and the entry is erased before `then` runs, so
            // `then` can call() again without invalidating the iterator.
            AnswerHandle answer = found->second.first;
            const auto then = found->second.second;
            m_calls.erase(found);
            answer->arrived = true;
            answer->response = line.message;
            answer->atMs = line.atMs;
            if (then)
                then(*answer);
        }
    }
}

void FakeManagerNode::onRequest(const QJsonObject &request)
{
    const QString method = request.value("method").toString();
    const auto found = m_scripts.find(method);
    if (found == m_scripts.end()) {
        replyError(request, -32601, "Method '" + method + "' not found");
        return;
    }
    // The script is copied, so a function that rescripts its own method through answerWith does
    // not destroy itself while it runs.
    const Script script = found->second;
    switch (script.kind) {
    case Script::Result:
        reply(request, script.result);
        break;
    case Script::Error:
        replyError(request, script.code, script.message);
        break;
    // No answer is sent, and the locker's request stays open.
    case Script::None:
        break;
    case Script::Delayed:
        // The timer is parented to this, so it cannot fire after destruction. The reply goes to
        // whichever connection is current when it fires, which may be a newer one.
        QTimer::singleShot(script.delayMs, this, [this, request, script] { reply(request, script.result); });
        break;
    case Script::Function:
        script.function(request);
        break;
    }
}

// Scans the lines of all connections, not only the current one.
std::vector<QJsonObject> FakeManagerNode::requests(const QString &method) const
{
    std::vector<QJsonObject> out;
    for (const Line &line : m_lines) {
        if (line.letter == 'S' && line.message.value("method").toString() == method)
            out.push_back(line.message);
    }
    return out;
}

std::vector<QJsonObject> FakeManagerNode::answers() const
{
    std::vector<QJsonObject> out;
    for (const Line &line : m_lines) {
        if (line.letter == 'C')
            out.push_back(line.message);
    }
    return out;
}

// Each answer* method replaces any earlier script for the same method.
void FakeManagerNode::answerResult(const QString &method, const QJsonValue &result)
{
    Script script;
    script.kind = Script::Result;
    script.result = result;
    m_scripts[method] = script;
}

void FakeManagerNode::answerError(const QString &method, int code, const QString &message)
{
    Script script;
    script.kind = Script::Error;
    script.code = code;
    script.message = message;
    m_scripts[method] = script;
}

void FakeManagerNode::answerNone(const QString &method)
{
    Script script;
    script.kind = Script::None;
    m_scripts[method] = script;
}

void FakeManagerNode::answerDelayed(const QString &method, int delayMs, const QJsonValue &result)
{
    Script script;
    script.kind = Script::Delayed;
    script.delayMs = delayMs;
    script.result = result;
    m_scripts[method] = script;
}

void FakeManagerNode::answerWith(const QString &method, std::function<void(const QJsonObject &)> function)
{
    Script script;
    script.kind = Script::Function;
    script.function = std::move(function);
    m_scripts[method] = script;
}

void FakeManagerNode::reply(const QJsonObject &request, const QJsonValue &result)
{
    QJsonObject response;
    // A request without an id gets an answer without one.
    if (request.contains("id"))
        response.insert("id", request.value("id"));
    response.insert("result", result);
    sendLine(response, 'C');
}

void FakeManagerNode::acknowledgeEvents()
{
    // Answers with the events' "Id" values in the order the events came.
    answerWith(QStringLiteral("EventSynchronization.push_events"), [this](const QJsonObject &request) {
        QJsonArray ids;
        for (const QJsonValue &event : request.value("params").toArray())
            ids.append(event.toObject().value("Id"));
        reply(request, ids);
    });
}

void FakeManagerNode::replyError(const QJsonObject &request, int code, const QString &message)
{
    QJsonObject response;
    if (request.contains("id"))
        response.insert("id", request.value("id"));
    response.insert("error", QJsonObject{{"code", code}, {"message", message}});
    sendLine(response, 'C');
}

FakeManagerNode::AnswerHandle FakeManagerNode::call(const QString &method, const QJsonValue &params,
                                                    std::function<void(const Answer &)> then)
{
    // Ids start at 1000 and only grow, even across connections, so an answer from an old
    // connection can never match a newer call.
    const qint64 id = m_nextId++;
    auto answer = std::make_shared<Answer>();
    answer->id = id;
    // The entry stays until an answer with this id arrives. The returned handle lets a caller poll
    // `arrived` without a callback.
    m_calls[id] = {answer, std::move(then)};
    sendLine(QJsonObject{{"id", id}, {"method", method}, {"params", params}}, 'S');
    return answer;
}

void FakeManagerNode::sendLine(const QJsonObject &message, char letter)
{
    // The compact JSON, the letter and "\n" go out as one binary message.
    sendRaw(QJsonDocument(message).toJson(QJsonDocument::Compact) + letter + '\n');
}

void FakeManagerNode::sendRaw(const QByteArray &bytes)
{
    // Without a connection the bytes are dropped without notice.
    if (m_socket)
        m_socket->sendBinaryMessage(bytes);
}

void FakeManagerNode::closeConnection(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    if (m_socket)
        m_socket->close(code, reason);
}

QSslSocket *FakeManagerNode::holdTcpSide()
{
    if (!m_socket || !m_server)
        return nullptr;
    // The TLS sockets are the server's children, not the web socket's: the
    // one from the same peer port is this connection's.
    QSslSocket *tls = nullptr;
    // When several sockets match, the last one found is used.
    for (QSslSocket *candidate : m_server->findChildren<QSslSocket *>()) {
        if (candidate->state() == QAbstractSocket::ConnectedState && candidate->peerPort() == m_socket->peerPort())
            tls = candidate;
    }
    // Only an encrypted socket qualifies, so a plain connection gives null.
    if (!tls || !tls->isEncrypted())
        return nullptr;
    // The socket closes its descriptor when it ends; a second one keeps the
    // TCP connection from ending with it.
    const int held = ::fcntl(int(tls->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (held < 0)
        return nullptr;
    m_heldDescriptors.push_back(held);
    return tls;
}

bool FakeManagerNode::endTlsKeepingTcp()
{
    QSslSocket *tls = holdTcpSide();
    if (!tls)
        return false;
    // disconnectFromHost sends close_notify and releases the socket's own descriptor, while the
    // duplicate keeps TCP open.
    tls->disconnectFromHost();
    return true;
}

bool FakeManagerNode::writeBeneathTls(const QByteArray &bytes)
{
    if (!holdTcpSide())
        return false;
    // Uses the descriptor that holdTcpSide just added.
    const int held = m_heldDescriptors.back();
    for (qint64 written = 0; written < bytes.size();) {
        const ssize_t count = ::write(held, bytes.constData() + written, size_t(bytes.size() - written));
        // Any error other than EINTR, EAGAIN included, returns false, and part of the bytes may
        // already be written.
        if (count < 0 && errno != EINTR)
            return false;
        if (count > 0)
            written += count;
    }
    return true;
}

void FakeManagerNode::runTransportHandshake(const QString &databaseKey, AcceptOrder order)
{
    m_transport = true;
    m_databaseKey = databaseKey;
    m_order = order;
    answerResult("ClusterNetwork.get_database_key", databaseKey);
    answerWith("ClusterNetwork.notify_is_accepted", [this](const QJsonObject &request) {
        // The connection number is taken when the request arrives, so the locker's answer is
        // ignored if a new connection came in between.
        const int connection = m_connections;
        auto callLocker = [this, connection](std::function<void()> then) {
            call("ClusterNetwork.notify_is_accepted", QJsonValue(QJsonValue::Null),
                 [this, connection, then](const Answer &answer) {
                     if (connection != m_connections)
                         return;
                     // An error answer leaves m_lockerAccepted false, so the transport handshake
                     // does not finish on this connection.
                     m_lockerAccepted = !answer.isError();
                     then();
                 });
        };
        // With AnswerFirst the locker gets the reply at once. With CallFirst it gets no reply
        // until it has answered the fake's own notify_is_accepted, and never gets one if it does
        // not answer.
        if (m_order == AcceptOrder::AnswerFirst) {
            reply(request, QJsonValue(QJsonValue::Null));
            m_answeredAccept = true;
            callLocker([this] { checkTransportDone(); });
        } else {
            callLocker([this, request] {
                reply(request, QJsonValue(QJsonValue::Null));
                m_answeredAccept = true;
                checkTransportDone();
            });
        }
    });
}

void FakeManagerNode::checkTransportDone()
{
    // Both halves are needed, and the guard makes the signal fire once per connection.
    if (m_transportDone || !m_answeredAccept || !m_lockerAccepted)
        return;
    m_transportDone = true;
    emit transportHandshakeFinished();
    // The app handshake starts automatically, but only once runAppHandshake has been called.
    if (m_app)
        startAppHandshake();
}

void FakeManagerNode::runAppHandshake()
{
    m_app = true;
    answerWith("Baykeeper::signal_locker_is_ready", [this](const QJsonObject &request) {
        reply(request, QJsonValue(QJsonValue::Null));
        // As in the transport handshake, the success below counts only for the connection the
        // request came on.
        const int connection = m_connections;
        call("Baykeeper::signal_locker_is_authenticated", QJsonValue(QJsonValue::Null),
             [this, connection](const Answer &answer) {
                 if (connection != m_connections || answer.isError())
                     return;
                 m_appDone = true;
                 emit appHandshakeFinished();
             });
    });
    // When the transport handshake is already done on this connection, checkTransportDone will not
    // run again, so the start happens here.
    if (m_transportDone)
        startAppHandshake();
}

void FakeManagerNode::startAppHandshake()
{
    // The answer to this call is only recorded. The app handshake goes on when the locker's
    // signal_locker_is_ready request arrives.
    call("Baykeeper::signal_manager_is_ready");
}

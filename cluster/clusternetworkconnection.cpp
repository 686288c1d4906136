// The chain of attempts to the manager node: its states, the back-off between
// attempts, the liveness of an open connection and the checks of the peer's
// certificate.
#include "cluster/clusternetwork_p.h"

#include "base/debugengine.h"

#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <QSslSocket>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ClusterNetwork {

namespace {

// The certificate the server presented in this connection: from the web
// socket's configuration when it carries the peer, else from the TLS socket
// inside it.
QSslCertificate peerCertificate(QWebSocket &socket)
{
    QSslCertificate certificate = socket.sslConfiguration().peerCertificate();
    if (certificate.isNull()) {
        if (const QSslSocket *tls = socket.findChild<QSslSocket *>())
            certificate = tls->peerCertificate();
    }
    return certificate;
}

// What the connection received so far, the TLS records included: read from
// the kernel, so that it counts also what the socket's reader consumed at
// once. Where that cannot be read, what the socket holds unread.
qint64 receivedBytes(const QAbstractSocket &socket)
{
    tcp_info info{};
    socklen_t size = sizeof(info);
    const socklen_t needed = offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received);
    if (socket.socketDescriptor() < 0
        || ::getsockopt(int(socket.socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || size < needed)
        return socket.bytesAvailable();
    return qint64(info.tcpi_bytes_received);
}

// Errors that say an operation could not be done now, not that the
// connection failed.
bool endsTheSession(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::TemporaryError:
    case QAbstractSocket::UnfinishedSocketOperationError:
    case QAbstractSocket::OperationError:
        return false;
    default:
        return true;
    }
}

} // namespace

const Private::Connection *Private::chain() const
{
    return connections.empty() ? nullptr : connections.front().get();
}

int Private::backOffExponent() const
{
    return connections.empty() ? 0 : connections.front()->attempts;
}

void Private::enableMasterConnect()
{
    if (serialCode.isNull())
        throw std::runtime_error(
            "[ClusterNetwork] Can not connect to the master server because SerialCode is not set");
    if (!ssl)
        qCritical() << "[ClusterNetwork] TLS is off: the link to the manager node is neither encrypted nor"
                       " authenticated";

    connections.push_back(std::make_unique<Connection>());
    Connection &c = *connections.back();
    for (QTimer *timer :
         {&c.reconnectTimer, &c.connectTimer, &c.handshakeTimer, &c.pingTimer, &c.timeoutTimer, &c.abortTimer})
        timer->setSingleShot(true);
    connect(&c.reconnectTimer, &QTimer::timeout, this, [this, &c] { onServerReconnectTimeout(c); });
    connect(&c.connectTimer, &QTimer::timeout, this, [this, &c] { onServerConnectLimit(c); });
    connect(&c.handshakeTimer, &QTimer::timeout, this, [this, &c] { onServerHandshakeLimit(c); });
    connect(&c.pingTimer, &QTimer::timeout, this, [this, &c] { onServerConnectionPing(c); });
    connect(&c.timeoutTimer, &QTimer::timeout, this, [this, &c] { onServerConnectionTimeout(c); });
    connect(&c.abortTimer, &QTimer::timeout, this, [&c] {
        if (c.socket && c.socket->state() != QAbstractSocket::UnconnectedState) {
            qWarning() << "[ClusterNetwork::Connection] The closed connection did not end; cutting it off";
            c.socket->abort();
        }
    });

    c.state = Connection::BACKING_OFF;
    c.reconnectTimer.start(0);
    setState(Manager::CONNECTING);
}

void Private::createSocket(Connection &c)
{
    c.socket = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::Version13);
    QWebSocket *socket = c.socket.get();
    c.socketHandlers = {
        connect(socket, &QWebSocket::connected, this, [this, &c] { onServerConnected(c); }),
        connect(socket, &QWebSocket::disconnected, this, [this, &c] { onServerClosed(c); }),
        connect(socket, &QWebSocket::pong, this, [this, &c] { onServerPong(c); }),
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, &c](const QByteArray &message) { onBinaryMessage(c, message); }),
        connect(socket, &QWebSocket::sslErrors, this,
                [this, &c](const QList<QSslError> &errors) { onSslErros(c, errors); }),
    };
    // The reason of a failed attempt may come after its end: this one stays.
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, &c, socket](QAbstractSocket::SocketError error) { onServerError(c, *socket, error); });
}

void Private::releaseSocket(Connection &c)
{
    if (!c.socket)
        return;
    QWebSocket *socket = c.socket.release();
    for (const QMetaObject::Connection &handler : c.socketHandlers)
        QObject::disconnect(handler);
    c.socketHandlers.clear();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    // Possibly inside one of its own signals: it goes on the next turn of the
    // event loop, or with the record.
    socket->setParent(this);
    socket->deleteLater();
}

void Private::onServerReconnectTimeout(Connection &c)
{
    const QString scheme = ssl ? QStringLiteral("wss") : QStringLiteral("ws");
    logLine(QStringLiteral("[ClusterNetwork::Connection] socket->open() %1://%2:%3 ...").arg(scheme, host).arg(port));
    const QUrl url(QStringLiteral("%1://%2:%3").arg(scheme, host).arg(port));
    createSocket(c);
    if (ssl)
        configureTls(c);
    c.socket->setMaxAllowedIncomingFrameSize(quint64(maxMessageSize));
    c.socket->setMaxAllowedIncomingMessageSize(quint64(maxMessageSize));
    // Until the link is open, an endless header line stops at the bound
    // instead of growing the buffer.
    c.socket->setReadBufferSize(maxUpgradeBytes);
    c.state = Connection::OPENING;
    c.connectTimer.start(toInterval(timings.connectLimit));
    c.socket->open(url);
    // The socket that carries the attempt exists from open() on.
    if (QAbstractSocket *transport = c.socket->findChild<QAbstractSocket *>(QString(), Qt::FindDirectChildrenOnly))
        c.socketHandlers.push_back(connect(transport, &QIODevice::readyRead, this,
                                           [this, &c, transport] { onOpeningRead(c, *transport); }));
}

// A peer that takes the connection and then stays silent, in TCP, TLS or the
// upgrade, would hold the link in an attempt for good.
void Private::onServerConnectLimit(Connection &c)
{
    if (c.state != Connection::OPENING)
        return;
    qCritical() << "[ClusterNetwork::Connection] Not open after" << toInterval(timings.connectLimit)
                << "ms; aborting the attempt";
    endConnection(c);
}

// A peer that sends header lines without end would take all memory: what an
// attempt receives before the link is open is bounded.
void Private::onOpeningRead(Connection &c, const QAbstractSocket &transport)
{
    if (c.state != Connection::OPENING)
        return;
    const qint64 received = receivedBytes(transport);
    if (received < maxUpgradeBytes)
        return;
    qCritical().noquote() << QStringLiteral("[ClusterNetwork::Connection] Received %1 bytes and not open yet (at"
                                            " most %2); aborting the attempt")
                                 .arg(received)
                                 .arg(maxUpgradeBytes);
    endConnection(c);
}

// A node that refuses the handshake, or lets the locker in and closes, must
// not see it again at once: only a drop of a link that was established for
// a while, or one the node asked for, starts the back-off afresh.
void Private::endConnection(Connection &c)
{
    const bool wasOpen = c.isOpen();
    const bool established =
        c.state == Connection::ESTABLISHED
        && (c.closedOnRequest || c.establishedClock.elapsed() >= timings.settledAfter.count());
    c.closedOnRequest = false;
    c.state = Connection::BACKING_OFF;
    for (QTimer *timer : {&c.connectTimer, &c.handshakeTimer, &c.pingTimer, &c.timeoutTimer, &c.abortTimer})
        timer->stop();
    releaseSocket(c);
    if (wasOpen) {
        c.generation = 0;
        masterAcceptedByMe = false;
        iWasAcceptedByMaster = false;
        masterNode.reset();
        setState(Manager::DISCONNECTED);
    }
    c.attempts = established ? 1 : std::min(c.attempts + 1, 9);
    const double range = std::min(double(timings.backoffBase.count()) * std::pow(2.0, c.attempts),
                                  double(std::numeric_limits<int>::max()));
    const int delay = range >= 1.0 ? int(m_backoffRandom.bounded(quint32(range))) : 0;
    c.reconnectTimer.start(delay);
    DEBUG_ENGINE_LOG(kLog, qCritical() << "[ClusterNetwork::Connection] Connecting in" << delay << "ms");
}

void Private::onServerError(Connection &c, QWebSocket &socket, QAbstractSocket::SocketError error)
{
    qCritical().noquote() << "[ClusterNetwork] Error!!" << socket.errorString()
                          << QStringLiteral("(%1)").arg(int(error));
    // A peer's TLS shutdown (close_notify), a record that fails to decrypt
    // or a fatal alert leaves TCP open and comes only as this error: the
    // socket stays connected but can carry nothing more. It ends the
    // connection as a drop does, on the next turn, outside the socket's
    // code; a drop, reported so too, has ended it by then. An earlier
    // socket's error ends nothing, nor does one that leaves the socket as
    // it was.
    if (!endsTheSession(error) || c.socket.get() != &socket)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, &c, error, failed = QPointer<QWebSocket>(&socket)] {
            if (!failed || c.socket.get() != failed.data())
                return;
            if (error == QAbstractSocket::RemoteHostClosedError)
                qCritical() << "[ClusterNetwork::Connection] The manager node closed the connection; ending it";
            else
                qCritical() << "[ClusterNetwork::Connection] The connection failed; ending it";
            endConnection(c);
        },
        Qt::QueuedConnection);
}

void Private::configureTls(Connection &c)
{
    c.socket->setSslConfiguration(m_tlsIdentity.clientConfiguration());
}

void Private::onSslErros(Connection &c, const QList<QSslError> &errors)
{
    bool present = false;
    const QSslCertificate pinned = m_tlsIdentity.pinnedCertificate(&present);
    bool acceptable = true;
    for (const QSslError &error : errors) {
        // For both kinds the error's certificate is the one the server presented.
        const bool pinnedPeer = !pinned.isNull() && error.certificate() == pinned;
        if ((error.error() == QSslError::SelfSignedCertificate || error.error() == QSslError::HostNameMismatch)
            && pinnedPeer)
            continue;
        acceptable = false;
        qCritical() << "[ClusterNetwork::Manager::onSslErros] errors:" << int(error.error())
                    << error.errorString();
    }
    if (acceptable) {
        c.socket->ignoreSslErrors();
        return;
    }
    // The node's certificate may be the one meant: the errors alone would
    // point at the node, not at the file.
    if (present && pinned.isNull())
        logUnusablePin();
    else if (present && peerCertificate(*c.socket) != pinned)
        logNotPinned();
}

void Private::logUnusablePin()
{
    qCritical() << "[ClusterNetwork::Connection] server.crt pins no usable certificate: no server is accepted;"
                   " closing";
}

void Private::logNotPinned()
{
    qCritical() << "[ClusterNetwork::Connection] The server's certificate is not the pinned server.crt; closing";
}

void Private::onServerConnected(Connection &c)
{
    if (ssl) {
        // A pinned certificate is the only one accepted, also when an
        // authority vouches for another.
        bool present = false;
        const QSslCertificate pinned = m_tlsIdentity.pinnedCertificate(&present);
        if (present && pinned.isNull()) {
            logUnusablePin();
            endConnection(c);
            return;
        }
        if (present && peerCertificate(*c.socket) != pinned) {
            logNotPinned();
            endConnection(c);
            return;
        }
    }
    logLine(QStringLiteral("[ClusterNetwork::Connection] Connected"));
    c.connectTimer.stop();
    c.reconnectTimer.stop();
    // Open: from here on messages are bounded by their own limit.
    c.socket->setReadBufferSize(0);
    c.state = Connection::HANDSHAKING;
    c.generation = ++m_lastGeneration;
    restartLiveness(c);
    c.handshakeTimer.start(toInterval(timings.handshakeLimit));
    setState(Manager::CONNECTED);
    startHandshake(c.generation);
}

// Pongs keep a connection alive whose node never completes its half of the
// acceptance handshake: without this it would stay CONNECTED for good.
void Private::onServerHandshakeLimit(Connection &c)
{
    if (!c.isOpen() || state == Manager::AUTHENTICATED)
        return;
    QStringList missing;
    if (!masterNode)
        missing << QStringLiteral("no answer to \"ClusterNetwork.get_database_key\"");
    else if (!masterAcceptedByMe)
        missing << QStringLiteral("no answer to \"ClusterNetwork.notify_is_accepted\"");
    if (!iWasAcceptedByMaster)
        missing << QStringLiteral("the manager node never called \"ClusterNetwork.notify_is_accepted\"");
    qCritical().noquote() << QStringLiteral("[ClusterNetwork::Connection] The acceptance handshake is not done %1 ms"
                                            " after the connection (%2); closing")
                                 .arg(toInterval(timings.handshakeLimit))
                                 .arg(missing.join(QStringLiteral("; ")));
    forceClose(c);
}

void Private::restartLiveness(Connection &c)
{
    c.pingTimer.start(toInterval(timings.ping));
    c.timeoutTimer.start(toInterval(timings.timeout));
}

void Private::onServerClosed(Connection &c)
{
    logLine(QStringLiteral("[ClusterNetwork::Connection] Closed!! %1").arg(int(c.socket->closeCode())));
    if (!c.socket->closeReason().isEmpty())
        qCritical().noquote() << "[ClusterNetwork::Connection] Close reason:" << c.socket->closeReason();
    endConnection(c);
}

void Private::onServerPong(Connection &c)
{
    if (c.isOpen())
        restartLiveness(c);
}

void Private::onServerConnectionPing(Connection &c)
{
    c.socket->ping(QByteArray());
}

void Private::onServerConnectionTimeout(Connection &c)
{
    qCritical() << "[ClusterNetwork::Connection] Connection timeout detected! Forcibly restarting connection.";
    forceClose(c);
}

void Private::forceClose(Connection &c)
{
    c.pingTimer.stop();
    c.timeoutTimer.stop();
    c.handshakeTimer.stop();
    c.abortTimer.start(toInterval(timings.abortAfterClose));
    c.socket->close(QWebSocketProtocol::CloseCodeAbnormalDisconnection, QString());
}

void Private::forceReconnect()
{
    for (const auto &connection : connections) {
        if (connection->isOpen()) {
            connection->closedOnRequest = true;
            onServerConnectionTimeout(*connection);
        }
    }
}

void Private::confirmEstablished()
{
    // Both handshakes: the link component's alone does not make a link.
    if (state != Manager::AUTHENTICATED || connections.empty())
        return;
    Connection &c = *connections.front();
    if (c.state == Connection::HANDSHAKING) {
        c.state = Connection::ESTABLISHED;
        c.establishedClock.start();
    }
}

} // namespace ClusterNetwork

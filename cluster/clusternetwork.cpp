#include "cluster/clusternetwork_p.h"

#include "debug/debugengine.h"
#include "cluster/redact.h"

#include <QDebug>
#include <QFile>
#include <QMetaObject>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace ClusterNetwork {

std::unique_ptr<Private> g_private;
Manager *Manager::s_instance = nullptr;

namespace {

const char kLog[] = "log";
const char kRawMsg[] = "raw_msg";

void logLine(const QString &text)
{
    DEBUG_ENGINE_LOG(kLog, qCritical().noquote() << text);
}

int toInterval(std::chrono::milliseconds ms)
{
    return int(std::clamp<qint64>(ms.count(), 0, std::numeric_limits<int>::max()));
}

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

} // namespace

// ---------------------------------------------------------------- Manager

Manager::Manager(QString serial_code, QString host, int port, bool ssl)
{
    if (s_instance || g_private)
        throw std::logic_error("Reconstructing singleton ClusterNetwork::Manager");
    qRegisterMetaType<ClusterNetwork::Manager::State>("ClusterNetwork::Manager::State");
    s_instance = this;
    g_private = std::make_unique<Private>(this, std::move(serial_code), std::move(host), port, ssl);
}

Manager::~Manager()
{
    // The record goes first with its sockets; the RPC halves follow as
    // children, and what they still hold no longer reaches the link.
    g_private.reset();
    s_instance = nullptr;
}

Manager *Manager::instance()
{
    return s_instance;
}

Manager::State Manager::getState() const
{
    return g_private ? g_private->state : DISCONNECTED;
}

void Manager::enable_master_connect()
{
    g_private->enableMasterConnect();
}

void Manager::disable_master_connect() {}

void Manager::setLinkTimings(const LinkTimings &timings)
{
    g_private->timings = timings;
}

LinkTimings Manager::linkTimings() const
{
    return g_private->timings;
}

// ---------------------------------------------------------------- Private

Private::Private(Manager *owner, QString serialCode, QString host, int port, bool ssl)
    : owner(owner)
    , serialCode(std::move(serialCode))
    , host(std::move(host))
    , port(port)
    , ssl(ssl)
{
    server = new RpcEngine::Server::Manager(owner);
    client = new RpcEngine::Client::Manager(owner);
    connect(server, &RpcEngine::Server::Manager::send_message, this, &Private::OnRpcServerBinaryMessage);
    connect(client, &RpcEngine::Client::Manager::send_message, this, &Private::OnRpcClientBinaryMessage);
}

Private::~Private()
{
    for (const auto &connection : connections) {
        connection->socket->disconnect();
        connection->reconnectTimer.stop();
        connection->pingTimer.stop();
        connection->timeoutTimer.stop();
        connection->abortTimer.stop();
        connection->socket->abort();
    }
}

void Private::setState(Manager::State newState)
{
    if (newState == state)
        return;
    const Manager::State oldState = state;
    state = newState;
    switch (newState) {
    case Manager::DISCONNECTED:
        logLine(QStringLiteral("[ClusterNetwork::State] Disconnected"));
        emit owner->disconnected();
        break;
    case Manager::CONNECTING:
        break;
    case Manager::CONNECTED:
        logLine(QStringLiteral("[ClusterNetwork::State] Connected"));
        emit owner->connected();
        break;
    case Manager::AUTH_ERROR:
        logLine(QStringLiteral("[ClusterNetwork::State] Auth Error"));
        emit owner->misconfigured();
        break;
    case Manager::DB_MISMATCH:
        logLine(QStringLiteral("[ClusterNetwork::State] DB Mismatch"));
        emit owner->misconfigured();
        break;
    case Manager::AUTHENTICATED:
        logLine(QStringLiteral("[ClusterNetwork::State] Authenticated"));
        emit owner->authenticated();
        break;
    }
    emit owner->stateUpdate(oldState, newState);
    emit owner->connectionStateChanged();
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
    c.state = Connection::CONNECTING;
    c.socket = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::Version13);
    for (QTimer *timer : {&c.reconnectTimer, &c.pingTimer, &c.timeoutTimer, &c.abortTimer})
        timer->setSingleShot(true);

    QWebSocket *socket = c.socket.get();
    connect(socket, &QWebSocket::connected, this, [this, &c] { onServerConnected(c); });
    connect(socket, &QWebSocket::disconnected, this, [this, &c] { onServerClosed(c); });
    connect(socket, &QWebSocket::pong, this, [this, &c] { onServerPong(c); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, &c](const QByteArray &message) { onBinaryMessage(c, message); });
    connect(socket, &QWebSocket::sslErrors, this,
            [this, &c](const QList<QSslError> &errors) { onSslErros(c, errors); });
    connect(&c.reconnectTimer, &QTimer::timeout, this, [this, &c] { onServerReconnectTimeout(c); });
    connect(&c.pingTimer, &QTimer::timeout, this, [this, &c] { onServerConnectionPing(c); });
    connect(&c.timeoutTimer, &QTimer::timeout, this, [this, &c] { onServerConnectionTimeout(c); });
    connect(&c.abortTimer, &QTimer::timeout, this, [&c] {
        if (c.socket->state() != QAbstractSocket::UnconnectedState) {
            qWarning() << "[ClusterNetwork::Connection] The closed connection did not end; cutting it off";
            c.socket->abort();
        }
    });

    c.reconnectTimer.start(0);
    setState(Manager::CONNECTING);
}

void Private::onServerReconnectTimeout(Connection &c)
{
    const QString scheme = ssl ? QStringLiteral("wss") : QStringLiteral("ws");
    logLine(QStringLiteral("[ClusterNetwork::Connection] socket->open() %1://%2:%3 ...").arg(scheme, host).arg(port));
    const QUrl url(QStringLiteral("%1://%2:%3").arg(scheme, host).arg(port));
    if (ssl)
        configureTls(c);
    c.socket->open(url);
}

void Private::configureTls(Connection &c)
{
    // From the default configuration, so that added authorities count.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QByteArray keyData = readIdentityFile(QStringLiteral("client.key"));
    const QSslKey key(keyData, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (!keyData.isEmpty() && key.isNull())
        warnOnce(QStringLiteral("client.key:content"),
                 QStringLiteral("[ClusterNetwork] client.key holds no RSA private key (PEM, no pass phrase)"));
    else
        clearWarning(QStringLiteral("client.key:content"));
    const QByteArray certificateData = readIdentityFile(QStringLiteral("client.crt"));
    const QSslCertificate certificate(certificateData, QSsl::Pem);
    if (!certificateData.isEmpty() && certificate.isNull())
        warnOnce(QStringLiteral("client.crt:content"),
                 QStringLiteral("[ClusterNetwork] client.crt holds no certificate (PEM)"));
    else
        clearWarning(QStringLiteral("client.crt:content"));
    // Half an identity would fail every handshake; without both the locker
    // connects without one and the server decides.
    if (!key.isNull() && !certificate.isNull()) {
        configuration.setPrivateKey(key);
        configuration.setLocalCertificate(certificate);
    }
    c.socket->setSslConfiguration(configuration);
}

QByteArray Private::readIdentityFile(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        warnOnce(name, QStringLiteral("[ClusterNetwork] Can not read %1: %2").arg(name, file.errorString()));
        return QByteArray();
    }
    clearWarning(name);
    return file.readAll();
}

void Private::warnOnce(const QString &key, const QString &text)
{
    if (m_warned.insert(key).second)
        qWarning().noquote() << text;
}

void Private::clearWarning(const QString &key)
{
    m_warned.erase(key);
}

QSslCertificate Private::pinnedCertificate(bool *present)
{
    QFile file(QStringLiteral("server.crt"));
    if (!file.open(QIODevice::ReadOnly)) {
        *present = false;
        warnOnce(QStringLiteral("server.crt"),
                 QStringLiteral("[ClusterNetwork] Can not read server.crt (%1): the server certificate is not pinned")
                     .arg(file.errorString()));
        return QSslCertificate();
    }
    clearWarning(QStringLiteral("server.crt"));
    *present = true;
    const QSslCertificate pinned(file.readAll(), QSsl::Pem);
    if (pinned.isNull())
        warnOnce(QStringLiteral("server.crt:content"),
                 QStringLiteral("[ClusterNetwork] server.crt holds no certificate: no server is accepted"));
    else
        clearWarning(QStringLiteral("server.crt:content"));
    return pinned;
}

void Private::onSslErros(Connection &c, const QList<QSslError> &errors)
{
    bool present = false;
    const QSslCertificate pinned = pinnedCertificate(&present);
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
    if (acceptable)
        c.socket->ignoreSslErrors();
}

void Private::onServerConnected(Connection &c)
{
    if (ssl) {
        // A pinned certificate is the only one accepted, also when an
        // authority vouches for another.
        bool present = false;
        const QSslCertificate pinned = pinnedCertificate(&present);
        if (present && (pinned.isNull() || peerCertificate(*c.socket) != pinned)) {
            qCritical() << "[ClusterNetwork::Connection] The server's certificate is not the pinned server.crt;"
                           " closing";
            c.socket->abort();
            return;
        }
    }
    logLine(QStringLiteral("[ClusterNetwork::Connection] Connected"));
    c.state = Connection::CONNECTED;
    c.generation = ++m_lastGeneration;
    c.reconnectTimer.stop();
    restartLiveness(c);
    setState(Manager::CONNECTED);
}

void Private::restartLiveness(Connection &c)
{
    c.pingTimer.start(toInterval(timings.ping));
    c.timeoutTimer.start(toInterval(timings.timeout));
}

void Private::onServerClosed(Connection &c)
{
    logLine(QStringLiteral("[ClusterNetwork::Connection] Closed!! %1").arg(int(c.socket->closeCode())));
    c.abortTimer.stop();
    if (c.state == Connection::CONNECTED) {
        c.state = Connection::IDLE;
        c.generation = 0;
        c.pingTimer.stop();
        c.timeoutTimer.stop();
        masterAcceptedByMe = false;
        iWasAcceptedByMaster = false;
        setState(Manager::DISCONNECTED);
    }
    if (c.state == Connection::IDLE) {
        c.state = Connection::CONNECTING;
        c.attempts = 1;
    } else {
        c.attempts = std::min(c.attempts + 1, 9);
    }
    const unsigned range = unsigned(double(timings.backoffBase.count()) * std::pow(2.0, c.attempts));
    const unsigned delay = range ? unsigned(std::rand()) % range : 0;
    c.reconnectTimer.start(int(std::min<unsigned>(delay, std::numeric_limits<int>::max())));
    DEBUG_ENGINE_LOG(kLog, qCritical() << "[ClusterNetwork::Connection] Connecting in" << delay << "ms");
}

void Private::onServerPong(Connection &c)
{
    if (c.state == Connection::CONNECTED)
        restartLiveness(c);
}

void Private::onBinaryMessage(Connection &c, const QByteArray &message)
{
    if (c.state != Connection::CONNECTED)
        return;
    restartLiveness(c);
    const QList<QByteArray> lines = message.split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        DEBUG_ENGINE_LOG(kRawMsg, qCritical() << "[ClusterNetwork::BinaryMsg] Recv:"
                                              << RpcEngine::redactSecretsInText(line).constData());
        const char letter = line.back();
        const QByteArray text = line.left(line.size() - 1);
        // Delivered after this socket event, in line order.
        if (letter == 'C') {
            RpcEngine::Client::Manager *target = client;
            QMetaObject::invokeMethod(target, [target, text] { target->recved_message(text); }, Qt::QueuedConnection);
        } else if (letter == 'S') {
            RpcEngine::Server::Manager *target = server;
            void *socketId = reinterpret_cast<void *>(c.generation);
            QMetaObject::invokeMethod(
                target, [target, socketId, text] { target->received_message(socketId, text); },
                Qt::QueuedConnection);
        } else {
            qWarning() << "[ClusterNetwork::Manager::onBinaryMessage] channel not supported:"
                       << RpcEngine::redactSecretsInText(line);
        }
    }
}

void Private::OnRpcClientBinaryMessage(const QByteArray &message)
{
    sendLine(message, 'S');
}

void Private::OnRpcServerBinaryMessage(void *socketId, const QByteArray &message)
{
    // An answer to a request of an earlier connection: its id may name
    // another request of the manager node by now.
    if (connections.empty() || reinterpret_cast<quintptr>(socketId) != connections.front()->generation
        || !socketId) {
        qWarning() << "[ClusterNetwork] Dropping an answer for an earlier connection:"
                   << RpcEngine::redactSecretsInText(message);
        return;
    }
    sendLine(message, 'C');
}

void Private::sendLine(const QByteArray &message, char letter)
{
    if (connections.empty()) {
        qCritical() << "[ClusterNetwork] Could not send BinaryMessage: no available connections";
        return;
    }
    QByteArray line = message + letter;
    DEBUG_ENGINE_LOG(kRawMsg, qCritical() << "[ClusterNetwork::BinaryMsg] Send:"
                                          << RpcEngine::redactSecretsInText(line).constData());
    line += '\n';
    QWebSocket *socket = connections.front()->socket.get();
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->sendBinaryMessage(line);
}

void Private::onServerConnectionPing(Connection &c)
{
    c.socket->ping(QByteArray());
}

void Private::onServerConnectionTimeout(Connection &c)
{
    qCritical() << "[ClusterNetwork::Connection] Connection timeout detected! Forcibly restarting connection.";
    c.pingTimer.stop();
    c.timeoutTimer.stop();
    c.abortTimer.start(toInterval(timings.abortAfterClose));
    c.socket->close(QWebSocketProtocol::CloseCodeAbnormalDisconnection, QString());
}

void Private::forceReconnect()
{
    for (const auto &connection : connections) {
        if (connection->state == Connection::CONNECTED)
            onServerConnectionTimeout(*connection);
    }
}

} // namespace ClusterNetwork

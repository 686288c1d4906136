#include "cluster/clusternetwork_p.h"

#include "base/debugengine.h"
#include "cluster/redact.h"
#include "db/core/manager.h"
#include "db/core/settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QMetaObject>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include <linux/tcp.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ClusterNetwork {

std::unique_ptr<Private> g_private;
Manager *Manager::s_instance = nullptr;

namespace {

const char kLog[] = "log";
const char kRawMsg[] = "raw_msg";

// Qt's reader builds a document of many small blocks, up to a few times the
// message's size, and the allocator keeps what they freed unless asked to
// give it back. It is asked once the messages handled since the last time
// add up to this much, and otherwise once no message came for a while, so
// that any run of messages settles near idle.
const qint64 kGiveBackAfter = 256 << 10;
const int kGiveBackWhenQuietMs = 1000;

void logLine(const QString &text)
{
    DEBUG_ENGINE_LOG(kLog, qCritical().noquote() << text);
}

// Drops a delivered line's hold on its message; the last line of a message
// counts it towards giving the heap back.
void releaseMessage(QByteArray &message)
{
    const qint64 size = message.isDetached() ? message.size() : 0;
    message = QByteArray();
    if (size > 0 && g_private)
        g_private->messageHandled(size);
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

const char kUnconstructed[] = "Using uncontructed ClusterNetwork component";
const char kTimeoutKey[] = "ClusterNetwork::default_rpc_timeout";
const qint64 kDefaultTimeout = 60000;
// Below a few seconds the handshakes fail on a link that merely is slow, and
// the locker never authenticates; beyond a few minutes a call left
// unanswered holds what waits on it for as long.
const qint64 kMinTimeout = 5000;
const qint64 kMaxTimeout = 300000;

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

// Never throws: a call that cannot be made fails later, as one that is
// not answered does.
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

} // namespace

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

// ---------------------------------------------------------------- Manager

Manager::Manager(QString serial_code, QString host, int port, bool ssl)
{
    if (s_instance || g_private)
        throw std::logic_error("Reconstructing singleton ClusterNetwork::Manager");
    qRegisterMetaType<ClusterNetwork::Manager::State>("ClusterNetwork::Manager::State");
    s_instance = this;
    g_private = std::make_unique<Private>(this, std::move(serial_code), std::move(host), port, ssl);
    try {
        g_private->registerServedMethods();
        g_private->readDefaultTimeout();
        g_private->ensureMasterNodeRow();
    } catch (...) {
        g_private.reset();
        s_instance = nullptr;
        throw;
    }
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

std::optional<DB::ClusterNodePk> Manager::getDBNodePk() const
{
    if (!g_private || !g_private->masterNode)
        return std::nullopt;
    return g_private->masterNode->getPk();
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

void Manager::confirmEstablished()
{
    if (g_private)
        g_private->confirmEstablished();
}

void Manager::closeConnection(const QString &reason)
{
    if (!g_private)
        return;
    for (const auto &connection : g_private->connections) {
        if (connection->isOpen()) {
            qCritical().noquote() << reason;
            g_private->forceClose(*connection);
        }
    }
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
    // A call pending when the link drops has no one left to answer it: it
    // fails at once instead of waiting out its time-out. Queued, so that the
    // drop is over (state and signals) before its callers hear of it.
    connect(owner, &Manager::disconnected, client, &RpcEngine::Client::Manager::disconnected,
            Qt::QueuedConnection);
    giveBackTimer.setSingleShot(true);
    giveBackTimer.setInterval(kGiveBackWhenQuietMs);
    connect(&giveBackTimer, &QTimer::timeout, this, &Private::giveBackHeap);
}

void Private::messageHandled(qint64 bytes)
{
    handledSinceGiveBack += bytes;
    if (handledSinceGiveBack >= kGiveBackAfter)
        giveBackHeap();
    else if (!giveBackTimer.isActive())
        giveBackTimer.start();
}

void Private::giveBackHeap()
{
    giveBackTimer.stop();
    if (handledSinceGiveBack == 0)
        return;
    handledSinceGiveBack = 0;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

Private::~Private()
{
    for (const auto &connection : connections) {
        for (QTimer *timer : {&connection->reconnectTimer, &connection->connectTimer, &connection->handshakeTimer,
                              &connection->pingTimer, &connection->timeoutTimer, &connection->abortTimer})
            timer->stop();
        if (connection->socket) {
            connection->socket->disconnect();
            connection->socket->abort();
        }
    }
}

void Private::registerServedMethods()
{
    using Request = std::shared_ptr<RpcEngine::Server::RequestHandler>;
    server->register_method(
        QStringLiteral("ClusterNetwork.get_serial_code"), [this](Request request) { request->send_result(serialCode); },
        "DatabaseSynchronization::RPC::Method::get_serial_code");
    server->register_method(
        QStringLiteral("ClusterNetwork.get_database_key"),
        [](Request request) { request->send_result(DB::Manager::instance().getDatabaseKey()); },
        "DatabaseSynchronization::RPC::Method::get_database_key");
    server->register_method(
        QStringLiteral("ClusterNetwork.notify_is_accepted"),
        [this](Request request) {
            logLine(QStringLiteral("[ClusterNetwork::State] I was accepted by Master node"));
            // A request of an earlier connection accepts nothing now.
            const bool current = reinterpret_cast<quintptr>(request->get_socket_id()) == currentGeneration()
                                 && currentGeneration() != 0;
            if (current)
                iWasAcceptedByMaster = true;
            else
                qWarning() << "[ClusterNetwork] Ignoring an acceptance sent over an earlier connection";
            request->send_result(QJsonValue(QJsonValue::Null));
            if (current)
                authenticateIfBoth();
        },
        "DatabaseSynchronization::RPC::Method::notify_is_accepted");
    server->register_method(QStringLiteral("ClusterNetwork::reconnect"), [this](Request request) {
        logLine(QStringLiteral("[ClusterNetwork::Connection] Received remote reconnect request"));
        // On the record: the action goes with the manager.
        QTimer::singleShot(toInterval(timings.remoteReconnect), this, [this] {
            logLine(QStringLiteral("[ClusterNetwork::Connection] Starting remote reconnect"));
            forceReconnect();
        });
        request->send_result(QJsonValue(QJsonValue::Null));
    });
}

void Private::readDefaultTimeout()
{
    const QString text = DB::Settings::getValue(QString::fromLatin1(kTimeoutKey), QString::number(kDefaultTimeout));
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < kMinTimeout || value > kMaxTimeout) {
        qWarning().noquote() << QStringLiteral("[ClusterNetwork] The setting \"%1\" is not a whole number"
                                               " of milliseconds from %2 to %3 (%4); using %5")
                                    .arg(QString::fromLatin1(kTimeoutKey), QString::number(kMinTimeout),
                                         QString::number(kMaxTimeout), text, QString::number(kDefaultTimeout));
        defaultRpcTimeout = kDefaultTimeout;
        return;
    }
    defaultRpcTimeout = value;
}

void Private::ensureMasterNodeRow()
{
    if (DB::ClusterNode::findByPk(1))
        return;
    std::unique_ptr<DB::ClusterNode> node = DB::ClusterNode::create();
    node->setId(1);
    node->save();
}

quintptr Private::currentGeneration() const
{
    return connections.empty() ? 0 : connections.front()->generation;
}

bool Private::isStale(quintptr generation, const CallResult &result) const
{
    if (generation == currentGeneration())
        return false;
    // A call failed by the drop of its own connection is no answer.
    if (!result.error)
        qWarning() << "[ClusterNetwork] Ignoring a handshake answer of an earlier connection";
    return true;
}

void Private::startHandshake(quintptr generation)
{
    sendCall(this, QStringLiteral("ClusterNetwork.get_database_key"), QJsonValue(QJsonValue::Null), std::nullopt,
             [this, generation](const CallResult &result) { onDatabaseKey(generation, result); });
}

void Private::onDatabaseKey(quintptr generation, const CallResult &result)
{
    if (isStale(generation, result))
        return;
    // Whatever the call failed with ends the handshake, std::exception or not.
    if (result.error) {
        handshakeFailed(generation, errorText(result.error).toUtf8().constData());
        return;
    }
    try {
        if (!result.value.isString())
            throw std::invalid_argument("could not decode value as string");
        masterDatabaseKey = result.value.toString();
        std::unique_ptr<DB::ClusterNode> node = DB::ClusterNode::findByPk(1);
        if (!node)
            throw std::runtime_error("Missing DB::ClusterNode for Master");
        if (node->getDatabaseKey().isNull()) {
            node->setDatabaseKey(masterDatabaseKey);
            node->save();
        }
        masterNode = std::move(node);
    } catch (const std::exception &error) {
        handshakeFailed(generation, error.what());
        return;
    }
    sendCall(this, QStringLiteral("ClusterNetwork.notify_is_accepted"), QJsonValue(QJsonValue::Null), std::nullopt,
             [this, generation](const CallResult &result) { onAcceptedByMe(generation, result); });
}

void Private::onAcceptedByMe(quintptr generation, const CallResult &result)
{
    if (isStale(generation, result))
        return;
    if (result.error) {
        handshakeFailed(generation, errorText(result.error).toUtf8().constData());
        return;
    }
    logLine(QStringLiteral("[ClusterNetwork::State] Master node was accepted by me"));
    masterAcceptedByMe = true;
    authenticateIfBoth();
}

void Private::authenticateIfBoth()
{
    if (!masterAcceptedByMe || !iWasAcceptedByMaster)
        return;
    if (!connections.empty())
        connections.front()->handshakeTimer.stop();
    setState(Manager::AUTHENTICATED);
}

// A handshake that stopped half-way would leave the link up but unusable for
// good: the connection is closed and the next one starts afresh.
void Private::handshakeFailed(quintptr generation, const char *what)
{
    qCritical() << "[ClusterNetwork] Handshake failed:" << what;
    for (const auto &connection : connections) {
        if (connection->isOpen() && connection->generation == generation)
            onServerConnectionTimeout(*connection);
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
            [socket](QAbstractSocket::SocketError error) { onServerError(*socket, error); });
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

void Private::onServerError(QWebSocket &socket, QAbstractSocket::SocketError error)
{
    qCritical().noquote() << "[ClusterNetwork] Error!!" << socket.errorString()
                          << QStringLiteral("(%1)").arg(int(error));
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

void Private::onBinaryMessage(Connection &c, const QByteArray &message)
{
    if (!c.isOpen())
        return;
    restartLiveness(c);
    // Each line is read in place: a copy of a message of tens of MiB would
    // double what it holds. The calls below share the message until the
    // last of them has run.
    for (int start = 0; start < message.size();) {
        const int newline = message.indexOf('\n', start);
        const int end = newline < 0 ? message.size() : newline;
        const int from = start;
        const int length = end - from;
        start = end + 1;
        if (length == 0)
            continue;
        const QByteArray line = QByteArray::fromRawData(message.constData() + from, length);
        DEBUG_ENGINE_LOG(kRawMsg, qCritical() << "[ClusterNetwork::BinaryMsg] Recv:"
                                              << RpcEngine::redactSecretsInText(QByteArray(line.constData(), length))
                                                     .constData());
        const char letter = line.back();
        // Delivered after this socket event, in line order.
        if (letter == 'C') {
            RpcEngine::Client::Manager *target = client;
            QMetaObject::invokeMethod(
                target,
                [target, held = message, from, length]() mutable {
                    target->recved_message(QByteArray::fromRawData(held.constData() + from, length - 1));
                    releaseMessage(held);
                },
                Qt::QueuedConnection);
        } else if (letter == 'S') {
            RpcEngine::Server::Manager *target = server;
            void *socketId = reinterpret_cast<void *>(c.generation);
            QMetaObject::invokeMethod(
                target,
                [target, socketId, held = message, from, length]() mutable {
                    target->received_message(socketId, QByteArray::fromRawData(held.constData() + from, length - 1));
                    releaseMessage(held);
                },
                Qt::QueuedConnection);
        } else {
            qWarning() << "[ClusterNetwork::Manager::onBinaryMessage] channel not supported:" << line.size()
                       << "bytes" << RpcEngine::excerptForLog(line);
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
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        socket->sendBinaryMessage(line);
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

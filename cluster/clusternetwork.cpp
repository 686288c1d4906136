// The cluster manager and its record: construction, the served methods of
// the transport, the acceptance handshake, the link state and the lines in
// and out.
#include "cluster/clusternetwork_p.h"

#include "base/debugengine.h"
#include "cluster/redact.h"
#include "db/core/manager.h"
#include "db/core/settings.h"

#include <QDebug>
#include <QMetaObject>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include <malloc.h>

namespace ClusterNetwork {

std::unique_ptr<Private> g_private;
Manager *Manager::s_instance = nullptr;

void logLine(const QString &text)
{
    DEBUG_ENGINE_LOG(kLog, qCritical().noquote() << text);
}

int toInterval(std::chrono::milliseconds ms)
{
    return int(std::clamp<qint64>(ms.count(), 0, std::numeric_limits<int>::max()));
}

namespace {

const char kRawMsg[] = "raw_msg";

// Qt's reader builds a document of many small blocks, up to a few times the
// message's size, and the allocator keeps what they freed unless asked to
// give it back. It is asked once the messages handled since the last time
// add up to this much, and otherwise 1 s after the first of them (later
// messages do not move that time), so that any run of messages settles near
// idle.
const qint64 kGiveBackAfter = 256 << 10;
const int kGiveBackDelayMs = 1000;

// Drops a delivered line's hold on its message; the last line of a message
// counts it towards giving the heap back.
void releaseMessage(QByteArray &message)
{
    const qint64 size = message.isDetached() ? message.size() : 0;
    message = QByteArray();
    if (size > 0 && g_private)
        g_private->messageHandled(size);
}

const char kTimeoutKey[] = "ClusterNetwork::default_rpc_timeout";
const qint64 kDefaultTimeout = 60000;
// Below a few seconds the handshakes fail on a link that merely is slow, and
// the locker never authenticates; beyond a few minutes a call left
// unanswered holds what waits on it for as long.
const qint64 kMinTimeout = 5000;
const qint64 kMaxTimeout = 300000;

} // namespace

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
    m_giveBackTimer.setSingleShot(true);
    m_giveBackTimer.setInterval(kGiveBackDelayMs);
    connect(&m_giveBackTimer, &QTimer::timeout, this, &Private::giveBackHeap);
}

void Private::messageHandled(qint64 bytes)
{
    m_handledSinceGiveBack += bytes;
    if (m_handledSinceGiveBack >= kGiveBackAfter)
        giveBackHeap();
    else if (!m_giveBackTimer.isActive())
        m_giveBackTimer.start();
}

void Private::giveBackHeap()
{
    m_giveBackTimer.stop();
    if (m_handledSinceGiveBack == 0)
        return;
    m_handledSinceGiveBack = 0;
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
        const char letter = line.back();
        // A line on no known channel may be anything: its shape only.
        const bool known = letter == 'C' || letter == 'S';
        DEBUG_ENGINE_LOG(kRawMsg, {
            const QByteArray shown = known ? RpcEngine::redactSecretsInText(QByteArray(line.constData(), length))
                                           : RpcEngine::shapeForLog(line);
            qCritical() << "[ClusterNetwork::BinaryMsg] Recv:" << shown.constData();
        });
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
                       << "bytes" << RpcEngine::shapeForLog(line);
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

} // namespace ClusterNetwork

#pragma once

// The link's private record. Included by the link itself and by the layers
// and tests that need the RPC halves. Its sources: clusternetwork.cpp (the
// manager, the acceptance handshake, the lines in and out),
// clusternetworkconnection.cpp (the chain of attempts: states, back-off,
// liveness, the peer's certificate) and clusternetworkcalls.cpp (the calls
// and served methods of the application).

#include "cluster/clusternetwork.h"
#include "cluster/rpcclient.h"
#include "cluster/rpcserver.h"
#include "cluster/tlsidentity.h"
#include "db/models/clusternode.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QWebSocket>

#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace ClusterNetwork {

class Private : public QObject
{
    Q_OBJECT

public:
    // One chain of connection attempts, a new socket for each.
    //
    //   IDLE --start--> BACKING_OFF --delay--> OPENING --open--> HANDSHAKING
    //   HANDSHAKING --link component done--> ESTABLISHED
    //   OPENING, HANDSHAKING --ended--> BACKING_OFF (one more failed attempt)
    //   ESTABLISHED --ended--> BACKING_OFF (the shortest delay again once it
    //                          was up for LinkTimings::settledAfter or the
    //                          node asked for the reconnect; else one more
    //                          failed attempt)
    //
    // OPENING is the link's "connecting" state; HANDSHAKING and ESTABLISHED
    // are "connected".
    struct Connection
    {
        enum State {
            IDLE = 0,
            // The reconnect timer runs; no socket.
            BACKING_OFF,
            // TCP, TLS and the upgrade; bounded in time and in bytes.
            OPENING,
            // Open; the handshakes are bounded in time.
            HANDSHAKING,
            ESTABLISHED,
        };

        bool isOpen() const { return state == HANDSHAKING || state == ESTABLISHED; }

        State state = IDLE;
        // The socket of the attempt or connection under way; none while
        // backing off, so that nothing an attempt read outlives it.
        std::unique_ptr<QWebSocket> socket;
        // The socket's signals on this connection's handlers, cut when it
        // is released (its error line may still come after).
        std::vector<QMetaObject::Connection> socketHandlers;
        QTimer reconnectTimer;
        // Ends an attempt that is not open in time.
        QTimer connectTimer;
        // Ends a connection whose acceptance handshake is not done in time.
        QTimer handshakeTimer;
        // The back-off exponent: the delay before the next attempt is below
        // base * 2^attempts; grows with every failed attempt, up to 9.
        int attempts = 0;
        // Since both handshakes were done, while ESTABLISHED.
        QElapsedTimer establishedClock;
        // The manager node asked for this connection's end.
        bool closedOnRequest = false;
        QTimer pingTimer;
        QTimer timeoutTimer;
        // Cuts off a forced close that the peer never completes.
        QTimer abortTimer;
        // Tags the requests received while connected; answers tagged with
        // another generation belong to an earlier connection. 0: none.
        quintptr generation = 0;
    };

    Private(Manager *owner, QString serialCode, QString host, int port, bool ssl);
    ~Private() override;

    void setState(Manager::State state);

    // Starts the link (the manager's enable_master_connect).
    void enableMasterConnect();

    // The RPC halves' outgoing texts.
    void OnRpcClientBinaryMessage(const QByteArray &message);
    void OnRpcServerBinaryMessage(void *socketId, const QByteArray &message);

    // Closes every connection as a dead one is closed; the link reconnects.
    void forceReconnect();
    // The link component's handshake is done on the open connection.
    void confirmEstablished();
    // Closes the open connection (no line of its own); the link reconnects.
    void forceClose(Connection &connection);

    // The generation of the connection now open; 0 when none is.
    quintptr currentGeneration() const;

    // For the tests, which watch the chain of attempts and never steer it:
    // the chain, null until the link starts, and its back-off exponent (0
    // until then).
    const Connection *chain() const;
    int backOffExponent() const;

    // Construction steps after the RPC halves.
    void registerServedMethods();
    void readDefaultTimeout();
    void ensureMasterNodeRow();

    Manager *owner;
    RpcEngine::Client::Manager *client = nullptr;
    RpcEngine::Server::Manager *server = nullptr;
    Manager::State state = Manager::DISCONNECTED;
    bool masterAcceptedByMe = false;
    bool iWasAcceptedByMaster = false;
    QString serialCode;
    QString masterDatabaseKey;
    std::unique_ptr<DB::ClusterNode> masterNode;
    qint64 defaultRpcTimeout = 60000;

    QString host;
    int port = 0;
    bool ssl = false;
    std::list<std::unique_ptr<Connection>> connections;
    LinkTimings timings;
    // Applied at each attempt; tests lower them.
    qint64 maxMessageSize = kMaxMessageSize;
    qint64 maxUpgradeBytes = kMaxUpgradeBytes;

    // A message of the node has been handled: once enough were, or 1 s
    // after the first of them, the heap is given back (what the reader
    // freed).
    void messageHandled(qint64 bytes);

private:
    void giveBackHeap();
    // Bytes of the messages handled since the heap was last given back.
    qint64 m_handledSinceGiveBack = 0;
    QTimer m_giveBackTimer;
    void onServerReconnectTimeout(Connection &connection);
    void onServerConnectLimit(Connection &connection);
    void onServerHandshakeLimit(Connection &connection);
    // Logs the error of the connection's socket, or of one it had before;
    // the peer's close of the current one ends the connection.
    void onServerError(Connection &connection, QWebSocket &socket, QAbstractSocket::SocketError error);
    // Counts what an attempt received before the link is open.
    void onOpeningRead(Connection &connection, const QAbstractSocket &transport);
    // A new socket for the next attempt, its signals on the handlers.
    void createSocket(Connection &connection);
    // Cuts the socket off and lets it go with what it holds.
    void releaseSocket(Connection &connection);
    // Ends an attempt or a connection: the socket goes, the back-off grows
    // unless the connection was established, and the next attempt is
    // scheduled.
    void endConnection(Connection &connection);
    void onServerConnected(Connection &connection);
    void onServerClosed(Connection &connection);
    void onServerPong(Connection &connection);
    void onBinaryMessage(Connection &connection, const QByteArray &message);
    void onSslErros(Connection &connection, const QList<QSslError> &errors);
    // Each attempt that a server.crt with nothing usable in it refuses.
    void logUnusablePin();
    // Each attempt whose node presents another certificate than the pinned one.
    void logNotPinned();
    void onServerConnectionPing(Connection &connection);
    void onServerConnectionTimeout(Connection &connection);

    // The acceptance handshake of one connection; results of an earlier
    // connection are ignored, a failed step closes the connection.
    void startHandshake(quintptr generation);
    void onDatabaseKey(quintptr generation, const CallResult &result);
    void onAcceptedByMe(quintptr generation, const CallResult &result);
    void handshakeFailed(quintptr generation, const char *what);
    bool isStale(quintptr generation, const CallResult &result) const;
    void authenticateIfBoth();

    void restartLiveness(Connection &connection);
    void sendLine(const QByteArray &message, char letter);
    void configureTls(Connection &connection);

    quintptr m_lastGeneration = 0;
    // Read once, and again when a file changes.
    TlsIdentity m_tlsIdentity;
    // Seeded from the system, so that lockers that lose the node together
    // do not retry in step.
    QRandomGenerator m_backoffRandom = QRandomGenerator::securelySeeded();
};

// The process-wide private record of the one manager.
extern std::unique_ptr<Private> g_private;

// Shared by the link's sources.
inline constexpr char kLog[] = "log";
void logLine(const QString &text);
int toInterval(std::chrono::milliseconds ms);
// Calls `method` over the link of `p` (without a record the call fails).
// Never throws: a call that cannot be made fails later, as one that is not
// answered does.
void sendCall(Private *p, const QString &method, const QJsonValue &params,
              std::optional<std::chrono::milliseconds> timeout, CallContinuation continuation);

} // namespace ClusterNetwork

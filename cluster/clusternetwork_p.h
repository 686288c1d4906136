#pragma once

// The link's private record. Included by the link itself and by the layers
// and tests that need the RPC halves.

#include "cluster/clusternetwork.h"
#include "cluster/rpcclient.h"
#include "cluster/rpcserver.h"
#include "db/models/clusternode.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QWebSocket>

#include <list>
#include <memory>
#include <set>

namespace ClusterNetwork {

class Private : public QObject
{
    Q_OBJECT

public:
    // One chain of connection attempts on one reused socket.
    struct Connection
    {
        enum { IDLE = 0, CONNECTING = 1, CONNECTED = 2 };

        int state = IDLE;
        std::unique_ptr<QWebSocket> socket;
        QTimer reconnectTimer;
        // Ends an attempt that is not open in time.
        QTimer connectTimer;
        // An attempt is under way: opened and neither connected nor ended.
        bool opening = false;
        int attempts = 0;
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

    // The generation of the connection now open; 0 when none is.
    quintptr currentGeneration() const;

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
    // Applied at each attempt; tests lower it.
    qint64 maxMessageSize = kMaxMessageSize;

private:
    void onServerReconnectTimeout(Connection &connection);
    void onServerConnectLimit(Connection &connection);
    void onServerError(Connection &connection, QAbstractSocket::SocketError error);
    // The next attempt after a failed one or a drop, through the back-off.
    void scheduleReconnect(Connection &connection);
    void onServerConnected(Connection &connection);
    void onServerClosed(Connection &connection);
    void onServerPong(Connection &connection);
    void onBinaryMessage(Connection &connection, const QByteArray &message);
    void onSslErros(Connection &connection, const QList<QSslError> &errors);
    void onServerConnectionPing(Connection &connection);
    void onServerConnectionTimeout(Connection &connection);

    // The acceptance handshake of one connection; results of an earlier
    // connection are ignored, a failed step closes the connection.
    void startHandshake(quintptr generation);
    void onDatabaseKey(quintptr generation, const CallResult &result);
    void onAcceptedByMe(quintptr generation, const CallResult &result);
    void handshakeFailed(quintptr generation, const char *what);
    bool isStale(quintptr generation) const;
    void authenticateIfBoth();

    void restartLiveness(Connection &connection);
    void sendLine(const QByteArray &message, char letter);
    void configureTls(Connection &connection);
    // The pinned server certificate: null when "server.crt" cannot be read
    // (then *present is false) or holds no certificate.
    QSslCertificate pinnedCertificate(bool *present);
    // Reads a file of the working directory; a warning names it the first
    // time it cannot be read, and again after it was readable.
    QByteArray readIdentityFile(const QString &name);
    void warnOnce(const QString &key, const QString &text);
    void clearWarning(const QString &key);

    quintptr m_lastGeneration = 0;
    std::set<QString> m_warned;
    // Seeded from the system, so that lockers that lose the node together
    // do not retry in step.
    QRandomGenerator m_backoffRandom = QRandomGenerator::securelySeeded();
};

// The process-wide private record of the one manager.
extern std::unique_ptr<Private> g_private;

} // namespace ClusterNetwork

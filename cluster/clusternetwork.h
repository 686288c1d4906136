#pragma once

#include <QObject>
#include <QString>

#include <chrono>

namespace ClusterNetwork {

// The intervals of the link. Tests shorten them; the defaults are the
// locker's own.
struct LinkTimings
{
    // A ping after this long without a received message or pong.
    std::chrono::milliseconds ping{60000};
    // A forced close after this long without a received message or pong.
    std::chrono::milliseconds timeout{120000};
    // Back-off: the delay before the next attempt is below base * 2^n.
    std::chrono::milliseconds backoffBase{100};
    // A remote reconnect request closes the link this long after its answer.
    std::chrono::milliseconds remoteReconnect{1000};
    // A forced close that has not ended the connection after this long is
    // cut off (a dead peer with a full send buffer never answers the close).
    std::chrono::milliseconds abortAfterClose{5000};
};

// The locker's end of the link to the manager node. One per process; its
// state lives in the private record.
class Manager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectionStateChanged)

public:
    enum State {
        DISCONNECTED = 0,
        CONNECTING = 1,
        CONNECTED = 2,
        AUTH_ERROR = 3,
        DB_MISMATCH = 4,
        AUTHENTICATED = 5,
    };
    Q_ENUM(State)

    // Throws std::logic_error when a manager exists already.
    Manager(QString serial_code, QString host, int port, bool ssl);
    ~Manager() override;

    static Manager *instance();

    State getState() const;
    bool isConnected() const { return getState() == AUTHENTICATED; }

    // Starts the link; it then reconnects for as long as the manager lives.
    // Throws std::runtime_error without a serial code.
    void enable_master_connect();
    // Kept for callers of the interface; the link goes on.
    void disable_master_connect();

    void setLinkTimings(const LinkTimings &timings);
    LinkTimings linkTimings() const;

signals:
    void connected();
    void disconnected();
    void authenticated();
    void misconfigured();
    void stateUpdate(ClusterNetwork::Manager::State old_state, ClusterNetwork::Manager::State new_state);
    void connectionStateChanged();

private:
    static Manager *s_instance;
};

} // namespace ClusterNetwork

#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace DB {
struct ClusterNodePk;
}

namespace ClusterNetwork {

// The intervals of the link. Tests shorten them; the defaults are the
// locker's own.
struct LinkTimings
{
    // A ping after this long without a received message or pong.
    std::chrono::milliseconds ping{60000};
    // A forced close after this long without a received message or pong.
    std::chrono::milliseconds timeout{120000};
    // An attempt (TCP, TLS and the WebSocket upgrade) that is not open this
    // long after it began is aborted and retried through the back-off.
    std::chrono::milliseconds connectLimit{30000};
    // Back-off: the delay before the next attempt is below base * 2^n.
    std::chrono::milliseconds backoffBase{100};
    // A link that drops sooner than this after both handshakes counts as a
    // failed attempt: a node that lets the locker in and closes at once
    // would otherwise see it back within 200 ms, again and again.
    std::chrono::milliseconds settledAfter{60000};
    // A remote reconnect request closes the link this long after its answer.
    std::chrono::milliseconds remoteReconnect{1000};
    // A forced close that has not ended the connection after this long is
    // cut off (a dead peer with a full send buffer never answers the close).
    std::chrono::milliseconds abortAfterClose{5000};
    // Both handshakes, the acceptance and the link component's, are done this
    // long after the socket connected, or the connection is closed and counts
    // as a failed attempt: pongs alone would keep a half-done link for good.
    std::chrono::milliseconds handshakeLimit{60000};
};

// The largest message, and frame, taken from the manager node; a larger one
// closes the connection. The largest real journal entry is about 3 MB.
constexpr qint64 kMaxMessageSize = qint64(64) << 20;

// What an attempt may receive before the link is open (TLS and the upgrade
// answer); a real upgrade answer is a few hundred bytes.
constexpr qint64 kMaxUpgradeBytes = qint64(256) << 10;

// The outcome of a remote call: the result, or JSON null and the error (a
// MethodCallError for an answer or a time-out). Continuations test the error
// first. The link component's services use the same types.
struct CallResult
{
    QJsonValue value;
    std::exception_ptr error;
};

class BaseError : public std::exception
{
};

class MethodCallError : public BaseError
{
public:
    MethodCallError(long long code, std::string message) : code(code), message(std::move(message)) {}
    const char *what() const noexcept override { return message.c_str(); }

    long long code;
    std::string message;
};

// A request of the manager node, as a served method's handler sees it. The
// handler answers once, at once or later.
class MethodRequest
{
public:
    virtual QString get_method_name() const = 0;
    virtual const QJsonValue &get_params() const = 0;
    virtual std::chrono::milliseconds get_timeout() const = 0;
    virtual void send_result(QJsonValue value) = 0;
    virtual void send_error(int code, QString message) = 0;

protected:
    ~MethodRequest() = default;
};

using CallContinuation = std::function<void(CallResult)>;
using MethodHandler = std::function<void(std::shared_ptr<MethodRequest>)>;

// Calls a method of the manager node; the continuation runs later, at most
// once, on the event loop and never inside the call. Neither throws: every
// failure reaches the continuation, so a caller has one way to hear of it.
// While the link is down the call fails at once with -1 "Timeout happened";
// without a manager it fails with std::logic_error "Using uncontructed
// ClusterNetwork component".
void call_method(QString method, QJsonValue params, CallContinuation continuation);
void call_method(QString method, QJsonValue params, std::chrono::milliseconds timeout,
                 CallContinuation continuation);
// Hands `error` to the continuation on a later turn of the event loop, as
// call_method does with a call that cannot be made. It goes with the manager
// when one exists.
void fail_call_later(CallContinuation continuation, std::exception_ptr error);
// The text of an outcome's error ("unknown exception" for one that is no
// std::exception), for the log lines.
QString errorText(const std::exception_ptr &error);

// Serves a method to the manager node; the first registration of a name wins.
void register_method_handler(QString method, MethodHandler handler, const char *label = nullptr);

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
    // The manager node's row while a handshake has loaded it.
    std::optional<DB::ClusterNodePk> getDBNodePk() const;
    bool isConnected() const { return getState() == AUTHENTICATED; }

    // Starts the link; it then reconnects for as long as the manager lives.
    // Throws std::runtime_error without a serial code.
    void enable_master_connect();
    // Kept for callers of the interface; the link goes on.
    void disable_master_connect();

    void setLinkTimings(const LinkTimings &timings);
    LinkTimings linkTimings() const;

    // The link component finished its handshake over the open connection:
    // from now on its drop restarts the back-off at the shortest delay.
    // Until then a drop counts as one more failed attempt.
    void confirmEstablished();
    // Closes the open connection as a dead one is closed, with this line
    // logged; the link reconnects through the back-off.
    void closeConnection(const QString &reason);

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

#pragma once

#include "cluster/clusternetwork.h"

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace Baykeeper {

// The services call and serve with the cluster manager's own types; a call's
// continuation is a ClusterNetwork::CallContinuation.
using CallResult = ClusterNetwork::CallResult;
using MethodRequest = ClusterNetwork::MethodRequest;
using MethodHandler = ClusterNetwork::MethodHandler;

// The services' way to the manager node: calls with the cluster manager's
// default time-out or a given one, and served methods. A call never throws:
// without a link component it fails later, as ClusterNetwork::call_method
// does, with std::logic_error "Using uncontructed ClusterNetwork component".
// Registration throws std::logic_error without one.
void call_method(QString method, QJsonValue params, ClusterNetwork::CallContinuation continuation);
void call_method(QString method, QJsonValue params, std::chrono::milliseconds timeout,
                 ClusterNetwork::CallContinuation continuation);
void register_method_handler(QString method, MethodHandler handler, const char *label = nullptr);

// The application-level state of the link: a transport link that is up and
// accepted brings it to CONNECTING; the manager node then declares itself
// ready and the locker authenticated. The locker's services run only in
// AUTHENTICATED.
class LockerComponent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectionStateChanged)

public:
    enum State {
        DISCONNECTED = 0,
        CONNECTING = 1,
        READY = 2,
        AUTH_ERROR = 3,
        DB_MISMATCH = 4,
        AUTHENTICATED = 5,
    };
    Q_ENUM(State)

    // Throws std::logic_error when one exists already.
    explicit LockerComponent(ClusterNetwork::Manager &cluster);
    // The served methods stay registered; they answer an error from then on.
    ~LockerComponent() override;

    // Throws std::logic_error before construction.
    static LockerComponent *instance();

    State getState() const;
    bool isConnected() const { return getState() == AUTHENTICATED; }

signals:
    void disconnected();
    void misconfigured();
    void authenticated();
    void stateUpdate(Baykeeper::LockerComponent::State old_state, Baykeeper::LockerComponent::State new_state);
    void connectionStateChanged();

private:
    void setUp(ClusterNetwork::Manager &cluster);
};

struct Private
{
    LockerComponent *owner = nullptr;
    ClusterNetwork::Manager *cluster = nullptr;
    LockerComponent::State state = LockerComponent::DISCONNECTED;
    // Ends a connection whose application handshake is not done within the
    // link's handshake limit from the socket's connection.
    QTimer handshakeTimer;

    void set_state(LockerComponent::State newState);
    void onHandshakeLimit();
};

// The process-wide record of the one component; empty when there is none.
extern std::unique_ptr<Private> g_private;

} // namespace Baykeeper

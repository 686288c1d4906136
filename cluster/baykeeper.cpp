/*
 * Keeps the locker's side of the application handshake with a manager node in one shared Private,
 * held by g_private from LockerComponent's constructor to its destructor. The cluster network
 * manager's state changes are mapped onto this component's states and start or stop a single-shot
 * timer that bounds the handshake. The manager node then drives the handshake through registered
 * methods: "signal_manager_is_ready" moves CONNECTING to READY, and the locker answers with its
 * own "signal_locker_is_ready" call; "signal_locker_is_authenticated" then moves to AUTHENTICATED.
 * Calls and registrations reach ClusterNetwork only while g_private exists.
 */
#include "cluster/baykeeper.h"

#include "base/debugengine.h"
#include "db/core/jsonaccessors.h"
#include "db/core/manager.h"
#include "db/core/settings.h"

#include <QDebug>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace Baykeeper {

// The one instance; null before construction and after destruction, and every entry point below
// checks it first.
std::unique_ptr<Private> g_private;

namespace {

const char kLayoutSpecKey[] = "Baykeeper::layout_spec";
const char kNoLink[] = "Using uncontructed ClusterNetwork component";

// The served methods outlive the component: without it they answer the
// server's error instead of touching what is gone.
Private &live()
{
    if (!g_private)
        throw std::logic_error("Using uncontructed Baykeeper::LockerComponent instance");
    return *g_private;
}

void logState(LockerComponent::State state)
{
    // Indexed by the state's integer value, so these six lines must follow the order of the enum's
    // values.
    static const char *const kLines[] = {"[Baykeeper::State] Disconnected", "[Baykeeper::State] Connecting ...",
                                         "[Baykeeper::State] Ready",        "[Baykeeper::State] Auth Error",
                                         "[Baykeeper::State] DB Mismatch",  "[Baykeeper::State] Authenticated"};
    DEBUG_ENGINE_LOG("log", qCritical() << kLines[int(state)]);
}

} // namespace

void call_method(QString method, QJsonValue params, ClusterNetwork::CallContinuation continuation)
{
    // Without the component, the continuation receives a logic_error through fail_call_later
    // instead of the call throwing.
    if (!g_private)
        return ClusterNetwork::fail_call_later(std::move(continuation),
                                               std::make_exception_ptr(std::logic_error(kNoLink)));
    ClusterNetwork::call_method(std::move(method), std::move(params), std::move(continuation));
}

void call_method(QString method, QJsonValue params, std::chrono::milliseconds timeout,
                 ClusterNetwork::CallContinuation continuation)
{
    if (!g_private)
        return ClusterNetwork::fail_call_later(std::move(continuation),
                                               std::make_exception_ptr(std::logic_error(kNoLink)));
    ClusterNetwork::call_method(std::move(method), std::move(params), timeout, std::move(continuation));
}

void register_method_handler(QString method, MethodHandler handler, const char *label)
{
    // Unlike the calls, a registration without the component throws at once.
    if (!g_private)
        throw std::logic_error("Using uncontructed Baykeeper::LockerComponent");
    ClusterNetwork::register_method_handler(std::move(method), std::move(handler), label);
}

void Private::set_state(LockerComponent::State newState)
{
    // A repeated state emits nothing, so listeners see each change once.
    if (newState == state)
        return;
    const LockerComponent::State oldState = state;
    state = newState;
    logState(newState);
    // The timer is stopped before any signal is emitted, so onHandshakeLimit cannot close a link
    // that has finished its handshake.
    if (newState == LockerComponent::AUTHENTICATED) {
        handshakeTimer.stop();
        cluster->confirmEstablished();
    }
    switch (newState) {
    case LockerComponent::DISCONNECTED:
        emit owner->disconnected();
        break;
    case LockerComponent::AUTH_ERROR:
    case LockerComponent::DB_MISMATCH:
        emit owner->misconfigured();
        break;
    case LockerComponent::AUTHENTICATED:
        emit owner->authenticated();
        break;
    case LockerComponent::CONNECTING:
    case LockerComponent::READY:
        break;
    }
    // Emitted after the state-specific signal on every real change, with the previous state.
    emit owner->stateUpdate(oldState, newState);
    emit owner->connectionStateChanged();
}

// A node that answers pings but never finishes its half would hold the
// locker in "Connecting ..." for good.
void Private::onHandshakeLimit()
{
    const char *missing = nullptr;
    // Each waiting state names the call still missing: CONNECTING waits for the manager's
    // readiness and READY waits for the authentication call.
    if (state == LockerComponent::CONNECTING)
        missing = "Baykeeper::signal_manager_is_ready";
    else if (state == LockerComponent::READY)
        missing = "Baykeeper::signal_locker_is_authenticated";
    else
        return; // the acceptance handshake is the cluster manager's to bound
    // The interval is the limit set at connection; a limit of 30000 ms is reported as 30000.
    cluster->closeConnection(QStringLiteral("[Baykeeper] The application handshake is not done %1 ms after the"
                                            " connection (the manager node never called \"%2\"); closing")
                                 .arg(handshakeTimer.interval())
                                 .arg(QLatin1String(missing)));
}

LockerComponent::LockerComponent(ClusterNetwork::Manager &cluster)
{
    const DebugEngine::Label label = DebugEngine::add_label("Baykeeper::constructor");
    // A second construction throws before touching the live instance.
    if (g_private)
        throw std::logic_error("Reconstructing singleton Baykeeper::LockerComponent");
    qRegisterMetaType<Baykeeper::LockerComponent::State>("Baykeeper::LockerComponent::State");
    g_private = std::make_unique<Private>();
    g_private->owner = this;
    g_private->cluster = &cluster;
    try {
        setUp(cluster);
    } catch (...) {
        // Dropping the half-built state lets a later construction succeed instead of throwing
        // "Reconstructing".
        g_private.reset();
        throw;
    }
}

void LockerComponent::setUp(ClusterNetwork::Manager &cluster)
{
    g_private->handshakeTimer.setSingleShot(true);
    connect(&g_private->handshakeTimer, &QTimer::timeout, this, [] { g_private->onHandshakeLimit(); });
    connect(&cluster, &ClusterNetwork::Manager::stateUpdate, this,
            [&cluster](ClusterNetwork::Manager::State, ClusterNetwork::Manager::State newState) {
                // The network manager may still report after the component's state is gone.
                if (!g_private)
                    return;
                // Both handshakes run from the socket's connection on.
                if (newState == ClusterNetwork::Manager::CONNECTED) {
                    const auto limit = cluster.linkTimings().handshakeLimit.count();
                    // QTimer takes an int, so the limit is clamped: a negative limit becomes 0,
                    // and one above 2147483647 ms becomes 2147483647.
                    g_private->handshakeTimer.start(int(std::clamp<qint64>(limit, 0, std::numeric_limits<int>::max())));
                } else if (newState != ClusterNetwork::Manager::AUTHENTICATED) {
                    g_private->handshakeTimer.stop();
                }
                switch (newState) {
                // Every network state before authentication shows as DISCONNECTED here; network
                // AUTHENTICATED only starts the application handshake, hence CONNECTING.
                case ClusterNetwork::Manager::DISCONNECTED:
                case ClusterNetwork::Manager::CONNECTING:
                case ClusterNetwork::Manager::CONNECTED:
                    g_private->set_state(DISCONNECTED);
                    break;
                case ClusterNetwork::Manager::AUTH_ERROR:
                    g_private->set_state(AUTH_ERROR);
                    break;
                case ClusterNetwork::Manager::DB_MISMATCH:
                    g_private->set_state(DB_MISMATCH);
                    break;
                case ClusterNetwork::Manager::AUTHENTICATED:
                    g_private->set_state(CONNECTING);
                    break;
                }
            });

    using Request = std::shared_ptr<ClusterNetwork::MethodRequest>;
    ClusterNetwork::register_method_handler(
        "Baykeeper::signal_manager_is_ready",
        [](Request request) {
            Private &p = live();
            // Relies on the enum's order: CONNECTING and anything ordered before it are accepted,
            // while READY or a later state is refused with error 1.
            if (p.state > CONNECTING) {
                request->send_error(1, QStringLiteral("Invalid State to go into operation"));
                return;
            }
            p.set_state(READY);
            request->send_result(QJsonValue(QJsonValue::Null));
            // The locker's reply to the manager node; its result is ignored.
            ClusterNetwork::call_method("Baykeeper::signal_locker_is_ready", QJsonValue(QJsonValue::Null),
                                        [](ClusterNetwork::CallResult) {});
        },
        "Baykeeper::RPC::signal_manager_is_ready");
    ClusterNetwork::register_method_handler(
        "Baykeeper::signal_locker_is_authenticated",
        [](Request request) {
            // Accepted from any state, with no check like the readiness call's.
            live().set_state(AUTHENTICATED);
            request->send_result(QJsonValue(QJsonValue::Null));
        },
        "Baykeeper::RPC::signal_locker_is_authenticated");
    ClusterNetwork::register_method_handler(
        "Baykeeper::signal_locker_no_longer_authenticated",
        [](Request request) {
            live().set_state(DISCONNECTED);
            request->send_result(QJsonValue(QJsonValue::Null));
        },
        "Baykeeper::RPC::signal_locker_no_longer_authenticated");
    ClusterNetwork::register_method_handler(
        "Baykeeper::get_database_key",
        [](Request request) {
            // Called only for its throw when the component is gone; the value is unused.
            live();
            request->send_result(DB::Manager::instance().getDatabaseKey());
        },
        "Baykeeper::RPC::get_database_key");
    ClusterNetwork::register_method_handler(
        "Baykeeper::init_begin",
        [](Request request) {
            live();
            // Answers with whatever renewDatabaseKey returns.
            request->send_result(DB::Manager::instance().renewDatabaseKey());
        },
        "Baykeeper::RPC::init_begin");
    ClusterNetwork::register_method_handler(
        "Baykeeper::set_layout_spec",
        [](Request request) {
            live();
            const QJsonValue &params = request->get_params();
            // A null parameter clears the stored layout spec; any other value is stored as the
            // string getString makes of it.
            if (params.isNull())
                DB::Settings::resetValue(QString::fromLatin1(kLayoutSpecKey));
            else
                DB::Settings::setValue(QString::fromLatin1(kLayoutSpecKey), ::getString(params));
            request->send_result(QJsonValue(QJsonValue::Null));
        },
        "Baykeeper::RPC::set_layout_spec");
}

LockerComponent::~LockerComponent()
{
    // After this, calls fail through their continuations, registrations and instance() throw, and
    // getState reports DISCONNECTED.
    g_private.reset();
}

LockerComponent *LockerComponent::instance()
{
    if (!g_private)
        throw std::logic_error("Using uncontructed Baykeeper::LockerComponent instance");
    return g_private->owner;
}

LockerComponent::State LockerComponent::getState() const
{
    // Unlike instance(), answers DISCONNECTED without throwing when the component is gone.
    return g_private ? g_private->state : DISCONNECTED;
}

} // namespace Baykeeper

#pragma once

// How the locker-side services reach the manager node. Each service holds
// one call function; the components set it to the link component's
// call_method, and tests may hand in their own.

#include "cluster/baykeeper.h"

#include <QJsonValue>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace LockerServices {

// Calls a method of the manager node; without a time-out the link's default
// applies. Never throws: the continuation is called at most once, later,
// from the event loop, with the outcome (the value, or JSON null and the
// error) or the failure.
using CallFunction =
    std::function<void(const QString &method, const QJsonValue &params,
                       std::optional<std::chrono::milliseconds> timeout, ClusterNetwork::CallContinuation then)>;

using ClusterNetwork::errorText;

// The call function of the components: Baykeeper::call_method, with the
// link's default time-out when none is given.
CallFunction linkCall();

// `call`, or for an empty one a function whose calls all fail later with
// std::bad_function_call: a service calls without a test for it.
CallFunction orFailing(CallFunction call);

} // namespace LockerServices

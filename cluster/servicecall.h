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

// Gets the outcome of one remote call: the value, or (with a JSON null value)
// the error as thrown.
using Continuation = Baykeeper::CallCallback;

// Calls a method of the manager node; without a time-out the link's default
// applies. The continuation is called at most once, later, from the event
// loop.
using CallFunction = std::function<void(const QString &method, const QJsonValue &params,
                                        std::optional<std::chrono::milliseconds> timeout, Continuation then)>;

// The text of an outcome's error ("unknown exception" for one that is no
// std::exception), for the log lines.
QString errorText(const std::exception_ptr &error);

// The call function of the components: Baykeeper::call_method, with the
// link's default time-out when none is given. Throws std::logic_error
// without a link component, as call_method does.
CallFunction linkCall();

} // namespace LockerServices

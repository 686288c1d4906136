/*
 * Builds the call functions of the locker services: one that goes over the cluster link, with or
 * without a time-out, and a fallback for an empty function.
 */
#include "cluster/servicecall.h"

namespace LockerServices {

CallFunction linkCall()
{
    return [](const QString &method, const QJsonValue &params, std::optional<std::chrono::milliseconds> timeout,
              ClusterNetwork::CallContinuation then) {
        if (timeout)
            Baykeeper::call_method(method, params, *timeout, std::move(then));
        else
            Baykeeper::call_method(method, params, std::move(then));
    };
}

CallFunction orFailing(CallFunction call)
{
    // An empty function is swapped for one that fails every call later with
    // std::bad_function_call, so callers never need to test for it.
    if (call)
        return call;
    return [](const QString &, const QJsonValue &, std::optional<std::chrono::milliseconds>,
              ClusterNetwork::CallContinuation then) {
        ClusterNetwork::fail_call_later(std::move(then), std::make_exception_ptr(std::bad_function_call()));
    };
}

} // namespace LockerServices

#include "cluster/servicecall.h"

namespace LockerServices {

CallFunction linkCall()
{
    return [](const QString &method, const QJsonValue &params, std::optional<std::chrono::milliseconds> timeout,
              Continuation then) {
        if (timeout)
            Baykeeper::call_method(method, params, *timeout, std::move(then));
        else
            Baykeeper::call_method(method, params, std::move(then));
    };
}

} // namespace LockerServices

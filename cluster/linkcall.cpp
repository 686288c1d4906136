#include "cluster/baykeeper.h"
#include "cluster/servicecall.h"

namespace LockerServices {

CallFunction linkCall()
{
    return [](const QString &method, const QJsonValue &params, std::optional<std::chrono::milliseconds> timeout,
              Continuation then) {
        auto convert = [then = std::move(then)](Baykeeper::CallResult result) {
            if (then)
                then(CallOutcome{result.value, result.error});
        };
        if (timeout)
            Baykeeper::call_method(method, params, *timeout, std::move(convert));
        else
            Baykeeper::call_method(method, params, std::move(convert));
    };
}

} // namespace LockerServices

#pragma once

#include "hardware/devices/channelhandle.h"

#include <QDateTime>

#include <memory>

namespace VT {
namespace HardwareInterface {
namespace Interface {

// A door's handle on one reading channel of a device (a reed or a
// temperature). The readings are the device's cached ones, refreshed by the
// controller's polls. Traits name what differs between the kinds:
//
//   Value, Error               the value type and the handle's error enum
//   value, when, error, read   the device's getters and its read request
//   changed, updated, failed   the device's three signals of the reading
//
// moc cannot take a class template, so the signals stay with ReadingHandle
// and each kind's class adds its properties and its named read slot.
template <typename Traits>
class Reading : public ReadingHandle
{
public:
    using Value = typename Traits::Value;
    using Error = typename Traits::Error;

    // The shared state behind the handles of one kind: it passes on the
    // device's signals of this kind for its own channel only.
    class Impl : public ReadingState
    {
    public:
        Impl(std::shared_ptr<Devices::IDevice> device, int index)
            : ReadingState(std::move(device), index, Traits::changed, Traits::updated, Traits::failed)
        {
        }
    };

    Reading() = default;
    explicit Reading(std::shared_ptr<Impl> impl)
        : ReadingHandle(std::move(impl))
    {
    }

    Value value() const { return (device()->*Traits::value)(index()); }
    QDateTime when() const { return (device()->*Traits::when)(index()); }
    // The device's error enums keep the handles' values.
    Error error() const { return Error(int((device()->*Traits::error)(index()))); }

protected:
    void read_async(int priority) { (device()->*Traits::read)(index(), priority); }

private:
    Devices::IDevice *device() const { return state()->device().get(); }
    int index() const { return state()->index(); }
};

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT

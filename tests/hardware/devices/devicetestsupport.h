#pragma once

// Helpers shared by the device and board controller tests.

#include "base/qtfuture.h"
#include "hardware/devices/boardcontrollerimpl.h"
#include "hardware/devices/lockeraux.h"
#include "hardware/devices/modbuslockerdevice.h"
#include "hardware/hmi/commandprocessor.h"
#include "tests/hardware/hmi/hmitestsupport.h"
#include "tests/support/statewait.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

// How a device future ended, once its continuation has run.
struct FutureOutcome
{
    bool done = false;
    int runs = 0;
    int status = 0; // 1 fulfilled, 2 rejected
    QString error;  // the rejection's text
};

inline std::shared_ptr<FutureOutcome> watch(QtFuture<void> future)
{
    auto outcome = std::make_shared<FutureOutcome>();
    future.then([outcome](QtFuture<void> done) {
        outcome->done = true;
        ++outcome->runs;
        outcome->status = done.status();
        if (done.has_exception()) {
            try {
                std::rethrow_exception(done.exception());
            } catch (const std::exception &e) {
                outcome->error = QString::fromUtf8(e.what());
            }
        }
    });
    return outcome;
}

// How `future` ended, once it has; null, said at the caller's line, when it
// is still pending at the limit.
inline std::shared_ptr<FutureOutcome> settled(QtFuture<void> future, const char *file = __builtin_FILE(),
                                              int line = __builtin_LINE())
{
    auto outcome = watch(std::move(future));
    const bool done = StateWait::until([&] { return outcome->done; },
                                       [] { return QStringLiteral("the device's future is still pending"); }, file,
                                       line);
    return done ? outcome : nullptr;
}

// What `future` was rejected with, once it has ended.
inline QString rejectionOf(QtFuture<void> future, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    const auto outcome = settled(std::move(future), file, line);
    if (!outcome)
        return QStringLiteral("still pending");
    return outcome->status == 2 ? outcome->error : QStringLiteral("not rejected");
}

// A command processor over a transport held in memory: the test plays the
// interface board and answers the frame in flight by hand.
struct Link
{
    Link()
    {
        auto owned = std::make_unique<MemoryTransport>();
        transport = owned.get();
        processor = std::make_shared<VT::HardwareInterface::HMI::CommandProcessor>(std::move(owned));
    }

    int writes() const { return transport->written.size(); }
    QByteArray last() const { return transport->written.isEmpty() ? QByteArray() : transport->written.last(); }
    QList<QByteArray> lastFields() const
    {
        const QByteArray frame = last();
        return frame.mid(1, frame.size() - 2).split(',');
    }

    // A reply to the last frame written: status, then (for a register read)
    // the echoed register and the values, e.g. answer(0, "1") to a read of
    // register 3 is "0,2,<seq>,0,3,1".
    void answer(int status, const QByteArray &values = QByteArray())
    {
        const QList<QByteArray> fields = lastFields();
        QByteArray reply = "0," + fields.value(1) + "," + fields.value(2) + "," + QByteArray::number(status);
        if (fields.value(1) == "2") {
            reply += "," + fields.value(4);
            if (!values.isNull())
                reply += "," + values;
        }
        transport->next(reply);
    }

    MemoryTransport *transport = nullptr;
    std::shared_ptr<VT::HardwareInterface::HMI::CommandProcessor> processor;
};

// Drops the controller state and with it every device it keeps; true when
// no device is left anywhere (tests must leave none behind for the next).
inline bool releaseAllDevices()
{
    using namespace VT::HardwareInterface;
    g_board.reset();
    return Devices::LockerAux::g_devices_locker_aux.empty()
           && Devices::ModbusLocker::g_devices_modbus_locker.empty();
}

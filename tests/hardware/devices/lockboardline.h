#pragma once

// Lock boards on a simulated Modbus line behind a real command processor,
// and a recorder of every signal of a device.

#include "hardware/devices/modbuslockerdevice.h"
#include "hardware/hmi/commandprocessor.h"
#include "sim/simulator.h"
#include "tests/support/lockerboardfixture.h"
#include "tests/support/statewait.h"

#include <QObject>
#include <QStringList>
#include <QtTest>

#include <memory>

namespace LockBoardTest {

namespace HI = VT::HardwareInterface;

// Lock boards behind a command processor.
struct Line
{
    Line()
    {
        auto transport = std::make_unique<HI::HMI::SimulatorTransport>();
        boards = std::make_unique<LockerBoardFixture>(transport.get());
        processor = std::make_shared<HI::HMI::CommandProcessor>(std::move(transport));
    }

    // A lock board (1, 2) of the hardware type, identified; null, said at
    // the caller's line, when it is still being detected at the limit.
    std::shared_ptr<HI::Devices::ModbusLocker> identified(uint8_t hwType = 0, const char *file = __builtin_FILE(),
                                                          int line = __builtin_LINE())
    {
        boards->addBoard(1, 2).hwType = hwType;
        auto device = HI::Devices::ModbusLocker::create(processor, QStringLiteral("modbus"), 1, 2);
        const bool done = StateWait::until(
            [&]() { return device->state() != HI::Devices::IDevice::State::DETECTING; },
            [&]() {
                return QStringLiteral("the lock board is still DETECTING after %1 requests")
                    .arg(boards->requests().size());
            },
            file, line);
        return done ? device : nullptr;
    }

    LockerBoardFixture::Board &board() { return boards->addBoard(1, 2); }

    std::unique_ptr<LockerBoardFixture> boards;
    std::shared_ptr<HI::HMI::CommandProcessor> processor;
};

// Every signal of a device, in order, as "name(index)".
struct SignalLog
{
    explicit SignalLog(HI::Devices::IDevice *device)
    {
        using D = HI::Devices::IDevice;
        const auto track = [&](void (D::*signal)(int), const char *name) {
            QObject::connect(device, signal, [this, name](int index) {
                entries << QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
            });
        };
        track(&D::openedUpdated, "openedUpdated");
        track(&D::openedError, "openedError");
        track(&D::reedChanged, "reedChanged");
        track(&D::reedUpdated, "reedUpdated");
        track(&D::reedError, "reedError");
        track(&D::tempChanged, "tempChanged");
        track(&D::tempUpdated, "tempUpdated");
        track(&D::tempError, "tempError");
        QObject::connect(device, &D::firmwareVersionChanged, [this]() { entries << QStringLiteral("firmwareVersionChanged"); });
        QObject::connect(device, &D::stateChanged, [this]() { entries << QStringLiteral("stateChanged"); });
    }

    QStringList entries;
};

} // namespace LockBoardTest

/*
 * Presents the hardware to the device pages. LockDevice shows one lock or auxiliary board through
 * a weak pointer: it reads channel 0, answers placeholders once the board is gone, and relays the
 * board's reed and temperature signals as its own change signals. HMIDevice shows the interface
 * board; its temperature comes from running an external tool. Each such read also sets the state
 * that getTemperatureState returns, so that state is only as fresh as the last temperature read.
 * activate runs the subclass's action through guardedQmlCall.
 */
#include "ui/deviceviews.h"

#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/idevice.h"
#include "ui/door.h"
#include "ui/qmlentrypoint.h"

#include <QByteArrayList>
#include <QFile>
#include <QProcess>

#include <chrono>

namespace HI = VT::HardwareInterface;

namespace {

// Applies to each of the two waits on the temperature tool, so one read can hold the caller up to
// 60 s.
constexpr int kToolWaitMs = 30000;
constexpr float kGoneTemperature = 3.0f;
// Reported together with kGoneTemperature when the board is no longer there.
constexpr int kGoneTemperatureState = int(HI::Devices::IDevice::TempError::TEMP_READ_ERROR);
const char kBuzzerFrame[] = "$0,7,9999,1#";

} // namespace

Device::Device(QObject *parent)
    : QObject(parent)
{
}

void Device::activate()
{
    guardedQmlCall([this]() { activateAction(); });
}

// Lock and auxiliary boards.

LockDevice::LockDevice(Door *door_, std::weak_ptr<HI::Devices::IDevice> device_, QObject *parent)
    : Device(parent)
    , name(door_ ? door_->getNumber() : QStringLiteral("--"))
    , device(std::move(device_))
    , door(door_)
{
    // When the board is already gone, nothing is connected and every getter answers its
    // placeholder.
    if (const auto live = device.lock()) {
        // Any channel of the board notifies, though the row shows channel 0.
        connect(live.get(), &HI::Devices::IDevice::reedUpdated, this, &Device::openedChanged);
        connect(live.get(), &HI::Devices::IDevice::tempUpdated, this, &Device::temperatureChanged);
        // One temperature signal refreshes both the value and its state.
        connect(live.get(), &HI::Devices::IDevice::tempUpdated, this, &Device::temperatureStateChanged);
    }
}

QString LockDevice::getName()
{
    return name;
}

QString LockDevice::getNumber()
{
    const auto live = device.lock();
    return live ? live->address() : QStringLiteral("--");
}

QString LockDevice::getVersion()
{
    const auto live = device.lock();
    return live ? live->firmwareVersion() : QStringLiteral("--");
}

bool LockDevice::getOpened()
{
    return guardedQmlRead(false, [this]() {
        const auto live = device.lock();
        return live ? live->get_reed_value(0) : false;
    });
}

float LockDevice::getTemperature()
{
    return guardedQmlRead(kGoneTemperature, [this]() {
        const auto live = device.lock();
        return live ? float(live->get_temp_value(0)) : kGoneTemperature;
    });
}

int LockDevice::getTemperatureState()
{
    return guardedQmlRead(kGoneTemperatureState, [this]() {
        const auto live = device.lock();
        return live ? int(live->get_temp_error(0)) : kGoneTemperatureState;
    });
}

void LockDevice::activateAction()
{
    // A row with a door opens that door; a board without one gets a 100 ms pulse on channel 0
    // instead.
    if (door) {
        door->open();
        return;
    }
    if (const auto live = device.lock())
        live->activate_async(0, std::chrono::milliseconds(100));
}

// The interface board.

const char HMIDevice::kTemperatureTool[] = "/opt/vc/bin/vcgencmd";

HMIDevice::HMIDevice(std::shared_ptr<HI::BoardController> board_, QObject *parent, QString temperatureTool)
    : Device(parent)
    , board(std::move(board_))
    , tool(std::move(temperatureTool))
{
}

QString HMIDevice::getName()
{
    return QStringLiteral("HMI");
}

QString HMIDevice::getNumber()
{
    return QStringLiteral("HMI");
}

QString HMIDevice::getVersion()
{
    return board ? board->version() : QString();
}

bool HMIDevice::getOpened()
{
    return false;
}

float HMIDevice::getTemperature()
{
    return guardedQmlRead(0.0f, [this]() {
        // Without the tool, the reading is 0 and the state becomes TEMP_NO_SENSOR.
        if (!QFile::exists(tool)) {
            temperatureState = int(HI::Devices::IDevice::TempError::TEMP_NO_SENSOR);
            return 0.0f;
        }
        QProcess process;
        process.start(tool, {QStringLiteral("measure_temp")}, QIODevice::ReadWrite);
        process.waitForReadyRead(kToolWaitMs);
        // For output such as "temp=48.3'C", the split at '=' gives "temp" and "48.3'C", and the
        // split at the quote then gives "48.3", which yields 48.3.
        const QByteArrayList parts = process.readAll().split('=');
        float value = 0.0f;
        // Output that does not split into exactly two parts leaves the value at 0 and the previous
        // state unchanged.
        if (parts.size() == 2) {
            bool ok = false;
            const float number = parts.at(1).split('\'').value(0).toFloat(&ok);
            if (ok) {
                temperatureState = int(HI::Devices::IDevice::TempError::NO_ERROR);
                value = number;
            } else {
                temperatureState = int(HI::Devices::IDevice::TempError::TEMP_READ_ERROR);
            }
        }
        // Lets the tool exit before the QProcess goes out of scope.
        process.waitForFinished(kToolWaitMs);
        return value;
    });
}

int HMIDevice::getTemperatureState()
{
    // Not measured here: this is the state left by the latest getTemperature call.
    return temperatureState;
}

void HMIDevice::activateAction()
{
    if (board)
        board->sendDebugCommand(QString::fromLatin1(kBuzzerFrame));
}

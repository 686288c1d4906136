/*
 * Implements BoardController over one shared BoardControllerImpl held in g_board. The constructor
 * installs a fresh state, wires the command processor's button, reset and card signals, and starts
 * the reed and temperature polls. Discovery is a chain of asynchronous requests, reloadDevices to
 * onLockerAuxCount to onLockerAuxList, and each callback is guarded by a QPointer so a destroyed
 * controller is skipped. Handles for address texts come from resolve, which parses the text,
 * rejects a non-numeric channel and asks the device class's create for the board. Polls count each
 * request they send through PollingTask increment and decrement.
 */
#include "hardware/devices/boardcontroller.h"

#include "hardware/devices/boardcontrollerimpl.h"
#include "hardware/devices/hardwareaddress.h"
#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/request.h"
#include "hardware/hmi/response.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace VT {
namespace HardwareInterface {

// The device registries are defined here, before g_board, so that they are
// still there when g_board's devices leave them at the end of the process.
std::map<Devices::LockerAux::BusAddress, Devices::LockerAux *> Devices::LockerAux::g_devices_locker_aux;
std::map<Devices::ModbusLocker::BusAddress, Devices::ModbusLocker *> Devices::ModbusLocker::g_devices_modbus_locker;

// Holds the one controller state. install replaces it, so constructing a second BoardController
// releases the state of the first.
std::unique_ptr<BoardControllerImpl> g_board;

namespace {

constexpr int boardDevice = 0;         // the interface board itself on its I2C bus
constexpr int regLockerAuxCount = 9;   // number of auxiliary boards (value unused)
constexpr int regLockerAuxList = 10;   // their addresses, 0 for an empty slot
constexpr uint8_t highestPriority = 0;
constexpr int pollPriority = 100;

// Raw frame texts handed to debugCommand as they stand, with an empty continuation, so no reply is
// handled.
const char *const longPressFrame = "$0,7,0,2#";
const char *const buzzerFrame = "$0,7,9999,1#";

// The devices, polls and the link are QObjects with timers: they go while
// the application object still runs its clean-up, not after it.
void releaseBoard()
{
    // After this, g_board is empty, and the next state() call installs a fresh state with no
    // processor and no controller.
    g_board.reset();
}

// The state of the controller; after the application object has released
// it, a late call finds an empty one instead of nothing.
BoardControllerImpl *state()
{
    // Never null: current() installs a default state whenever g_board is empty.
    return BoardControllerImpl::current();
}

void install(std::unique_ptr<BoardControllerImpl> board)
{
    // The post routine is registered at most once per process. If no application exists at the
    // first install, a later install that finds one registers it.
    static bool postRoutineAdded = false;
    if (!postRoutineAdded && QCoreApplication::instance()) {
        qAddPostRoutine(releaseBoard);
        postRoutineAdded = true;
    }
    // Assigning releases any earlier state, so references into the old state must not be kept
    // across this call.
    g_board = std::move(board);
}

} // namespace

// ---------------------------------------------------------------- state

BoardControllerImpl::BoardControllerImpl()
    : reedPoll(PollingTask::Mode::Periodic, timings.reedPoll)
    , tempPoll(PollingTask::Mode::Periodic, timings.temperaturePoll)
{
    // Registers the pointer type under its qualified name, which Qt needs to carry it in queued
    // connections and QVariant.
    qRegisterMetaType<Devices::IDevice *>("VT::HardwareInterface::Devices::IDevice*");
}

BoardControllerImpl::~BoardControllerImpl() = default;

BoardControllerImpl *BoardControllerImpl::current()
{
    // Creating the state lazily gives every caller a valid object, including late callers after
    // releaseBoard.
    if (!g_board)
        install(std::make_unique<BoardControllerImpl>());
    return g_board.get();
}

bool BoardControllerImpl::lineOpen() const
{
    // A processor without a transport counts as open; without a processor the line counts as
    // closed. Failure messages elsewhere are logged only while this holds.
    return processor && (!processor->transport() || processor->transport()->isOpen());
}

void BoardControllerImpl::readPICVersion()
{
    if (!processor)
        return;
    // The QPointer lets the reply callback notice that the state was replaced or destroyed before
    // the answer came.
    QPointer<BoardControllerImpl> self(this);
    processor->sendRequest(
        std::make_unique<HMI::BoardInfoRequest>(),
        [self](std::unique_ptr<HMI::Response> reply) {
            if (!self)
                return;
            const auto *info = dynamic_cast<const HMI::BoardInfoResponse *>(reply.get());
            // A null reply, or one of another type, is a failure. It is logged only while the line
            // is open, so a closed link does not flood the log.
            if (!info) {
                if (self->lineOpen())
                    qCritical() << "[BoardController] error: unable to get firmware version";
                return;
            }
            self->version = info->version();
            // versionChanged is emitted through the current controller, if there is one.
            if (self->controller)
                emit self->controller->versionChanged();
        },
        highestPriority, HMI::CommandProcessor::defaultTimeout);
}

// ----------------------------------------------------------- controller

BoardController::BoardController(std::unique_ptr<HMI::ITransport> transport, QObject *parent)
    : QObject(parent)
{
    // Each controller starts from a fresh state, discarding the devices, maps and polls of any
    // earlier one.
    install(std::make_unique<BoardControllerImpl>());
    BoardControllerImpl &board = *g_board;
    // The back pointer lets state-side callbacks such as readPICVersion emit this controller's
    // signals.
    board.controller = this;

    // An empty transport leaves processor null; every sending method below checks for that and
    // returns.
    if (transport)
        board.processor = std::make_shared<HMI::CommandProcessor>(std::move(transport));

    if (board.processor) {
        HMI::CommandProcessor *processor = board.processor.get();
        board.readPICVersion();

        connect(processor, &HMI::CommandProcessor::buttonStatusChanged, this,
                [](int button, HMI::AsyncButtonResponse::Status status) {
                    // Only button 0 is handled. g_board is read at each event because the state
                    // may have been replaced or released since this connection was made.
                    if (button != 0 || !g_board)
                        return;
                    if (status == HMI::AsyncButtonResponse::Pressed)
                        g_board->button.pressed();
                    else if (status == HMI::AsyncButtonResponse::Released)
                        g_board->button.released();
                });
        // Tells the board that the long press was recognised.
        connect(&board.button, &Button::detected, this, [processor]() {
            processor->debugCommand(QString::fromLatin1(longPressFrame), HMI::CommandProcessor::Continuation());
        });
        connect(&board.button, &Button::active, this, &BoardController::installationMenu);
        connect(processor, &HMI::CommandProcessor::firmwareReset, this, &BoardController::onFirmwareReset);
        connect(processor, &HMI::CommandProcessor::incomingRFIDCard, this, &BoardController::incomingRFIDCard);
    }

    // The polls are wired even without a link; with no live devices they send nothing.
    connect(&board.reedPoll, &PollingTask::make_poll, this, &BoardController::pollReeds);
    connect(&board.tempPoll, &PollingTask::make_poll, this, &BoardController::pollTemperatures);
    // Each new device calls startPolls again, so that its channels are read.
    connect(&board, &BoardControllerImpl::new_device, this, [this](Devices::IDevice *) { startPolls(); });

    startPolls();
}

BoardController::~BoardController()
{
    // Detaches only while this controller is still the one the state knows; a newer controller's
    // state is left alone.
    if (g_board && g_board->controller == this) {
        g_board->controller = nullptr;
        // The button and processor can outlive this object inside the state, so their connections
        // to it are cut here.
        g_board->button.disconnect(this);
        if (g_board->processor)
            g_board->processor->disconnect(this);
    }
}

unsigned BoardController::getDoorsOpen() const
{
    unsigned open = 0;
    // Only reed channel 0 of each live device is counted. For example, two boards with channel 0
    // open and one closed give 2.
    for (Devices::IDevice *device : state()->liveDevices) {
        // A board that has not told its channels yet has no door to count.
        if (device->get_n_reeds() > 0 && device->get_reed_value(0))
            ++open;
    }
    return open;
}

void BoardController::reset()
{
    if (!state()->processor) {
        qCritical() << "[BoardController] no link to the interface board: reset not sent";
        return;
    }
    // The Reset frame type goes through the normal request path at highest priority. The empty
    // continuation means its outcome is not observed.
    state()->processor->sendRequest(std::make_unique<HMI::Request>(0, short(HMI::FrameType::Reset), 0, 100, 0),
                                    HMI::CommandProcessor::Continuation(), highestPriority,
                                    HMI::CommandProcessor::defaultTimeout);
}

void BoardController::sendDebugCommand(QString frame)
{
    if (!state()->processor) {
        qCritical() << "[BoardController] no link to the interface board: frame not sent" << frame;
        return;
    }
    state()->processor->debugCommand(std::move(frame), HMI::CommandProcessor::Continuation());
}

const QString &BoardController::version() const
{
    // This is a reference into the state, and it becomes invalid when that state is replaced or
    // released.
    return state()->version;
}

bool BoardController::getOperational() const
{
    return state()->operational;
}

unsigned BoardController::getDevicesCount() const
{
    return unsigned(state()->liveDevices.size());
}

std::vector<Devices::IDevice *> BoardController::devices()
{
    // The set is copied, so callers can iterate while device callbacks change the set.
    return std::vector<Devices::IDevice *>(state()->liveDevices.begin(), state()->liveDevices.end());
}

void BoardController::buzzer()
{
    sendDebugCommand(QString::fromLatin1(buzzerFrame));
}

void BoardController::add_i2c_lockeraux(uint8_t address)
{
    std::shared_ptr<Devices::LockerAux> device =
        Devices::LockerAux::create(state()->processor, QStringLiteral("i2c"), address);
    // create may return null, and then nothing is kept. Otherwise the map entry keeps the board
    // alive and replaces any earlier holder of that address.
    if (device)
        state()->auxBoards[device->bus_address()] = std::move(device);
}

void BoardController::del_i2c_lockeraux(uint8_t address)
{
    // Taken out of the map first: the device may die here, and its
    // destructor must not find itself in a map being changed.
    auto found = state()->auxBoards.find(address);
    if (found == state()->auxBoards.end())
        return;
    std::shared_ptr<Devices::LockerAux> device = std::move(found->second);
    // The moved-out pointer is released on return, after the erase has finished.
    state()->auxBoards.erase(found);
}

void BoardController::add_modbus_locker(uint8_t address_fl, uint8_t address_sl)
{
    std::shared_ptr<Devices::ModbusLocker> device =
        Devices::ModbusLocker::create(state()->processor, QStringLiteral("modbus"), address_fl, address_sl);
    if (device)
        state()->lockBoards[device->bus_address()] = std::move(device);
}

void BoardController::del_modbus_locker(uint8_t address_fl, uint8_t address_sl)
{
    auto found = state()->lockBoards.find({address_fl, address_sl});
    if (found == state()->lockBoards.end())
        return;
    // Same order as del_i2c_lockeraux: the pointer is moved out, the entry erased, and the board
    // released on return.
    std::shared_ptr<Devices::ModbusLocker> device = std::move(found->second);
    state()->lockBoards.erase(found);
}

BoardController::Channel BoardController::resolve(const QString &address)
{
    const HardwareAddress parsed = HardwareAddress::parse(address);

    // Addresses come from the manager node: a channel that is missing or
    // mistyped must not silently become channel 0, which is another door.
    const QString &text = parsed.channel;
    // For "12", ok stays true and index is 12. For "", "-1" or "1a", ok is false and the call
    // throws. toInt also clears ok for a digit string too long for int, such as "99999999999".
    bool ok = !text.isEmpty()
              && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    const int index = ok ? text.toInt(&ok, 10) : 0;
    if (!ok)
        throw std::runtime_error("Invalid HW URI '" + address.toStdString() + "': invalid channel");

    Channel channel;
    channel.index = index;
    // Any device type other than LOCKERAUX is treated as a Modbus locker.
    if (parsed.device_type == HardwareAddress::LOCKERAUX)
        channel.device = Devices::LockerAux::create(state()->processor, QStringLiteral("i2c"), parsed.lockeraux_addr);
    else
        channel.device = Devices::ModbusLocker::create(state()->processor, QStringLiteral("modbus"),
                                                       parsed.locker_addr_fl, parsed.locker_addr_sl);
    // A null from create means no handle can be made, so the call throws rather than return a
    // handle without a device.
    if (!channel.device)
        throw std::runtime_error("[BoardController] the device of '" + address.toStdString()
                                 + "' is being destroyed");
    return channel;
}

std::unique_ptr<Interface::Lock> BoardController::get_lock_with_address(const QString &address)
{
    Channel channel = resolve(address);
    auto impl = std::make_shared<Interface::Lock::Impl>(std::move(channel.device), channel.index);
    // Only the lock getter emits devicesChanged; the reed and temperature getters do not.
    emit devicesChanged();
    return std::make_unique<Interface::Lock>(std::move(impl));
}

std::unique_ptr<Interface::Reed> BoardController::get_reed_with_address(const QString &address)
{
    Channel channel = resolve(address);
    return std::make_unique<Interface::Reed>(
        std::make_shared<Interface::Reed::Impl>(std::move(channel.device), channel.index));
}

std::unique_ptr<Interface::TemperatureSensor> BoardController::get_temp_with_address(const QString &address)
{
    Channel channel = resolve(address);
    return std::make_unique<Interface::TemperatureSensor>(
        std::make_shared<Interface::TemperatureSensor::Impl>(std::move(channel.device), channel.index));
}

// ------------------------------------------------------------ discovery

void BoardController::reloadDevices()
{
    if (!state()->processor) {
        qCritical() << "[BoardController] no link to the interface board: nothing to discover";
        return;
    }
    // The version is asked for again on every discovery, before the register reads.
    state()->readPICVersion();
    QPointer<BoardController> self(this);
    // The count register serves as a liveness check: onLockerAuxCount ignores its value and goes
    // on to read the address list.
    state()->processor->readI2CRegister(boardDevice, regLockerAuxCount, [self](std::unique_ptr<HMI::Response> reply) {
        if (self)
            self->onLockerAuxCount(std::move(reply));
    });
}

void BoardController::onLockerAuxCount(std::unique_ptr<HMI::Response> reply)
{
    // Only a missing reply fails here; a reply of any type lets discovery go on.
    if (!reply) {
        if (state()->lineOpen())
            qCritical() << "[BoardController] error: unable to query number of locker aux devices";
        emit error();
        return;
    }
    QPointer<BoardController> self(this);
    state()->processor->readI2CRegister(boardDevice, regLockerAuxList, [self](std::unique_ptr<HMI::Response> reply) {
        if (self)
            self->onLockerAuxList(std::move(reply));
    });
}

void BoardController::onLockerAuxList(std::unique_ptr<HMI::Response> reply)
{
    const auto *list = dynamic_cast<const HMI::GetResponse *>(reply.get());
    if (!list) {
        if (state()->lineOpen())
            qCritical() << "[BoardController] error: unable to query locker aux devices";
        emit error();
        return;
    }

    BoardControllerImpl &board = *state();
    std::set<Devices::LockerAux::BusAddress> listed;
    // Each value is a decimal text, and only its low byte is used. For example, "261" gives 261 &
    // 0xFF = 5. A value that does not parse, or whose address is 0 (an empty slot), is skipped.
    for (const QByteArray &value : list->values()) {
        bool ok = false;
        const int number = value.toInt(&ok, 10);
        const auto address = Devices::LockerAux::BusAddress(number & 0xFF);
        if (!ok || address == 0)
            continue;
        listed.insert(address);
        std::shared_ptr<Devices::LockerAux> device =
            Devices::LockerAux::create(board.processor, QStringLiteral("i2c"), address);
        // A listed board is kept alive by its auxBoards entry whether or not any handle uses it.
        if (device)
            board.auxBoards[device->bus_address()] = std::move(device);
    }

    // Boards kept in auxBoards but missing from this list are dropped, including those added by
    // add_i2c_lockeraux. Their addresses are collected first so the map is not changed while it is
    // iterated.
    std::vector<Devices::LockerAux::BusAddress> stale;
    for (const auto &entry : board.auxBoards) {
        if (!listed.count(entry.first))
            stale.push_back(entry.first);
    }
    for (Devices::LockerAux::BusAddress address : stale) {
        auto found = board.auxBoards.find(address);
        if (found == board.auxBoards.end())
            continue;
        qCritical() << "[BoardController] lost reference to locker aux address " << int(address);
        // The pointer is moved out before the erase, as in del_i2c_lockeraux, so the board is
        // released only after the map is consistent.
        std::shared_ptr<Devices::LockerAux> device = std::move(found->second);
        board.auxBoards.erase(found);
    }

    // A reload may end a device's life through the signals it emits; each
    // one is looked up again before it is asked.
    const std::vector<Devices::IDevice *> snapshot = devices();
    for (Devices::IDevice *device : snapshot) {
        if (board.liveDevices.count(device))
            device->reload_async();
    }

    // Only a completed list sets operational. The error paths above leave it as it was.
    board.operational = true;
    emit started();
    emit operationalChanged();
    emit devicesChanged();
    startPolls();
}

void BoardController::onFirmwareReset()
{
    // One message is one line: the log escapes line breaks inside a message.
    qCritical() << "[BoardController] detected a firmware reset!!!";
    // Operational drops at once, and both polls stop until the recovery timer fires.
    state()->operational = false;
    emit firmwareReset();
    emit operationalChanged();
    state()->reedPoll.stop();
    state()->tempPoll.stop();

    // The controller is the context, so the recovery is dropped if the controller is destroyed
    // during the delay. The delay is read from the timings current at the reset.
    QTimer::singleShot(state()->timings.firmwareResetRecovery, Qt::CoarseTimer, this, [this]() {
        reloadDevices();
        // These are set right after discovery is asked for, without waiting for its replies. When
        // the list arrives, onLockerAuxList sets them and emits its signals again.
        state()->operational = true;
        emit started();
        emit operationalChanged();
        emit devicesChanged();
        startPolls();
    });
}

void BoardController::startPolls()
{
    // Both polls use the pollStart delay from the current timings, so setTimings affects the next
    // start.
    state()->reedPoll.start(state()->timings.pollStart);
    state()->tempPoll.start(state()->timings.pollStart);
}

void BoardController::setTimings(const Timings &timings)
{
    BoardControllerImpl &board = *state();
    // The poll periods are pushed to the tasks at once. The start and recovery delays are read
    // when they are next used.
    board.timings = timings;
    board.reedPoll.setPeriod(timings.reedPoll);
    board.tempPoll.setPeriod(timings.temperaturePoll);
}

const BoardController::Timings &BoardController::timings() const
{
    return state()->timings;
}

// -------------------------------------------------------------- polling

void BoardController::pollReeds()
{
    BoardControllerImpl &board = *state();
    // The guard lets a late completion skip its decrement if the poll task has been destroyed with
    // its state.
    QPointer<PollingTask> poll(&board.reedPoll);
    const std::vector<Devices::IDevice *> snapshot = devices();
    for (Devices::IDevice *device : snapshot) {
        // Liveness is checked again before each channel, because a request may end a device's life
        // partway through the loop.
        for (unsigned i = 0; board.liveDevices.count(device) && i < device->get_n_reeds(); ++i) {
            // Each reed request increments the task once and decrements it once on completion. The
            // increment follows the then() call, so a completion that runs at once decrements
            // first.
            device->get_reed_async(int(i), pollPriority).then([poll](QtFuture<void>) {
                if (poll)
                    poll->decrement();
            });
            board.reedPoll.increment();
        }
    }
}

void BoardController::pollTemperatures()
{
    BoardControllerImpl &board = *state();
    QPointer<PollingTask> poll(&board.tempPoll);
    const std::vector<Devices::IDevice *> snapshot = devices();
    for (Devices::IDevice *device : snapshot) {
        // Same counting as pollReeds, over each live device's get_n_temps temperature channels.
        for (unsigned i = 0; board.liveDevices.count(device) && i < device->get_n_temps(); ++i) {
            device->get_temp_async(int(i), pollPriority).then([poll](QtFuture<void>) {
                if (poll)
                    poll->decrement();
            });
            board.tempPoll.increment();
        }
    }
}

} // namespace HardwareInterface
} // namespace VT

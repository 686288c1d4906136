#pragma once

#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/button.h"
#include "hardware/devices/lockeraux.h"
#include "hardware/devices/modbuslockerdevice.h"
#include "hardware/devices/pollingtask.h"
#include "hardware/hmi/commandprocessor.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <set>

namespace VT {
namespace HardwareInterface {

class BoardController;

namespace Devices {
class IDevice;
}

// The board controller's state, reached by the device classes through
// g_board without a reference to the controller. The members are torn down
// in reverse order: button, polls, lock boards, auxiliary boards, live-device
// set, processor, version; a device that dies while the maps go still finds
// the live-device set in place.
class BoardControllerImpl : public QObject
{
    Q_OBJECT

public:
    BoardControllerImpl();
    ~BoardControllerImpl() override;

    // The installed state; devices built before any controller get an
    // empty one, so that the live-device set always exists.
    static BoardControllerImpl *current();

    // Queues a board-info request; the reply sets the version.
    void readPICVersion();

    // Whether requests can reach the board. Over a closed line the transport
    // has said once that the board is unreachable: its failures are not
    // logged one by one.
    bool lineOpen() const;

    BoardController *controller = nullptr;
    QString version;
    bool operational = false;
    BoardController::Timings timings;
    std::shared_ptr<HMI::CommandProcessor> processor;
    // Every device object alive, ordered by object address. Not owning.
    std::set<Devices::IDevice *> liveDevices;
    // Boards the controller keeps alive: found by discovery or added.
    std::map<Devices::LockerAux::BusAddress, std::shared_ptr<Devices::LockerAux>> auxBoards;
    std::map<Devices::ModbusLocker::BusAddress, std::shared_ptr<Devices::ModbusLocker>> lockBoards;
    PollingTask reedPoll;
    PollingTask tempPoll;
    Button button;

signals:
    // Emitted by a device's constructor, before it is under shared ownership.
    void new_device(VT::HardwareInterface::Devices::IDevice *device);
};

// Owns the controller state until the end of the process; each new
// controller replaces it.
extern std::unique_ptr<BoardControllerImpl> g_board;

} // namespace HardwareInterface
} // namespace VT

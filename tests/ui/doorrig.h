#pragma once

// Doors over real parts: a database made from the schema, the board simulator
// with its twenty auxiliary boards (doors "/i2c/lockeraux:<N>/0"), lock boards
// behind it (doors "/modbus/locker:<fl>-<sl>/<ch>"), a tap on the line, and the
// board controller. Torn down so that no device outlives the rig.

#include "db/core/settings.h"
#include "db/models/door.h"
#include "db/models/dooraccesslog.h"
#include "db/models/doorassignment.h"
#include "db/models/event.h"
#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/boardcontrollerimpl.h"
#include "hardware/devices/idevice.h"
#include "sim/simulator.h"
#include "tests/hardware/devices/boardrig.h"
#include "tests/support/lockerboardfixture.h"
#include "tests/support/statewait.h"
#include "tests/support/testdb.h"

#include <QSignalSpy>
#include <QStringList>
#include <QtTest>

#include <memory>
#include <vector>

namespace DoorTest {

namespace HI = VT::HardwareInterface;

struct AccessRow
{
    int doorId = 0;
    bool wasRequested = false;
    bool didOpen = false;
    DB::optional<int> assignmentId;
};

class Rig
{
public:
    Rig()
        : simulator(std::make_unique<HI::HMI::CommandProcessorSimulator>())
    {
        auto transport = simulator->get_transport();
        lockBoards = std::make_unique<LockerBoardFixture>(*simulator);
        tap = std::make_unique<BoardTest::Tap>(simulator->transport());
        controller = std::make_shared<HI::BoardController>(std::move(transport));
    }
    ~Rig()
    {
        controller.reset();
        HI::g_board.reset();
        tap.reset();
        lockBoards.reset();
        simulator.reset();
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // Discovery of the auxiliary boards; reed polls follow 2 s later.
    bool start(const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        QSignalSpy started(controller.get(), &HI::BoardController::started);
        controller->reloadDevices();
        return StateWait::forSignals(started, 1, file, line);
    }
    // Until the controller's reed poll has read every board once (a cycle
    // waits for the reads of the one before); door states then follow the
    // boards.
    bool startWithPolls(const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        QSignalSpy cycles(&HI::g_board->reedPoll, &PollingTask::make_poll);
        return start(file, line) && StateWait::forSignals(cycles, 2, file, line);
    }

    // The device of that address has been identified (its channels known).
    bool deviceReady(const QString &address)
    {
        for (HI::Devices::IDevice *device : controller->devices())
            if (device->address() == address)
                return device->state() == HI::Devices::IDevice::State::OPERATIONAL && device->get_n_locks() > 0;
        return false;
    }

    static void setting(const QString &key, const QString &value) { DB::Settings::setValue(key, value); }

    static std::unique_ptr<DB::Door> doorRow(const QString &number, DB::DoorType type = DB::DoorType::Internal,
                                             const QString &sensor = QString())
    {
        auto row = DB::Door::create();
        row->setNumber(number);
        row->setType(type);
        row->setTemperature(DB::TemperatureType::Ambient);
        row->setSize(DB::DoorSize::Small);
        if (!sensor.isNull())
            row->setTemperatureSensorAddress(sensor);
        row->save();
        return row;
    }
    static void lockRow(int doorId, const QString &address)
    {
        auto lock = DB::DoorLock::create();
        lock->setDoorId(doorId);
        lock->setPhysicalAddress(address);
        lock->save();
    }
    // A door row with one DoorLock row per address; its Id.
    static int addDoor(const QString &number, const QStringList &addresses,
                       DB::DoorType type = DB::DoorType::Internal)
    {
        auto row = doorRow(number, type);
        for (const QString &address : addresses)
            lockRow(row->getId(), address);
        return row->getId();
    }
    static int addAssignment(int doorId, int userId = 7)
    {
        auto assignment = DB::PermanentDoorAssignment::create();
        assignment->setDoorId(doorId);
        assignment->setUserId(userId);
        assignment->save();
        return assignment->getId();
    }

    static std::vector<AccessRow> accessRows()
    {
        std::vector<AccessRow> rows;
        DB::DoorAccessLog::getAll([&rows](std::unique_ptr<DB::DoorAccessLog> log) {
            rows.push_back({log->getDoorId(), log->getWasRequested(), log->getDidOpen(), log->getDoorAssignmentId()});
        });
        return rows;
    }
    // Reasons of the OpenDoorEvent rows, by Id.
    static QList<int> eventReasons()
    {
        QList<int> reasons;
        DB::OpenDoorEvent::getAll([&reasons](std::unique_ptr<DB::OpenDoorEvent> event) { reasons << int(event->getReason()); });
        return reasons;
    }

    // Frames that wrote register 2 (the opening) of an auxiliary board.
    int openings(int board) const
    {
        return tap->matching([board](const BoardTest::Tap::Frame &f) { return BoardTest::Tap::isWrite(f, board, 2); })
            .size();
    }

    bool inject(const QByteArray &frame) { return simulator->inject(frame); }
    bool doorState(int board, bool open)
    {
        return simulator->inject(HI::HMI::CommandProcessorSimulator::door_state_frame(board, open));
    }

    TestDatabase database;
    std::unique_ptr<HI::HMI::CommandProcessorSimulator> simulator;
    std::unique_ptr<LockerBoardFixture> lockBoards;
    std::unique_ptr<BoardTest::Tap> tap;
    std::shared_ptr<HI::BoardController> controller;
};

inline QString aux(int board)
{
    return QStringLiteral("/i2c/lockeraux:%1/0").arg(board);
}

} // namespace DoorTest

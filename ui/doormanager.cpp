/*
 * Keeps one Door per row of the Door table, keyed by the door's number text, and sorts each into a
 * normal, service or external group by the row's type. A load is run when the board controller
 * starts and, one timer delay after the last commit to the Door or DoorLock tables, so a burst of
 * commits yields a single reload. Each load matches the map against the rows just read, drops
 * doors whose row is gone, and rebinds every door's locks, reeds and temperature sensor on the
 * board. Every raw state change and error of a door is written as an access-log row. QML gets a
 * fresh list for each read of a door or device property, and flags that re-read the rows of the
 * doors they test.
 */
#include "ui/doormanager.h"

#include "db/models/dooraccesslog.h"
#include "db/models/keptrows.h"
#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/idevice.h"
#include "ui/deviceviews.h"
#include "ui/qmlentrypoint.h"
#include "ui/qmllistmodelwrapper.h"

#include <QDebug>
#include <QPointer>
#include <QQmlEngine>
#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <tuple>

namespace HI = VT::HardwareInterface;

DoorManager::DoorManager(std::shared_ptr<HI::BoardController> boardController, QObject *parent)
    : QObject(parent)
    , board(std::move(boardController))
{
    // Slots run in connection order, so on start the doors are rebound before devicesChanged makes
    // views rebuild the device list.
    connect(board.get(), &HI::BoardController::started, this, &DoorManager::load);
    connect(board.get(), &HI::BoardController::started, this, &DoorManager::devicesChanged);
    connect(board.get(), &HI::BoardController::devicesChanged, this, &DoorManager::devicesChanged);

    // The callbacks run inside the committing call: they only arm the timer,
    // the reload itself waits for the event loop. They end with the manager.
    DB::Door::add_callback_after_commit(this, [this](const DB::Door::CommitCallbackInfo &) { reloadTimer.start(); });
    // Lock rows feed the addresses given to setLocks and setReeds, so a lock commit needs a reload
    // just as a door commit does.
    DB::DoorLock::add_callback_after_commit(this,
                                            [this](const DB::DoorLock::CommitCallbackInfo &) { reloadTimer.start(); });
    // An assignment commit changes only which doors are free, so it signals availability without
    // reloading.
    DB::DoorAssignment::add_callback_after_commit(
        this, [this](const DB::DoorAssignment::CommitCallbackInfo &) { emit doorsAvailabilityChanged(); });

    // QTimer::start restarts a running timer: commits at 0, 400 and 900 ms with the 1000 ms delay
    // give one load at 1900 ms.
    reloadTimer.setSingleShot(true);
    reloadTimer.setInterval(kReloadDelayMs);
    connect(&reloadTimer, &QTimer::timeout, this, &DoorManager::load);
}

DoorManager::~DoorManager()
{
    reloadTimer.stop();
    // The program ends: openings whose events still wait for their timers
    // are recorded now, or the rows would be lost with the doors.
    for (const auto &entry : doorsByNumber)
        entry.second->savePendingEvent();
    // The group sets hold raw pointers into doorsByNumber, so they are emptied before the map
    // destroys the doors.
    serviceDoorSet.clear();
    externalDoorSet.clear();
    normalDoorSet.clear();
    doorsByNumber.clear();
    board.reset();
}

// Natural order.

DoorManager::SortKey DoorManager::naturalSortKey(const QString &text)
{
    // Static, so each pattern is compiled once for every key built.
    static const QRegularExpression letters(QStringLiteral("[a-zA-Z]+"));
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    SortKey key;
    int position = 0;
    // Splits the text into runs. For "A12-b3": Letters "A", Digits "12" (value 12), Other "-",
    // Letters "b", Digits "3" (value 3).
    while (position < text.size()) {
        const QRegularExpressionMatch letter = letters.match(text, position);
        const QRegularExpressionMatch digit = digits.match(text, position);
        const QRegularExpressionMatch *next = nullptr;
        SortRun::Kind kind = SortRun::Other;
        // The two classes share no character, so the runs never start at the same place; the
        // earlier one is taken.
        if (letter.hasMatch() && (!digit.hasMatch() || letter.capturedStart() < digit.capturedStart())) {
            next = &letter;
            kind = SortRun::Letters;
        } else if (digit.hasMatch()) {
            next = &digit;
            kind = SortRun::Digits;
        }
        if (!next) {
            // With no letters or digits left, the rest of the text becomes one Other run.
            key.push_back({SortRun::Other, text.mid(position), 0});
            break;
        }
        if (next->capturedStart() > position)
            key.push_back({SortRun::Other, text.mid(position, next->capturedStart() - position), 0});
        SortRun run{kind, next->captured(), 0};
        if (kind == SortRun::Digits)
            run.value = run.text.toULongLong();
        key.push_back(run);
        position = next->capturedEnd();
    }
    return key;
}

// Walks both keys run by run. Two Letters or two Other runs compare by text, case-sensitively. Two
// Digits runs compare by value, so "B2" comes before "B10", and "07" ties with "7".
bool DoorManager::naturalLess(const SortKey &left, const SortKey &right)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < left.size() && j < right.size()) {
        const SortRun &a = left[i];
        const SortRun &b = right[j];
        if (a.kind == b.kind && a.kind != SortRun::Digits) {
            if (a.text != b.text)
                return a.text < b.text;
        } else if (a.kind == SortRun::Digits && b.kind == SortRun::Digits) {
            if (a.value != b.value)
                return a.value < b.value;
        } else if (a.kind == SortRun::Letters || b.kind == SortRun::Letters) {
            // A Letters run against a Digits or Other run returns false whichever side it is on,
            // so neither key counts as smaller.
            return false;
        } else {
            // A digit run against an other run: the digits are passed over.
            if (a.kind == SortRun::Digits)
                ++i;
            else
                ++j;
            // Only the side holding the digits moves on; the Other run is then compared with that
            // side's next run.
            continue;
        }
        ++i;
        ++j;
    }
    // All compared runs equal: the key with fewer runs is smaller, so "A" comes before "A1".
    return left.size() < right.size();
}

// Finding doors.

Door *DoorManager::getDoor(QString number)
{
    const auto found = doorsByNumber.find(number);
    return found == doorsByNumber.end() ? nullptr : found->second.get();
}

Door *DoorManager::getDoor(uint number)
{
    // The number is written in decimal, so 7 finds the door "7" but not "07".
    return getDoor(QString::number(number));
}

Door *DoorManager::doorByAddress(QString address)
{
    // The map is ordered by number text, so if two doors share an address, the first in that order
    // wins.
    for (const auto &entry : doorsByNumber)
        if (entry.second->containsLock(address))
            return entry.second.get();
    return nullptr;
}

Door *DoorManager::requestDoor(const QString &number) const
{
    // Only normal doors are searched; service and external doors give null.
    for (Door *door : normalDoorSet)
        if (door->getNumber() == number)
            return door;
    return nullptr;
}

int DoorManager::getTotalOpenInternalDoors() const
{
    int count = 0;
    // Uses each door's current state without first calling reloadFromDatabase, unlike the
    // QML-facing checks below.
    for (Door *door : normalDoorSet)
        if (door->isDoorOpened() && door->row() && !door->getInhibited())
            ++count;
    return count;
}

bool DoorManager::externalDoorHasOpenDoors(Door *externalDoor)
{
    return guardedQmlRead(false, [this, externalDoor]() {
        if (!externalDoor)
            return false;
        for (Door *door : normalDoorSet) {
            // Re-reads every normal door's row, so the check sees state committed since the last
            // load.
            door->reloadFromDatabase();
            if (!door->row() || door->getInhibited() || !door->getExternalDoor())
                continue;
            // Matches external doors by number, not by pointer.
            if (door->getExternalDoor()->getNumber() == externalDoor->getNumber() && door->isDoorOpened())
                return true;
        }
        return false;
    });
}

// Loading.

void DoorManager::load()
{
    guardedQmlCall([this]() { loadPass(); });
}

void DoorManager::loadPass()
{
    qCritical() << "[DoorManager] updating doors internal configuration";

    std::vector<QString> numbers;
    bool readAll = true;
    try {
        // Called once per row; loadDoorRow notes each number so the pass below can tell which
        // doors are still in the table.
        DB::Door::getAll([this, &numbers](std::unique_ptr<DB::Door> row) { loadDoorRow(std::move(row), numbers); });
    } catch (const std::exception &error) {
        // Doors not read this time are not taken for removed ones.
        qCritical() << "[DoorManager] failed to read the doors:" << error.what();
        readAll = false;
    }

    if (readAll) {
        for (auto it = doorsByNumber.begin(); it != doorsByNumber.end();) {
            Door *door = it->second.get();
            // A renumbered row arrives under its new number and gets a new door; the old door
            // still holds a row with the old number, which is not in the list, so it goes.
            const bool stays = door->row() && std::find(numbers.begin(), numbers.end(), door->row()->getNumber()) != numbers.end();
            if (stays) {
                ++it;
                continue;
            }
            // A row deleted or renumbered: the opening's event keeps the
            // door's id, and events outlive their door.
            door->savePendingEvent();
            // Drops every connection from this door to the manager before it is destroyed, so
            // nothing it emits while going reaches the manager.
            disconnect(door, nullptr, this, nullptr);
            serviceDoorSet.erase(door);
            externalDoorSet.erase(door);
            normalDoorSet.erase(door);
            // erase returns the next entry, which keeps the walk valid.
            it = doorsByNumber.erase(it);
        }
    }

    // One bad door never keeps the others from their channels.
    for (const auto &entry : doorsByNumber) {
        Door *door = entry.second.get();
        try {
            std::vector<QString> addresses;
            if (door->row())
                door->row()->getAllDoorLockViaDoor(
                    [&addresses](std::unique_ptr<DB::DoorLock> lock) { addresses.push_back(lock->getPhysicalAddress()); });
            if (addresses.empty())
                qCritical().noquote() << "[DoorManager] Warning, Door without locks/reeds, number =" << entry.first;
            // A lock failure is kept aside so the reeds are still bound, then rethrown to be
            // logged with this door's number.
            std::exception_ptr failure;
            try {
                door->setLocks(*board, addresses);
            } catch (const std::exception &) {
                failure = std::current_exception();
            }
            door->setReeds(*board, addresses);
            if (failure)
                std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            qCritical().noquote() << "[DoorManager] door" << entry.first + QLatin1Char(':') << error.what();
        }
    }
    for (const auto &entry : doorsByNumber) {
        try {
            const DB::Door *row = entry.second->row();
            // A door without a row gets an empty sensor address.
            entry.second->setTemperatureSensor(*board, row ? row->getTemperatureSensorAddress() : QString());
        } catch (const std::exception &error) {
            qCritical().noquote() << "[DoorManager] door" << entry.first + QLatin1Char(':') << error.what();
        }
    }

    // Emitted even when reading the rows failed, so views always re-read after a load pass.
    emit serviceDoorsStateChanged();
    emit doorsStateChanged();
    emit doorsChanged();
    emit doorsAvailabilityChanged();
}

void DoorManager::loadDoorRow(std::unique_ptr<DB::Door> row, std::vector<QString> &numbers)
{
    const QString number = row->getNumber();
    // Noted before the lookup, so existing doors count as present as well as new ones.
    numbers.push_back(number);
    const auto found = doorsByNumber.find(number);
    if (found != doorsByNumber.end()) {
        // An existing door keeps its object, its connections and the group it joined when it was
        // created; only its row is replaced.
        found->second->replaceRow(std::move(row));
        return;
    }

    // Read here, because the row is moved into the Door on the next line.
    const DB::DoorType type = row->getType();
    auto owned = std::make_unique<Door>(std::move(row), this);
    Door *door = owned.get();
    // Every door, whatever its type, writes access-log rows.
    connect(door, &Door::doorError, this, [this, door](bool requested) { recordFailedAccess(door, requested); });
    connect(door, &Door::rawDoorStateChanged, this, [this, door](bool requested) { recordDoorAccess(door, requested); });
    connect(door, &Door::doorAssignedChanged, this, &DoorManager::doorsChanged);
    doorsByNumber.emplace(number, std::move(owned));

    switch (type) {
    case DB::DoorType::External:
        // The door is the context, so these connections end with the door.
        connect(door, &Door::doorStateChanged, door, [this, door]() {
            emit externalDoorStateChanged(door);
            emit externalDoorsStateChanged();
        });
        externalDoorSet.insert(door);
        break;
    case DB::DoorType::Controller:
        connect(door, &Door::doorStateChanged, this, &DoorManager::serviceDoorsStateChanged);
        serviceDoorSet.insert(door);
        break;
    case DB::DoorType::Internal:
        connect(door, &Door::doorInhibitedChanged, this, &DoorManager::doorsStateChanged);
        connect(door, &Door::doorStateChanged, door, [this, door](bool requested) {
            emit doorStateChanged(door, requested);
            emit doorsStateChanged();
        });
        connect(door, &Door::doorError, door, [this, door](bool requested) { emit doorOpenError(door, requested); });
        normalDoorSet.insert(door);
        break;
    default:
        // A door of an unknown type stays in the map, so getDoor finds it, but it joins no group
        // and appears in no list.
        qCritical().noquote() << "[DoorManager] unknown and unhandle door type " << number;
        break;
    }
}

// Access log.

void DoorManager::saveAccessLog(Door *door, bool requested, bool didOpen)
{
    std::shared_ptr<DB::DoorAccessLog> log = DB::DoorAccessLog::create();
    // A door without a row is logged with door id 0.
    log->setDoorId(door->row() ? door->row()->getId() : 0);
    log->setWasRequested(requested);
    log->setDidOpen(didOpen);
    if (const auto assignment = door->getDoorAssignment())
        log->setDoorAssignmentId(assignment->getId());
    // Stored in UTC to the whole second.
    log->setWhen(DB::dropMilliseconds(QDateTime::currentDateTimeUtc()));
    // While another program locks the database the row waits in memory and
    // is written, in order, once the lock is gone; the manager may be gone
    // by then, the row is written all the same.
    DB::KeptRows::saveAccessLog(log, [log, self = QPointer<DoorManager>(this)] {
        // The QPointer stops the signal once the manager has been destroyed; the row is saved all
        // the same.
        if (self)
            emit self->doorAccessLogOccurred(log->getId());
    });
}

void DoorManager::recordDoorAccess(Door *door, bool requested)
{
    // didOpen is the door's opened state at the moment of the raw change, so a closing is logged
    // with false.
    saveAccessLog(door, requested, door->isDoorOpened());
}

void DoorManager::recordFailedAccess(Door *door, bool requested)
{
    saveAccessLog(door, requested, false);
}

// Lists and flags.

QmlListModelWrapper *DoorManager::newList()
{
    auto *list = new QmlListModelWrapper();
    // Built per read: the collector frees it once no view holds it.
    QQmlEngine::setObjectOwnership(list, QQmlEngine::JavaScriptOwnership);
    return list;
}

void DoorManager::appendDoors(QmlListModelWrapper &list, const std::unordered_set<Door *> &doors, bool assignedOnly)
{
    for (Door *door : doors) {
        if (assignedOnly && !door->isAssigned())
            continue;
        // The sets are unordered, so the order of doors in the list is unspecified.
        list.append(door);
        // A reload may destroy a door while an old list still shows it.
        connect(door, &QObject::destroyed, &list, [&list, door]() { list.remove(door); });
    }
}

QmlListModelWrapper *DoorManager::getAllNormalDoors()
{
    // Made outside the guarded call, so the caller always gets a list back.
    QmlListModelWrapper *list = newList();
    guardedQmlCall([&]() { appendDoors(*list, normalDoorSet, false); });
    return list;
}

QmlListModelWrapper *DoorManager::getAllServiceDoors()
{
    QmlListModelWrapper *list = newList();
    guardedQmlCall([&]() { appendDoors(*list, serviceDoorSet, false); });
    return list;
}

QmlListModelWrapper *DoorManager::getAllDoors()
{
    QmlListModelWrapper *list = newList();
    guardedQmlCall([&]() {
        // Normal doors come before service doors; external doors appear in neither combined list.
        appendDoors(*list, normalDoorSet, false);
        appendDoors(*list, serviceDoorSet, false);
    });
    return list;
}

QmlListModelWrapper *DoorManager::getAllAssignedDoors()
{
    QmlListModelWrapper *list = newList();
    guardedQmlCall([&]() {
        appendDoors(*list, normalDoorSet, true);
        appendDoors(*list, serviceDoorSet, true);
    });
    return list;
}

std::vector<Door *> DoorManager::openDoors(const std::unordered_set<Door *> &doors)
{
    std::vector<Door *> open;
    for (Door *door : doors) {
        // Re-reading makes the doors emit their state signals; this is why the flags may not be
        // used in bindings.
        door->reloadFromDatabase();
        // Doors without a row or that are inhibited never count as open.
        if (door->row() && !door->getInhibited() && door->isDoorOpened())
            open.push_back(door);
    }
    return open;
}

bool DoorManager::anyOpen(const std::unordered_set<Door *> &doors)
{
    return guardedQmlRead(false, [&doors]() { return !openDoors(doors).empty(); });
}

QStringList DoorManager::openDoorNumbers()
{
    return guardedQmlRead(QStringList(), [this]() {
        std::vector<Door *> open = openDoors(normalDoorSet);
        const std::vector<Door *> external = openDoors(externalDoorSet);
        open.insert(open.end(), external.begin(), external.end());
        // Plain numbers by value first, then any other text: an order a
        // person reads, and a total one.
        std::vector<std::tuple<bool, qulonglong, QString>> ordered;
        for (Door *door : open) {
            bool isNumber = false;
            const qulonglong value = door->getNumber().toULongLong(&isNumber);
            // The first field is false for plain numbers, so "2", "10", "A3" sort as (false, 2),
            // (false, 10), (true, 0, "A3"). Texts that are not numbers all get value 0 and so are
            // ordered by their text. "07" and "7" share value 7, and their text breaks the tie.
            ordered.emplace_back(!isNumber, value, door->getNumber());
        }
        std::sort(ordered.begin(), ordered.end());
        QStringList numbers;
        for (const auto &entry : ordered)
            numbers << std::get<2>(entry);
        return numbers;
    });
}

bool DoorManager::getDoorsOpened()
{
    return anyOpen(normalDoorSet);
}

bool DoorManager::getServiceDoorsOpened()
{
    return anyOpen(serviceDoorSet);
}

bool DoorManager::getExternalDoorsOpened()
{
    return anyOpen(externalDoorSet);
}

int DoorManager::doorsAvailableCount()
{
    return guardedQmlRead(0, [this]() {
        int count = 0;
        // Counts normal doors without an assignment, whether or not they have a row or are
        // inhibited.
        for (Door *door : normalDoorSet)
            if (!door->getDoorAssignment())
                ++count;
        return count;
    });
}

QmlListModelWrapper *DoorManager::getAllDevices()
{
    QmlListModelWrapper *list = newList();
    guardedQmlCall([&]() {
        std::vector<std::pair<SortKey, HI::Devices::IDevice *>> ordered;
        for (HI::Devices::IDevice *device : board->devices()) {
            SortKey key = naturalSortKey(device->address());
            // lower_bound with naturalLess keeps the vector sorted as each device is inserted.
            const auto at = std::lower_bound(ordered.begin(), ordered.end(), key,
                                             [](const auto &element, const SortKey &own) {
                                                 return naturalLess(element.first, own);
                                             });
            ordered.insert(at, {std::move(key), device});
        }
        for (const auto &entry : ordered) {
            // The row stands for the board's channel 0, so its door is the one
            // locked there.
            Door *door = doorByAddress(entry.second->address() + QStringLiteral("/0"));
            // The device is held weakly, and the door is null when no door has a lock on channel
            // 0.
            list->append(new LockDevice(door, entry.second->weak_from_this(), list));
        }
        // The HMI entry always comes last, after all lock devices.
        list->append(new HMIDevice(board, list));
    });
    return list;
}

#pragma once

// The logged-in user over real parts: the door rig (database, board
// simulator, board controller), a door manager loaded from it, and the
// office service, whose calls to the manager node go through a function the
// test sets, or which the test builds on its own link.

#include "cluster/officemanager.h"
#include "cluster/servicecall.h"
#include "db/models/access.h"
#include "db/models/doorassignment.h"
#include "db/models/maintenanceprofile.h"
#include "tests/ui/doorrig.h"
#include "ui/doormanager.h"
#include "ui/officeuser.h"

#include <QDateTime>
#include <QSignalSpy>

#include <chrono>
#include <memory>

namespace SessionTest {

using DoorTest::aux;
using DoorTest::Rig;

inline std::unique_ptr<DB::AccessCard> cardRow(int userId, const QString &number, const QString &pin = QString())
{
    auto card = DB::AccessCard::create();
    card->setUserId(userId);
    card->setNumber(number);
    if (!pin.isNull())
        card->setPin(pin);
    card->save();
    return card;
}

inline std::unique_ptr<DB::AccessPin> pinRow(int userId, const QString &value)
{
    auto pin = DB::AccessPin::create();
    pin->setUserId(userId);
    pin->setValue(value);
    pin->save();
    return pin;
}

inline void makeAdmin(int userId, int profileId = 1)
{
    auto profile = DB::MaintenanceProfile::create();
    profile->setId(profileId);
    profile->save(DB::SaveType::INSERT_OR_IGNORE);
    auto member = DB::MaintenanceProfileUser::create();
    member->setProfileId(profileId);
    member->setUserId(userId);
    member->save();
}

struct Assignment
{
    int doorId = 0;
    int userId = 0;
    bool dynamic = false;
    bool expired = false;
    QDateTime expiresAt = QDateTime();
};

// An office assignment row; its Id.
inline int addAssignment(const Assignment &a)
{
    std::unique_ptr<DB::OfficeDoorAssignment> row;
    if (a.dynamic) {
        auto dynamic = DB::DynamicDoorAssignment::create();
        dynamic->setUserId(a.userId);
        dynamic->setRuleId(9);
        dynamic->setAllowTerminateByUser(true);
        row = std::move(dynamic);
    } else {
        auto permanent = DB::PermanentDoorAssignment::create();
        permanent->setUserId(a.userId);
        row = std::move(permanent);
    }
    row->setDoorId(a.doorId);
    row->setExpired(a.expired);
    // An expired assignment is listed only while the user may still remove it.
    row->setAllowRemovalByUserAfterExpiration(a.expired);
    if (a.expiresAt.isValid())
        row->setExpiresAt(a.expiresAt);
    row->save();
    return row->getId();
}

inline bool isDeleted(int assignmentId)
{
    auto row = DB::OfficeDoorAssignmentPk{assignmentId}.findByPk(DB::Flags(DB::Flag::IncludeDeleted));
    return row && row->getIsDeleted();
}

class SessionRig
{
public:
    // No office service: the test builds one on the link.
    SessionRig() = default;
    // The doors get their rows before the manager loads them.
    explicit SessionRig(LockerServices::CallFunction call)
    {
        OfficeManager::Timings quiet;
        quiet.first = std::chrono::hours(1);
        office = std::make_unique<OfficeManager::LockerComponent>(std::move(call), quiet);
    }
    ~SessionRig()
    {
        office.reset();
        doorManager.reset();
    }

    // Starts the board and loads the doors of the table.
    bool loadDoors(const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        doorManager = std::make_unique<DoorManager>(rig.controller);
        doorManager->setReloadDelay(200);
        QSignalSpy doorsChanged(doorManager.get(), &DoorManager::doorsChanged);
        return rig.start(file, line) && StateWait::forSignals(doorsChanged, 1, file, line);
    }

    std::shared_ptr<Office::User> cardUser(int userId, const QString &number = QStringLiteral("1001"))
    {
        return std::make_shared<Office::User>(cardRow(userId, number), *doorManager);
    }

    Rig rig;
    std::unique_ptr<DoorManager> doorManager;
    std::unique_ptr<OfficeManager::LockerComponent> office;
};

} // namespace SessionTest

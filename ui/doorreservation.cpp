#include "ui/doorreservation.h"

#include "db/models/doorassignment.h"
#include "db/models/keptrows.h"
#include "ui/door.h"
#include "ui/qmlentrypoint.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>

#include <utility>

DoorReservation::DoorReservation(Door *door, OfficeManager::LocalAssignment &&assignment, QObject *parent)
    : QObject(parent)
    , mDoor(door)
    , mAssignment(std::move(assignment))
{
    openedTimer.setSingleShot(true);
    connect(&openedTimer, &QTimer::timeout, this, &DoorReservation::onOpenedTimeout);
    if (door) {
        connect(door, &Door::doorError, this, &DoorReservation::onDoorError);
        connect(door, &Door::doorStateChanged, this, &DoorReservation::onDoorOpenedChanged);
    }
    // Nobody listens yet; the properties are read live from here on.
    emit numberChanged();
    emit allowsRemovalChanged();
    emit expiredChanged();
    emit typeChanged();
    emit aboutToExpireChanged();
}

DoorReservation::DoorReservation(QObject *parent)
    : DoorReservation(nullptr, OfficeManager::LocalAssignment(), parent)
{
}

DoorReservation::~DoorReservation() = default;

Door *DoorReservation::door() const
{
    return mDoor.data();
}

QString DoorReservation::getNumber() const
{
    return guardedQmlRead(QStringLiteral("--"), [this] {
        if (!mDoor || !mDoor->row())
            return QStringLiteral("--");
        return mDoor->getNumber();
    });
}

bool DoorReservation::isOpened() const
{
    return guardedQmlRead(false, [this] { return mDoor && mDoor->isDoorOpened(); });
}

bool DoorReservation::getAllowsRemoval() const
{
    return !mAssignment.isEmpty() && mAssignment.getAllowTerminateByUser();
}

DoorReservation::AssignmentType DoorReservation::getType() const
{
    return getAllowsRemoval() ? Dynamic : Permanent;
}

bool DoorReservation::getExpired() const
{
    return !mAssignment.isEmpty() && mAssignment.getExpired();
}

bool DoorReservation::getAboutToExpire() const
{
    if (mAssignment.isEmpty())
        return false;
    const QDateTime expiresAt = mAssignment.getExpiresAt();
    // The stored (UTC) calendar date against today's local date.
    return !expiresAt.isNull() && expiresAt.toUTC().date() == QDate::currentDate();
}

void DoorReservation::open()
{
    openDoor(false);
}

void DoorReservation::openAndLeave()
{
    openDoor(true);
}

void DoorReservation::endSession()
{
    mSessionEnded = true;
    if (mDoor)
        disconnect(mDoor, nullptr, this, nullptr);
    openedTimer.stop();
}

void DoorReservation::openDoor(bool leave)
{
    guardedQmlCall(
        [this, leave] {
            if (!mDoor || mSessionEnded) {
                emit error(this);
                return;
            }
            leaveRequested = leave;
            // Already open: react now, as if it had just been reported open.
            if (mDoor->isDoorOpened())
                onDoorOpenedChanged(true);
            if (mDoor)
                mDoor->open();
        },
        [this] { emit error(this); });
}

void DoorReservation::onDoorOpenedChanged(bool)
{
    if (!mDoor)
        return;
    if (!mDoor->isDoorOpened()) {
        // Reeds that disagree are neither.
        if (mDoor->isDoorClosed()) {
            openedTimer.stop();
            emit closed(this);
        }
        return;
    }

    if (openedTimer.interval() > 0)
        openedTimer.start();

    const bool expired = getExpired();
    if ((expired || leaveRequested) && !mTerminated) {
        qCritical() << "[DoorReservation] Automatically removing door after closing, reason"
                    << (expired ? "expired" : "") << (leaveRequested ? "asked to be removed" : "");
        leaveRequested = false;
        // At most once: a later opening of the same door finds it done. A
        // failed save must not break off the door's own reaction to its
        // reeds, which runs this.
        bool terminated = false;
        guardedQmlCall([this, &terminated] { terminated = terminateAssignment(); });
        mTerminated = terminated;
        if (terminated)
            emit removed();
    }
    emit opened(this);
}

bool DoorReservation::terminateAssignment()
{
    if (mAssignment.isEmpty() || !mAssignment.assignment())
        return false;
    // The door has opened: while another program locks the database the
    // removal waits in memory, in order with the door's access-log rows, and
    // is made once the lock is gone, also when this reservation is gone by
    // then; on the row as it is then, not as this reservation loaded it.
    DB::KeptRows::endAssignment(mAssignment.assignment()->getId());
    return true;
}

void DoorReservation::onOpenedTimeout()
{
    emit openedTimeExceeded(this);
}

void DoorReservation::onDoorError()
{
    emit error(this);
}

/*
 * Presents one logged-in user to the screens, built from a card row or a PIN row and the door
 * manager. isAdmin and requiresPIN read the credential row; getRemoteOptions asks the office
 * component for usage rules, and makeReservation asks the first rule held for an assignment, each
 * answering through a callback holding the user weakly. The replies land in the on…Result methods,
 * which set permission, message and options or turn the assignment into a DoorReservation.
 * Reservations are parented to the user or its lists, so endSession reaches them; after it, late
 * replies are dropped.
 */
#include "ui/officeuser.h"

#include "db/models/access.h"
#include "db/models/door.h"
#include "db/models/maintenanceprofile.h"
#include "ui/door.h"
#include "ui/doormanager.h"
#include "ui/qmlentrypoint.h"

#include <QDebug>
#include <QPointer>
#include <QQmlEngine>

#include <stdexcept>
#include <utility>

namespace Office {

// Holds only the card; mPin stays null, so credential() and requiresPIN() go by the card.
User::User(std::unique_ptr<DB::AccessCard> card, DoorManager &doorManager, QObject *parent)
    : QObject(parent)
    , mCard(std::move(card))
    , mDoorManager(&doorManager)
{
}

// Holds only the PIN; requiresPIN() is then false, since it asks for a card.
User::User(std::unique_ptr<DB::AccessPin> pin, DoorManager &doorManager, QObject *parent)
    : QObject(parent)
    , mPin(std::move(pin))
    , mDoorManager(&doorManager)
{
}

// Neither row and no door manager: isValid() is false, credential() throws, and reservations come
// back empty.
User::User(QObject *parent)
    : QObject(parent)
{
}

User::~User() = default;

const DB::Access &User::credential() const
{
    // The card wins when both are set, though each constructor sets only one.
    if (mCard)
        return *mCard;
    if (mPin)
        return *mPin;
    throw std::logic_error("user is in default state");
}

void User::setRemoteTimeouts(std::chrono::milliseconds options, std::chrono::milliseconds reservation)
{
    // Read at each call, so a change reaches the next getRemoteOptions or makeReservation.
    mOptionsTimeout = options;
    mReservationTimeout = reservation;
}

bool User::isAdmin() const
{
    // True when at least one maintenance-profile row exists for the user's id; without a
    // credential, credential() throws inside the guarded read.
    return guardedQmlRead(false, [this] {
        // By the user's index, the user bound: no statement made per user.
        return DB::MaintenanceProfileUser::getAllViaIndexUser(credential().getUserId()).next() != nullptr;
    });
}

bool User::isValid() const
{
    return mCard || mPin;
}

bool User::requiresPIN() const
{
    // Only a card with a non-empty PIN asks for one; a PIN user or a card without a PIN gets
    // false.
    return guardedQmlRead(false, [this] { return mCard && !mCard->getPin().isEmpty(); });
}

void User::endSession()
{
    mSessionEnded = true;
    // findChildren searches recursively, so reservations held in reservation lists that are the
    // user's children are reached too.
    const QList<DoorReservation *> reservations = findChildren<DoorReservation *>();
    for (DoorReservation *reservation : reservations)
        reservation->endSession();
}

void User::getRemoteOptions()
{
    if (mSessionEnded)
        return;
    // Cleared and set to loading with a signal before the call, so the screen shows loading until
    // a reply arrives.
    mErrorMessage.clear();
    mPermission = RESERVATIONS_LOADING;
    emit makeReservationsChanged();

    guardedQmlCall([this] {
        const OfficeManager::LockerComponent *component = nullptr;
        DB::UserPk user;
        try {
            component = &OfficeManager::LockerComponent::instance();
            user = credential().getUserPk();
        } catch (const std::logic_error &) {
            // No office service yet, or a user made by QML: stays loading.
            return;
        }
        // weak_from_this is empty when no shared_ptr owns the user, as for one made by QML, so its
        // reply then finds nothing to lock and is dropped.
        std::weak_ptr<User> self = weak_from_this();
        component->getRemoteOptionsForUser(user, mOptionsTimeout,
                                           [self](OfficeManager::AvailableOptions options, bool ok) {
                                               if (auto user = self.lock())
                                                   user->onRemoteOptionsResult(std::move(options), ok);
                                           });
    });
}

void User::onRemoteOptionsResult(OfficeManager::AvailableOptions options, bool ok)
{
    if (mSessionEnded)
        return;
    if (!ok) {
        // Rules of an earlier reply stay usable.
        mPermission = RESERVATIONS_DISALLOWED;
        mErrorMessage = tr("failed to connect to server");
        emit makeReservationsChanged();
        return;
    }

    // A reply with no rules denies use outright.
    if (options.rules.empty()) {
        mPermission = RESERVATIONS_DISALLOWED;
        mErrorMessage = tr("locker usage denied. please contact locker administration");
    } else {
        // Only the first rule decides.
        const OfficeManager::UsageRule::Status status = options.rules.front().getStatus();
        // Available is the only status that allows; NoAvailableDoors picks the cabinet message,
        // every other status the assignments one.
        mPermission = status == OfficeManager::UsageRule::Available ? RESERVATIONS_ALLOWED : RESERVATIONS_DISALLOWED;
        mErrorMessage = status == OfficeManager::UsageRule::NoAvailableDoors
                            ? tr("no locker available. please try another cabinet")
                            : tr("maximum number of assignments reached");
    }
    // Options are stored only from a successful reply; makeReservation reads their first rule and
    // user.
    mOptions = std::move(options);
    emit makeReservationsChanged();
}

void User::makeReservation()
{
    guardedQmlCall(
        [this] {
            // With no rule held, as before the first successful reply, the screens get an
            // immediate failure.
            if (mSessionEnded || mOptions.rules.empty()) {
                emit reservationFailed();
                return;
            }
            std::weak_ptr<User> self = weak_from_this();
            // The reply comes through the same weak handle as in getRemoteOptions, so a user
            // already gone drops it.
            mOptions.rules.front().make_reservation(
                mOptions.user, mReservationTimeout,
                [self](OfficeManager::LocalAssignment assignment, bool found) {
                    if (auto user = self.lock())
                        user->onReservationResult(std::move(assignment), found);
                });
        },
        [this] { emit reservationFailed(); });
}

void User::onReservationResult(OfficeManager::LocalAssignment assignment, bool found)
{
    if (mSessionEnded)
        return;
    if (!found) {
        emit reservationFailed();
        return;
    }
    Door *door = nullptr;
    if (mDoorManager) {
        // The assignment names a door row by key; the row's number is what the door manager looks
        // doors up by.
        if (std::unique_ptr<DB::Door> row = DB::Door::findByPk(assignment.getDoorPk()))
            door = mDoorManager->getDoor(row->getNumber());
    }
    // No Door found means the assignment exists but cannot be shown: reservationsChanged lets the
    // list be read again, then the failure is reported.
    if (!door) {
        emit reservationsChanged();
        qCritical() << "Assignment made but there's not physical door associated with it";
        emit reservationFailed();
        return;
    }
    // The user's child: the page keeps it until the logout frees it.
    auto *reservation = new DoorReservation(door, std::move(assignment), this);
    // Removal of the reservation makes the screens read the list again.
    connect(reservation, &DoorReservation::removed, this, &User::reservationsChanged);
    emit reservationSucceeded(reservation);
}

QmlListModelWrapper *User::reservations()
{
    // The user's child, like everything in it: a page may show it as long as
    // the user is logged in, and the logout frees it.
    auto *list = new QmlListModelWrapper(this);
    // list is captured by reference because buildReservations may swap it for another list, and
    // the swapped one is what this returns.
    guardedQmlCall([this, &list] { buildReservations(list); });
    return list;
}

void User::buildReservations(QmlListModelWrapper *&list)
{
    if (mSessionEnded)
        return;
    if (!mDoorManager) {
        qCritical() << "[User] failed to get reservations because there no working door manager";
        return;
    }

    const OfficeManager::LockerComponent *component = nullptr;
    DB::UserPk user;
    try {
        component = &OfficeManager::LockerComponent::instance();
        user = credential().getUserPk();
    } catch (const std::logic_error &error) {
        qCritical() << "[User] failed to get reservations because: " << error.what();
        return;
    }

    // Permanent ones first, then dynamic ones.
    for (OfficeManager::LocalAssignment &assignment : component->getLocalAssignments(user)) {
        // An assignment whose door row is gone is skipped without a reservation.
        std::unique_ptr<DB::Door> row = DB::Door::findByPk(assignment.getDoorPk());
        if (!row)
            continue;
        Door *door = mDoorManager->getDoor(row->getNumber());
        const bool expired = assignment.getExpired();
        // Parented to the list first, so a list dropped by the expired case takes the reservations
        // already in it along.
        auto *reservation = new DoorReservation(door, std::move(assignment), list);
        connect(reservation, &DoorReservation::removed, this, &User::reservationsChanged);

        if (expired) {
            // An expired assignment is the whole answer, door or not.
            auto *only = new QmlListModelWrapper(this);
            // Moved under the new list so deleting the old one spares it; the old list is freed
            // later by the event loop, with the reservations already appended.
            reservation->setParent(only);
            only->append(reservation);
            list->deleteLater();
            // The caller's pointer now names the new list. E.g. assignments A (door found) then B
            // (expired): A goes with the old list, and the result holds only B.
            list = only;
            return;
        }
        if (door)
            list->append(reservation);
        else
            delete reservation; // not listed, and nothing to react to
    }
}

} // namespace Office

#pragma once

#include "cluster/officemanager.h"
#include "ui/doorreservation.h"
#include "ui/qmllistmodelwrapper.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class DoorManager;

namespace DB {
class Access;
class AccessCard;
class AccessPin;
} // namespace DB

namespace Office {

// The logged-in user as the screens see it, made by the authenticator from
// the user's card row or PIN row: whether he is an administrator, whether a
// PIN must follow his card, which usage rules the manager node grants him,
// a new reservation, and his current door assignments as reservations.
// QML type "OfficeUser".
//
// The authenticator owns the user through a shared pointer; the replies of
// remote calls hold it weakly, so a reply that comes after the logout is
// dropped. Reservation lists and reservations made here are children of the
// user: they stop reacting to their doors at the logout and go with the user.
class User : public QObject, public std::enable_shared_from_this<User>
{
    Q_OBJECT
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY isAdminChanged)
    Q_PROPERTY(bool isValid READ isValid NOTIFY isValidChanged)
    Q_PROPERTY(bool requiresPIN READ requiresPIN NOTIFY requiresPINChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage)
    Q_PROPERTY(QmlListModelWrapper *reservations READ reservations NOTIFY reservationsChanged)
    Q_PROPERTY(ReservationPermissions allowsReservations READ allowsReservations NOTIFY makeReservationsChanged)

public:
    enum ReservationPermissions {
        RESERVATIONS_LOADING = 0,
        RESERVATIONS_ALLOWED = 1,
        RESERVATIONS_DISALLOWED = 2,
    };
    Q_ENUM(ReservationPermissions)

    static constexpr int kOptionsTimeoutMs = 10000;
    static constexpr int kReservationTimeoutMs = 5000;

    User(std::unique_ptr<DB::AccessCard> card, DoorManager &doorManager, QObject *parent = nullptr);
    User(std::unique_ptr<DB::AccessPin> pin, DoorManager &doorManager, QObject *parent = nullptr);
    // QML's: no credential row, no door manager.
    explicit User(QObject *parent = nullptr);
    ~User() override;

    bool isAdmin() const;
    bool isValid() const;
    bool requiresPIN() const;
    QString errorMessage() const { return mErrorMessage; }
    // A new list per read, child of the user.
    QmlListModelWrapper *reservations();
    ReservationPermissions allowsReservations() const { return mPermission; }

    // The credential row (the card, else the PIN); throws std::logic_error
    // "user is in default state" without one.
    const DB::Access &credential() const;
    const DB::AccessCard *card() const { return mCard.get(); }
    const DB::AccessPin *pin() const { return mPin.get(); }
    const OfficeManager::AvailableOptions &options() const { return mOptions; }

    // The time-outs of the two remote calls (the constants above unless set);
    // tests shorten them.
    void setRemoteTimeouts(std::chrono::milliseconds options, std::chrono::milliseconds reservation);

    Q_INVOKABLE void getRemoteOptions();
    Q_INVOKABLE void makeReservation();

    // The logout, ahead of the object's end: replies still on their way are
    // dropped, no new call or reservation is made, and the reservations stop
    // reacting to their doors.
    void endSession();
    bool sessionEnded() const { return mSessionEnded; }

signals:
    void isAdminChanged();
    void isValidChanged();
    void requiresPINChanged();
    void reservationsChanged();
    void makeReservationsChanged();
    void reservationFailed();
    void reservationSucceeded(DoorReservation *doorAssignment);

private:
    void onRemoteOptionsResult(OfficeManager::AvailableOptions options, bool ok);
    void onReservationResult(OfficeManager::LocalAssignment assignment, bool found);
    void buildReservations(QmlListModelWrapper *&list);

    std::unique_ptr<DB::AccessCard> mCard;
    std::unique_ptr<DB::AccessPin> mPin;
    DoorManager *mDoorManager = nullptr;
    ReservationPermissions mPermission = RESERVATIONS_LOADING;
    OfficeManager::AvailableOptions mOptions;
    QString mErrorMessage;
    bool mSessionEnded = false;
    std::chrono::milliseconds mOptionsTimeout{kOptionsTimeoutMs};
    std::chrono::milliseconds mReservationTimeout{kReservationTimeoutMs};
};

} // namespace Office

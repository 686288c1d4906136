#pragma once

// Test-only stand-ins for the context objects whose real classes are built
// elsewhere: each offers what the screens read and call, records the calls,
// and lets the test emit the object's signals.

#include "ui/qmllistmodelwrapper.h"

#include <QObject>
#include <QString>
#include <QStringList>

class StandInReservation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString number MEMBER number NOTIFY changed)
    Q_PROPERTY(int type MEMBER type NOTIFY changed)
    Q_PROPERTY(bool expired MEMBER expired NOTIFY changed)
    Q_PROPERTY(bool aboutToExpire MEMBER aboutToExpire NOTIFY changed)
    Q_PROPERTY(bool allowsRemoval MEMBER allowsRemoval NOTIFY changed)

public:
    // The door number is fixed at construction, and QML reads it as the reservation's number.
    explicit StandInReservation(const QString &doorNumber, QObject *parent = nullptr)
        : QObject(parent), number(doorNumber)
    {
    }

    QString number;
    int type = 1; // Dynamic
    bool expired = false;
    bool aboutToExpire = false;
    bool allowsRemoval = true;
    QStringList calls;

    // Only records the call; the test emits opened() or error() itself to play the door's answer.
    Q_INVOKABLE void open() { calls << QStringLiteral("open"); }
    Q_INVOKABLE void openAndLeave() { calls << QStringLiteral("openAndLeave"); }

signals:
    void changed();
    // Each outcome signal carries the reservation itself, so a screen listening to several can
    // tell which one answered.
    void opened(QObject *reservation);
    void closed(QObject *reservation);
    void error(QObject *reservation);
};

class StandInUser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isValid MEMBER isValid NOTIFY changed)
    Q_PROPERTY(bool requiresPIN MEMBER requiresPIN NOTIFY changed)
    Q_PROPERTY(bool isAdmin MEMBER isAdmin NOTIFY changed)
    Q_PROPERTY(QString errorMessage MEMBER errorMessage)
    Q_PROPERTY(QmlListModelWrapper *reservations READ reservations NOTIFY changed)
    Q_PROPERTY(int allowsReservations MEMBER allowsReservations NOTIFY makeReservationsChanged)

public:
    using QObject::QObject;

    // A valid user with no PIN step and no admin rights, so by default a card alone logs in to the
    // plain user screens.
    bool isValid = true;
    bool requiresPIN = false;
    bool isAdmin = false;
    // errorMessage has no notify signal, so QML sees a new text only when it rereads it, for
    // instance in a handler for makeReservationsChanged.
    QString errorMessage;
    int allowsReservations = 0; // loading
    QmlListModelWrapper list;
    QStringList calls;

    // Hands out the member list itself, so reservations added later show up in the same model QML
    // already holds.
    QmlListModelWrapper *reservations() { return &list; }
    StandInReservation *addReservation(const QString &number)
    {
        // Parented to the user, so it is deleted with the user; nothing emits changed() here, so
        // the test does that if a screen is already bound.
        auto *reservation = new StandInReservation(number, this);
        list.append(reservation);
        return reservation;
    }
    // The manager node's answer to getRemoteOptions.
    void answer(int allows, const QString &error = QString())
    {
        // Both fields are set before the signal, so a handler reading errorMessage on
        // makeReservationsChanged already sees the new text; for example, answer(0, "offline")
        // keeps the loading value and sets the message.
        allowsReservations = allows;
        errorMessage = error;
        emit makeReservationsChanged();
    }

    // Records the request only; the reply comes when the test calls answer().
    Q_INVOKABLE void getRemoteOptions() { calls << QStringLiteral("getRemoteOptions"); }
    Q_INVOKABLE void makeReservation() { calls << QStringLiteral("makeReservation"); }

signals:
    void changed();
    void makeReservationsChanged();
    void reservationSucceeded(QObject *reservation);
    void reservationFailed();
};

class StandInAuthenticator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool blocked MEMBER blocked NOTIFY blockedChanged)
    Q_PROPERTY(int remainingTime MEMBER remainingTime NOTIFY remainingTimeChanged)

public:
    using QObject::QObject;

    bool blocked = false;
    int remainingTime = 0;
    QStringList calls;

    // A card read by the board, on both paths.
    void present(const QString &number)
    {
        // The number signal comes first, then the text one; a text that is not all digits turns
        // into 0 on the number path, so "1001" gives 1001 but "A1" gives 0.
        emit cardNumberPresented(number.toLongLong());
        emit cardTextPresented(number);
    }
    void setBlocked(bool on, int seconds)
    {
        // Both fields change before either signal, and remainingTimeChanged goes out first, so a
        // handler on blockedChanged already reads the new seconds.
        blocked = on;
        remainingTime = seconds;
        emit remainingTimeChanged();
        emit blockedChanged();
    }

public slots:
    // Entries carry a prefix and the value, such as "card 1001" or "pin 1234", so one list shows
    // the order of card, PIN and logout calls.
    void authenticateRFID(const QString &number) { calls << QStringLiteral("card ") + number; }
    void authenticate(const QString &pin) { calls << QStringLiteral("pin ") + pin; }
    void logout() { calls << QStringLiteral("logout"); }
    void makeMaintenanceUser(const QString &number) { calls << QStringLiteral("maintenance ") + number; }

signals:
    void cardNumberPresented(qlonglong number);
    void cardTextPresented(QString number);
    void authenticated(QObject *currentUser);
    void unknownRFIDCard();
    void failure();
    void blockedChanged();
    void remainingTimeChanged();
    void cardRegistrationFailed(QString number);
    void cardRegistrationSucceed(QString number);
};

class StandInDoor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString number MEMBER number NOTIFY changed)
    Q_PROPERTY(bool inhibited MEMBER inhibited NOTIFY changed)
    Q_PROPERTY(bool assigned MEMBER assigned NOTIFY changed)
    Q_PROPERTY(bool opened MEMBER opened NOTIFY changed)
    Q_PROPERTY(QString temperature MEMBER temperature NOTIFY changed)
    Q_PROPERTY(bool temperatureError MEMBER temperatureError NOTIFY changed)
    Q_PROPERTY(int type MEMBER type NOTIFY changed)
    Q_PROPERTY(int climatization MEMBER climatization NOTIFY changed)

public:
    explicit StandInDoor(const QString &doorNumber, QObject *parent = nullptr) : QObject(parent), number(doorNumber) {}

    QString number;
    bool inhibited = false;
    bool assigned = false;
    bool opened = false;
    // A text, not a number, so the screens show it as given.
    QString temperature = QStringLiteral("4.5");
    bool temperatureError = false;
    int type = 0;
    int climatization = 0;
    QStringList calls;

public slots:
    // Records only: opened stays as it was until the test sets it and emits a state signal.
    void open() { calls << QStringLiteral("open"); }
    void terminate() { calls << QStringLiteral("terminate"); }
    void setInhibited(bool on) { calls << QStringLiteral("setInhibited %1").arg(on); }

signals:
    void changed();
    void doorStateChanged(bool requested);
    void doorAssignedChanged();
    void doorNumberChanged();
    void doorTemperatureChanged();
    void doorTemperatureErrorChanged();
    void climatizationChanged();
    void typeChanged();
    void doorInhibitedChanged();
};

class StandInDoorManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool doorsOpened READ doorsOpened NOTIFY doorsStateChanged)
    Q_PROPERTY(bool externalDoorsOpened MEMBER externalDoorsOpened NOTIFY doorsStateChanged)
    Q_PROPERTY(bool serviceDoorsOpened MEMBER serviceDoorsOpened NOTIFY doorsStateChanged)
    Q_PROPERTY(int doorsAvailableCount MEMBER doorsAvailableCount NOTIFY doorsStateChanged)
    Q_PROPERTY(QmlListModelWrapper *normalDoors READ normalDoors NOTIFY doorsChanged)
    Q_PROPERTY(QmlListModelWrapper *assignedDoors READ assignedDoors NOTIFY doorsChanged)
    Q_PROPERTY(QmlListModelWrapper *devices READ devices NOTIFY doorsChanged)

public:
    using QObject::QObject;

    bool externalDoorsOpened = false;
    bool serviceDoorsOpened = false;
    // A fixed count that the test sets; it is not worked out from the door lists.
    int doorsAvailableCount = 5;
    QmlListModelWrapper doors;
    QmlListModelWrapper assigned;
    QmlListModelWrapper deviceList;

    StandInDoor *addDoor(const QString &number, bool isAssigned = false)
    {
        // Parented to the manager and appended to the full list; an assigned door also goes into
        // the assigned list, so it shows in both. No doorsChanged is emitted here.
        auto *door = new StandInDoor(number, this);
        door->assigned = isAssigned;
        doors.append(door);
        if (isAssigned)
            assigned.append(door);
        return door;
    }
    bool doorsOpened() const
    {
        // Worked out on each read: true once any listed door has opened set. The cast relies on
        // every item in doors being a StandInDoor, which holds while doors are added only through
        // addDoor. The external and service flags do not count.
        for (QObject *door : doors.items())
            if (static_cast<StandInDoor *>(door)->opened)
                return true;
        return false;
    }
    Q_INVOKABLE QStringList openDoorNumbers() const
    {
        // Numbers come in list order: doors "1", "2" and "3" with only "2" opened give ["2"]; none
        // opened gives an empty list.
        QStringList numbers;
        for (QObject *door : doors.items())
            if (static_cast<StandInDoor *>(door)->opened)
                numbers << static_cast<StandInDoor *>(door)->number;
        return numbers;
    }
    QmlListModelWrapper *normalDoors() { return &doors; }
    QmlListModelWrapper *assignedDoors() { return &assigned; }
    QmlListModelWrapper *devices() { return &deviceList; }

public slots:
    QObject *getDoor(const QString &number) const
    {
        // A linear search of the full list: the first door with that number wins when numbers
        // repeat, and an unknown number gives nullptr.
        for (QObject *door : doors.items())
            if (static_cast<StandInDoor *>(door)->number == number)
                return door;
        return nullptr;
    }

signals:
    void doorsStateChanged();
    void doorsChanged();
    // A door's own state change, as the door manager announces it.
    void doorStateChanged(QObject *door, bool requested);
    void externalDoorStateChanged(QObject *door);
};

class StandInBoard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool operational MEMBER operational NOTIFY changed)
    Q_PROPERTY(QString version MEMBER version NOTIFY changed)
    Q_PROPERTY(unsigned devicesCount MEMBER devicesCount NOTIFY changed)

public:
    using QObject::QObject;
    bool operational = true;
    QString version = QStringLiteral("1.2");
    // Unsigned, as its property type says.
    unsigned devicesCount = 20;

signals:
    void changed();
    void installationMenu();
};

class StandInLink : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connected MEMBER connected NOTIFY changed)

public:
    using QObject::QObject;
    bool connected = false;

signals:
    void changed();
};

class StandInUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int status MEMBER status NOTIFY changed)
    Q_PROPERTY(QString downloadSize MEMBER downloadSize NOTIFY changed)
    Q_PROPERTY(QString installSize MEMBER installSize NOTIFY changed)
    Q_PROPERTY(bool wasUpdated MEMBER wasUpdated NOTIFY changed)

public:
    using QObject::QObject;
    int status = 0;
    QString downloadSize;
    QString installSize;
    bool wasUpdated = false;
    QStringList calls;

public slots:
    // Records only: status and the sizes stay as they are until the test sets them and emits
    // changed().
    void refresh() { calls << QStringLiteral("refresh"); }
    void update() { calls << QStringLiteral("update"); }
    void restart() { calls << QStringLiteral("restart"); }

signals:
    void changed();
};

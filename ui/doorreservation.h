#pragma once

#include "cluster/officemanager.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class Door;

// One current door assignment of the logged-in user, bound to its live door:
// opens the door, relays the door's opening, closing and errors to the
// screens, and gives the assignment up when the door is reported open for
// an assignment that has expired or that the user asked to leave. QML type
// "DoorReservation".
class DoorReservation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString number READ getNumber NOTIFY numberChanged)
    Q_PROPERTY(bool opened READ isOpened NOTIFY opened)
    Q_PROPERTY(bool allowsRemoval READ getAllowsRemoval NOTIFY allowsRemovalChanged)
    Q_PROPERTY(AssignmentType type READ getType NOTIFY typeChanged)
    Q_PROPERTY(bool expired READ getExpired NOTIFY expiredChanged)
    Q_PROPERTY(bool aboutToExpire READ getAboutToExpire NOTIFY aboutToExpireChanged)

public:
    enum AssignmentType { Permanent = 0, Dynamic = 1 };
    Q_ENUM(AssignmentType)

    // `door` may be null: a reservation without a live door only reports
    // errors when asked to open.
    DoorReservation(Door *door, OfficeManager::LocalAssignment &&assignment, QObject *parent = nullptr);
    // QML's: no door, no assignment.
    explicit DoorReservation(QObject *parent = nullptr);
    ~DoorReservation() override;

    QString getNumber() const;
    bool isOpened() const;
    bool getAllowsRemoval() const;
    AssignmentType getType() const;
    bool getExpired() const;
    bool getAboutToExpire() const;

    Door *door() const;
    const OfficeManager::LocalAssignment &assignment() const { return mAssignment; }
    // True once the assignment was given up; it is given up at most once.
    bool isTerminated() const { return mTerminated; }
    // The time the door may stay open before openedTimeExceeded (0: never).
    void setOpenedTimeLimit(int ms) { openedTimer.setInterval(ms); }

    Q_INVOKABLE void open();
    Q_INVOKABLE void openAndLeave();

    // The user has logged out: the door's reports no longer reach this
    // reservation, and an opening asked for afterwards is an error.
    void endSession();

signals:
    void removed();
    void opened(DoorReservation *reservationDoor);
    void closed(DoorReservation *reservationDoor);
    void error(DoorReservation *reservationDoor);
    void openedTimeExceeded(DoorReservation *reservationDoor);
    void numberChanged();
    void allowsRemovalChanged();
    void expiredChanged();
    void typeChanged();
    void aboutToExpireChanged();

protected slots:
    void onDoorOpenedChanged(bool requested);

private:
    void openDoor(bool leave);
    // Ends the assignment now, or once another program's lock on the
    // database is gone; false without an assignment.
    bool terminateAssignment();
    void onOpenedTimeout();
    void onDoorError();

    // The door manager may destroy the door on a reload.
    QPointer<Door> mDoor;
    OfficeManager::LocalAssignment mAssignment;
    bool leaveRequested = false;
    QTimer openedTimer;
    bool mTerminated = false;
    bool mSessionEnded = false;
};

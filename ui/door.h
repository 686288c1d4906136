#pragma once

#include "db/models/door.h"
#include "db/models/doorassignment.h"
#include "db/models/event.h"
#include "hardware/devices/lock.h"
#include "hardware/devices/reed.h"
#include "hardware/devices/temperaturesensor.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace VT {
namespace HardwareInterface {
class BoardController;
}
} // namespace VT

// The decision behind an opening of a door that no valid command explains,
// apart from the door so that it can be checked with explicit times.
namespace UnrequestedOpening {

// The shortest debounce the validity window must exceed, and the margin
// added when a configured window is too short.
constexpr int kValidityMargin = 500;
constexpr int kDefaultValidityWindow = 5000;
constexpr qint64 kDefaultRepeatBackoff = 3600000;
// A saved first event younger than this is raised to "repeated" in place.
constexpr qint64 kFirstEventMergeWindow = 29999;

// The window of "doors.command_validity" (text as stored); a text that is not
// a whole number, or a window not above the debounce, is logged and replaced.
int validityWindow(const QString &setting, int stabilityMs);
// The backoff of "door.door_open_repeatedly_backoff"; logged and replaced
// when not a whole number.
qint64 repeatBackoff(const QString &setting);

// The event that waits for (or has had) its save.
struct Pending
{
    DB::OpenDoorEventReason reason = DB::OpenDoorEventReason::DoorOpenEvent;
    QDateTime createdAt; // null: never saved
};

struct Decision
{
    bool unrequested = false;   // counts as an opening without a valid command
    bool replacePending = false; // save the pending event, stop its timer, then start a new one
    bool startEvent = false;    // a new reason-1 event becomes the pending one
    bool raiseToRepeated = false; // the pending event becomes reason 2 and is saved now
};

// For an opening that was not flagged as requested and leaves every reed
// open. `countBefore` is the door's count of such openings before this one.
Decision decide(const QDateTime &now, const QDateTime &lastOpenCommand, const QDateTime &validityReference,
                int windowMs, qint64 backoffMs, const std::optional<Pending> &pending, unsigned countBefore);

} // namespace UnrequestedOpening

// The live object behind one row of the Door table: it owns the door's lock,
// reed and temperature handles, opens the door with supervised retries,
// derives its state from the reeds with a debounce, raises the open-too-long
// alarm, records openings no command explains and applies maintenance
// inhibition. Built by the door manager; QML knows it as "LockerDoor".
class Door : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString number READ getNumber NOTIFY doorNumberChanged)
    Q_PROPERTY(QString temperature READ getTemperature NOTIFY doorTemperatureChanged)
    Q_PROPERTY(Climatization climatization READ getClimatization NOTIFY climatizationChanged)
    Q_PROPERTY(bool temperatureError READ getTemperatureError NOTIFY doorTemperatureErrorChanged)
    Q_PROPERTY(Type type READ getType NOTIFY typeChanged)
    Q_PROPERTY(bool inhibited READ getInhibited NOTIFY doorInhibitedChanged)
    Q_PROPERTY(bool opened READ isDoorOpened NOTIFY doorStateChanged)
    Q_PROPERTY(State state READ getState NOTIFY doorStateChanged)
    Q_PROPERTY(bool assigned READ isAssigned NOTIFY doorAssignedChanged)
    Q_PROPERTY(Door *externalDoor READ getExternalDoor CONSTANT)

public:
    enum State { Opened = 0, Closed = 1, Error = 2 };
    Q_ENUM(State)
    enum Type { Internal = 0, External = 1, Controller = 2, Type_Unknown = 3 };
    Q_ENUM(Type)
    enum Climatization { Ambient = 0, Cold = 1, Frozen = 2, Climatization_Unknown = 3 };
    Q_ENUM(Climatization)

    using BoardController = VT::HardwareInterface::BoardController;
    using LockHandle = VT::HardwareInterface::Interface::Lock;
    using ReedHandle = VT::HardwareInterface::Interface::Reed;
    using TempHandle = VT::HardwareInterface::Interface::TemperatureSensor;

    static constexpr int kDefaultOpenCheckMs = 1500;
    static constexpr int kDefaultOpenExceedMs = 180000;
    static constexpr int kStabilityMs = 1600;
    static constexpr int kPendingEventMs = 30000;
    static constexpr int kQmlOpenCheckMs = 1300;
    static constexpr unsigned kMaxRetries = 3;

    // One lock channel of the door; owns its handle.
    class DoorLock
    {
    public:
        DoorLock(Door &door, std::unique_ptr<LockHandle> handle);
        DoorLock(DoorLock &&other) noexcept;
        DoorLock &operator=(DoorLock &&other) noexcept;
        DoorLock(const DoorLock &) = delete;
        DoorLock &operator=(const DoorLock &) = delete;
        ~DoorLock();
        LockHandle *handle() const { return m_handle.get(); }

    private:
        void release();
        Door *m_door;
        std::unique_ptr<LockHandle> m_handle;
    };

    // One reed (door switch) channel of the door; owns its handle.
    class DoorReed
    {
    public:
        DoorReed(Door &door, std::unique_ptr<ReedHandle> handle);
        DoorReed(DoorReed &&other) noexcept;
        DoorReed &operator=(DoorReed &&other) noexcept;
        DoorReed(const DoorReed &) = delete;
        DoorReed &operator=(const DoorReed &) = delete;
        ~DoorReed();
        ReedHandle *handle() const { return m_handle.get(); }

    private:
        void release();
        Door *m_door;
        std::unique_ptr<ReedHandle> m_handle;
    };

    // The temperature channel of the door, possibly empty; owns its handle.
    class DoorTemp
    {
    public:
        explicit DoorTemp(Door &door, std::unique_ptr<TempHandle> handle = nullptr);
        DoorTemp(DoorTemp &&other) noexcept;
        DoorTemp &operator=(DoorTemp &&other) noexcept;
        DoorTemp(const DoorTemp &) = delete;
        DoorTemp &operator=(const DoorTemp &) = delete;
        ~DoorTemp();
        TempHandle *handle() const { return m_handle.get(); }

    private:
        void release();
        Door *m_door;
        std::unique_ptr<TempHandle> m_handle;
    };

    // The door manager's: a door for a table row.
    Door(std::unique_ptr<DB::Door> row, QObject *parent);
    // QML's: no row, no channels; open() fails at once.
    explicit Door(QObject *parent = nullptr);
    ~Door() override;

    State getState() const;
    // Every reed reads open / closed; false for a door without reeds.
    bool isDoorOpened() const;
    bool isDoorClosed() const;
    bool isAssigned() const;
    std::unique_ptr<DB::DoorAssignment> getDoorAssignment() const;
    void reloadFromDatabase();
    bool containsLock(const QString &address) const;
    // Bind channels. Every address is resolved before the lists change: a
    // rejected address (std::runtime_error) leaves the door as it was.
    void setLocks(BoardController &board, const std::vector<QString> &addresses);
    void setReeds(BoardController &board, const std::vector<QString> &addresses);
    void setTemperatureSensor(BoardController &board, const QString &address);

    QString getNumber() const;
    QString getTemperature() const;
    Climatization getClimatization() const;
    bool getTemperatureError() const;
    Type getType() const;
    bool getInhibited() const;
    Door *getExternalDoor() const { return externalDoor; }

    // The row, or null.
    const DB::Door *row() const { return dbDoor.get(); }
    // The manager's: the same door, read again.
    void replaceRow(std::unique_ptr<DB::Door> row) { dbDoor = std::move(row); }
    // The handles, in binding order (tests and the device views).
    std::vector<LockHandle *> lockHandles() const;
    std::vector<ReedHandle *> reedHandles() const;

    // At an orderly end, or before a reload removes the door: writes the
    // opening's event that still waits for its timer, as an open command
    // would. Logs a failure, never throws.
    void savePendingEvent();

    // Test hooks: the debounce and the delay before a new event is saved.
    void setStabilityInterval(int ms) { stabilityTimer.setInterval(ms); }
    void setPendingEventInterval(int ms) { pendingEventTimer.setInterval(ms); }

signals:
    void openCommandIssued();
    void doorStateChanged(bool requested);
    void doorError(bool requested);
    void doorOpenedAlarm();
    void rawDoorStateChanged(bool requested);
    void doorAssignedChanged();
    void doorNumberChanged();
    void doorTemperatureChanged();
    void doorTemperatureErrorChanged();
    void climatizationChanged();
    void typeChanged();
    void doorInhibitedChanged();

public slots:
    void open();
    void setInhibited(bool inhibited);
    void terminate();

protected slots:
    void onDoorOpenedChanged();
    void onOpenDoorTimeout();
    void onExternalDoorStateChanged();
    void onExternalDoorError(bool requested);

private:
    void openSequence();
    void innerOpenLock();
    void retryOpen();
    void activateLocks();
    void onLockOpenedError();
    void onStabilityTimeout();
    void onOpenExceedTimeout();
    void onRawDoorStateChanged(bool requested);
    void onPendingEventTimeout();
    void saveNewEvent(DB::OpenDoorEventReason reason);
    // Events record what happened: while another program locks the database
    // they wait in memory and are written, in order, once the lock is gone.
    static void writeEvent(const std::shared_ptr<DB::OpenDoorEvent> &event);
    bool takeOpenRequested();
    QString numberText() const;

    std::vector<DoorLock> lockEntries;
    std::vector<DoorReed> reedEntries;
    DoorTemp temperatureEntry;
    Door *externalDoor = nullptr;
    std::unique_ptr<DB::Door> dbDoor;
    unsigned retryCount = 0;
    QTimer openCheckTimer;
    QTimer openExceedTimer;
    QTimer stabilityTimer;
    QDateTime lastOpenCommand;   // UTC
    QDateTime validityReference; // local time
    unsigned unrequestedOpenCount = 1;
    // Shared with its write while another program's lock keeps it waiting.
    std::shared_ptr<DB::OpenDoorEvent> pendingEvent;
    QTimer pendingEventTimer;
    bool openRequested = false;
};

/*
 * Implements the door object declared in door.h and the pure decision for openings that no command
 * explains. Each channel wrapper owns its hardware handle and connects that handle's signals to
 * the door, and rebinding reuses wrappers on the same address so their connections survive.
 * Opening sets a request flag, fires every lock and starts a check timer that retries up to three
 * times. Each reed change restarts a debounce timer whose timeout settles the state, consumes the
 * flag and arms the open-too-long timer. The same change passes the stored command time, validity
 * reference, pending event and a running count to UnrequestedOpening::decide, and the result
 * writes, replaces or raises the pending event.
 */
#include "ui/door.h"

#include "db/core/settings.h"
#include "db/core/transaction.h"
#include "db/models/keptrows.h"
#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/hardwareaddress.h"
#include "ui/qmlentrypoint.h"

#include <QDebug>

#include <exception>

namespace HI = VT::HardwareInterface;

namespace UnrequestedOpening {

// Parses the stored text, using the default when it is not a whole number, then forces the window
// above the debounce. With the 1600 ms debounce, the setting "1000" gives 1600 + 500 = 2100 ms,
// and "abc" gives 5000, which already exceeds 1600 and is kept.
int validityWindow(const QString &setting, int stabilityMs)
{
    bool ok = false;
    int window = setting.toInt(&ok);
    if (!ok) {
        qCritical() << "[Door] failed to obtain setting: expected value as integer. Defaulting to "
                    << kDefaultValidityWindow;
        window = kDefaultValidityWindow;
    }
    if (stabilityMs >= window) {
        window = stabilityMs + kValidityMargin;
        qCritical() << "[Door] open door validity time cannot be less than stability timer. Defaulting to "
                    << window;
    }
    return window;
}

// Parsing with toLongLong lets a backoff go beyond the int range, and a zero or negative value is
// returned as it is.
qint64 repeatBackoff(const QString &setting)
{
    bool ok = false;
    const qint64 backoff = setting.toLongLong(&ok);
    if (!ok) {
        qCritical() << "[Door] open door repeatedly backoff time incorrect value. Defaulting to "
                    << kDefaultRepeatBackoff;
        return kDefaultRepeatBackoff;
    }
    return backoff;
}

namespace {

// Milliseconds from `then` to `now`; a null time lies infinitely far back.
bool olderThan(const QDateTime &then, const QDateTime &now, qint64 ms, bool orEqual)
{
    // An invalid time is older than any limit, so decide replaces a pending event that has no
    // creation time.
    if (!then.isValid())
        return true;
    const qint64 age = then.msecsTo(now);
    // With ms 30000, an age of exactly 30000 passes only when orEqual is true.
    return orEqual ? age >= ms : age > ms;
}

} // namespace

Decision decide(const QDateTime &now, const QDateTime &lastOpenCommand, const QDateTime &validityReference,
                int windowMs, qint64 backoffMs, const std::optional<Pending> &pending, unsigned countBefore)
{
    // Returns all-false when a command exists and its window is still open. The window runs only
    // once validityReference is set, so a command with a null reference counts as commanded. With
    // window 5000, a reference 3000 ms before now is commanded, but 6000 ms is unrequested. With
    // no command at all, every call is unrequested.
    Decision decision;
    const bool noCommand = !lastOpenCommand.isValid();
    const bool windowPassed = validityReference.isValid() && validityReference.msecsTo(now) > windowMs;
    if (!noCommand && !windowPassed)
        return decision;
    decision.unrequested = true;

    // No pending event starts one. A repeated event at least backoffMs old, or a first event older
    // than kFirstEventMergeWindow, is saved and replaced by a fresh first event. A younger one
    // stays and may be raised below, and any other reason is left alone.
    bool hasPending = pending.has_value();
    if (!pending) {
        decision.startEvent = true;
    } else if (pending->reason == DB::OpenDoorEventReason::DoorOpenRepeatedlyEvent) {
        if (olderThan(pending->createdAt, now, backoffMs, true))
            decision.replacePending = decision.startEvent = true;
    } else if (pending->reason == DB::OpenDoorEventReason::DoorOpenEvent) {
        if (olderThan(pending->createdAt, now, kFirstEventMergeWindow, false))
            decision.replacePending = decision.startEvent = true;
    }
    hasPending = hasPending || decision.startEvent;
    // Door's count starts at 1, so its first unrequested opening passes countBefore 1 (2 > 2
    // fails) and its second passes 2 (3 > 2 holds).
    decision.raiseToRepeated = hasPending && countBefore + 1 > 2;
    return decision;
}

} // namespace UnrequestedOpening

namespace {

// Passes the default as the fallback text. A stored text that is not an integer is logged with the
// given complaint, and the default is returned.
int intervalSetting(const char *key, int defaultValue, const char *complaint)
{
    bool ok = false;
    const int value = DB::Settings::getValue(QString::fromLatin1(key), QString::number(defaultValue)).toInt(&ok);
    if (ok)
        return value;
    qCritical() << complaint;
    return defaultValue;
}

} // namespace

// Entries.

Door::DoorLock::DoorLock(Door &door, std::unique_ptr<LockHandle> handle)
    : m_door(&door)
    , m_handle(std::move(handle))
{
    // The door is the connection's context, so the connection goes when the door is destroyed.
    // Moving the wrapper keeps it, because the connection lives on the handle.
    QObject::connect(m_handle.get(), &LockHandle::openedError, m_door, [door = m_door]() { door->onLockOpenedError(); });
}

// Leaves other with a null handle, so its destructor's release does nothing. No reconnection is
// needed, since the handle keeps its connections.
Door::DoorLock::DoorLock(DoorLock &&other) noexcept
    : m_door(other.m_door)
    , m_handle(std::move(other.m_handle))
{
}

// Releases the handle held here before taking other's, so the old handle stops reaching the door
// before it is deleted.
Door::DoorLock &Door::DoorLock::operator=(DoorLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_door = other.m_door;
        m_handle = std::move(other.m_handle);
    }
    return *this;
}

Door::DoorLock::~DoorLock()
{
    release();
}

void Door::DoorLock::release()
{
    if (!m_handle)
        return;
    // Cuts every connection from the handle to the door before deleting it, so nothing the handle
    // emits from here on reaches the door.
    QObject::disconnect(m_handle.get(), nullptr, m_door, nullptr);
    m_handle.reset();
}

Door::DoorReed::DoorReed(Door &door, std::unique_ptr<ReedHandle> handle)
    : m_door(&door)
    , m_handle(std::move(handle))
{
    // Every reed change goes straight to onDoorOpenedChanged, which restarts the debounce.
    QObject::connect(m_handle.get(), &ReedHandle::valueChanged, m_door, &Door::onDoorOpenedChanged);
}

Door::DoorReed::DoorReed(DoorReed &&other) noexcept
    : m_door(other.m_door)
    , m_handle(std::move(other.m_handle))
{
}

Door::DoorReed &Door::DoorReed::operator=(DoorReed &&other) noexcept
{
    if (this != &other) {
        release();
        m_door = other.m_door;
        m_handle = std::move(other.m_handle);
    }
    return *this;
}

Door::DoorReed::~DoorReed()
{
    release();
}

void Door::DoorReed::release()
{
    if (!m_handle)
        return;
    QObject::disconnect(m_handle.get(), nullptr, m_door, nullptr);
    m_handle.reset();
}

Door::DoorTemp::DoorTemp(Door &door, std::unique_ptr<TempHandle> handle)
    : m_door(&door)
    , m_handle(std::move(handle))
{
    // A temperature entry may be empty; the door then reports an empty temperature and an error.
    if (!m_handle)
        return;
    QObject::connect(m_handle.get(), &TempHandle::valueChanged, m_door, &Door::doorTemperatureChanged);
    QObject::connect(m_handle.get(), &TempHandle::errorChanged, m_door, &Door::doorTemperatureErrorChanged);
}

Door::DoorTemp::DoorTemp(DoorTemp &&other) noexcept
    : m_door(other.m_door)
    , m_handle(std::move(other.m_handle))
{
}

Door::DoorTemp &Door::DoorTemp::operator=(DoorTemp &&other) noexcept
{
    if (this != &other) {
        release();
        m_door = other.m_door;
        m_handle = std::move(other.m_handle);
    }
    return *this;
}

Door::DoorTemp::~DoorTemp()
{
    release();
}

void Door::DoorTemp::release()
{
    if (!m_handle)
        return;
    QObject::disconnect(m_handle.get(), nullptr, m_door, nullptr);
    m_handle.reset();
}

// Construction.

Door::Door(std::unique_ptr<DB::Door> row, QObject *parent)
    : QObject(parent)
    , temperatureEntry(*this)
    , dbDoor(std::move(row))
{
    // These two intervals are read once here, so a later change of either setting does not reach
    // an existing door.
    openCheckTimer.setInterval(intervalSetting("door.assumed_closed_time", kDefaultOpenCheckMs,
                                               "[Door]: failed to get setting door.get_closed_timeout: expects interger"));
    openExceedTimer.setInterval(intervalSetting("door.open_exceed_time", kDefaultOpenExceedMs,
                                                "[Door]: failed to get setting door.open_exceed_time: expects interger"));
    openCheckTimer.setSingleShot(true);
    openExceedTimer.setSingleShot(true);
    stabilityTimer.setSingleShot(true);
    pendingEventTimer.setSingleShot(true);
    stabilityTimer.setInterval(kStabilityMs);
    pendingEventTimer.setInterval(kPendingEventMs);

    // Both receivers run on one timeout, in connection order: first the alarm signal, then the
    // DoorLeftOpen event.
    connect(&openExceedTimer, &QTimer::timeout, this, &Door::doorOpenedAlarm);
    connect(&openExceedTimer, &QTimer::timeout, this, [this]() { guardedQmlCall([this]() { onOpenExceedTimeout(); }); });
    connect(&openCheckTimer, &QTimer::timeout, this, &Door::onOpenDoorTimeout);
    connect(&stabilityTimer, &QTimer::timeout, this, [this]() { guardedQmlCall([this]() { onStabilityTimeout(); }); });
    // Before any receiver the manager connects: the unrequested-opening check
    // sees the reeds first.
    connect(this, &Door::rawDoorStateChanged, this, [this](bool requested) {
        guardedQmlCall([this, requested]() { onRawDoorStateChanged(requested); });
    });
    connect(&pendingEventTimer, &QTimer::timeout, this,
            [this]() { guardedQmlCall([this]() { onPendingEventTimeout(); }); });
}

// QML's door has only the check timer, with its shorter interval. Without a row, open() fails
// before that timer starts.
Door::Door(QObject *parent)
    : QObject(parent)
    , temperatureEntry(*this)
{
    openCheckTimer.setSingleShot(true);
    openCheckTimer.setInterval(kQmlOpenCheckMs);
    connect(&openCheckTimer, &QTimer::timeout, this, &Door::onOpenDoorTimeout);
}

Door::~Door()
{
    // Releases in a set order while the timers still exist. The door drops its reference to the
    // pending event without writing it here, then the row goes, then every channel.
    pendingEvent.reset();
    dbDoor.reset();
    temperatureEntry = DoorTemp(*this);
    reedEntries.clear();
    lockEntries.clear();
}

// State.

Door::State Door::getState() const
{
    // No reeds, or reeds that disagree, give Error. With two reeds, one open and one closed, both
    // isDoorOpened and isDoorClosed are false.
    if (reedEntries.empty())
        return Error;
    if (isDoorOpened())
        return Opened;
    if (isDoorClosed())
        return Closed;
    return Error;
}

bool Door::isDoorOpened() const
{
    // A door without reeds cannot tell: neither open nor closed.
    if (reedEntries.empty())
        return false;
    for (const DoorReed &reed : reedEntries)
        if (!reed.handle()->value())
            return false;
    return true;
}

bool Door::isDoorClosed() const
{
    if (reedEntries.empty())
        return false;
    for (const DoorReed &reed : reedEntries)
        if (reed.handle()->value())
            return false;
    return true;
}

std::unique_ptr<DB::DoorAssignment> Door::getDoorAssignment() const
{
    if (!dbDoor)
        return nullptr;
    using Field = DB::DoorAssignment::Field;
    // Takes this door's lowest-Id assignment that is not marked deleted; terminate() removes
    // assignments one by one through it.
    return DB::DoorAssignmentQueryBuilder()
        .where_eq(false, Field::DoorId, dbDoor->getId())
        .where_eq(false, Field::IsDeleted, 0)
        .order(Field::Id, DB::order::ASC)
        .limit(1)
        .exec()
        .next();
}

bool Door::isAssigned() const
{
    return guardedQmlRead(false, [this]() { return bool(getDoorAssignment()); });
}

void Door::reloadFromDatabase()
{
    if (!dbDoor)
        return;
    // Whatever findByPk returns becomes the row. A null result leaves the door with no row, and
    // the getters fall back to "--", inhibited, and unknown type and climatization.
    dbDoor = DB::Door::findByPk(dbDoor->getId());
    emit typeChanged();
    emit doorNumberChanged();
    emit doorAssignedChanged();
    emit doorInhibitedChanged();
    emit climatizationChanged();
}

bool Door::containsLock(const QString &address) const
{
    // Compares verbatim with address(), without the conversion rebind uses, so a stored text in
    // the "/i2c/..." form does not match here.
    for (const DoorLock &lock : lockEntries)
        if (lock.handle()->address() == address)
            return true;
    return false;
}

std::vector<Door::LockHandle *> Door::lockHandles() const
{
    std::vector<LockHandle *> handles;
    for (const DoorLock &lock : lockEntries)
        handles.push_back(lock.handle());
    return handles;
}

std::vector<Door::ReedHandle *> Door::reedHandles() const
{
    std::vector<ReedHandle *> handles;
    for (const DoorReed &reed : reedEntries)
        handles.push_back(reed.handle());
    return handles;
}

namespace {

// Builds the new entry list for `addresses`, reusing an entry whose handle
// has the same address text. Every address is resolved before the list
// changes; one the board rejects is left out (the others are bound, and a
// handle still named is never lost), then its error is thrown.
// The form a handle gives as its address() ("lockeraux:5/0") for a stored
// address text ("/i2c/lockeraux:5/0"); the text itself when it does not parse.
QString handleAddressOf(const QString &text)
{
    // Text the parser rejects is compared as it is, so sameChannel then needs an exact match.
    try {
        return HI::HardwareAddress::parse(text).handle_address();
    } catch (const std::exception &) {
        return text;
    }
}

bool sameChannel(const QString &handleAddress, const QString &text)
{
    return handleAddress == text || handleAddress == handleAddressOf(text);
}

template <typename Entry, typename Handle, typename Get>
void rebind(Door &door, std::vector<Entry> &entries, const std::vector<QString> &addresses, Get get)
{
    // First pass, before entries changes. Each address takes the first untaken entry on the same
    // channel, or else asks the board for a new handle. Only the first std::exception is kept, and
    // the loop goes on. Example: entries [A, B] with addresses [B, C] reuse B and fetch C, and a
    // duplicated address gets a second, fetched handle.
    std::vector<std::unique_ptr<Handle>> fresh(addresses.size());
    std::vector<bool> taken(entries.size(), false);
    std::vector<int> reuse(addresses.size(), -1);
    std::exception_ptr failure;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        for (std::size_t j = 0; j < entries.size(); ++j) {
            if (!taken[j] && sameChannel(entries[j].handle()->address(), addresses[i])) {
                taken[j] = true;
                reuse[i] = int(j);
                break;
            }
        }
        if (reuse[i] >= 0)
            continue;
        try {
            fresh[i] = get(addresses[i]);
        } catch (const std::exception &) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    // Second pass, in address order. Reused wrappers move over with their connections, and an
    // address whose fetch threw or returned null is left out. Entries nobody took are destroyed
    // with old, which releases their handles.
    std::vector<Entry> old = std::move(entries);
    entries.clear();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (reuse[i] >= 0)
            entries.push_back(std::move(old[std::size_t(reuse[i])]));
        else if (fresh[i])
            entries.emplace_back(door, std::move(fresh[i]));
    }
    // Raised only once the new list is in place, so the addresses that did resolve stay bound.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

void Door::setLocks(BoardController &board, const std::vector<QString> &addresses)
{
    rebind<DoorLock, LockHandle>(*this, lockEntries, addresses,
                                 [&board](const QString &address) { return board.get_lock_with_address(address); });
}

void Door::setReeds(BoardController &board, const std::vector<QString> &addresses)
{
    rebind<DoorReed, ReedHandle>(*this, reedEntries, addresses,
                                 [&board](const QString &address) { return board.get_reed_with_address(address); });
}

void Door::setTemperatureSensor(BoardController &board, const QString &address)
{
    // Only a null address clears the sensor; an empty but non-null one still goes to the board. If
    // the board throws, the assignment never runs, and the old sensor stays.
    if (address.isNull()) {
        temperatureEntry = DoorTemp(*this);
        return;
    }
    temperatureEntry = DoorTemp(*this, board.get_temp_with_address(address));
}

// Properties.

QString Door::numberText() const
{
    return dbDoor ? dbDoor->getNumber() : QStringLiteral("--");
}

QString Door::getNumber() const
{
    return numberText();
}

QString Door::getTemperature() const
{
    if (!temperatureEntry.handle())
        return QString(QLatin1String(""));
    // Shows one decimal: 21.46 reads "21.5".
    return QString::number(temperatureEntry.handle()->value(), 'f', 1);
}

Door::Climatization Door::getClimatization() const
{
    if (!dbDoor)
        return Climatization_Unknown;
    // The row stores each value one above the enum: stored 2 gives Cold, and stored 0 or 4 gives
    // Climatization_Unknown.
    const int value = int(dbDoor->getTemperature()) - 1;
    return value >= Ambient && value <= Frozen ? Climatization(value) : Climatization_Unknown;
}

bool Door::getTemperatureError() const
{
    if (!temperatureEntry.handle())
        return true;
    return temperatureEntry.handle()->error() != TempHandle::Error::NO_ERROR;
}

Door::Type Door::getType() const
{
    if (!dbDoor)
        return Type_Unknown;
    // Uses the same offset as climatization: stored 3 gives Controller.
    const int value = int(dbDoor->getType()) - 1;
    return value >= Internal && value <= Controller ? Type(value) : Type_Unknown;
}

bool Door::getInhibited() const
{
    return dbDoor ? dbDoor->getIsInhibited() : true;
}

// Opening.

void Door::open()
{
    // The fallback clears the request and reports an error, the same outcome openSequence gives
    // for its own failures.
    guardedQmlCall([this]() { openSequence(); },
                   [this]() {
                       openRequested = false;
                       emit doorError(true);
                   });
}

void Door::openSequence()
{
    // The flag is set and the signal sent before the checks, so a door that fails at once has
    // still emitted openCommandIssued.
    openRequested = true;
    retryCount = 0;
    emit openCommandIssued();
    if (!dbDoor) {
        qCritical() << "[Door::open]: invalid door configuration, check database";
        openRequested = false;
        emit doorError(true);
        return;
    }
    if (lockEntries.empty()) {
        qCritical().noquote() << "[Door::open] door number " << numberText()
                    << "cannot be open, missing hardware locks or not ready to operate";
        openRequested = false;
        emit doorError(true);
        return;
    }
    // An open command ends the wait: the event is written now and dropped. If its timer still
    // runs, onPendingEventTimeout and savePendingEvent find no event.
    if (pendingEvent) {
        writeEvent(pendingEvent);
        pendingEvent.reset();
    }
    // When the external door is closed, only that door is opened here. Otherwise, including when
    // its reeds disagree or it has none, this door's locks fire after one second.
    if (externalDoor) {
        if (externalDoor->isDoorClosed()) {
            qCritical().noquote() << "[Door::open] door number " << numberText() << " has external door, opening that one first";
            externalDoor->open();
        } else {
            QTimer::singleShot(1000, this, [this]() { innerOpenLock(); });
        }
        return;
    }
    innerOpenLock();
}

void Door::activateLocks()
{
    for (const DoorLock &lock : lockEntries)
        lock.handle()->activate_async();
}

void Door::innerOpenLock()
{
    qCritical().noquote() << "[Door::open] opening door " << numberText();
    // Clearing the reference means decide treats openings as commanded until a later reed change
    // sets a new reference and the window runs out.
    lastOpenCommand = QDateTime::currentDateTimeUtc();
    validityReference = QDateTime();
    activateLocks();
    openCheckTimer.start();
}

void Door::retryOpen()
{
    // Counts the attempt before the checks. Unlike innerOpenLock, it keeps validityReference, so a
    // window started by earlier reed changes keeps running.
    ++retryCount;
    if (!dbDoor) {
        qCritical() << "[Door]: is not a valid configured door, check database";
        emit doorError(openRequested);
        return;
    }
    if (lockEntries.empty()) {
        qCritical().noquote() << "[Door::open] door number " << numberText()
                    << ": failed to open, missing hardware locks or locks not ready";
        emit doorError(openRequested);
        return;
    }
    lastOpenCommand = QDateTime::currentDateTimeUtc();
    activateLocks();
    openCheckTimer.start();
}

bool Door::takeOpenRequested()
{
    const bool requested = openRequested;
    openRequested = false;
    return requested;
}

void Door::onOpenDoorTimeout()
{
    guardedQmlCall([this]() {
        const bool requested = takeOpenRequested();
        // The flag is taken first, so an opened door consumes it too. Retries run while retryCount
        // is below 3: the first attempt plus three retries, then the error on the fourth timeout,
        // about 4 × 1500 = 6000 ms after the command at the default check time.
        if (isDoorOpened())
            return;
        if (retryCount < kMaxRetries) {
            retryOpen();
            return;
        }
        qCritical().noquote() << "[Door::onOpenDoorTimeout] Error, could not open door with number" << numberText()
                    << "door timeout";
        stabilityTimer.stop();
        emit doorError(requested);
        saveNewEvent(DB::OpenDoorEventReason::DoorDidNotOpen);
    });
}

void Door::onLockOpenedError()
{
    guardedQmlCall([this]() { emit doorError(takeOpenRequested()); });
}

// Reeds.

void Door::onDoorOpenedChanged()
{
    guardedQmlCall([this]() {
        // The state settles one debounce interval (1600 ms by default) after the last reed change.
        // The raw signal goes out at once with the current flag.
        stabilityTimer.start();
        emit rawDoorStateChanged(openRequested);
    });
}

void Door::onStabilityTimeout()
{
    // Closed ends the cycle: command, reference and flag are cleared, and the open-too-long timer
    // stops. Opened restarts that timer and reports the flag without clearing it, so it stays set
    // while the door is open. Disagreeing reeds report an error.
    stabilityTimer.stop();
    if (isDoorClosed()) {
        lastOpenCommand = QDateTime();
        validityReference = QDateTime();
        const bool requested = takeOpenRequested();
        openExceedTimer.stop();
        emit doorStateChanged(requested);
    } else if (isDoorOpened()) {
        openExceedTimer.start();
        emit doorStateChanged(openRequested);
    } else {
        emit doorError(takeOpenRequested());
    }
}

void Door::onOpenExceedTimeout()
{
    saveNewEvent(DB::OpenDoorEventReason::DoorLeftOpen);
}

void Door::saveNewEvent(DB::OpenDoorEventReason reason)
{
    if (!dbDoor)
        return;
    std::shared_ptr<DB::OpenDoorEvent> event = DB::OpenDoorEvent::create();
    event->setDoorId(dbDoor->getId());
    event->setReason(reason);
    writeEvent(event);
}

void Door::writeEvent(const std::shared_ptr<DB::OpenDoorEvent> &event)
{
    DB::KeptRows::saveOpenDoorEvent(event);
}

void Door::onRawDoorStateChanged(bool requested)
{
    // Requested changes, and changes that leave the door not fully open, only move the reference;
    // the window for an unrequested full opening counts from here.
    if (requested || !isDoorOpened()) {
        validityReference = QDateTime::currentDateTime();
        return;
    }
    // Both settings are read on every such change, so edits apply at once, and the window stays
    // above the current debounce interval.
    const int window = UnrequestedOpening::validityWindow(
        DB::Settings::getValue(QStringLiteral("doors.command_validity"),
                               QString::number(UnrequestedOpening::kDefaultValidityWindow)),
        stabilityTimer.interval());
    const qint64 backoff = UnrequestedOpening::repeatBackoff(
        DB::Settings::getValue(QStringLiteral("door.door_open_repeatedly_backoff"),
                               QString::number(UnrequestedOpening::kDefaultRepeatBackoff)));

    std::optional<UnrequestedOpening::Pending> pending;
    if (pendingEvent)
        pending = UnrequestedOpening::Pending{pendingEvent->getReason(), pendingEvent->getCreatedAt()};
    const UnrequestedOpening::Decision decision =
        UnrequestedOpening::decide(QDateTime::currentDateTimeUtc(), lastOpenCommand, validityReference, window,
                                   backoff, pending, unrequestedOpenCount);
    if (!decision.unrequested)
        return;
    // The count rises before the row check, so a door without a row still counts its openings.
    ++unrequestedOpenCount;
    // A door whose row is gone records nothing.
    if (!dbDoor)
        return;
    // Saves the old event and stops its timer; startEvent, always set together with this, then
    // puts a new first event with a fresh timer in its place.
    if (decision.replacePending) {
        writeEvent(pendingEvent);
        pendingEventTimer.stop();
    }
    if (decision.startEvent) {
        auto event = DB::OpenDoorEvent::create();
        event->setDoorId(dbDoor->getId());
        event->setReason(DB::OpenDoorEventReason::DoorOpenEvent);
        pendingEvent = std::move(event);
        pendingEventTimer.start();
    }
    // Writes now and stops the timer, so neither the timeout nor savePendingEvent writes it again.
    // An event that is already repeated is just written again.
    if (decision.raiseToRepeated && pendingEvent) {
        if (pendingEvent->getReason() != DB::OpenDoorEventReason::DoorOpenRepeatedlyEvent) {
            pendingEvent->setReason(DB::OpenDoorEventReason::DoorOpenRepeatedlyEvent);
            // The manager node may have the first reason already: send it again.
            pendingEvent->setIsSynced(false);
            pendingEvent->dirtyIsSynced(true);
        }
        writeEvent(pendingEvent);
        pendingEventTimer.stop();
    }
}

void Door::onPendingEventTimeout()
{
    // The event stays after its write, so the next decision sees its reason and creation time.
    if (pendingEvent)
        writeEvent(pendingEvent);
}

void Door::savePendingEvent()
{
    // A stopped timer means the event is written already (or replaced).
    if (!pendingEvent || !pendingEventTimer.isActive())
        return;
    // Stopped first, so the timeout cannot write this event a second time.
    pendingEventTimer.stop();
    try {
        writeEvent(pendingEvent);
    } catch (const std::exception &error) {
        qCritical().noquote() << "[Door] door" << numberText() << ": its pending event could not be saved:"
                              << error.what();
    } catch (...) {
        qCritical().noquote() << "[Door] door" << numberText() << ": its pending event could not be saved";
    }
}

// Maintenance.

void Door::setInhibited(bool inhibited)
{
    guardedQmlCall([this, inhibited]() {
        if (!dbDoor)
            return;
        {
            // The row update and its InhibitedDoorEvent are saved under one transaction and
            // committed together. The signals go out only after its scope ends.
            DB::Transaction transaction("cc_door");
            dbDoor->setIsInhibited(inhibited);
            dbDoor->save();
            auto event = DB::InhibitedDoorEvent::create();
            event->setDoorId(dbDoor->getId());
            event->setInhibited(inhibited);
            event->setReason(DB::InhibitedEventReason::DoorInhibitedByMaintenanceEvent);
            event->save();
            transaction.commit();
        }
        emit doorInhibitedChanged();
        // Reported as not requested; it makes state bindings read the door again.
        emit doorStateChanged(false);
    });
}

void Door::terminate()
{
    guardedQmlCall([this]() {
        if (!dbDoor)
            return;
        // Removes one assignment per query, lowest Id first, until none that is not deleted is
        // left.
        while (auto assignment = getDoorAssignment())
            assignment->remove();
        emit doorAssignedChanged();
    });
}

// The continuation points of an external door; nothing connects them.

void Door::onExternalDoorStateChanged()
{
    guardedQmlCall([this]() {
        // Acts only while a request waits. The flag is cleared either way, so a later change of
        // the external door does nothing.
        if (!openRequested || !externalDoor)
            return;
        qCritical().noquote() << "[Door] number" << numberText()
                    << ": external door state changed, continue with opening process";
        if (externalDoor->isDoorOpened())
            QTimer::singleShot(1000, this, [this]() { innerOpenLock(); });
        openRequested = false;
    });
}

void Door::onExternalDoorError(bool)
{
    guardedQmlCall([this]() {
        // Only a waiting request becomes an error, and taking it clears the flag.
        if (!openRequested)
            return;
        qCritical().noquote() << "[Door] failed to open door number" << numberText() << " external door failed to open";
        emit doorError(takeOpenRequested());
    });
}

// The members of the event and access-log tables that the door model, the
// event push and the journal push rely on, by name and type. A member that is
// missing, misnamed or of another type fails the build.

#include "db/models/dooraccesslog.h"
#include "db/models/doorassignment.h"
#include "db/models/event.h"

#include "surface.h"

#include <QtTest>

#include <type_traits>

namespace {

using namespace surface;

// ---------------------------------------------------------------- Event

static_assert(std::is_abstract<DB::Event>::value, "the root is abstract");
// Both concrete events must derive from the root; the meta-object rows at run time expect
// DB::Event as their superclass too.
static_assert(std::is_base_of<DB::Event, DB::OpenDoorEvent>::value &&
                  std::is_base_of<DB::Event, DB::InhibitedDoorEvent>::value,
              "concrete events");
CALLBACK_LISTS(Event);
// Two pointer types are checked against the same name, so findByPk must keep both overloads: one
// looked up by the int key and one by a JSON object, each taking Flags.
static_assert(takes<std::unique_ptr<DB::Event> (*)(int, Flags)>(&DB::Event::findByPk));
static_assert(takes<std::unique_ptr<DB::Event> (*)(const QJsonObject &, Flags)>(&DB::Event::findByPk));
// findNextByPk takes only the int key and no Flags, unlike findByPk.
static_assert(takes<std::unique_ptr<DB::Event> (*)(int)>(&DB::Event::findNextByPk));
// Two ways to build an event from JSON: from the type field's value alone, or from a whole object.
static_assert(takes<std::unique_ptr<DB::Event> (*)(const QJsonValue &)>(&DB::Event::createFromJsonTypeField));
static_assert(takes<std::unique_ptr<DB::Event> (*)(const QJsonObject &)>(&DB::Event::createFromJson));
// remove_hard is static and takes the event by reference plus a QDateTime by value.
static_assert(takes<void (*)(DB::Event &, QDateTime)>(&DB::Event::remove_hard));
static_assert(takes<DB::EventPk (*)()>(&DB::Event::getMaximumPk));
static_assert(takes<long long (*)()>(&DB::Event::getRecordsCount));
// exec is const on the builder, so running a query does not need a mutable builder.
static_assert(takes<DB::QueryResult<DB::Event> (DB::EventQueryBuilder::*)() const>(&DB::EventQueryBuilder::exec));
static_assert(takes<void (DB::Event::*)(DB::SaveType)>(&DB::Event::save));
static_assert(takes<QJsonObject (DB::Event::*)() const>(&DB::Event::getPropertiesAsJson));
static_assert(takes<DB::EventType (DB::Event::*)() const>(&DB::Event::getType));
static_assert(takes<QDateTime (DB::Event::*)() const>(&DB::Event::getCreatedAt));
static_assert(takes<void (DB::Event::*)(bool)>(&DB::Event::setIsSynced));
// The commit callback reports an event by a plain int Id, the same int that findByPk takes.
static_assert(std::is_same<decltype(DB::Event::CommitCallbackInfo::Id), int>::value, "event commit argument");
// Id at 0 and IsSynced at 5 pin the root's fields to indices 0 through 5, six in all; the subclass
// columns below start at 6 for that reason.
static_assert(static_cast<int>(DB::Event::Field::Id) == 0 && static_cast<int>(DB::Event::Field::IsSynced) == 5,
              "the root's fields are its six columns");
// Only values 1 and 2 are pinned, one per concrete event class.
static_assert(static_cast<int>(DB::EventType::OpenDoorEvent) == 1 &&
                  static_cast<int>(DB::EventType::InhibitedDoorEvent) == 2,
              "event types");

// The key of a concrete event: the root's Id.
#define EVENT_KEY(E)                                                                                              \
    static_assert(takes<std::unique_ptr<DB::E> (*)(int, Flags)>(&DB::E::findByPk));                               \
    static_assert(takes<std::unique_ptr<DB::E> (*)(int)>(&DB::E::findNextByPk));                                  \
    static_assert(std::is_same<decltype(DB::E##Pk::Id), int>::value &&                                            \
                      std::is_same<decltype(DB::E::CommitCallbackInfo::Id), int>::value,                          \
                  "key of " #E);                                                                                  \
    static_assert(static_cast<int>(DB::E::Field::Id) == 0 && static_cast<int>(DB::E::Field::IsSynced) == 5,     \
                  "root fields of " #E)

// ---------------------------------------------------------------- OpenDoorEvent

static_assert(Pattern<DB::OpenDoorEvent, DB::OpenDoorEventPk, DB::OpenDoorEventQueryBuilder,
                      DB::internal::OpenDoorEvent::ObjectCommitInfo>::check());
// EVENT_KEY repeats the root's checks per subclass, so a concrete event must keep the int key and
// the root's field indices 0 and 5.
CALLBACK_LISTS(OpenDoorEvent);
EVENT_KEY(OpenDoorEvent);
// Indices 6 and 7 follow the root's last field, IsSynced at 5.
COLUMN(OpenDoorEvent, DoorId, int, int, 6);
COLUMN(OpenDoorEvent, Reason, DB::OpenDoorEventReason, DB::OpenDoorEventReason, 7);
// getDoor is const and hands back an owned Door through unique_ptr.
static_assert(takes<std::unique_ptr<DB::Door> (DB::OpenDoorEvent::*)(Flags) const>(&DB::OpenDoorEvent::getDoor));
// The static lookup by door takes the door's int id and returns a QueryResult rather than calling
// back per record.
static_assert(takes<DB::QueryResult<DB::OpenDoorEvent> (*)(int, Flags)>(&DB::OpenDoorEvent::getAllViaDoorAssociation));
// The four reasons are pinned to 1 through 4 in this order.
static_assert(static_cast<int>(DB::OpenDoorEventReason::DoorOpenEvent) == 1 &&
                  static_cast<int>(DB::OpenDoorEventReason::DoorOpenRepeatedlyEvent) == 2 &&
                  static_cast<int>(DB::OpenDoorEventReason::DoorLeftOpen) == 3 &&
                  static_cast<int>(DB::OpenDoorEventReason::DoorDidNotOpen) == 4,
              "open-door reasons");

// ---------------------------------------------------------------- InhibitedDoorEvent

static_assert(Pattern<DB::InhibitedDoorEvent, DB::InhibitedDoorEventPk, DB::InhibitedDoorEventQueryBuilder,
                      DB::internal::InhibitedDoorEvent::ObjectCommitInfo>::check());
CALLBACK_LISTS(InhibitedDoorEvent);
EVENT_KEY(InhibitedDoorEvent);
// Three columns here, so the indices run 6, 7 and 8 after the root's 0 to 5.
COLUMN(InhibitedDoorEvent, DoorId, int, int, 6);
COLUMN(InhibitedDoorEvent, Inhibited, bool, bool, 7);
COLUMN(InhibitedDoorEvent, Reason, DB::InhibitedEventReason, DB::InhibitedEventReason, 8);
// Only one inhibit reason is pinned, at 1.
static_assert(static_cast<int>(DB::InhibitedEventReason::DoorInhibitedByMaintenanceEvent) == 1, "inhibit reason");

// ---------------------------------------------------------------- DoorAccessLog

static_assert(Pattern<DB::DoorAccessLog, DB::DoorAccessLogPk, DB::DoorAccessLogQueryBuilder,
                      DB::internal::DoorAccessLog::ObjectCommitInfo>::check());
CALLBACK_LISTS(DoorAccessLog);
// DoorAccessLog does not derive from Event, so it uses its own int key and its columns start at 1.
INT_KEY(DoorAccessLog);
COLUMN(DoorAccessLog, DoorId, int, int, 1);
// When is the one column whose second type differs from the first: the value is QDateTime while
// the second type is a const reference to it.
COLUMN(DoorAccessLog, When, QDateTime, const QDateTime &, 2);
COLUMN(DoorAccessLog, WasRequested, bool, bool, 3);
COLUMN(DoorAccessLog, DidOpen, bool, bool, 4);
// The temperature and the assignment id are DB::optional, so a log row may carry neither.
COLUMN(DoorAccessLog, DoorTemperature, DB::optional<float>, DB::optional<float>, 5);
COLUMN(DoorAccessLog, DoorAssignmentId, DB::optional<int>, DB::optional<int>, 6);
static_assert(takes<std::unique_ptr<DB::Door> (DB::DoorAccessLog::*)(Flags) const>(&DB::DoorAccessLog::getDoor));
static_assert(takes<std::unique_ptr<DB::DoorAssignment> (DB::DoorAccessLog::*)(Flags) const>(
    &DB::DoorAccessLog::getDoorAssignment));
// The assignment key has three forms: an optional key, a JSON value, and setters taking each of
// those.
static_assert(takes<DB::optional<DB::DoorAssignmentPk> (DB::DoorAccessLog::*)() const>(
    &DB::DoorAccessLog::getDoorAssignmentPk));
static_assert(takes<QJsonValue (DB::DoorAccessLog::*)() const>(&DB::DoorAccessLog::getDoorAssignmentPkAsJson));
static_assert(takes<void (DB::DoorAccessLog::*)(const DB::optional<DB::DoorAssignmentPk> &)>(
    &DB::DoorAccessLog::setDoorAssignmentPk));
static_assert(takes<void (DB::DoorAccessLog::*)(const QJsonValue &)>(&DB::DoorAccessLog::setDoorAssignmentPkFromJson));
static_assert(takes<DB::QueryResult<DB::DoorAccessLog> (*)(int, Flags)>(&DB::DoorAccessLog::getAllViaDoorAssociation));

// ---------------------------------------------------------------- walkers of the parents

using LogWalk = std::function<void(std::unique_ptr<DB::DoorAccessLog>)>;
// The Door walkers take a callback by const reference and hand each record over as a unique_ptr,
// so the callback owns every record it receives; this differs from the static lookups, which
// return a QueryResult.
static_assert(takes<void (DB::Door::*)(const LogWalk &, Flags) const>(&DB::Door::getAllDoorAccessLogViaDoor));
static_assert(takes<void (DB::Door::*)(const std::function<void(std::unique_ptr<DB::OpenDoorEvent>)> &, Flags) const>(
    &DB::Door::getAllOpenDoorEventViaDoor));
static_assert(
    takes<void (DB::Door::*)(const std::function<void(std::unique_ptr<DB::InhibitedDoorEvent>)> &, Flags) const>(
        &DB::Door::getAllInhibitedDoorEventViaDoor));
// An assignment walks its access logs with the same LogWalk callback that a Door uses.
static_assert(takes<void (DB::DoorAssignment::*)(const LogWalk &, Flags) const>(
    &DB::DoorAssignment::getAllDoorAccessLogViaDoorAssignment));

} // namespace

// QTest::addColumn and QFETCH need the column type registered with the meta-type system, which
// this declaration does for the pointer type.
Q_DECLARE_METATYPE(const QMetaObject *)

class TestEventSurface : public QObject
{
    Q_OBJECT

private slots:
    // The checks above run when this file compiles; at run time only the
    // meta-objects are left to look at.
    void metaObjects_data()
    {
        // Each row holds a class's static meta-object with its expected qualified name and
        // superclass name.
        QTest::addColumn<const QMetaObject *>("meta");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("base");
        // Event and DoorAccessLog sit directly on DB::Object; the two concrete events sit on
        // DB::Event.
        QTest::newRow("Event") << &DB::Event::staticMetaObject << "DB::Event" << "DB::Object";
        QTest::newRow("OpenDoorEvent") << &DB::OpenDoorEvent::staticMetaObject << "DB::OpenDoorEvent" << "DB::Event";
        QTest::newRow("InhibitedDoorEvent")
            << &DB::InhibitedDoorEvent::staticMetaObject << "DB::InhibitedDoorEvent" << "DB::Event";
        QTest::newRow("DoorAccessLog") << &DB::DoorAccessLog::staticMetaObject << "DB::DoorAccessLog" << "DB::Object";
    }
    void metaObjects()
    {
        QFETCH(const QMetaObject *, meta);
        QFETCH(QString, name);
        QFETCH(QString, base);
        // className is compared with a namespace-qualified string, so the row names must keep the
        // DB:: prefix.
        QCOMPARE(QString(meta->className()), name);
        QCOMPARE(QString(meta->superClass()->className()), base);
        // Equal counts mean the meta-object reports no more methods or properties than QObject
        // itself, so adding a signal, slot or Q_PROPERTY anywhere in the chain fails these
        // comparisons.
        QCOMPARE(meta->methodCount(), QObject::staticMetaObject.methodCount());
        QCOMPARE(meta->propertyCount(), QObject::staticMetaObject.propertyCount());
    }
};

// A QCoreApplication is enough because no widgets are used; the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestEventSurface)
#include "tst_eventsurface.moc"

// The members that callers of the door and lock tables and of the change
// journal rely on, by name and type. A member that is missing, misnamed or of
// another type fails the build.

#include "db/models/charterminal.h"
#include "db/models/door.h"
#include "db/models/doortemperature.h"
#include "db/models/mainjournal.h"

#include "surface.h"

#include <QtTest>

#include <type_traits>

namespace {

using namespace surface;

// ---------------------------------------------------------------- Door

static_assert(Pattern<DB::Door, DB::DoorPk, DB::DoorQueryBuilder, DB::internal::Door::ObjectCommitInfo>::check());
// CALLBACK_LISTS, INT_KEY and COLUMN come from surface.h. Each COLUMN gives the table, the column,
// a value type, a parameter type and a number. Enums, int, bool and float are passed by value,
// while QString and QDateTime are passed by const reference. Here the number counts up from 1
// after INT_KEY. In the link tables further down, which have no INT_KEY, it starts at 0.
CALLBACK_LISTS(Door);
INT_KEY(Door);
COLUMN(Door, Number, QString, const QString &, 1);
COLUMN(Door, Type, DB::DoorType, DB::DoorType, 2);
COLUMN(Door, Temperature, DB::TemperatureType, DB::TemperatureType, 3);
COLUMN(Door, Size, DB::DoorSize, DB::DoorSize, 4);
COLUMN(Door, IsInhibited, bool, bool, 5);
COLUMN(Door, Priority, int, int, 6);
COLUMN(Door, TemperatureSensorAddress, QString, const QString &, 7);
// ExternalDoorId is the only Door column held in DB::optional; every other column uses a plain
// type.
COLUMN(Door, ExternalDoorId, DB::optional<int>, DB::optional<int>, 8);
// Each enum's values are pinned from 1 upward, so inserting, reordering or renumbering an
// enumerator fails the build. Only DoorType also has its underlying type pinned to int.
static_assert(std::is_same<std::underlying_type_t<DB::DoorType>, int>::value &&
                  static_cast<int>(DB::DoorType::Internal) == 1 && static_cast<int>(DB::DoorType::External) == 2 &&
                  static_cast<int>(DB::DoorType::Controller) == 3,
              "door types");
static_assert(static_cast<int>(DB::TemperatureType::Ambient) == 1 && static_cast<int>(DB::TemperatureType::Cold) == 2 &&
                  static_cast<int>(DB::TemperatureType::Frozen) == 3,
              "temperature types");
static_assert(static_cast<int>(DB::DoorSize::Small) == 1 && static_cast<int>(DB::DoorSize::Medium) == 2 &&
                  static_cast<int>(DB::DoorSize::Big) == 3,
              "door sizes");
// The key class finds its own row and converts itself to JSON as a const member. fromJson is
// static and takes a QJsonValue, not a QJsonObject.
static_assert(takes<std::unique_ptr<DB::Door> (DB::DoorPk::*)(Flags) const>(&DB::DoorPk::findByPk));
static_assert(takes<QJsonObject (DB::DoorPk::*)() const>(&DB::DoorPk::asJson));
static_assert(takes<DB::DoorPk (*)(const QJsonValue &)>(&DB::DoorPk::fromJson));
// Number is a QString column, so the lookup through its index takes a const QString reference as
// well as the flags.
static_assert(takes<std::unique_ptr<DB::Door> (*)(const QString &, Flags)>(&DB::Door::getRecordViaIndexNumber));
using LockWalk = std::function<void(std::unique_ptr<DB::DoorLock>)>;
// Both names walk a door's locks with the same signature. The callback receives each lock as a
// std::unique_ptr, so it owns every object it is handed.
static_assert(takes<void (DB::Door::*)(const LockWalk &, Flags) const>(&DB::Door::getAllLocks));
static_assert(takes<void (DB::Door::*)(const LockWalk &, Flags) const>(&DB::Door::getAllDoorLockViaDoor));

// ---------------------------------------------------------------- DoorLock

static_assert(Pattern<DB::DoorLock, DB::DoorLockPk, DB::DoorLockQueryBuilder, DB::internal::DoorLock::ObjectCommitInfo>::check());
CALLBACK_LISTS(DoorLock);
INT_KEY(DoorLock);
// DoorId is a plain int column, while getDoorPk and setDoorPk below work in DoorPk. Callers may
// use either form, so both are checked.
COLUMN(DoorLock, DoorId, int, int, 1);
COLUMN(DoorLock, PhysicalAddress, QString, const QString &, 2);
static_assert(takes<std::unique_ptr<DB::Door> (DB::DoorLock::*)(Flags) const>(&DB::DoorLock::getDoor));
static_assert(takes<DB::DoorPk (DB::DoorLock::*)() const>(&DB::DoorLock::getDoorPk));
static_assert(takes<QJsonValue (DB::DoorLock::*)() const>(&DB::DoorLock::getDoorPkAsJson));
static_assert(takes<void (DB::DoorLock::*)(const DB::DoorPk &)>(&DB::DoorLock::setDoorPk));
static_assert(takes<void (DB::DoorLock::*)(const QJsonValue &)>(&DB::DoorLock::setDoorPkFromJson));
static_assert(takes<std::unique_ptr<DB::DoorLock> (*)(const QString &, Flags)>(&DB::DoorLock::getRecordViaIndexPhysicalAddress));
// getAllViaIndexDoor is overloaded: one form returns a QueryResult, the other walks the rows
// through a callback. The explicit pointer type in each assert selects one overload, so both must
// exist with exactly these parameters.
static_assert(takes<DB::QueryResult<DB::DoorLock> (*)(int, Flags)>(&DB::DoorLock::getAllViaIndexDoor));
static_assert(takes<void (*)(int, const LockWalk &, Flags)>(&DB::DoorLock::getAllViaIndexDoor));
static_assert(takes<DB::QueryResult<DB::DoorLock> (*)(int, Flags)>(&DB::DoorLock::getAllViaDoorAssociation));
// Both row readers build a lock from a DB::SqlQuery taken by non-const reference. The second name
// differs only by the WithDeleted suffix, and its signature is identical.
static_assert(takes<std::unique_ptr<DB::DoorLock> (*)(DB::SqlQuery &)>(&DB::DoorLock::readViaIndexDoorRow));
static_assert(takes<std::unique_ptr<DB::DoorLock> (*)(DB::SqlQuery &)>(&DB::DoorLock::readViaIndexDoorRowWithDeleted));

// ---------------------------------------------------------------- CharTerminal

static_assert(Pattern<DB::CharTerminal, DB::CharTerminalPk, DB::CharTerminalQueryBuilder,
                      DB::internal::CharTerminal::ObjectCommitInfo>::check());
CALLBACK_LISTS(CharTerminal);
INT_KEY(CharTerminal);
// Address is an int here, unlike the QString PhysicalAddress of locks and temperatures, so the
// index lookup on the next line also takes an int.
COLUMN(CharTerminal, Address, int, int, 1);
static_assert(takes<std::unique_ptr<DB::CharTerminal> (*)(int, Flags)>(&DB::CharTerminal::getRecordViaIndexAddress));

// ---------------------------------------------------------------- DoorTemperature

static_assert(Pattern<DB::DoorTemperature, DB::DoorTemperaturePk, DB::DoorTemperatureQueryBuilder,
                      DB::internal::DoorTemperature::ObjectCommitInfo>::check());
CALLBACK_LISTS(DoorTemperature);
INT_KEY(DoorTemperature);
COLUMN(DoorTemperature, PhysicalAddress, QString, const QString &, 1);
COLUMN(DoorTemperature, Value, float, float, 2);
COLUMN(DoorTemperature, When, QDateTime, const QDateTime &, 3);

// ---------------------------------------------------------------- MainJournal

static_assert(Pattern<DB::MainJournal, DB::MainJournalPk, DB::MainJournalQueryBuilder,
                      DB::internal::MainJournal::ObjectCommitInfo>::check());
// MainJournal gets callback lists but no INT_KEY. Its key type is checked by hand below, because
// it is long long rather than int.
CALLBACK_LISTS(MainJournal);
// The id must be exactly long long in the key, in CommitCallbackInfo and in ObjectCommitInfo. Any
// other type, int included, fails is_same. ObjectCommitInfo must also be constructible from an id
// and three bools.
static_assert(std::is_same<decltype(DB::MainJournalPk::Id), long long>::value &&
                  std::is_same<decltype(DB::MainJournal::CommitCallbackInfo::Id), long long>::value &&
                  std::is_same<decltype(DB::internal::MainJournal::ObjectCommitInfo::Id), long long>::value &&
                  std::is_constructible<DB::internal::MainJournal::ObjectCommitInfo, long long, bool, bool, bool>::value,
              "64-bit journal ids");
// Lookup by raw id is static and takes flags, while findNextByPk takes the id alone.
static_assert(takes<std::unique_ptr<DB::MainJournal> (*)(long long, Flags)>(&DB::MainJournal::findByPk));
static_assert(takes<std::unique_ptr<DB::MainJournal> (*)(long long)>(&DB::MainJournal::findNextByPk));
static_assert(takes<long long (DB::MainJournal::*)() const>(&DB::MainJournal::getId));
static_assert(takes<void (DB::MainJournal::*)(long long)>(&DB::MainJournal::setId));
static_assert(takes<QDateTime (DB::MainJournal::*)() const>(&DB::MainJournal::getCreatedAt));
static_assert(takes<void (DB::MainJournal::*)(const QDateTime &)>(&DB::MainJournal::setCreatedAt));
// The smallest and largest ids are static and return a bare long long. The link tables'
// getMinimumPk instead returns a whole key.
static_assert(takes<long long (*)()>(&DB::MainJournal::getMinimumId));
static_assert(takes<long long (*)()>(&DB::MainJournal::getMaximumId));
static_assert(takes<std::unique_ptr<DB::MainJournal> (DB::MainJournalPk::*)(Flags) const>(&DB::MainJournalPk::findByPk));
static_assert(takes<QJsonObject (DB::MainJournalPk::*)() const>(&DB::MainJournalPk::asJson));
static_assert(takes<DB::MainJournalPk (*)(const QJsonValue &)>(&DB::MainJournalPk::fromJson));

// The two walkers over one link table: the reading form and the cascade form.
#define JOURNAL_WALKERS(Link, Cascade)                                                                              \
    static_assert(takes<void (DB::MainJournal::*)(const std::function<void(std::unique_ptr<DB::Link>)> &, Flags) const>( \
        &DB::MainJournal::getAll##Link##ViaRefMainJournal));                                                        \
    static_assert(takes<void (DB::MainJournal::*)(const std::function<void(std::unique_ptr<DB::Link>)> &, Flags) const>( \
        &DB::MainJournal::Cascade))
// Each of the four link tables has two walkers on MainJournal that must keep the same signature.
// Both are const, and both hand each row to the callback as a unique_ptr.
JOURNAL_WALKERS(MainJournalDoor, getAllDoorList);
JOURNAL_WALKERS(MainJournalDoorAccessLog, getAllDoorAccessLogList);
JOURNAL_WALKERS(MainJournalDynamicDoorAssignment, getAllDynamicDoorAssignmentList);
JOURNAL_WALKERS(MainJournalPermanentDoorAssignment, getAllPermanentDoorAssignmentList);

// ---------------------------------------------------------------- the four journal link tables

// The members of a link to a journal entry under one of its two names.
#define JOURNAL_PARENT(E, As)                                                                                          \
    static_assert(takes<std::unique_ptr<DB::MainJournal> (DB::E::*)(Flags) const>(&DB::E::get##As));                 \
    static_assert(takes<DB::MainJournalPk (DB::E::*)() const>(&DB::E::get##As##Pk));                                  \
    static_assert(takes<QJsonValue (DB::E::*)() const>(&DB::E::get##As##PkAsJson));                                   \
    static_assert(takes<void (DB::E::*)(const DB::MainJournalPk &)>(&DB::E::set##As##Pk));                            \
    static_assert(takes<void (DB::E::*)(const QJsonValue &)>(&DB::E::set##As##PkFromJson))

// A link table: the entry's 64-bit id and the plain id of the row it names.
#define JOURNAL_LINK(E, Second)                                                                                       \
    static_assert(Pattern<DB::E, DB::E##Pk, DB::E##QueryBuilder, DB::internal::E::ObjectCommitInfo>::check());       \
    CALLBACK_LISTS(E);                                                                                                \
    COLUMN(E, RefMainJournalId, long long, long long, 0);                                                            \
    COLUMN(E, Second, int, int, 1);                                                                                   \
    static_assert(std::is_same<decltype(DB::E##Pk::RefMainJournalId), long long>::value &&                           \
                      std::is_same<decltype(DB::E##Pk::Second), int>::value &&                                        \
                      std::is_same<decltype(DB::E::CommitCallbackInfo::key), DB::E##Pk>::value,                       \
                  "composite key of " #E);                                                                            \
    static_assert(takes<std::unique_ptr<DB::E> (*)(long long, int, Flags)>(&DB::E::findByPk));                       \
    static_assert(takes<std::unique_ptr<DB::E> (*)(long long, int)>(&DB::E::findNextByPk));                          \
    static_assert(takes<DB::E##Pk (*)(long long)>(&DB::E::getMinimumPk));                                            \
    static_assert(takes<DB::E##Pk (*)(long long)>(&DB::E::getMaximumPk));                                            \
    static_assert(takes<DB::QueryResult<DB::E> (*)(long long, Flags)>(&DB::E::getAllViaRefMainJournalAssociation));  \
    JOURNAL_PARENT(E, MainJournal);                                                                                   \
    JOURNAL_PARENT(E, RefMainJournal)

// Each link table is keyed by the pair of the journal's long long id and an int id. So findByPk
// and findNextByPk take both parts, while getMinimumPk and getMaximumPk take only the journal id.
// The parent accessors are checked under both the MainJournal and RefMainJournal names.
JOURNAL_LINK(MainJournalDoor, RefDoorId);
JOURNAL_LINK(MainJournalDoorAccessLog, RefDoorAccessLogId);
JOURNAL_LINK(MainJournalDynamicDoorAssignment, RefDynamicDoorAssignmentId);
JOURNAL_LINK(MainJournalPermanentDoorAssignment, RefPermanentDoorAssignmentId);

} // namespace

// This registers the pointer type with the meta-type system, so that QTest::addColumn and QFETCH
// can carry a const QMetaObject pointer in a data row.
Q_DECLARE_METATYPE(const QMetaObject *)

class TestDoorSurface : public QObject
{
    Q_OBJECT

private slots:
    // The checks above run when this file compiles; at run time only the
    // meta-objects are left to look at.
    void metaObjects_data()
    {
        // Each row pairs a model's static meta-object with the fully qualified class name it must
        // report.
        QTest::addColumn<const QMetaObject *>("meta");
        QTest::addColumn<QString>("name");
        QTest::newRow("Door") << &DB::Door::staticMetaObject << "DB::Door";
        QTest::newRow("DoorLock") << &DB::DoorLock::staticMetaObject << "DB::DoorLock";
        QTest::newRow("CharTerminal") << &DB::CharTerminal::staticMetaObject << "DB::CharTerminal";
        QTest::newRow("DoorTemperature") << &DB::DoorTemperature::staticMetaObject << "DB::DoorTemperature";
        QTest::newRow("MainJournal") << &DB::MainJournal::staticMetaObject << "DB::MainJournal";
        QTest::newRow("MainJournalDoor") << &DB::MainJournalDoor::staticMetaObject << "DB::MainJournalDoor";
        QTest::newRow("MainJournalDoorAccessLog")
            << &DB::MainJournalDoorAccessLog::staticMetaObject << "DB::MainJournalDoorAccessLog";
        QTest::newRow("MainJournalDynamicDoorAssignment")
            << &DB::MainJournalDynamicDoorAssignment::staticMetaObject << "DB::MainJournalDynamicDoorAssignment";
        QTest::newRow("MainJournalPermanentDoorAssignment")
            << &DB::MainJournalPermanentDoorAssignment::staticMetaObject << "DB::MainJournalPermanentDoorAssignment";
    }
    void metaObjects()
    {
        QFETCH(const QMetaObject *, meta);
        QFETCH(QString, name);
        // className() includes the namespace, so a model declared outside DB, or under another
        // name, fails here.
        QCOMPARE(QString(meta->className()), name);
        // The direct superclass must be DB::Object; a deeper hierarchy would report a different
        // name.
        QCOMPARE(QString(meta->superClass()->className()), QString("DB::Object"));
        // methodCount() and propertyCount() include inherited entries. Equality with QObject's own
        // counts means neither DB::Object nor the model declares any signal, slot, invokable or
        // Q_PROPERTY.
        QCOMPARE(meta->methodCount(), QObject::staticMetaObject.methodCount());
        QCOMPARE(meta->propertyCount(), QObject::staticMetaObject.propertyCount());
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestDoorSurface)
#include "tst_doorsurface.moc"

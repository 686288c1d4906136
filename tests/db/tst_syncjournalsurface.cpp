// The members that callers of the sync journal and its link tables rely on,
// by name and type, with the walkers the door and door-assignment tables get.
// A member that is missing, misnamed or of another type fails the build.

#include "db/models/syncjournal.h"

#include "surface.h"

#include <QtTest>

namespace {

using namespace surface;

// ---------------------------------------------------------------- SyncJournal

static_assert(Pattern<DB::SyncJournal, DB::SyncJournalPk, DB::SyncJournalQueryBuilder,
                      DB::internal::SyncJournal::ObjectCommitInfo>::check());
// Expands the callback-list checks from surface.h for SyncJournal.
CALLBACK_LISTS(SyncJournal);
// The last argument is the column's position, 0 to 2; the fourth argument differs only for
// SyncedAt, which is passed by const reference.
COLUMN(SyncJournal, Id, long long, long long, 0);
COLUMN(SyncJournal, LastJournalId, int, int, 1);
COLUMN(SyncJournal, SyncedAt, QDateTime, const QDateTime &, 2);
// The journal's key must be long long in the key struct, the commit callback info and the object
// commit info, and that commit info must be constructible from an id and three bools.
static_assert(std::is_same<decltype(DB::SyncJournalPk::Id), long long>::value &&
                  std::is_same<decltype(DB::SyncJournal::CommitCallbackInfo::Id), long long>::value &&
                  std::is_same<decltype(DB::internal::SyncJournal::ObjectCommitInfo::Id), long long>::value &&
                  std::is_constructible<DB::internal::SyncJournal::ObjectCommitInfo, long long, bool, bool, bool>::value,
              "64-bit caller-set key");
// Lookup by the plain long long id, with flags.
static_assert(takes<std::unique_ptr<DB::SyncJournal> (*)(long long, Flags)>(&DB::SyncJournal::findByPk));
// The next-key lookup takes the id alone, without flags.
static_assert(takes<std::unique_ptr<DB::SyncJournal> (*)(long long)>(&DB::SyncJournal::findNextByPk));
static_assert(takes<std::unique_ptr<DB::SyncJournal> (DB::SyncJournalPk::*)(Flags) const>(&DB::SyncJournalPk::findByPk));
static_assert(takes<QJsonObject (DB::SyncJournalPk::*)() const>(&DB::SyncJournalPk::asJson));
static_assert(takes<DB::SyncJournalPk (*)(const QJsonValue &)>(&DB::SyncJournalPk::fromJson));
// Takes a journal id, a timeout in milliseconds and a callback that receives a bool.
static_assert(takes<void (*)(long long, std::chrono::milliseconds, std::function<void(bool)>)>(
    &DB::SyncJournal::wait_for_journal_id));
using DoorWalk = std::function<void(std::unique_ptr<DB::SyncJournalDoor>)>;
using DynamicWalk = std::function<void(std::unique_ptr<DB::SyncJournalDynamicDoorAssignment>)>;
using PermanentWalk = std::function<void(std::unique_ptr<DB::SyncJournalPermanentDoorAssignment>)>;
// Each walker from the journal row has the same const signature: a callback taking ownership of
// each link, and flags.
static_assert(takes<void (DB::SyncJournal::*)(const DoorWalk &, Flags) const>(
    &DB::SyncJournal::getAllSyncJournalDoorViaSyncJournal));
static_assert(takes<void (DB::SyncJournal::*)(const DynamicWalk &, Flags) const>(
    &DB::SyncJournal::getAllSyncJournalDynamicDoorAssignmentViaSyncJournal));
static_assert(takes<void (DB::SyncJournal::*)(const PermanentWalk &, Flags) const>(
    &DB::SyncJournal::getAllSyncJournalPermanentDoorAssignmentViaSyncJournal));
// getAllSyncJournal must have exactly the permanent-assignment walker's type.
static_assert(takes<void (DB::SyncJournal::*)(const PermanentWalk &, Flags) const>(&DB::SyncJournal::getAllSyncJournal));

// ---------------------------------------------------------------- the three link classes

// A link: composite caller-set key (long long, int) with the key class in the
// commit callback, parent members on both columns, both associations.
#define LINK(L, Second, Parent)                                                                                       \
    static_assert(Pattern<DB::L, DB::L##Pk, DB::L##QueryBuilder, DB::internal::L::ObjectCommitInfo>::check());        \
    CALLBACK_LISTS(L);                                                                                                \
    COLUMN(L, SyncJournalId, long long, long long, 0);                                                                \
    COLUMN(L, Second, int, int, 1);                                                                                   \
    static_assert(std::is_same<decltype(DB::L##Pk::SyncJournalId), long long>::value &&                               \
                      std::is_same<decltype(DB::L##Pk::Second), int>::value &&                                        \
                      std::is_same<decltype(DB::L::CommitCallbackInfo::key), DB::L##Pk>::value,                       \
                  "composite key of " #L);                                                                            \
    static_assert(takes<std::unique_ptr<DB::L> (*)(long long, int, Flags)>(&DB::L::findByPk));                        \
    static_assert(takes<std::unique_ptr<DB::L> (*)(long long, int)>(&DB::L::findNextByPk));                           \
    static_assert(takes<DB::L##Pk (*)(long long)>(&DB::L::getMinimumPk));                                            \
    static_assert(takes<DB::L##Pk (*)(long long)>(&DB::L::getMaximumPk));                                            \
    static_assert(takes<DB::QueryResult<DB::L> (*)(long long, Flags)>(&DB::L::getAllViaSyncJournalAssociation));      \
    static_assert(takes<DB::QueryResult<DB::L> (*)(int, Flags)>(&DB::L::getAllVia##Parent##Association));             \
    static_assert(takes<std::unique_ptr<DB::SyncJournal> (DB::L::*)(Flags) const>(&DB::L::getSyncJournal));          \
    static_assert(takes<DB::SyncJournalPk (DB::L::*)() const>(&DB::L::getSyncJournalPk));                            \
    static_assert(takes<QJsonValue (DB::L::*)() const>(&DB::L::getSyncJournalPkAsJson));                             \
    static_assert(takes<void (DB::L::*)(const DB::SyncJournalPk &)>(&DB::L::setSyncJournalPk));                      \
    static_assert(takes<void (DB::L::*)(const QJsonValue &)>(&DB::L::setSyncJournalPkFromJson));                     \
    static_assert(takes<std::unique_ptr<DB::Parent> (DB::L::*)(Flags) const>(&DB::L::get##Parent));                  \
    static_assert(takes<DB::Parent##Pk (DB::L::*)() const>(&DB::L::get##Parent##Pk));                                \
    static_assert(takes<QJsonValue (DB::L::*)() const>(&DB::L::get##Parent##PkAsJson));                              \
    static_assert(takes<void (DB::L::*)(const DB::Parent##Pk &)>(&DB::L::set##Parent##Pk));                          \
    static_assert(takes<void (DB::L::*)(const QJsonValue &)>(&DB::L::set##Parent##PkFromJson));                      \
    static_assert(takes<void (DB::Parent::*)(const std::function<void(std::unique_ptr<DB::L>)> &, Flags) const>(     \
        &DB::Parent::getAll##L##Via##Parent))

// Expands every LINK check for the door link: key (long long, int), two-part finds, per-journal
// bounds, both associations, both parent members, and the walker on Door.
LINK(SyncJournalDoor, DoorId, Door);
// The same checks with the dynamic assignment as the second parent.
LINK(SyncJournalDynamicDoorAssignment, DynamicDoorAssignmentId, DynamicDoorAssignment);
// The same checks with the permanent assignment as the second parent.
LINK(SyncJournalPermanentDoorAssignment, PermanentDoorAssignmentId, PermanentDoorAssignment);

} // namespace

// Lets a meta-object pointer be stored in a QTest data column.
Q_DECLARE_METATYPE(const QMetaObject *)

class TestSyncJournalSurface : public QObject
{
    Q_OBJECT

private slots:
    // The checks above run when this file compiles; at run time only the
    // meta-objects are left to look at.
    void metaObjects_data()
    {
        QTest::addColumn<const QMetaObject *>("meta");
        QTest::addColumn<QString>("name");
        // One row per class, pairing its meta-object with the expected qualified name.
        QTest::newRow("SyncJournal") << &DB::SyncJournal::staticMetaObject << "DB::SyncJournal";
        QTest::newRow("SyncJournalDoor") << &DB::SyncJournalDoor::staticMetaObject << "DB::SyncJournalDoor";
        QTest::newRow("SyncJournalDynamicDoorAssignment") << &DB::SyncJournalDynamicDoorAssignment::staticMetaObject
                                                          << "DB::SyncJournalDynamicDoorAssignment";
        QTest::newRow("SyncJournalPermanentDoorAssignment")
            << &DB::SyncJournalPermanentDoorAssignment::staticMetaObject << "DB::SyncJournalPermanentDoorAssignment";
    }
    void metaObjects()
    {
        QFETCH(const QMetaObject *, meta);
        QFETCH(QString, name);
        // The meta-object reports the class under its qualified "DB::" name.
        QCOMPARE(QString(meta->className()), name);
        // Each class derives directly from DB::Object.
        QCOMPARE(QString(meta->superClass()->className()), QString("DB::Object"));
        // The counts include inherited members, so equal counts mean neither DB::Object nor the
        // class adds meta methods or properties beyond QObject's.
        QCOMPARE(meta->methodCount(), QObject::staticMetaObject.methodCount());
        QCOMPARE(meta->propertyCount(), QObject::staticMetaObject.propertyCount());
    }
};

// Runs the meta-object rows without a GUI application object.
QTEST_GUILESS_MAIN(TestSyncJournalSurface)
#include "tst_syncjournalsurface.moc"

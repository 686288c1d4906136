// The members that callers of the door and lock tables and of the change
// journal rely on, by name and type. A member that is missing, misnamed or of
// another type fails the build.

#include "db/models/charterminal.h"
#include "db/models/door.h"
#include "db/models/doortemperature.h"
#include "db/models/mainjournal.h"

#include <QtTest>

#include <type_traits>

namespace {

using Flags = EnumFlags<DB::Flag, 1u>;

template <typename T>
constexpr bool takes(T)
{
    return true;
}

// What every table has: object management, JSON record, save and remove,
// the key-independent finders, callbacks, commit record and query builder.
template <typename E, typename Pk, typename B, typename Record>
struct Pattern
{
    using Callback = std::function<void(std::unique_ptr<E>)>;
    using F = typename E::Field;
    using Private = typename B::Private;
    using SaveCb = std::function<void(const E &)>;
    using RemoveCb = std::function<void(const E &, DB::RemoveMode, QDateTime)>;
    using CommitCb = std::function<void(const typename E::CommitCallbackInfo &)>;

    static constexpr bool check()
    {
        static_assert(std::is_base_of<DB::Object, E>::value, "entity base");
        static_assert(std::is_default_constructible<E>::value && std::is_copy_constructible<E>::value &&
                          std::is_copy_assignable<E>::value,
                      "object management");
        static_assert(takes<std::unique_ptr<E> (*)()>(&E::create));
        static_assert(takes<E *(E::*)() const>(&E::m_clone));
        static_assert(takes<std::unique_ptr<E> (E::*)() const>(&E::clone));
        static_assert(takes<bool (E::*)() const>(&E::dirty));
        static_assert(takes<void (E::*)(const DB::Internal::Transaction::ObjectRestore &)>(&E::restore_state));
        static_assert(takes<Pk (E::*)() const>(&E::getPk));
        static_assert(takes<Pk (E::*)() const>(&E::operator Pk));
        static_assert(takes<QJsonValue (E::*)() const>(&E::getPkAsJson));
        static_assert(takes<QJsonObject (E::*)() const>(&E::getPropertiesAsJson));
        static_assert(takes<void (E::*)(const QJsonObject &)>(&E::setPropertiesFromJson));
        static_assert(takes<void (E::*)(DB::SaveType)>(&E::save));
        static_assert(takes<void (E::*)()>(&E::remove));
        static_assert(takes<void (E::*)(DB::RemoveMode)>(&E::remove));
        static_assert(takes<void (*)(E &, QDateTime)>(&E::remove_hard));

        static_assert(takes<std::unique_ptr<E> (*)(const QJsonObject &, Flags)>(&E::findByPk));
        static_assert(takes<std::unique_ptr<E> (*)(const Pk &, Flags)>(&E::findByPk));
        static_assert(takes<std::unique_ptr<E> (*)(const Pk &)>(&E::findNextByPk));
        static_assert(takes<std::unique_ptr<E> (*)()>(&E::findNext));
        static_assert(takes<void (*)(const Callback &, const std::vector<DB::OrderByField> &, int, int, Flags)>(&E::getAll));
        static_assert(takes<void (*)(const Callback &, Flags)>(&E::getAll));
        static_assert(takes<DB::QueryResult<E> (*)(const std::vector<DB::OrderByField> &, int, int, Flags)>(&E::getAll));
        static_assert(takes<long long (*)()>(&E::getRecordsCount));
        static_assert(takes<Pk (*)()>(&E::getMinimumPk));
        static_assert(takes<Pk (*)()>(&E::getMaximumPk));
        static_assert(takes<std::unique_ptr<E> (*)(DB::SqlQuery &)>(&E::readGetAllRow));

        static_assert(takes<void (*)(SaveCb)>(&E::add_callback_before_save));
        static_assert(takes<void (*)(SaveCb)>(&E::add_callback_after_save));
        static_assert(takes<void (*)(SaveCb)>(&E::add_callback_before_create));
        static_assert(takes<void (*)(SaveCb)>(&E::add_callback_after_create));
        static_assert(takes<void (*)(SaveCb)>(&E::add_callback_before_update));
        static_assert(takes<void (*)(SaveCb)>(&E::add_callback_after_update));
        static_assert(takes<void (*)(RemoveCb)>(&E::add_callback_before_remove));
        static_assert(takes<void (*)(RemoveCb)>(&E::add_callback_after_remove));
        static_assert(takes<void (*)(CommitCb)>(&E::add_callback_before_commit));
        static_assert(takes<void (*)(CommitCb)>(&E::add_callback_after_commit));
        static_assert(std::is_same<decltype(E::CommitCallbackInfo::created), bool>::value &&
                          std::is_same<decltype(E::CommitCallbackInfo::updated), bool>::value &&
                          std::is_same<decltype(E::CommitCallbackInfo::removed), bool>::value,
                      "commit callback argument");

        static_assert(std::is_base_of<DB::Internal::Transaction::ObjectCommitInfo, Record>::value, "commit record");
        static_assert(takes<void (Record::*)() const>(&Record::call_before_commit));
        static_assert(takes<void (Record::*)() const>(&Record::call_after_commit));

        static_assert(std::is_copy_constructible<B>::value && std::is_move_constructible<B>::value &&
                          std::is_copy_assignable<B>::value && std::is_move_assignable<B>::value,
                      "builder value");
        static_assert(takes<void (*)(Private &, bool, F, const QVariant &)>(&B::where_eq));
        static_assert(takes<void (*)(Private &, bool, F, const std::vector<QVariant> &)>(&B::where_in));
        static_assert(takes<void (*)(Private &, bool, F)>(&B::where_is_null));
        static_assert(takes<void (*)(Private &, F, const QVariant &)>(&B::where_greater_eq));
        static_assert(takes<void (*)(Private &, F, const QVariant &)>(&B::where_greater_than));
        static_assert(takes<void (*)(Private &, F, const QVariant &)>(&B::where_less_eq));
        static_assert(takes<void (*)(Private &, F, const QVariant &)>(&B::where_less_than));
        static_assert(takes<void (*)(Private &, std::string)>(&B::where_raw));
        static_assert(takes<void (*)(Private &, F, DB::order)>(&B::order));
        static_assert(takes<void (*)(Private &, Flags)>(&B::flags));
        static_assert(takes<void (*)(Private &, int)>(&B::limit));
        static_assert(takes<void (*)(Private &, int)>(&B::offset));
        static_assert(takes<void (*)(Private &, bool)>(&B::include_deleted));
        static_assert(takes<std::string (B::*)() const>(&B::to_from_where_order_sql));
        static_assert(takes<std::string (B::*)() const>(&B::to_sql));
        static_assert(takes<int (B::*)() const>(&B::count));
        static_assert(takes<DB::PreparedQuery<E> (B::*)() const>(&B::prepare));
        static_assert(takes<DB::QueryResult<E> (B::*)() const>(&B::exec));
        static_assert(takes<std::unique_ptr<E> (*)(DB::SqlQuery &)>(&B::readNextRow));
        return true;
    }
};

// The ten callback lists of a table's namespace.
#define CALLBACK_LISTS(E)                                                                                            \
    static_assert(std::is_same<decltype(DB::internal::E::callbacks_before_save), std::vector<DB::E::SaveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_after_save), std::vector<DB::E::SaveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_before_create), std::vector<DB::E::SaveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_after_create), std::vector<DB::E::SaveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_before_update), std::vector<DB::E::SaveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_after_update), std::vector<DB::E::SaveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_before_remove), std::vector<DB::E::RemoveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_after_remove), std::vector<DB::E::RemoveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_before_commit), std::vector<DB::E::CommitCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_after_commit), std::vector<DB::E::CommitCallback>>::value, \
                  "callback lists of " #E)

// The six members of one column, and its Field enumerator.
#define COLUMN(E, Name, Type, Param, Index)                                                    \
    static_assert(takes<Type (DB::E::*)() const>(&DB::E::get##Name));                          \
    static_assert(takes<QJsonValue (DB::E::*)() const>(&DB::E::get##Name##AsJson));            \
    static_assert(takes<bool (DB::E::*)() const>(&DB::E::dirty##Name));                        \
    static_assert(takes<void (DB::E::*)(bool)>(&DB::E::dirty##Name));                         \
    static_assert(takes<void (DB::E::*)(Param)>(&DB::E::set##Name));                           \
    static_assert(takes<void (DB::E::*)(const QJsonValue &)>(&DB::E::set##Name##FromJson));    \
    static_assert(static_cast<int>(DB::E::Field::Name) == Index)

// An integer key assigned by the database, and its commit record.
#define INT_KEY(E)                                                                                         \
    static_assert(takes<std::unique_ptr<DB::E> (*)(int, Flags)>(&DB::E::findByPk));                        \
    static_assert(takes<std::unique_ptr<DB::E> (*)(int)>(&DB::E::findNextByPk));                           \
    static_assert(std::is_same<decltype(DB::E##Pk::Id), int>::value, "key class of " #E);                 \
    static_assert(std::is_same<decltype(DB::E::CommitCallbackInfo::Id), int>::value, "commit key of " #E); \
    static_assert(std::is_constructible<DB::internal::E::ObjectCommitInfo, int, bool, bool, bool>::value && \
                      std::is_same<decltype(DB::internal::E::ObjectCommitInfo::Id), int>::value,           \
                  "commit record key of " #E);                                                             \
    COLUMN(E, Id, int, int, 0)

// ---------------------------------------------------------------- Door

static_assert(Pattern<DB::Door, DB::DoorPk, DB::DoorQueryBuilder, DB::internal::Door::ObjectCommitInfo>::check());
CALLBACK_LISTS(Door);
INT_KEY(Door);
COLUMN(Door, Number, QString, const QString &, 1);
COLUMN(Door, Type, DB::DoorType, DB::DoorType, 2);
COLUMN(Door, Temperature, DB::TemperatureType, DB::TemperatureType, 3);
COLUMN(Door, Size, DB::DoorSize, DB::DoorSize, 4);
COLUMN(Door, IsInhibited, bool, bool, 5);
COLUMN(Door, Priority, int, int, 6);
COLUMN(Door, TemperatureSensorAddress, QString, const QString &, 7);
COLUMN(Door, ExternalDoorId, DB::optional<int>, DB::optional<int>, 8);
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
static_assert(takes<std::unique_ptr<DB::Door> (DB::DoorPk::*)(Flags) const>(&DB::DoorPk::findByPk));
static_assert(takes<QJsonObject (DB::DoorPk::*)() const>(&DB::DoorPk::asJson));
static_assert(takes<DB::DoorPk (*)(const QJsonValue &)>(&DB::DoorPk::fromJson));
static_assert(takes<std::unique_ptr<DB::Door> (*)(const QString &, Flags)>(&DB::Door::getRecordViaIndexNumber));
using LockWalk = std::function<void(std::unique_ptr<DB::DoorLock>)>;
static_assert(takes<void (DB::Door::*)(const LockWalk &, Flags) const>(&DB::Door::getAllLocks));
static_assert(takes<void (DB::Door::*)(const LockWalk &, Flags) const>(&DB::Door::getAllDoorLockViaDoor));

// ---------------------------------------------------------------- DoorLock

static_assert(Pattern<DB::DoorLock, DB::DoorLockPk, DB::DoorLockQueryBuilder, DB::internal::DoorLock::ObjectCommitInfo>::check());
CALLBACK_LISTS(DoorLock);
INT_KEY(DoorLock);
COLUMN(DoorLock, DoorId, int, int, 1);
COLUMN(DoorLock, PhysicalAddress, QString, const QString &, 2);
static_assert(takes<std::unique_ptr<DB::Door> (DB::DoorLock::*)(Flags) const>(&DB::DoorLock::getDoor));
static_assert(takes<DB::DoorPk (DB::DoorLock::*)() const>(&DB::DoorLock::getDoorPk));
static_assert(takes<QJsonValue (DB::DoorLock::*)() const>(&DB::DoorLock::getDoorPkAsJson));
static_assert(takes<void (DB::DoorLock::*)(const DB::DoorPk &)>(&DB::DoorLock::setDoorPk));
static_assert(takes<void (DB::DoorLock::*)(const QJsonValue &)>(&DB::DoorLock::setDoorPkFromJson));
static_assert(takes<std::unique_ptr<DB::DoorLock> (*)(const QString &, Flags)>(&DB::DoorLock::getRecordViaIndexPhysicalAddress));
static_assert(takes<DB::QueryResult<DB::DoorLock> (*)(int, Flags)>(&DB::DoorLock::getAllViaIndexDoor));
static_assert(takes<void (*)(int, const LockWalk &, Flags)>(&DB::DoorLock::getAllViaIndexDoor));
static_assert(takes<DB::QueryResult<DB::DoorLock> (*)(int, Flags)>(&DB::DoorLock::getAllViaDoorAssociation));
static_assert(takes<std::unique_ptr<DB::DoorLock> (*)(DB::SqlQuery &)>(&DB::DoorLock::readViaIndexDoorRow));
static_assert(takes<std::unique_ptr<DB::DoorLock> (*)(DB::SqlQuery &)>(&DB::DoorLock::readViaIndexDoorRowWithDeleted));

// ---------------------------------------------------------------- CharTerminal

static_assert(Pattern<DB::CharTerminal, DB::CharTerminalPk, DB::CharTerminalQueryBuilder,
                      DB::internal::CharTerminal::ObjectCommitInfo>::check());
CALLBACK_LISTS(CharTerminal);
INT_KEY(CharTerminal);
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
CALLBACK_LISTS(MainJournal);
static_assert(std::is_same<decltype(DB::MainJournalPk::Id), long long>::value &&
                  std::is_same<decltype(DB::MainJournal::CommitCallbackInfo::Id), long long>::value &&
                  std::is_same<decltype(DB::internal::MainJournal::ObjectCommitInfo::Id), long long>::value &&
                  std::is_constructible<DB::internal::MainJournal::ObjectCommitInfo, long long, bool, bool, bool>::value,
              "64-bit journal ids");
static_assert(takes<std::unique_ptr<DB::MainJournal> (*)(long long, Flags)>(&DB::MainJournal::findByPk));
static_assert(takes<std::unique_ptr<DB::MainJournal> (*)(long long)>(&DB::MainJournal::findNextByPk));
static_assert(takes<long long (DB::MainJournal::*)() const>(&DB::MainJournal::getId));
static_assert(takes<void (DB::MainJournal::*)(long long)>(&DB::MainJournal::setId));
static_assert(takes<QDateTime (DB::MainJournal::*)() const>(&DB::MainJournal::getCreatedAt));
static_assert(takes<void (DB::MainJournal::*)(const QDateTime &)>(&DB::MainJournal::setCreatedAt));
static_assert(takes<long long (*)()>(&DB::MainJournal::getMinimumId));
static_assert(takes<long long (*)()>(&DB::MainJournal::getMaximumId));
static_assert(takes<std::unique_ptr<DB::MainJournal> (DB::MainJournalPk::*)(Flags) const>(&DB::MainJournalPk::findByPk));
static_assert(takes<QJsonObject (DB::MainJournalPk::*)() const>(&DB::MainJournalPk::asJson));
static_assert(takes<DB::MainJournalPk (*)(const QJsonValue &)>(&DB::MainJournalPk::fromJson));
using LinkWalk = std::function<void(std::unique_ptr<DB::MainJournalDoor>)>;
static_assert(takes<void (DB::MainJournal::*)(const LinkWalk &, Flags) const>(&DB::MainJournal::getAllDoorList));
static_assert(takes<void (DB::MainJournal::*)(const LinkWalk &, Flags) const>(
    &DB::MainJournal::getAllMainJournalDoorViaRefMainJournal));

// ---------------------------------------------------------------- MainJournalDoor

static_assert(Pattern<DB::MainJournalDoor, DB::MainJournalDoorPk, DB::MainJournalDoorQueryBuilder,
                      DB::internal::MainJournalDoor::ObjectCommitInfo>::check());
CALLBACK_LISTS(MainJournalDoor);
COLUMN(MainJournalDoor, RefMainJournalId, long long, long long, 0);
COLUMN(MainJournalDoor, RefDoorId, int, int, 1);
static_assert(std::is_same<decltype(DB::MainJournalDoorPk::RefMainJournalId), long long>::value &&
                  std::is_same<decltype(DB::MainJournalDoorPk::RefDoorId), int>::value &&
                  std::is_same<decltype(DB::MainJournalDoor::CommitCallbackInfo::key), DB::MainJournalDoorPk>::value,
              "composite key");
static_assert(takes<std::unique_ptr<DB::MainJournalDoor> (*)(long long, int, Flags)>(&DB::MainJournalDoor::findByPk));
static_assert(takes<std::unique_ptr<DB::MainJournalDoor> (*)(long long, int)>(&DB::MainJournalDoor::findNextByPk));
static_assert(takes<DB::MainJournalDoorPk (*)(long long)>(&DB::MainJournalDoor::getMinimumPk));
static_assert(takes<DB::MainJournalDoorPk (*)(long long)>(&DB::MainJournalDoor::getMaximumPk));
static_assert(takes<DB::QueryResult<DB::MainJournalDoor> (*)(long long, Flags)>(
    &DB::MainJournalDoor::getAllViaRefMainJournalAssociation));
#define JOURNAL_PARENT(As)                                                                                             \
    static_assert(takes<std::unique_ptr<DB::MainJournal> (DB::MainJournalDoor::*)(Flags) const>(                     \
        &DB::MainJournalDoor::get##As));                                                                               \
    static_assert(takes<DB::MainJournalPk (DB::MainJournalDoor::*)() const>(&DB::MainJournalDoor::get##As##Pk));       \
    static_assert(takes<QJsonValue (DB::MainJournalDoor::*)() const>(&DB::MainJournalDoor::get##As##PkAsJson));        \
    static_assert(takes<void (DB::MainJournalDoor::*)(const DB::MainJournalPk &)>(&DB::MainJournalDoor::set##As##Pk)); \
    static_assert(takes<void (DB::MainJournalDoor::*)(const QJsonValue &)>(&DB::MainJournalDoor::set##As##PkFromJson))
JOURNAL_PARENT(MainJournal);
JOURNAL_PARENT(RefMainJournal);

} // namespace

Q_DECLARE_METATYPE(const QMetaObject *)

class TestDoorSurface : public QObject
{
    Q_OBJECT

private slots:
    // The checks above run when this file compiles; at run time only the
    // meta-objects are left to look at.
    void metaObjects_data()
    {
        QTest::addColumn<const QMetaObject *>("meta");
        QTest::addColumn<QString>("name");
        QTest::newRow("Door") << &DB::Door::staticMetaObject << "DB::Door";
        QTest::newRow("DoorLock") << &DB::DoorLock::staticMetaObject << "DB::DoorLock";
        QTest::newRow("CharTerminal") << &DB::CharTerminal::staticMetaObject << "DB::CharTerminal";
        QTest::newRow("DoorTemperature") << &DB::DoorTemperature::staticMetaObject << "DB::DoorTemperature";
        QTest::newRow("MainJournal") << &DB::MainJournal::staticMetaObject << "DB::MainJournal";
        QTest::newRow("MainJournalDoor") << &DB::MainJournalDoor::staticMetaObject << "DB::MainJournalDoor";
    }
    void metaObjects()
    {
        QFETCH(const QMetaObject *, meta);
        QFETCH(QString, name);
        QCOMPARE(QString(meta->className()), name);
        QCOMPARE(QString(meta->superClass()->className()), QString("DB::Object"));
        QCOMPARE(meta->methodCount(), QObject::staticMetaObject.methodCount());
        QCOMPARE(meta->propertyCount(), QObject::staticMetaObject.propertyCount());
    }
};

QTEST_GUILESS_MAIN(TestDoorSurface)
#include "tst_doorsurface.moc"

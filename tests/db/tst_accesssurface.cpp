// The members that callers of the credential tables (user accounts, the
// office user, the synchronisation) rely on, by name and type. A member that
// is missing, misnamed or of another type fails the build.

#include "db/models/access.h"

#include "surface.h"

#include <QtTest>

#include <type_traits>

namespace {

using namespace surface;

// ---------------------------------------------------------------- Access

using AccessCb = std::function<void(std::unique_ptr<DB::Access>)>;
using AccessSaveCb = std::function<void(const DB::Access &)>;
using AccessRemoveCb = std::function<void(const DB::Access &, DB::RemoveMode, QDateTime)>;
using AccessCommitCb = std::function<void(const DB::Access::CommitCallbackInfo &)>;
// The root record type cannot be instantiated and derives from DB::Object; callers work with it
// through pointers and get concrete AccessCard or AccessPin objects from the factories below.
static_assert(std::is_abstract<DB::Access>::value && std::is_base_of<DB::Object, DB::Access>::value, "abstract root");
// Two factories return the abstract root: one takes only the JSON type value, the other the whole
// JSON object.
static_assert(takes<std::unique_ptr<DB::Access> (*)(const QJsonValue &)>(&DB::Access::createFromJsonTypeField));
static_assert(takes<std::unique_ptr<DB::Access> (*)(const QJsonObject &)>(&DB::Access::createFromJson));
static_assert(takes<void (DB::Access::*)(const DB::Internal::Transaction::ObjectRestore &)>(&DB::Access::restore_state));
static_assert(takes<DB::AccessPk (DB::Access::*)() const>(&DB::Access::getPk));
// Besides getPk, the object converts implicitly to its key type, so an Access can be passed
// wherever a DB::AccessPk is expected.
static_assert(takes<DB::AccessPk (DB::Access::*)() const>(&DB::Access::operator DB::AccessPk));
static_assert(takes<QJsonValue (DB::Access::*)() const>(&DB::Access::getPkAsJson));
static_assert(takes<QJsonObject (DB::Access::*)() const>(&DB::Access::getPropertiesAsJson));
static_assert(takes<void (DB::Access::*)(const QJsonObject &)>(&DB::Access::setPropertiesFromJson));
// save takes a DB::SaveType, while remove is named twice below, so both the no-argument overload
// and the DB::RemoveMode overload must exist side by side.
static_assert(takes<void (DB::Access::*)(DB::SaveType)>(&DB::Access::save));
static_assert(takes<void (DB::Access::*)()>(&DB::Access::remove));
static_assert(takes<void (DB::Access::*)(DB::RemoveMode)>(&DB::Access::remove));
// remove_hard is static and takes the record by reference plus a QDateTime, unlike the member
// remove overloads.
static_assert(takes<void (*)(DB::Access &, QDateTime)>(&DB::Access::remove_hard));
// The last COLUMN argument lines up with the Field numbering: Id 0 and UserId 2 here match the
// values asserted directly for the subclasses further down.
COLUMN(Access, Id, int, int, 0);
static_assert(takes<DB::AccessType (DB::Access::*)() const>(&DB::Access::getType));
static_assert(takes<QJsonValue (DB::Access::*)() const>(&DB::Access::getTypeAsJson));
// dirtyType is overloaded as a const getter and a bool setter; both forms are required.
static_assert(takes<bool (DB::Access::*)() const>(&DB::Access::dirtyType));
static_assert(takes<void (DB::Access::*)(bool)>(&DB::Access::dirtyType));
// Type takes field slot 1 between Id and UserId, but its accessors are checked one by one because
// its getter returns DB::AccessType.
static_assert(static_cast<int>(DB::Access::Field::Type) == 1);
COLUMN(Access, UserId, int, int, 2);
COLUMN(Access, CreatedAt, QDateTime, const QDateTime &, 3);
COLUMN(Access, UpdatedAt, QDateTime, const QDateTime &, 4);
// The user link is exposed both as a typed DB::UserPk and as JSON, with a setter for each.
static_assert(takes<DB::UserPk (DB::Access::*)() const>(&DB::Access::getUserPk));
static_assert(takes<QJsonValue (DB::Access::*)() const>(&DB::Access::getUserPkAsJson));
static_assert(takes<void (DB::Access::*)(const DB::UserPk &)>(&DB::Access::setUserPk));
static_assert(takes<void (DB::Access::*)(const QJsonValue &)>(&DB::Access::setUserPkFromJson));
// findByPk accepts a bare int, a DB::AccessPk or a JSON object, each followed by Flags.
static_assert(takes<std::unique_ptr<DB::Access> (*)(int, Flags)>(&DB::Access::findByPk));
static_assert(takes<std::unique_ptr<DB::Access> (*)(const DB::AccessPk &, Flags)>(&DB::Access::findByPk));
static_assert(takes<std::unique_ptr<DB::Access> (*)(const QJsonObject &, Flags)>(&DB::Access::findByPk));
static_assert(takes<std::unique_ptr<DB::Access> (*)(int)>(&DB::Access::findNextByPk));
static_assert(takes<std::unique_ptr<DB::Access> (*)(const DB::AccessPk &)>(&DB::Access::findNextByPk));
static_assert(takes<std::unique_ptr<DB::Access> (*)()>(&DB::Access::findNext));
// getAll exists in three forms: streaming to a callback with ordering and two ints, streaming with
// Flags only, and returning a QueryResult.
static_assert(takes<void (*)(const AccessCb &, const std::vector<DB::OrderByField> &, int, int, Flags)>(&DB::Access::getAll));
static_assert(takes<void (*)(const AccessCb &, Flags)>(&DB::Access::getAll));
static_assert(takes<DB::QueryResult<DB::Access> (*)(const std::vector<DB::OrderByField> &, int, int, Flags)>(
    &DB::Access::getAll));
// The record count is long long, while the minimum and maximum keys are plain int like the Id
// column.
static_assert(takes<long long (*)()>(&DB::Access::getRecordsCount));
static_assert(takes<int (*)()>(&DB::Access::getMinimumPk));
static_assert(takes<int (*)()>(&DB::Access::getMaximumPk));
static_assert(takes<std::unique_ptr<DB::Access> (*)(DB::SqlQuery &)>(&DB::Access::readGetAllRow));
// The six save-family hooks receive only the record; the remove hooks also get the RemoveMode and
// a QDateTime, and the commit hooks get CommitCallbackInfo.
static_assert(takes<void (*)(AccessSaveCb)>(&DB::Access::add_callback_before_save));
static_assert(takes<void (*)(AccessSaveCb)>(&DB::Access::add_callback_after_save));
static_assert(takes<void (*)(AccessSaveCb)>(&DB::Access::add_callback_before_create));
static_assert(takes<void (*)(AccessSaveCb)>(&DB::Access::add_callback_after_create));
static_assert(takes<void (*)(AccessSaveCb)>(&DB::Access::add_callback_before_update));
static_assert(takes<void (*)(AccessSaveCb)>(&DB::Access::add_callback_after_update));
static_assert(takes<void (*)(AccessRemoveCb)>(&DB::Access::add_callback_before_remove));
static_assert(takes<void (*)(AccessRemoveCb)>(&DB::Access::add_callback_after_remove));
static_assert(takes<void (*)(AccessCommitCb)>(&DB::Access::add_callback_before_commit));
static_assert(takes<void (*)(AccessCommitCb)>(&DB::Access::add_callback_after_commit));
CALLBACK_LISTS(Access);
// The key is a single int both in DB::AccessPk and in the commit callback info.
static_assert(std::is_same<decltype(DB::AccessPk::Id), int>::value &&
                  std::is_same<decltype(DB::Access::CommitCallbackInfo::Id), int>::value,
              "access key");
// The subclass discriminators are fixed at 4 and 5 over an int base; the run-time test below
// expects AccessPin to render as the SQL literal 5.
static_assert(std::is_same<std::underlying_type_t<DB::AccessType>, int>::value &&
                  static_cast<int>(DB::AccessType::AccessCard) == 4 && static_cast<int>(DB::AccessType::AccessPin) == 5,
              "access types");
// The query builder can render SQL, count, prepare or execute, and read rows from a DB::SqlQuery
// statically.
static_assert(takes<std::string (DB::AccessQueryBuilder::*)() const>(&DB::AccessQueryBuilder::to_sql));
static_assert(takes<int (DB::AccessQueryBuilder::*)() const>(&DB::AccessQueryBuilder::count));
static_assert(takes<DB::PreparedQuery<DB::Access> (DB::AccessQueryBuilder::*)() const>(&DB::AccessQueryBuilder::prepare));
static_assert(takes<DB::QueryResult<DB::Access> (DB::AccessQueryBuilder::*)() const>(&DB::AccessQueryBuilder::exec));
static_assert(takes<std::unique_ptr<DB::Access> (*)(DB::SqlQuery &)>(&DB::AccessQueryBuilder::readNextRow));
static_assert(takes<std::string (*)(const QVariant &)>(&DB::TypeTraits<DB::AccessType>::toSqlLiteral));

// ---------------------------------------------------------------- AccessCard

static_assert(std::is_base_of<DB::Access, DB::AccessCard>::value, "card level");
// The card subclass must satisfy the same generic pattern as the standalone tables, with its own
// key, builder and commit-info types.
static_assert(Pattern<DB::AccessCard, DB::AccessCardPk, DB::AccessCardQueryBuilder,
                      DB::internal::AccessCard::ObjectCommitInfo>::check());
CALLBACK_LISTS(AccessCard);
// The int overloads of the key lookups are redeclared on the subclass so that they return
// AccessCard, not the root type.
static_assert(takes<std::unique_ptr<DB::AccessCard> (*)(int, Flags)>(&DB::AccessCard::findByPk));
static_assert(takes<std::unique_ptr<DB::AccessCard> (*)(int)>(&DB::AccessCard::findNextByPk));
static_assert(std::is_same<decltype(DB::AccessCardPk::Id), int>::value &&
                  std::is_same<decltype(DB::AccessCard::CommitCallbackInfo::Id), int>::value,
              "card key");
// The subclass Field enumeration still carries the root columns at their root slots, so the card's
// own columns start at 5, after the root's 0 to 4.
static_assert(static_cast<int>(DB::AccessCard::Field::Id) == 0 && static_cast<int>(DB::AccessCard::Field::UserId) == 2,
              "card fields of the root columns");
// Number and Pin take slots 5 and 6.
COLUMN(AccessCard, Number, QString, const QString &, 5);
COLUMN(AccessCard, Pin, QString, const QString &, 6);
static_assert(takes<std::unique_ptr<DB::AccessCard> (*)(const QJsonValue &)>(&DB::AccessCard::createFromJsonTypeField));
static_assert(takes<std::unique_ptr<DB::AccessCard> (*)(const QJsonObject &)>(&DB::AccessCard::createFromJson));
// A lookup through the index on Number returns at most one record as a pointer.
static_assert(takes<std::unique_ptr<DB::AccessCard> (*)(const QString &, Flags)>(
    &DB::AccessCard::getRecordViaIndexNumber));
using CardCb = std::function<void(std::unique_ptr<DB::AccessCard>)>;
// getAllViaIndexNumber has a QueryResult form and a callback form taking the number first.
static_assert(takes<DB::QueryResult<DB::AccessCard> (*)(const QString &, Flags)>(&DB::AccessCard::getAllViaIndexNumber));
static_assert(takes<void (*)(const QString &, const CardCb &, Flags)>(&DB::AccessCard::getAllViaIndexNumber));
// The card commit record is constructible from the int key and three bools.
static_assert(std::is_constructible<DB::internal::AccessCard::ObjectCommitInfo, int, bool, bool, bool>::value,
              "card commit record");

// ---------------------------------------------------------------- AccessPin

static_assert(std::is_base_of<DB::Access, DB::AccessPin>::value, "PIN level");
// The PIN subclass is held to the same generic pattern as the card subclass.
static_assert(Pattern<DB::AccessPin, DB::AccessPinPk, DB::AccessPinQueryBuilder,
                      DB::internal::AccessPin::ObjectCommitInfo>::check());
CALLBACK_LISTS(AccessPin);
static_assert(takes<std::unique_ptr<DB::AccessPin> (*)(int, Flags)>(&DB::AccessPin::findByPk));
static_assert(takes<std::unique_ptr<DB::AccessPin> (*)(int)>(&DB::AccessPin::findNextByPk));
// As for cards, the PIN key is an int in both the key type and the commit callback info.
static_assert(std::is_same<decltype(DB::AccessPinPk::Id), int>::value &&
                  std::is_same<decltype(DB::AccessPin::CommitCallbackInfo::Id), int>::value,
              "PIN key");
static_assert(std::is_constructible<DB::internal::AccessPin::ObjectCommitInfo, int, bool, bool, bool>::value,
              "PIN commit record");
// Like the card subclass, the PIN Field enumeration keeps Id at 0 and UserId at 2.
static_assert(static_cast<int>(DB::AccessPin::Field::Id) == 0 && static_cast<int>(DB::AccessPin::Field::UserId) == 2,
              "PIN fields of the root columns");
// The PIN's single own column Value also takes slot 5, the same number as the card's Number,
// because each subclass numbers from the end of the root columns.
COLUMN(AccessPin, Value, QString, const QString &, 5);
static_assert(takes<std::unique_ptr<DB::AccessPin> (*)(const QJsonValue &)>(&DB::AccessPin::createFromJsonTypeField));
static_assert(takes<std::unique_ptr<DB::AccessPin> (*)(const QJsonObject &)>(&DB::AccessPin::createFromJson));
// The index on Value gives a single-record lookup plus, below, the same QueryResult and callback
// pair as the card index.
static_assert(takes<std::unique_ptr<DB::AccessPin> (*)(const QString &, Flags)>(&DB::AccessPin::getRecordViaIndexValue));
using PinCb = std::function<void(std::unique_ptr<DB::AccessPin>)>;
static_assert(takes<DB::QueryResult<DB::AccessPin> (*)(const QString &, Flags)>(&DB::AccessPin::getAllViaIndexValue));
static_assert(takes<void (*)(const QString &, const PinCb &, Flags)>(&DB::AccessPin::getAllViaIndexValue));

} // namespace

// QTest data columns can only carry registered metatypes, so the meta-object pointer type must be
// declared before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(const QMetaObject *)

class TestAccessSurface : public QObject
{
    Q_OBJECT

private slots:
    // The checks above run when this file compiles; at run time only the
    // meta-objects and the registered enumeration are left to look at.
    void metaObjects_data()
    {
        QTest::addColumn<const QMetaObject *>("meta");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("base");
        // Each row gives the class's meta-object, its namespaced class name and the expected
        // direct superclass name.
        QTest::newRow("Access") << &DB::Access::staticMetaObject << "DB::Access"
                                << "DB::Object";
        QTest::newRow("AccessCard") << &DB::AccessCard::staticMetaObject << "DB::AccessCard"
                                    << "DB::Access";
        QTest::newRow("AccessPin") << &DB::AccessPin::staticMetaObject << "DB::AccessPin"
                                   << "DB::Access";
    }
    void metaObjects()
    {
        QFETCH(const QMetaObject *, meta);
        QFETCH(QString, name);
        QFETCH(QString, base);
        // className includes the DB namespace, so the expected strings carry the DB:: prefix.
        QCOMPARE(QString(meta->className()), name);
        QCOMPARE(QString(meta->superClass()->className()), base);
        // methodCount and propertyCount include inherited entries, so equality with QObject's
        // counts means neither the class nor any base between it and QObject adds signals, slots,
        // invokables or properties.
        QCOMPARE(meta->methodCount(), QObject::staticMetaObject.methodCount());
        QCOMPARE(meta->propertyCount(), QObject::staticMetaObject.propertyCount());
    }

    void accessTypeIsRegistered()
    {
        // The metatype id of DB::AccessType must resolve back to its full namespaced name.
        QCOMPARE(QString(QMetaType::typeName(qMetaTypeId<DB::AccessType>())), QString("DB::AccessType"));
        // AccessPin has the value 5, as asserted at compile time above, so its SQL literal is the
        // digit string 5.
        QCOMPARE(DB::TypeTraits<DB::AccessType>::toSqlLiteral(QVariant::fromValue(DB::AccessType::AccessPin)),
                 std::string("5"));
    }
};

// The test runs under a QCoreApplication without a GUI, calling each data slot before its test
// slot.
QTEST_GUILESS_MAIN(TestAccessSurface)
#include "tst_accesssurface.moc"

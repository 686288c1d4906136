// The members that callers of DB::Language rely on, by name and type. A
// member that is missing, misnamed or of another type fails the build.

#include "db/models/language.h"

#include <QtTest>

#include <type_traits>

namespace {

using DB::Language;
using DB::LanguagePk;
using DB::LanguageQueryBuilder;
using Flags = EnumFlags<DB::Flag, 1u>;
using Callback = std::function<void(std::unique_ptr<Language>)>;
using Builder = LanguageQueryBuilder;
using Private = LanguageQueryBuilder::Private;
using F = Language::Field;

// Takes its argument by value and returns true, so a check like takes<Sig>(&Language::m) compiles
// only if &Language::m converts to the exact type Sig. For an overloaded name, the explicit Sig
// picks the one overload with that type, and a missing or differently typed member fails the
// build.
template <typename T>
constexpr bool takes(T)
{
    return true;
}

// Object, key and columns.
static_assert(std::is_base_of<DB::Object, Language>::value, "entity base");
// Language must be default constructible and copyable both by construction and by assignment.
static_assert(std::is_default_constructible<Language>::value && std::is_copy_constructible<Language>::value &&
                  std::is_copy_assignable<Language>::value,
              "object management");
// create is static and hands back an owning pointer.
static_assert(takes<std::unique_ptr<Language> (*)()>(&Language::create));
// m_clone yields a raw pointer and clone an owning one, and both are const, so cloning never
// changes the source object.
static_assert(takes<Language *(Language::*)() const>(&Language::m_clone));
static_assert(takes<std::unique_ptr<Language> (Language::*)() const>(&Language::clone));
static_assert(takes<bool (Language::*)() const>(&Language::dirty));
// restore_state takes the transaction's ObjectRestore record by const reference.
static_assert(takes<void (Language::*)(const DB::Internal::Transaction::ObjectRestore &)>(&Language::restore_state));
static_assert(takes<LanguagePk (Language::*)() const>(&Language::getPk));
// A conversion operator to LanguagePk, so a Language can be passed wherever a key is expected.
static_assert(takes<LanguagePk (Language::*)() const>(&Language::operator LanguagePk));
static_assert(takes<QJsonValue (Language::*)() const>(&Language::getPkAsJson));
// The key class holds Id as a plain int, the same type as the Id column below.
static_assert(std::is_same<decltype(LanguagePk::Id), int>::value, "key class");

// COLUMN checks five members per column, built by pasting the column name: a getter of the
// column's type, a JSON getter, dirtyName as both a const query and a bool setter, and a JSON
// setter. It also checks that Field has an enumerator of that name. Plain setters are checked
// separately because the parameter form differs: int by value, QString by const reference.
#define COLUMN(Name, Type)                                                                          \
    static_assert(takes<Type (Language::*)() const>(&Language::get##Name));                       \
    static_assert(takes<QJsonValue (Language::*)() const>(&Language::get##Name##AsJson));         \
    static_assert(takes<bool (Language::*)() const>(&Language::dirty##Name));                     \
    static_assert(takes<void (Language::*)(bool)>(&Language::dirty##Name));                      \
    static_assert(takes<void (Language::*)(const QJsonValue &)>(&Language::set##Name##FromJson)); \
    static_assert(static_cast<int>(F::Name) >= 0)

// The four columns Id, Filename, Label and Order, each with the full set of members from COLUMN.
COLUMN(Id, int);
COLUMN(Filename, QString);
COLUMN(Label, QString);
COLUMN(Order, int);
// Typed setters: ints by value, texts by const reference.
static_assert(takes<void (Language::*)(int)>(&Language::setId));
static_assert(takes<void (Language::*)(const QString &)>(&Language::setFilename));
static_assert(takes<void (Language::*)(const QString &)>(&Language::setLabel));
static_assert(takes<void (Language::*)(int)>(&Language::setOrder));
// The Field values fix the column order Id 0, Filename 1, Label 2, Order 3. Reordering or
// inserting an enumerator fails here.
static_assert(static_cast<int>(F::Id) == 0 && static_cast<int>(F::Filename) == 1 && static_cast<int>(F::Label) == 2 &&
              static_cast<int>(F::Order) == 3);

// Whole-object JSON: properties come out as a QJsonObject and are set from one.
static_assert(takes<QJsonObject (Language::*)() const>(&Language::getPropertiesAsJson));
static_assert(takes<void (Language::*)(const QJsonObject &)>(&Language::setPropertiesFromJson));

// Finders, save, remove and callbacks.
static_assert(takes<std::unique_ptr<Language> (*)(int, Flags)>(&Language::findByPk));
// findByPk has three static overloads: a bare int, a JSON key object and a LanguagePk. All three
// take Flags.
static_assert(takes<std::unique_ptr<Language> (*)(const QJsonObject &, Flags)>(&Language::findByPk));
static_assert(takes<std::unique_ptr<Language> (*)(const LanguagePk &, Flags)>(&Language::findByPk));
// getRecordViaIndexOrder takes a position as int, plus flags.
static_assert(takes<std::unique_ptr<Language> (*)(int, Flags)>(&Language::getRecordViaIndexOrder));
// findNextByPk has int and key overloads, and findNext takes no arguments.
static_assert(takes<std::unique_ptr<Language> (*)(int)>(&Language::findNextByPk));
static_assert(takes<std::unique_ptr<Language> (*)(const LanguagePk &)>(&Language::findNextByPk));
static_assert(takes<std::unique_ptr<Language> (*)()>(&Language::findNext));
// getAll has three forms. Two deliver each row to a callback: one with ordering fields, two ints
// and flags, the other with flags only. The third returns a QueryResult instead of calling back.
static_assert(takes<void (*)(const Callback &, const std::vector<DB::OrderByField> &, int, int, Flags)>(&Language::getAll));
static_assert(takes<void (*)(const Callback &, Flags)>(&Language::getAll));
static_assert(takes<DB::QueryResult<Language> (*)(const std::vector<DB::OrderByField> &, int, int, Flags)>(&Language::getAll));
// The record count is a long long, while the smallest and largest keys come back as LanguagePk.
static_assert(takes<long long (*)()>(&Language::getRecordsCount));
static_assert(takes<LanguagePk (*)()>(&Language::getMinimumPk));
static_assert(takes<LanguagePk (*)()>(&Language::getMaximumPk));
// save takes a SaveType, and remove has two overloads: one without arguments and one taking a
// RemoveMode.
static_assert(takes<void (Language::*)(DB::SaveType)>(&Language::save));
static_assert(takes<void (Language::*)()>(&Language::remove));
static_assert(takes<void (Language::*)(DB::RemoveMode)>(&Language::remove));
// remove_hard is static and works on a Language passed by reference, with a QDateTime by value.
static_assert(takes<void (*)(Language &, QDateTime)>(&Language::remove_hard));
// readGetAllRow decodes one Language from the current row of a SqlQuery.
static_assert(takes<std::unique_ptr<Language> (*)(DB::SqlQuery &)>(&Language::readGetAllRow));

using SaveCb = std::function<void(const Language &)>;
using RemoveCb = std::function<void(const Language &, DB::RemoveMode, QDateTime)>;
using CommitCb = std::function<void(const Language::CommitCallbackInfo &)>;
// Each registration function takes its std::function by value. The save, create and update hooks
// all share SaveCb, which receives the object.
static_assert(takes<void (*)(SaveCb)>(&Language::add_callback_before_save));
static_assert(takes<void (*)(SaveCb)>(&Language::add_callback_after_save));
static_assert(takes<void (*)(SaveCb)>(&Language::add_callback_before_create));
static_assert(takes<void (*)(SaveCb)>(&Language::add_callback_after_create));
static_assert(takes<void (*)(SaveCb)>(&Language::add_callback_before_update));
static_assert(takes<void (*)(SaveCb)>(&Language::add_callback_after_update));
// Remove hooks also receive the RemoveMode and a QDateTime.
static_assert(takes<void (*)(RemoveCb)>(&Language::add_callback_before_remove));
static_assert(takes<void (*)(RemoveCb)>(&Language::add_callback_after_remove));
// Commit hooks receive a CommitCallbackInfo rather than the object.
static_assert(takes<void (*)(CommitCb)>(&Language::add_callback_before_commit));
static_assert(takes<void (*)(CommitCb)>(&Language::add_callback_after_commit));

// CommitCallbackInfo carries the key as int Id and three bools for created, updated and removed.
static_assert(std::is_same<decltype(Language::CommitCallbackInfo::Id), int>::value &&
                  std::is_same<decltype(Language::CommitCallbackInfo::created), bool>::value &&
                  std::is_same<decltype(Language::CommitCallbackInfo::updated), bool>::value &&
                  std::is_same<decltype(Language::CommitCallbackInfo::removed), bool>::value,
              "commit callback argument");

// The lists and the commit record.
namespace lists = DB::internal::Language;
// The registered hooks live in vectors in DB::internal::Language, one per add_callback_* function.
// Each element type matches the parameter type of its registration function.
static_assert(std::is_same<decltype(lists::callbacks_before_save), std::vector<SaveCb>>::value &&
                  std::is_same<decltype(lists::callbacks_after_save), std::vector<SaveCb>>::value &&
                  std::is_same<decltype(lists::callbacks_before_create), std::vector<SaveCb>>::value &&
                  std::is_same<decltype(lists::callbacks_after_create), std::vector<SaveCb>>::value &&
                  std::is_same<decltype(lists::callbacks_before_update), std::vector<SaveCb>>::value &&
                  std::is_same<decltype(lists::callbacks_after_update), std::vector<SaveCb>>::value &&
                  std::is_same<decltype(lists::callbacks_before_remove), std::vector<RemoveCb>>::value &&
                  std::is_same<decltype(lists::callbacks_after_remove), std::vector<RemoveCb>>::value &&
                  std::is_same<decltype(lists::callbacks_before_commit), std::vector<CommitCb>>::value &&
                  std::is_same<decltype(lists::callbacks_after_commit), std::vector<CommitCb>>::value,
              "callback lists");
using Record = lists::ObjectCommitInfo;
// The commit record derives from the transaction's ObjectCommitInfo.
static_assert(std::is_base_of<DB::Internal::Transaction::ObjectCommitInfo, Record>::value, "commit record");
// It is constructible from an int followed by three bools, and its Id is an int.
static_assert(std::is_constructible<Record, int, bool, bool, bool>::value, "commit record key");
static_assert(std::is_same<decltype(Record::Id), int>::value, "commit record key");
// Both commit calls are const and take no arguments.
static_assert(takes<void (Record::*)() const>(&Record::call_before_commit));
static_assert(takes<void (Record::*)() const>(&Record::call_after_commit));

// The query builder, its prepared query and its cursor.
static_assert(std::is_copy_constructible<Builder>::value && std::is_move_constructible<Builder>::value &&
                  std::is_copy_assignable<Builder>::value && std::is_move_assignable<Builder>::value,
              "builder value");
// Private keeps the builder's state. Select items, joins, conditions and order items are held as
// separate std::string fragments. limit and offset stay unset until given, and decoder has the
// same signature as readGetAllRow.
static_assert(std::is_same<decltype(Private::select), std::vector<std::string>>::value &&
                  std::is_same<decltype(Private::table), std::string>::value &&
                  std::is_same<decltype(Private::innerJoins), std::vector<std::string>>::value &&
                  std::is_same<decltype(Private::leftJoins), std::vector<std::string>>::value &&
                  std::is_same<decltype(Private::conditions), std::vector<std::string>>::value &&
                  std::is_same<decltype(Private::orderItems), std::vector<std::string>>::value &&
                  std::is_same<decltype(Private::limit), std::optional<int>>::value &&
                  std::is_same<decltype(Private::offset), std::optional<int>>::value &&
                  std::is_same<decltype(Private::flags), Flags>::value &&
                  std::is_same<decltype(Private::decoder), std::unique_ptr<Language> (*)(DB::SqlQuery &)>::value,
              "builder state");
// The where_* functions are static and edit a Private directly. Only eq, in and is_null take a
// leading bool; the comparison forms take just a field and a value.
static_assert(takes<void (*)(Private &, bool, F, const QVariant &)>(&Builder::where_eq));
static_assert(takes<void (*)(Private &, bool, F, const std::vector<QVariant> &)>(&Builder::where_in));
static_assert(takes<void (*)(Private &, bool, F)>(&Builder::where_is_null));
static_assert(takes<void (*)(Private &, F, const QVariant &)>(&Builder::where_greater_eq));
static_assert(takes<void (*)(Private &, F, const QVariant &)>(&Builder::where_greater_than));
static_assert(takes<void (*)(Private &, F, const QVariant &)>(&Builder::where_less_eq));
static_assert(takes<void (*)(Private &, F, const QVariant &)>(&Builder::where_less_than));
// where_raw takes its SQL fragment as a std::string by value.
static_assert(takes<void (*)(Private &, std::string)>(&Builder::where_raw));
// order takes a field and a DB::order direction.
static_assert(takes<void (*)(Private &, F, DB::order)>(&Builder::order));
static_assert(takes<void (*)(Private &, Flags)>(&Builder::flags));
static_assert(takes<void (*)(Private &, int)>(&Builder::limit));
static_assert(takes<void (*)(Private &, int)>(&Builder::offset));
// flags, limit, offset and include_deleted also write into Private.
static_assert(takes<void (*)(Private &, bool)>(&Builder::include_deleted));
// Both SQL texts come from const members returning std::string, so rendering never changes the
// builder.
static_assert(takes<std::string (Builder::*)() const>(&Builder::to_from_where_order_sql));
static_assert(takes<std::string (Builder::*)() const>(&Builder::to_sql));
static_assert(takes<int (Builder::*)() const>(&Builder::count));
// prepare yields a PreparedQuery and exec a QueryResult, both templated on Language.
static_assert(takes<DB::PreparedQuery<Language> (Builder::*)() const>(&Builder::prepare));
static_assert(takes<DB::QueryResult<Language> (Builder::*)() const>(&Builder::exec));
// readNextRow has the same signature as readGetAllRow.
static_assert(takes<std::unique_ptr<Language> (*)(DB::SqlQuery &)>(&Builder::readNextRow));
// PreparedQuery::exec and QueryResult::next are non-const, and next hands out an owning Language
// pointer.
static_assert(takes<DB::QueryResult<Language> (DB::PreparedQuery<Language>::*)()>(&DB::PreparedQuery<Language>::exec));
static_assert(takes<std::unique_ptr<Language> (DB::QueryResult<Language>::*)()>(&DB::QueryResult<Language>::next));
// Results and prepared queries can only be moved, never copied.
static_assert(!std::is_copy_constructible<DB::QueryResult<Language>>::value &&
                  std::is_move_constructible<DB::QueryResult<Language>>::value &&
                  !std::is_copy_constructible<DB::PreparedQuery<Language>>::value &&
                  std::is_move_constructible<DB::PreparedQuery<Language>>::value,
              "move-only results");

} // namespace

// Runtime part of the surface test.
class TestLanguageSurface : public QObject
{
    Q_OBJECT

private slots:
    // The checks above run when this file compiles; at run time only the
    // meta-object is left to look at.
    void metaObject()
    {
        // The meta-object must name the class DB::Language with DB::Object as its superclass.
        QCOMPARE(QString(Language::staticMetaObject.className()), QString("DB::Language"));
        QCOMPARE(QString(Language::staticMetaObject.superClass()->className()), QString("DB::Object"));
        // Qt's method and property counts include inherited ones. Matching QObject's counts
        // therefore means neither Language nor DB::Object adds any signals, slots, invokables or
        // properties.
        QCOMPARE(Language::staticMetaObject.methodCount(), QObject::staticMetaObject.methodCount());
        QCOMPARE(Language::staticMetaObject.propertyCount(), QObject::staticMetaObject.propertyCount());
    }
};

// Runs without a GUI. The .moc include is needed because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_GUILESS_MAIN(TestLanguageSurface)
#include "tst_languagesurface.moc"

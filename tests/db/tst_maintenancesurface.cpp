// The members that callers of the maintenance profile tables (the office
// user, the synchronisation) rely on, by name and type. A member that is
// missing, misnamed or of another type fails the build.

#include "db/models/maintenanceprofile.h"

#include "surface.h"

#include <QtTest>

#include <type_traits>

namespace {

using namespace surface;

// ---------------------------------------------------------------- MaintenanceProfile

static_assert(Pattern<DB::MaintenanceProfile, DB::MaintenanceProfilePk, DB::MaintenanceProfileQueryBuilder,
                      DB::internal::MaintenanceProfile::ObjectCommitInfo>::check());
CALLBACK_LISTS(MaintenanceProfile);
INT_KEY(MaintenanceProfile);
// The key type has its own lookup, a const member that takes only the flags, beside its JSON
// conversion; fromJson is a plain function of the key type, not a member of an object.
static_assert(takes<std::unique_ptr<DB::MaintenanceProfile> (DB::MaintenanceProfilePk::*)(Flags) const>(
    &DB::MaintenanceProfilePk::findByPk));
static_assert(takes<QJsonObject (DB::MaintenanceProfilePk::*)() const>(&DB::MaintenanceProfilePk::asJson));
static_assert(takes<DB::MaintenanceProfilePk (*)(const QJsonValue &)>(&DB::MaintenanceProfilePk::fromJson));
using MemberWalk = std::function<void(std::unique_ptr<DB::MaintenanceProfileUser>)>;
// Two walkers over a profile's member rows must both exist with this one shape: they pass rows to
// the callback as owned unique_ptrs, take flags and return nothing.
static_assert(takes<void (DB::MaintenanceProfile::*)(const MemberWalk &, Flags) const>(
    &DB::MaintenanceProfile::getAllProfileUsers));
static_assert(takes<void (DB::MaintenanceProfile::*)(const MemberWalk &, Flags) const>(
    &DB::MaintenanceProfile::getAllMaintenanceProfileUserViaProfile));

// ---------------------------------------------------------------- MaintenanceProfileUser

static_assert(Pattern<DB::MaintenanceProfileUser, DB::MaintenanceProfileUserPk, DB::MaintenanceProfileUserQueryBuilder,
                      DB::internal::MaintenanceProfileUser::ObjectCommitInfo>::check());
CALLBACK_LISTS(MaintenanceProfileUser);
COLUMN(MaintenanceProfileUser, ProfileId, int, int, 0);
COLUMN(MaintenanceProfileUser, UserId, int, int, 1);
// A member row is keyed by two ints, so the key, the commit callback data and the commit info all
// carry ProfileId and UserId as plain int, and the commit info must be constructible from those
// two ints followed by three bools.
static_assert(std::is_same<decltype(DB::MaintenanceProfileUserPk::ProfileId), int>::value &&
                  std::is_same<decltype(DB::MaintenanceProfileUserPk::UserId), int>::value &&
                  std::is_same<decltype(DB::MaintenanceProfileUser::CommitCallbackInfo::ProfileId), int>::value &&
                  std::is_same<decltype(DB::MaintenanceProfileUser::CommitCallbackInfo::UserId), int>::value &&
                  std::is_constructible<DB::internal::MaintenanceProfileUser::ObjectCommitInfo, int, int, bool, bool,
                                        bool>::value,
              "composite key");
using Member = DB::MaintenanceProfileUser;
// On the member row, lookup by key is a static function taking the two key ints directly, while
// getMinimumPk and getMaximumPk take a single int and give back a whole key.
static_assert(takes<std::unique_ptr<Member> (*)(int, int, Flags)>(&Member::findByPk));
static_assert(takes<std::unique_ptr<Member> (*)(int, int)>(&Member::findNextByPk));
static_assert(takes<DB::MaintenanceProfileUserPk (*)(int)>(&Member::getMinimumPk));
static_assert(takes<DB::MaintenanceProfileUserPk (*)(int)>(&Member::getMaximumPk));
// Each foreign key of a member row can be read as the related object, as its key type or as JSON,
// and set either from the typed key or from a QJsonValue.
static_assert(takes<std::unique_ptr<DB::MaintenanceProfile> (Member::*)(Flags) const>(&Member::getProfile));
static_assert(takes<DB::MaintenanceProfilePk (Member::*)() const>(&Member::getProfilePk));
static_assert(takes<QJsonValue (Member::*)() const>(&Member::getProfilePkAsJson));
static_assert(takes<void (Member::*)(const DB::MaintenanceProfilePk &)>(&Member::setProfilePk));
static_assert(takes<void (Member::*)(const QJsonValue &)>(&Member::setProfilePkFromJson));
static_assert(takes<DB::UserPk (Member::*)() const>(&Member::getUserPk));
static_assert(takes<QJsonValue (Member::*)() const>(&Member::getUserPkAsJson));
static_assert(takes<void (Member::*)(const DB::UserPk &)>(&Member::setUserPk));
static_assert(takes<void (Member::*)(const QJsonValue &)>(&Member::setUserPkFromJson));
using MemberCb = std::function<void(std::unique_ptr<Member>)>;
// getAllViaIndexUser is overloaded, one form returning a QueryResult and one passing rows to a
// callback; the explicit pointer types pick each overload, so both must exist.
static_assert(takes<DB::QueryResult<Member> (*)(int, Flags)>(&Member::getAllViaIndexUser));
static_assert(takes<void (*)(int, const MemberCb &, Flags)>(&Member::getAllViaIndexUser));
// The row readers take the SqlQuery by non-const reference and are static, like the other lookups
// here.
static_assert(takes<std::unique_ptr<Member> (*)(DB::SqlQuery &)>(&Member::readViaIndexUserRow));
static_assert(takes<std::unique_ptr<Member> (*)(DB::SqlQuery &)>(&Member::readViaIndexUserRowWithDeleted));
static_assert(takes<DB::QueryResult<Member> (*)(int, Flags)>(&Member::getAllViaProfileAssociation));

} // namespace

// Needed so QTest::addColumn and QFETCH can keep a const QMetaObject pointer in a data row.
Q_DECLARE_METATYPE(const QMetaObject *)

class TestMaintenanceSurface : public QObject
{
    Q_OBJECT

private slots:
    // The checks above run when this file compiles; at run time only the
    // meta-objects are left to look at.
    void metaObjects_data()
    {
        QTest::addColumn<const QMetaObject *>("meta");
        QTest::addColumn<QString>("name");
        QTest::newRow("MaintenanceProfile") << &DB::MaintenanceProfile::staticMetaObject << "DB::MaintenanceProfile";
        QTest::newRow("MaintenanceProfileUser")
            << &DB::MaintenanceProfileUser::staticMetaObject << "DB::MaintenanceProfileUser";
    }
    // Each class's meta-object must carry the qualified name, derive directly from DB::Object, and
    // have exactly as many methods and properties as QObject, so neither the class nor DB::Object
    // adds signals, slots, invokables or properties.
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

// Runs the tests under a QCoreApplication, as nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestMaintenanceSurface)
#include "tst_maintenancesurface.moc"

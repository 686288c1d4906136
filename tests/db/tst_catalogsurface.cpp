// The members that callers of the cluster node, screensaver media and
// settings-key tables rely on, by name and type. A member that is missing,
// misnamed or of another type fails the build.

#include "db/models/clusternode.h"
#include "db/models/screensavermedia.h"
#include "db/models/settingskeys.h"

#include "surface.h"

#include <QtTest>

namespace {

using namespace surface;

// ---------------------------------------------------------------- ClusterNode

static_assert(Pattern<DB::ClusterNode, DB::ClusterNodePk, DB::ClusterNodeQueryBuilder,
                      DB::internal::ClusterNode::ObjectCommitInfo>::check());
// The cluster node table goes through the same pattern and callback-list checks as the credential
// tables.
CALLBACK_LISTS(ClusterNode);
// Seven columns run from 0 to 6: the int key, the database key text, three timestamps and two
// session flags.
COLUMN(ClusterNode, Id, int, int, 0);
COLUMN(ClusterNode, DatabaseKey, QString, const QString &, 1);
COLUMN(ClusterNode, CreatedAt, QDateTime, const QDateTime &, 2);
COLUMN(ClusterNode, SessionBeginAt, QDateTime, const QDateTime &, 3);
COLUMN(ClusterNode, SessionEndAt, QDateTime, const QDateTime &, 4);
// The two session flags are plain bool, read and passed by value.
COLUMN(ClusterNode, SessionDisconnected, bool, bool, 5);
COLUMN(ClusterNode, SessionTimedOut, bool, bool, 6);
// The int key must match across the key type, the commit callback info and the internal commit
// record, which must be constructible from that int and three bools.
static_assert(std::is_same<decltype(DB::ClusterNodePk::Id), int>::value &&
                  std::is_same<decltype(DB::ClusterNode::CommitCallbackInfo::Id), int>::value &&
                  std::is_same<decltype(DB::internal::ClusterNode::ObjectCommitInfo::Id), int>::value &&
                  std::is_constructible<DB::internal::ClusterNode::ObjectCommitInfo, int, bool, bool, bool>::value,
              "caller-set int key");
// Key lookups take a bare int, with Flags for findByPk.
static_assert(takes<std::unique_ptr<DB::ClusterNode> (*)(int, Flags)>(&DB::ClusterNode::findByPk));
static_assert(takes<std::unique_ptr<DB::ClusterNode> (*)(int)>(&DB::ClusterNode::findNextByPk));

// ---------------------------------------------------------------- ScreensaverMedia

static_assert(Pattern<DB::ScreensaverMedia, DB::ScreensaverMediaPk, DB::ScreensaverMediaQueryBuilder,
                      DB::internal::ScreensaverMedia::ObjectCommitInfo>::check());
// The media table is checked in the same order: pattern, callback lists, columns, key, lookups.
CALLBACK_LISTS(ScreensaverMedia);
COLUMN(ScreensaverMedia, Id, int, int, 0);
COLUMN(ScreensaverMedia, Filename, QString, const QString &, 1);
// The Type column holds DB::MediaType and its setter takes it by value rather than by reference.
COLUMN(ScreensaverMedia, Type, DB::MediaType, DB::MediaType, 2);
static_assert(std::is_same<decltype(DB::ScreensaverMediaPk::Id), int>::value &&
                  std::is_same<decltype(DB::ScreensaverMedia::CommitCallbackInfo::Id), int>::value &&
                  std::is_constructible<DB::internal::ScreensaverMedia::ObjectCommitInfo, int, bool, bool, bool>::value,
              "int key");
static_assert(takes<std::unique_ptr<DB::ScreensaverMedia> (*)(int, Flags)>(&DB::ScreensaverMedia::findByPk));
static_assert(takes<std::unique_ptr<DB::ScreensaverMedia> (*)(int)>(&DB::ScreensaverMedia::findNextByPk));
// Video is 1 and Image 2 over an int base, so no enumerator uses 0.
static_assert(std::is_same<std::underlying_type_t<DB::MediaType>, int>::value &&
                  static_cast<int>(DB::MediaType::Video) == 1 && static_cast<int>(DB::MediaType::Image) == 2,
              "media types");
// The trait list must hold exactly two values, matching the two enumerators above.
static_assert(DB::enum_traits<DB::MediaType>::values.size() == 2, "two media types");
static_assert(takes<std::string (*)(const QVariant &)>(&DB::TypeTraits<DB::MediaType>::toSqlLiteral));

// ---------------------------------------------------------------- SettingsKeys

static_assert(Pattern<DB::SettingsKeys, DB::SettingsKeysPk, DB::SettingsKeysQueryBuilder,
                      DB::internal::SettingsKeys::ObjectCommitInfo>::check());
CALLBACK_LISTS(SettingsKeys);
// SettingsKeys has no int Id; its key is the text column at slot 0, followed by default, units and
// description text.
COLUMN(SettingsKeys, Key, QString, const QString &, 0);
COLUMN(SettingsKeys, Default, QString, const QString &, 1);
COLUMN(SettingsKeys, Units, QString, const QString &, 2);
COLUMN(SettingsKeys, Description, QString, const QString &, 3);
// The text key appears as QString in all three key-bearing types, and the internal commit record
// is built from a QString plus three bools.
static_assert(std::is_same<decltype(DB::SettingsKeysPk::Key), QString>::value &&
                  std::is_same<decltype(DB::SettingsKeys::CommitCallbackInfo::Key), QString>::value &&
                  std::is_same<decltype(DB::internal::SettingsKeys::ObjectCommitInfo::Key), QString>::value &&
                  std::is_constructible<DB::internal::SettingsKeys::ObjectCommitInfo, QString, bool, bool, bool>::value,
              "text key, copied into the commit record");
// Because the key is text, both lookups take a const QString reference instead of an int.
static_assert(takes<std::unique_ptr<DB::SettingsKeys> (*)(const QString &, Flags)>(&DB::SettingsKeys::findByPk));
static_assert(takes<std::unique_ptr<DB::SettingsKeys> (*)(const QString &)>(&DB::SettingsKeys::findNextByPk));

} // namespace

// The meta-object pointer type must be registered before it can be used as a QTest data column.
Q_DECLARE_METATYPE(const QMetaObject *)

class TestCatalogSurface : public QObject
{
    Q_OBJECT

private slots:
    // The checks above run when this file compiles; at run time only the
    // meta-objects are left to look at.
    void metaObjects_data()
    {
        // Unlike the credential test, no base column is needed, since all three tables derive
        // directly from DB::Object.
        QTest::addColumn<const QMetaObject *>("meta");
        QTest::addColumn<QString>("name");
        QTest::newRow("ClusterNode") << &DB::ClusterNode::staticMetaObject << "DB::ClusterNode";
        QTest::newRow("ScreensaverMedia") << &DB::ScreensaverMedia::staticMetaObject << "DB::ScreensaverMedia";
        QTest::newRow("SettingsKeys") << &DB::SettingsKeys::staticMetaObject << "DB::SettingsKeys";
    }
    void metaObjects()
    {
        QFETCH(const QMetaObject *, meta);
        QFETCH(QString, name);
        QCOMPARE(QString(meta->className()), name);
        // The superclass is fixed to DB::Object for every row.
        QCOMPARE(QString(meta->superClass()->className()), QString("DB::Object"));
        // These counts include inherited entries, so matching QObject's counts means nothing along
        // the chain declares its own methods or properties.
        QCOMPARE(meta->methodCount(), QObject::staticMetaObject.methodCount());
        QCOMPARE(meta->propertyCount(), QObject::staticMetaObject.propertyCount());
    }
};

// The test runs under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestCatalogSurface)
#include "tst_catalogsurface.moc"

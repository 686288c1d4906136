// The settings-key catalogue: a text key set by the caller and compared
// case-sensitively, a column named after an SQL keyword, and the order of the
// create checks.

#include "db/core/connection.h"
#include "db/models/settingskeys.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QSqlQuery>
#include <QtTest>

#include <functional>

using DB::SettingsKeys;
using DB::SettingsKeysQueryBuilder;

namespace {

using tables::errorOf;
using tables::flags;
using tables::json;

// Returns the first column of the first row, or an invalid QVariant if the query fails or returns
// no rows.
QVariant scalar(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

// Creates and saves a row. The description defaults to "d" because save refuses a row without
// Description.
std::unique_ptr<SettingsKeys> stored(const QString &key, const QString &description = "d")
{
    auto k = SettingsKeys::create();
    k->setKey(key);
    k->setDescription(description);
    k->save();
    return k;
}

using Step = std::function<void(SettingsKeys &)>;

// The after-commit callback appends "Key:flags" here. init clears it so that each test sees only
// its own commits.
QStringList g_commits;

} // namespace

Q_DECLARE_METATYPE(Step)

class TestSettingsKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The callback is registered once for the whole run, so it stays active across every test
        // function.
        SettingsKeys::add_callback_after_commit([](const SettingsKeys::CommitCallbackInfo &i) {
            g_commits << QString("%1:%2").arg(i.Key, flags(i.created, i.updated, i.removed));
        });
    }
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_commits.clear();
    }
    void cleanup() { m_db.reset(); }

    // A missing primary key is reported first, with nothing logged. After that, a missing
    // Description raises the not-null error and logs the field's name. Default and Units are never
    // required.
    void createChecks_data()
    {
        QTest::addColumn<Step>("fill");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("logged");
        const QString missingKey = "Missing primary key field values during save";
        QTest::newRow("nothing") << Step([](SettingsKeys &) {}) << missingKey << QStringList();
        QTest::newRow("description only") << Step([](SettingsKeys &k) { k.setDescription("d"); }) << missingKey
                                          << QStringList();
        QTest::newRow("key only") << Step([](SettingsKeys &k) { k.setKey("a"); })
                                  << "The field 'SettingsKeys' can not be null"
                                  << QStringList{"[DB::SettingsKeys::save] Missing field value for Description"};
        QTest::newRow("key, default and units") << Step([](SettingsKeys &k) {
            k.setKey("a");
            k.setDefault("1");
            k.setUnits("s");
        }) << "The field 'SettingsKeys' can not be null"
                                                << QStringList{"[DB::SettingsKeys::save] Missing field value for Description"};
    }

    void createChecks()
    {
        QFETCH(Step, fill);
        QFETCH(QString, error);
        QFETCH(QStringList, logged);
        auto k = SettingsKeys::create();
        fill(*k);
        MessageCapture capture;
        // A refused save writes no row and fires no commit callback.
        QCOMPARE(errorOf([&] { k->save(); }), error);
        QCOMPARE(capture.texts(), logged);
        QCOMPARE(SettingsKeys::getRecordsCount(), 0LL);
        QVERIFY(g_commits.isEmpty());
        // Still new.
        k->setKey("b");
        k->setDescription("d");
        k->save();
        QCOMPARE(SettingsKeys::getRecordsCount(), 1LL);
    }

    void keywordColumnAndNulls()
    {
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        // The column `Default` shares its name with an SQL keyword; the logged statements below
        // show that it is always quoted with backticks.
        stored("screen.timeout", "How long the screen stays on");
        auto k = SettingsKeys::findByPk("screen.timeout");
        QVERIFY(k->getDefault().isNull() && k->getUnits().isNull());
        QCOMPARE(json(k->getPropertiesAsJson()),
                 QString(R"([{"Default":null,"Description":"How long the screen stays on","Key":"screen.timeout",)"
                         R"("Units":null}])"));
        // The Key entry is ignored for a stored object, without an error: the key stays
        // "screen.timeout", and only Default and Units change.
        k->setPropertiesFromJson(QJsonObject{{"Key", "other"}, {"Default", "30"}, {"Units", "s"}});
        QCOMPARE(k->getKey(), QString("screen.timeout"));
        k->save();
        // The concatenation returns "30s" only if both columns were written.
        QCOMPARE(scalar("SELECT `Default` || `Units` FROM `SettingsKeys`").toString(), QString("30s"));
        // A JSON null is accepted for these nullable columns and is written as NULL.
        k->setDefaultFromJson(QJsonValue::Null);
        k->setUnitsFromJson(QJsonValue::Null);
        k->save();
        QCOMPARE(scalar("SELECT COUNT(*) FROM `SettingsKeys` WHERE `Default` IS NULL AND `Units` IS NULL").toInt(), 1);
        QVERIFY(SettingsKeys::findByPk("screen.timeout")->getDefault().isNull());
        // Each UPDATE sets only the changed columns and finds the row by `Key`.
        QCOMPARE(capture.starting("[DB::SettingsKeys::save] SQL:"),
                 QStringList({"[DB::SettingsKeys::save] SQL: INSERT INTO `SettingsKeys` (`Key`, `Default`, `Units`, "
                              "`Description`) VALUES ('screen.timeout', NULL, NULL, 'How long the screen stays on')",
                              "[DB::SettingsKeys::save] SQL: UPDATE `SettingsKeys` SET `Default` = '30' , `Units` = "
                              "'s' WHERE `Key` = 'screen.timeout'",
                              "[DB::SettingsKeys::save] SQL: UPDATE `SettingsKeys` SET `Default` = NULL , `Units` = "
                              "NULL WHERE `Key` = 'screen.timeout'"}));
        QCOMPARE(capture.starting("[DB::SettingsKeys::findByPk] SQL:").first(),
                 QString("[DB::SettingsKeys::findByPk] SQL: SELECT `SettingsKeys`.`Key`, `SettingsKeys`.`Default`, "
                         "`SettingsKeys`.`Units`, `SettingsKeys`.`Description` FROM `SettingsKeys` WHERE "
                         "`SettingsKeys`.`Key` = 'screen.timeout'"));

        // The keyword column in ordering and conditions.
        QStringList keys;
        auto a = stored("a");
        a->setDefault("9");
        a->save();
        // Order 1 renders as DESC, as the to_sql below shows. Descending by `Default` puts row
        // "a", with 9, ahead of the NULL row, and `Key` only breaks ties.
        SettingsKeys::getAll([&](std::unique_ptr<SettingsKeys> row) { keys << row->getKey(); },
                             {{"Default", 1}, {"Key", 0}}, -1, 0);
        QCOMPARE(keys, QStringList({"a", "screen.timeout"}));
        QCOMPARE(SettingsKeysQueryBuilder().where_is_null(false, SettingsKeys::Field::Default).count(), 1);
        QCOMPARE(SettingsKeysQueryBuilder().order(SettingsKeys::Field::Default, DB::order(1)).to_sql(),
                 std::string("SELECT `SettingsKeys`.`Key`, `SettingsKeys`.`Default`, `SettingsKeys`.`Units`, "
                             "`SettingsKeys`.`Description` FROM `SettingsKeys` ORDER BY `SettingsKeys`.`Default` DESC"));
        // Order-by names are case-sensitive, so "key" is rejected.
        QCOMPARE(errorOf([] { SettingsKeys::getAll({{"key", 0}}, -1, 0); }),
                 QString("[DB::SettingsKeys::getAll] Invalid Order By Field"));
    }

    void keyFromJson()
    {
        auto k = SettingsKeys::create();
        // The refused JSON values below all leave the object clean.
        QCOMPARE(errorOf([&] { k->setKeyFromJson(5); }), QString("could not decode value as string"));
        QCOMPARE(errorOf([&] { k->setKeyFromJson(QJsonValue::Null); }),
                 QString("Tried to set NULL in the field 'Key' from 'DB::SettingsKeys' in a NOT NULL field"));
        QCOMPARE(errorOf([&] { k->setDescriptionFromJson(QJsonValue::Null); }),
                 QString("Tried to set NULL in the field 'Description' from 'DB::SettingsKeys' in a NOT NULL field"));
        QVERIFY(!k->dirty());
        k->setKeyFromJson("x");
        QVERIFY(k->dirtyKey());
        stored("y");
        // A null key finds nothing instead of throwing, but a missing or non-string Key entry
        // throws.
        QVERIFY(!SettingsKeys::findByPk(QJsonObject{{"Key", QJsonValue::Null}}));
        QCOMPARE(SettingsKeys::findByPk(QJsonObject{{"Key", "y"}})->getKey(), QString("y"));
        QCOMPARE(errorOf([] { SettingsKeys::findByPk(QJsonObject{}); }), QString("unknown entry 'Key' in object"));
        QCOMPARE(errorOf([] { SettingsKeys::findByPk(QJsonObject{{"Key", 1}}); }),
                 QString("could not decode value as string"));
        // Setting the key of a stored object throws even when the new value equals the old one.
        QCOMPARE(errorOf([] { SettingsKeys::findByPk("y")->setKey("y"); }),
                 QString("Tried to modifiy the field 'Key' 'in a primary key from DB::SettingsKeys' for an existing "
                         "object in the database"));
    }

    void keysAreCaseSensitive()
    {
        {
            // Both callbacks fire only when the outer transaction commits. Row "a" was created and
            // then removed inside it, so it is reported once with both flags.
            DB::Transaction outer("outer");
            stored("a", "lower");
            stored("A", "upper");
            SettingsKeys::findByPk("a")->remove();
            outer.commit();
        }
        QCOMPARE(g_commits, QStringList({"A:c", "a:cr"}));
        QCOMPARE(SettingsKeys::findByPk("A")->getDescription(), QString("upper"));
        QVERIFY(!SettingsKeys::findByPk("a"));
        stored("a", "lower");
        // Keys compare case-sensitively, so "A" sorts before "a". findNextByPk after the largest
        // key returns no object.
        QCOMPARE(SettingsKeys::getMinimumPk().Key, QString("A"));
        QCOMPARE(SettingsKeys::getMaximumPk().Key, QString("a"));
        QCOMPARE(SettingsKeys::findNextByPk("A")->getKey(), QString("a"));
        QVERIFY(!SettingsKeys::findNextByPk(QString("a")));
    }

private:
    // This is created in init and destroyed in cleanup.
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestSettingsKeys)
#include "tst_settingskeys.moc"

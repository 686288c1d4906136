/*
 * Tests the two key-value settings stores against a fresh TestDatabase for each test. The Store
 * table holds function pointers for each store, so every data-driven test runs once per store.
 * addStores adds one row per store, tagged with the table name, and store() picks the entry by the
 * current tag. rowCount queries the table directly to check what the store functions leave behind.
 * The remaining tests cover isolation between the stores, transactions, logged SQL with sensitive
 * values masked, and the error raised when the table is gone.
 */
#include "db/core/errors.h"
#include "db/core/settings.h"
#include "db/core/transaction.h"
#include "tests/support/testdb.h"

#include "capture.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

// The two stores behave alike; the tests run on each through this table.
struct Store
{
    // The SQL table name, used both in expected error messages and in rowCount's query.
    const char *table;
    bool (*isSet)(QString);
    // get and getOr both take &getValue; the pointer type picks the one-argument or the (key,
    // default) overload.
    QString (*get)(QString);
    QString (*getOr)(QString, QString);
    void (*set)(QString, QString);
    void (*reset)(QString);
};

// The order matters: store() maps the tag "Settings" to index 0 and any other tag to index 1.
const Store stores[] = {
    {"Settings", &DB::Settings::isSet, &DB::Settings::getValue, &DB::Settings::getValue, &DB::Settings::setValue,
     &DB::Settings::resetValue},
    {"DatabaseManagerSettings", &DB::DatabaseManagerSettings::isSet, &DB::DatabaseManagerSettings::getValue,
     &DB::DatabaseManagerSettings::getValue, &DB::DatabaseManagerSettings::setValue,
     &DB::DatabaseManagerSettings::resetValue},
};

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void missingKey_data() { addStores(); }
    void missingKey();
    void setReplacesValue_data() { addStores(); }
    void setReplacesValue();
    void resetValue_data() { addStores(); }
    void resetValue();
    void nullValueCountsAsSet_data() { addStores(); }
    void nullValueCountsAsSet();
    void keyWithApostrophe_data() { addStores(); }
    void keyWithApostrophe();
    void storesAreSeparate();
    void writesJoinCallersTransaction();
    void statementNamesAndTexts();
    void missingTableIsStatementError();

private:
    void addStores();
    const Store &store() const;
    int rowCount(const char *table, const QString &key) const;

    std::unique_ptr<TestDatabase> m_db;
};

void TestSettings::init()
{
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
}

void TestSettings::cleanup()
{
    m_db.reset();
}

const Store &TestSettings::store() const
{
    // Any tag other than "Settings" selects the second store, so the tags here must match the ones
    // addStores writes.
    return stores[QTest::currentDataTag() == QByteArray("Settings") ? 0 : 1];
}

int TestSettings::rowCount(const char *table, const QString &key) const
{
    QSqlQuery query(QSqlDatabase::database());
    // The table name is pasted into the text, but the key is bound. Keys holding quotes are
    // therefore counted exactly, and -1 comes back on failure, which fails any comparison with 0
    // or 1.
    query.prepare(QString("SELECT COUNT(*) FROM %1 WHERE `Key` = :k").arg(table));
    query.bindValue(":k", key);
    if (!query.exec() || !query.next())
        return -1;
    return query.value(0).toInt();
}

void TestSettings::addStores()
{
    // The column is never read; each test learns its store only from the row tag.
    QTest::addColumn<int>("unused");
    QTest::newRow("Settings") << 0;
    QTest::newRow("DatabaseManagerSettings") << 1;
}

void TestSettings::missingKey()
{
    const Store &s = store();
    try {
        // Reading a missing key with no default throws a std::runtime_error that names both the
        // key and the table.
        s.get("theme.name");
        QFAIL("a missing key was found");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), QString("Key 'theme.name' from KeyValue Model '%1' not found").arg(s.table));
    }
    QCOMPARE(s.getOr("theme.name", "x"), QString("x"));
    QVERIFY(!s.isSet("theme.name"));
}

void TestSettings::setReplacesValue()
{
    const Store &s = store();
    // Setting a key twice leaves one row holding the newer value, not two rows.
    s.set("k", "1");
    s.set("k", "2");
    QCOMPARE(rowCount(s.table, "k"), 1);
    QCOMPARE(s.get("k"), QString("2"));
    QCOMPARE(s.getOr("k", "x"), QString("2"));
    QVERIFY(s.isSet("k"));
    // An empty text is a value, distinct from the default.
    s.set("empty", "");
    QCOMPARE(s.getOr("empty", "x"), QString(""));
    // An empty string is stored as a value: it is not null, and it is not replaced by the default.
    QVERIFY(!s.get("empty").isNull());
}

void TestSettings::resetValue()
{
    const Store &s = store();
    s.set("k", "1");
    s.reset("k");
    QVERIFY(!s.isSet("k"));
    QCOMPARE(rowCount(s.table, "k"), 0);
    // Resetting a key that was never stored is a no-op and does not throw.
    s.reset("never-stored");
    QVERIFY(!s.isSet("never-stored"));
}

void TestSettings::nullValueCountsAsSet()
{
    const Store &s = store();
    // A null string still creates a row. isSet reports it, and getOr returns the stored null
    // instead of the default, so the default applies only when no row exists.
    s.set("nothing", QString());
    QVERIFY(s.isSet("nothing"));
    QVERIFY(s.get("nothing").isNull());
    QVERIFY(s.getOr("nothing", "default").isNull());
}

void TestSettings::keyWithApostrophe()
{
    const Store &s = store();
    // Quotes and SQL text in the key are stored literally: the key reads back unchanged, makes one
    // row, and does not match its prefix "it".
    const QString key = "it's'; DROP TABLE Settings; --";
    s.set(key, "v'1");
    QCOMPARE(s.get(key), QString("v'1"));
    QCOMPARE(rowCount(s.table, key), 1);
    QVERIFY(s.isSet(key));
    QVERIFY(!s.isSet("it"));
}

void TestSettings::storesAreSeparate()
{
    // The same key keeps a separate value in each store, and resetting one store leaves the other
    // untouched.
    DB::Settings::setValue("shared", "settings");
    DB::DatabaseManagerSettings::setValue("shared", "manager");
    QCOMPARE(DB::Settings::getValue("shared"), QString("settings"));
    QCOMPARE(DB::DatabaseManagerSettings::getValue("shared"), QString("manager"));
    DB::Settings::resetValue("shared");
    QVERIFY(DB::DatabaseManagerSettings::isSet("shared"));
}

void TestSettings::writesJoinCallersTransaction()
{
    {
        // A write inside an uncommitted DB::Transaction is visible within it, but it is gone once
        // the transaction is destroyed. A committed write persists.
        DB::Transaction transaction("settings_group");
        DB::Settings::setValue("a", "1");
        QCOMPARE(DB::Settings::getValue("a"), QString("1"));
        // Not committed: destroyed here, which rolls the write back.
    }
    QVERIFY(!DB::Settings::isSet("a"));
    {
        DB::Transaction transaction("settings_group");
        DB::Settings::setValue("a", "2");
        transaction.commit();
    }
    QCOMPARE(DB::Settings::getValue("a"), QString("2"));
}

void TestSettings::statementNamesAndTexts()
{
    DebugCategories categories({"DB::SqlQuery::stmt"});
    MessageCapture capture;
    DB::Settings::isSet("theme.name");
    DB::Settings::getValue("theme.name", "x");
    DB::Settings::setValue("theme.name", "it's");
    DB::Settings::getValue("theme.name");
    DB::Settings::resetValue("theme.name");
    DB::DatabaseManagerSettings::setValue("DatabaseKey", "k");
    DB::DatabaseManagerSettings::getValue("DatabaseKey");
    DB::DatabaseManagerSettings::getValue("DatabaseKey", "d");
    DB::DatabaseManagerSettings::isSet("DatabaseKey");
    DB::DatabaseManagerSettings::resetValue("DatabaseKey");
    // The logged statements inline their values and double any apostrophe, as in 'it''s'.
    const QStringList expected = {
        "[DB::Settings::isSet] SQL: SELECT 1 FROM Settings WHERE `Key` = 'theme.name'",
        "[DB::Settings::getValue(key, default)] SQL: SELECT Value FROM Settings WHERE `Key` = 'theme.name'",
        "[DB::Settings::setValue] SQL: INSERT OR REPLACE INTO Settings VALUES ('theme.name', 'it''s')",
        "[DB::Settings::isSet] SQL: SELECT Value FROM Settings WHERE `Key` = 'theme.name'",
        "[DB::Settings::resetValue] SQL: DELETE FROM Settings WHERE `Key` = 'theme.name'",
        "[DB::DatabaseManagerSettings::setValue] SQL: INSERT OR REPLACE INTO DatabaseManagerSettings VALUES "
        "('DatabaseKey', 'k')",
        "[DB::DatabaseManagerSettings::isSet] SQL: SELECT Value FROM DatabaseManagerSettings WHERE `Key` = 'DatabaseKey'",
        "[DB::DatabaseManagerSettings::getValue(key, default)] SQL: SELECT Value FROM DatabaseManagerSettings WHERE "
        "`Key` = 'DatabaseKey'",
        "[DB::DatabaseManagerSettings::isSet] SQL: SELECT 1 FROM DatabaseManagerSettings WHERE `Key` = 'DatabaseKey'",
        "[DB::DatabaseManagerSettings::resetValue] SQL: DELETE FROM DatabaseManagerSettings WHERE `Key` = 'DatabaseKey'",
    };
    QCOMPARE(capture.texts(), expected);

    // A secret written with the sensitive form never reaches the log.
    capture.clear();
    // DB::Sensitive replaces the value with '***' in the log, while the real value is still
    // stored.
    DB::Settings::setValue("pin.salt", "$2y$06$abcdefghijklmnopqrstuv", DB::Sensitive);
    QCOMPARE(capture.texts(),
             QStringList{"[DB::Settings::setValue] SQL: INSERT OR REPLACE INTO Settings VALUES ('pin.salt', '***')"});
    QCOMPARE(DB::Settings::getValue("pin.salt"), QString("$2y$06$abcdefghijklmnopqrstuv"));
}

void TestSettings::missingTableIsStatementError()
{
    QString error;
    // The table is dropped by running SQL on the database file, and the manager connection is
    // reopened before the call is made.
    QVERIFY2(TestDatabase::execFile(m_db->path(), "DROP TABLE Settings", &error), qPrintable(error));
    QVERIFY2(m_db->openManager(), qPrintable(m_db->error()));
    MessageCapture capture;
    try {
        DB::Settings::isSet("k");
        QFAIL("a missing table went unnoticed");
    } catch (const DB::SqlQueryError &e) {
        // The first 29 characters are the label followed by "prepare", which shows the failure
        // happens when the statement is prepared. databaseText carries the driver's own message.
        QCOMPARE(QString(e.what()).left(29), QString("[DB::Settings::isSet] prepare"));
        QVERIFY(QString::fromStdString(e.databaseText).contains("no such table"));
    }
    // Exactly one line is logged, and it shows the prepared form with the :Key placeholder rather
    // than the inlined value.
    QCOMPARE(capture.lines.size(), size_t(1));
    QVERIFY(capture.lines[0].text.startsWith("[DB::Settings::isSet] Prepare SQL Error: QSqlError("));
    QVERIFY(capture.lines[0].text.endsWith("SQL: \"SELECT 1 FROM Settings WHERE `Key` = :Key\""));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"

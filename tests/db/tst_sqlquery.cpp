#include "db/core/connection.h"
#include "db/core/errors.h"
#include "db/core/settings.h"
#include "db/core/sqlquery.h"
#include "db/core/transaction.h"
#include "tests/support/testdb.h"

#include "capture.h"

#include <QtTest>

#include <functional>

using Binder = std::function<void(DB::SqlQuery &)>;
Q_DECLARE_METATYPE(Binder)

class TestSqlQuery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void statementLog_data();
    void statementLog();
    void statementLogOffWritesNothing();
    void nameIsALabelWhileRunning();
    void prepareError();
    void execError();
    void firstWithoutRow();
    void rowsAndColumns();
    void reopensClosedConnection();
    void reopenFailureIsOpenError();
    void dateTimeBoundMatchesLiteral_data();
    void dateTimeBoundMatchesLiteral();

private:
    std::unique_ptr<TestDatabase> m_db;
};

void TestSqlQuery::init()
{
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
}

void TestSqlQuery::cleanup()
{
    m_db.reset();
}

void TestSqlQuery::statementLog_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Binder>("bind");
    QTest::addColumn<QString>("expected");

    QTest::newRow("settings read") << "SELECT 1 FROM Settings WHERE `Key` = :Key"
                                   << Binder([](DB::SqlQuery &q) { q.bindValue(":Key", QString("theme.name")); })
                                   << "SELECT 1 FROM Settings WHERE `Key` = 'theme.name'";
    QTest::newRow("lines and indentation")
        << "SELECT `Key`\n                       FROM `Settings`\n                       WHERE `Value`   >   :Id"
        << Binder([](DB::SqlQuery &q) { q.bindValue(":Id", 5); })
        << "SELECT `Key` FROM `Settings` WHERE `Value` > 5";
    QTest::newRow("tab and carriage return stay")
        << "SELECT\t:Id,\r\n  :Id" << Binder([](DB::SqlQuery &q) { q.bindValue(":Id", 1); }) << "SELECT\t1,\r 1";
    QTest::newRow("placeholder followed by a letter")
        << "SELECT :Id, :IdX, :Id"
        << Binder([](DB::SqlQuery &q) {
               q.bindValue(":Id", 5);
               q.bindValue(":IdX", QString("x"));
           })
        << "SELECT 5, 'x', 5";
    QTest::newRow("one placeholder begins another")
        << "SELECT :a_b, :a" << Binder([](DB::SqlQuery &q) {
               q.bindValue(":a", 1);
               q.bindValue(":a_b", 2);
           })
        << "SELECT 2, 1";
    QTest::newRow("null and apostrophe")
        << "SELECT :n, :t, :e"
        << Binder([](DB::SqlQuery &q) {
               q.bindValue(":n", QString());
               q.bindValue(":t", QString("it's"));
               q.bindValue(":e", QString(""));
           })
        << "SELECT NULL, 'it''s', ''";
    QTest::newRow("typed values")
        << "SELECT :i, :b, :l, :f, :d, :o, :x"
        << Binder([](DB::SqlQuery &q) {
               q.bindValue(":i", -7);
               q.bindValue(":b", true);
               q.bindValue(":l", qlonglong(1) << 40);
               q.bindValue(":f", 2.5f);
               q.bindValue(":d", QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC));
               q.bindValue(":o", DB::optional<int>());
               q.bindValue(":x", QByteArray("\x01\xab", 2));
           })
        << "SELECT -7, 1, 1099511627776, 2.500000, '2024-03-05T07:08:09Z', NULL, X'01ab'";
    QTest::newRow("sensitive placeholder")
        << "SELECT 1 FROM Settings WHERE `Key` = :Key AND `Value` = :Value"
        << Binder([](DB::SqlQuery &q) {
               q.bindValue(":Key", QString("pin"));
               q.bindValue(":Value", QString("$2y$06$secret"), DB::Sensitive);
           })
        << "SELECT 1 FROM Settings WHERE `Key` = 'pin' AND `Value` = '***'";
    QTest::newRow("sensitive null") << "SELECT :s"
                                    << Binder([](DB::SqlQuery &q) { q.bindValue(":s", QString(), DB::Sensitive); })
                                    << "SELECT '***'";
}

void TestSqlQuery::statementLog()
{
    QFETCH(QString, text);
    QFETCH(Binder, bind);
    QFETCH(QString, expected);
    DebugCategories categories({"DB::SqlQuery::stmt"});
    MessageCapture capture;
    DB::SqlQuery query("Test::statement");
    query.prepare(text);
    bind(query);
    query.exec();
    QCOMPARE(capture.lines.size(), size_t(1));
    QCOMPARE(capture.lines[0].type, QtCriticalMsg);
    QCOMPARE(capture.lines[0].text, "[Test::statement] SQL: " + expected);
}

void TestSqlQuery::statementLogOffWritesNothing()
{
    MessageCapture capture;
    {
        // Another category on.
        DebugCategories categories({"DB::Transaction"});
        DB::SqlQuery query("Test::quiet");
        query.prepare("SELECT :a").bindValue(":a", QString("x")).exec();
    }
    {
        // No engine at all.
        DB::SqlQuery query("Test::quiet");
        query.prepare("SELECT :a").bindValue(":a", QString("x")).exec();
    }
    QVERIFY(capture.lines.empty());
}

void TestSqlQuery::nameIsALabelWhileRunning()
{
    DebugCategories categories({"DB::SqlQuery::stmt"});
    MessageCapture capture;
    {
        DB::SqlQuery query("DB::Settings::isSet");
        query.prepare("SELECT 1").exec();
    }
    QCOMPARE(categories.seenLabels, QStringList{"DB::Settings::isSet"});
    QVERIFY(DebugEngine::get_context_data()->labels.empty());

    // The label also goes when the statement fails.
    {
        const auto outer = DebugEngine::add_label("Outer");
        DB::SqlQuery query("Test::failing");
        query.prepare("SELECT * FROM Settings WHERE `Key` = :k").bindValue(":k", 1);
        QVERIFY(TestDatabase::execFile(m_db->path(), "DROP TABLE Settings"));
        QVERIFY_EXCEPTION_THROWN(query.exec(), DB::SqlQueryError);
        QCOMPARE(DebugEngine::get_context_data()->labels.size(), size_t(1));
        QCOMPARE(categories.seenLabels.last(), QString("Outer/Test::failing"));
    }
    QVERIFY(DebugEngine::get_context_data()->labels.empty());
}

void TestSqlQuery::prepareError()
{
    MessageCapture capture;
    DB::SqlQuery query("Test::prepare");
    try {
        query.prepare("SELEC nonsense");
        QFAIL("a broken statement was prepared");
    } catch (const DB::SqlQueryError &e) {
        QVERIFY2(QString(e.what()).startsWith("[Test::prepare] prepare ("), e.what());
        QVERIFY(QString::fromStdString(e.databaseText).contains("syntax error"));
        QCOMPARE(e.nativeErrorCode, std::string("1"));
    }
    QCOMPARE(capture.lines.size(), size_t(1));
    QCOMPARE(capture.lines[0].type, QtCriticalMsg);
    QVERIFY(capture.lines[0].text.startsWith("[Test::prepare] Prepare SQL Error: QSqlError(\"1\","));
    QVERIFY(capture.lines[0].text.endsWith(" SQL: \"SELEC nonsense\""));
}

void TestSqlQuery::execError()
{
    MessageCapture capture;
    DB::SqlQuery query("DB::Settings::setValue");
    query.prepare("INSERT OR REPLACE INTO Settings VALUES (:Key, :Value)");
    query.bindValue(":Key", QString()).bindValue(":Value", QString("v"));
    try {
        query.exec();
        QFAIL("a NULL key was stored");
    } catch (const DB::SqlQueryError &e) {
        QVERIFY2(QString(e.what()).startsWith("[DB::Settings::setValue] exec ("), e.what());
        QVERIFY(QString::fromStdString(e.databaseText).contains("NOT NULL"));
        QCOMPARE(e.nativeErrorCode, std::string("19"));
    }
    QCOMPARE(capture.lines.size(), size_t(1));
    QVERIFY(capture.lines[0].text.startsWith("[DB::Settings::setValue] SQL Error: QSqlError(\"19\","));
    QVERIFY(capture.lines[0].text.endsWith(" SQL: \"INSERT OR REPLACE INTO Settings VALUES (:Key, :Value)\""));
}

void TestSqlQuery::firstWithoutRow()
{
    MessageCapture capture;
    {
        DB::SqlQuery query("DB::Settings::isSet");
        query.prepare("SELECT Value FROM Settings WHERE `Key` = :Key").bindValue(":Key", QString("absent")).exec();
        QVERIFY(!query.hasRecords());
    }
    QVERIFY(capture.lines.empty());

    DB::SqlQuery query("DB::Settings::isSet");
    query.prepare("SELECT Value FROM Settings WHERE `Key` = :Key").bindValue(":Key", QString("absent")).exec();
    try {
        query.first();
        QFAIL("first found a row that is not there");
    } catch (const DB::SqlQueryError &e) {
        QCOMPARE(QString(e.what()), QString("[DB::Settings::isSet] first (, , )"));
    }
    QCOMPARE(capture.texts(), QStringList{"[DB::Settings::isSet] SQL returned 0 rows, 1 row was expected"});
}

void TestSqlQuery::rowsAndColumns()
{
    DB::SqlQuery insert("Test::insert");
    insert.prepare("INSERT INTO Settings VALUES (:Key, :Value)");
    insert.bindValue(":Key", "a").bindValue(":Value", QString()).exec();
    QCOMPARE(insert.numRowsAffected(), 1);
    const qlonglong firstRow = insert.lastInsertId().toLongLong();
    insert.bindValue(":Key", "b").bindValue(":Value", "2").exec();
    QCOMPARE(insert.lastInsertId().toLongLong(), firstRow + 1);

    DB::SqlQuery select("Test::select");
    select.exec("SELECT `Key`, Value FROM Settings ORDER BY `Key`");
    QVERIFY(select.hasRecords());
    select.first(); // stays on the row hasRecords found
    QCOMPARE(select.value(0).toString(), QString("a"));
    QVERIFY(select.isNull(1));
    QVERIFY(select.next());
    QCOMPARE(select.value(0).toString(), QString("b"));
    QVERIFY(!select.isNull(1));
    QCOMPARE(select.query().value(1).toString(), QString("2"));
    QVERIFY(!select.next());
    QCOMPARE(select.size(), -1); // the driver does not count rows
    QCOMPARE(QString(select.name()), QString("Test::select"));
}

void TestSqlQuery::reopensClosedConnection()
{
    DB::Settings::setValue("k", "v");
    DB::Internal::g_connection.database.close();
    QCOMPARE(DB::Settings::getValue("k"), QString("v"));
    QVERIFY(DB::Internal::g_connection.database.isOpen());
}

void TestSqlQuery::reopenFailureIsOpenError()
{
    DB::Internal::g_connection.database.close();
    m_db->manager()->setDatabaseName(m_db->directory() + "/gone.sqlite3");
    try {
        DB::SqlQuery query("Test::reopen");
        QFAIL("a statement ran on a file that is not there");
    } catch (const DB::SqlQueryError &e) {
        QVERIFY2(QString(e.what()).startsWith("[Test::reopen] Open (Error opening database, unable to open database file"),
                 e.what());
    }
    QVERIFY(!QFile::exists(m_db->directory() + "/gone.sqlite3"));
}

void TestSqlQuery::dateTimeBoundMatchesLiteral_data()
{
    QTest::addColumn<QDateTime>("bound");
    QTest::addColumn<QDateTime>("compared");
    const QDateTime utc(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC);
    QTest::newRow("UTC") << utc << utc;
    QTest::newRow("offset bound, UTC literal")
        << QDateTime(QDate(2024, 3, 5), QTime(9, 8, 9), Qt::OffsetFromUTC, 7200) << utc;
    QTest::newRow("UTC bound, offset literal")
        << utc << QDateTime(QDate(2024, 3, 5), QTime(6, 8, 9), Qt::OffsetFromUTC, -3600);
    QTest::newRow("with milliseconds") << utc.addMSecs(250) << utc.addMSecs(250);
}

void TestSqlQuery::dateTimeBoundMatchesLiteral()
{
    QFETCH(QDateTime, bound);
    QFETCH(QDateTime, compared);
    DB::SqlQuery insert("Test::insertDateTime");
    insert.prepare("INSERT INTO Settings VALUES ('when', :When)").bindValue(":When", bound).exec();

    const std::string literal = DB::TypeTraits<QDateTime>::toSqlLiteral(QVariant(compared));
    const auto count = [&](const char *op) {
        DB::SqlQuery query("Test::compare");
        query.exec(QString("SELECT COUNT(*) FROM Settings WHERE `Key` = 'when' AND Value %1 %2")
                       .arg(op, QString::fromStdString(literal)));
        query.first();
        return query.value(0).toInt();
    };
    QCOMPARE(count("="), 1);
    QCOMPARE(count("<"), 0);
    QCOMPARE(count(">"), 0);
    QCOMPARE(count("<="), 1);
    QCOMPARE(count(">="), 1);

    DB::SqlQuery read("Test::readDateTime");
    read.exec("SELECT Value FROM Settings WHERE `Key` = 'when'").first();
    const QDateTime back = DB::TypeUtils::fromSqlDateTime(read.value(0));
    QCOMPARE(back, bound);
    QCOMPARE(back.timeSpec(), Qt::UTC);
}

QTEST_GUILESS_MAIN(TestSqlQuery)
#include "tst_sqlquery.moc"

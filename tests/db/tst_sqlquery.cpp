/*
 * Tests DB::SqlQuery, the named statement wrapper, on a fresh test database for each test
 * function. It checks the one-line statement log, with bound values written in and sensitive
 * values masked, and the label the query pushes onto the debug context while it runs. It checks
 * the error text and log lines for failures in prepare, exec and first, and that a closed
 * connection is reopened. runBoth runs the same text and bindings through a plain QSqlQuery,
 * DB::Internal::Statement and DB::SqlQuery inside one savepoint, rolling back between runs so each
 * sees the same rows, and the data-driven tests require identical outcomes. The last tests close
 * the shared g_connection, directly or through Qt, and check that kept and cached statements never
 * yield rows from the finalised handle.
 */
#include "db/core/connection.h"
#include "db/core/errors.h"
#include "db/core/settings.h"
#include "db/core/sqlquery.h"
#include "db/core/statement.h"
#include "db/core/transaction.h"
#include "tests/support/testdb.h"

#include "capture.h"

#include <QtTest>

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>

using Binder = std::function<void(DB::SqlQuery &)>;
// Registered so that a lambda binding a row's values can travel through a QTest data column.
Q_DECLARE_METATYPE(Binder)
using Bindings = QList<QPair<QString, QVariant>>;
// Placeholder name and value pairs, bound in list order; registered for use as a QTest data
// column.
Q_DECLARE_METATYPE(Bindings)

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
    void runsLikeTheDriver_data();
    void runsLikeTheDriver();
    void bindsLikeTheDriver_data();
    void bindsLikeTheDriver();
    void cursorEndsWithItsConnection();
    void cachedStatementStartsUnbound();
    void cachedStatementRecoversFromBindFailure();
    void statementsOutliveAReopenBehindTheirBack();
    void rowsGoWithAConnectionReopenedBehindTheirBack();
    void unwatchedConnectionIsAskedAtEveryRun();
    void runsAgainFromTheFirstRow();

private:
    // Created anew in init and reset in cleanup, so no rows or connection state carry over from
    // one test function to the next.
    std::unique_ptr<TestDatabase> m_db;
};

void TestSqlQuery::init()
{
    m_db = std::make_unique<TestDatabase>();
    // A database that failed to set up ends this test function with its own error text before any
    // statement runs.
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
}

void TestSqlQuery::cleanup()
{
    m_db.reset();
}

void TestSqlQuery::statementLog_data()
{
    // Each row gives the statement text, a lambda that binds its values, and the log text expected
    // after "SQL: ".
    QTest::addColumn<QString>("text");
    QTest::addColumn<Binder>("bind");
    QTest::addColumn<QString>("expected");

    QTest::newRow("settings read") << "SELECT 1 FROM Settings WHERE `Key` = :Key"
                                   << Binder([](DB::SqlQuery &q) { q.bindValue(":Key", QString("theme.name")); })
                                   << "SELECT 1 FROM Settings WHERE `Key` = 'theme.name'";
    // Runs of spaces and newlines collapse to one space: "`Key`\n   FROM" becomes "`Key` FROM",
    // and "   >   " becomes " > ".
    QTest::newRow("lines and indentation")
        << "SELECT `Key`\n                       FROM `Settings`\n                       WHERE `Value`   >   :Id"
        << Binder([](DB::SqlQuery &q) { q.bindValue(":Id", 5); })
        << "SELECT `Key` FROM `Settings` WHERE `Value` > 5";
    // Only the newline and the spaces after it collapse: "\r\n  " becomes "\r ", while the tab and
    // the carriage return are kept.
    QTest::newRow("tab and carriage return stay")
        << "SELECT\t:Id,\r\n  :Id" << Binder([](DB::SqlQuery &q) { q.bindValue(":Id", 1); }) << "SELECT\t1,\r 1";
    // The placeholder :Id is not replaced inside :IdX, so names are matched whole: 5, 'x', 5.
    QTest::newRow("placeholder followed by a letter")
        << "SELECT :Id, :IdX, :Id"
        << Binder([](DB::SqlQuery &q) {
               q.bindValue(":Id", 5);
               q.bindValue(":IdX", QString("x"));
           })
        << "SELECT 5, 'x', 5";
    // :a is bound before :a_b, yet :a_b still gets 2, so the underscore counts as part of a name.
    QTest::newRow("one placeholder begins another")
        << "SELECT :a_b, :a" << Binder([](DB::SqlQuery &q) {
               q.bindValue(":a", 1);
               q.bindValue(":a_b", 2);
           })
        << "SELECT 2, 1";
    // A null string logs as NULL, an apostrophe is doubled, and an empty string stays ''.
    QTest::newRow("null and apostrophe")
        << "SELECT :n, :t, :e"
        << Binder([](DB::SqlQuery &q) {
               q.bindValue(":n", QString());
               q.bindValue(":t", QString("it's"));
               q.bindValue(":e", QString(""));
           })
        << "SELECT NULL, 'it''s', ''";
    // A bool logs as 1 and 1 << 40 as 1099511627776. A float gets six decimals (2.500000), a UTC
    // date-time becomes quoted ISO text ending in Z, an empty DB::optional becomes NULL, and bytes
    // become X'' with lowercase hex.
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
    // Only the value bound with DB::Sensitive is masked as '***'; the other value is still written
    // out.
    QTest::newRow("sensitive placeholder")
        << "SELECT 1 FROM Settings WHERE `Key` = :Key AND `Value` = :Value"
        << Binder([](DB::SqlQuery &q) {
               q.bindValue(":Key", QString("pin"));
               q.bindValue(":Value", QString("$2y$06$secret"), DB::Sensitive);
           })
        << "SELECT 1 FROM Settings WHERE `Key` = 'pin' AND `Value` = '***'";
    // Even a null bound as sensitive logs as '***', not NULL.
    QTest::newRow("sensitive null") << "SELECT :s"
                                    << Binder([](DB::SqlQuery &q) { q.bindValue(":s", QString(), DB::Sensitive); })
                                    << "SELECT '***'";
}

void TestSqlQuery::statementLog()
{
    QFETCH(QString, text);
    QFETCH(Binder, bind);
    QFETCH(QString, expected);
    // Turning this category on makes each exec write one line, which the capture collects.
    DebugCategories categories({"DB::SqlQuery::stmt"});
    MessageCapture capture;
    DB::SqlQuery query("Test::statement");
    query.prepare(text);
    bind(query);
    query.exec();
    // Exactly one line per exec, at critical level, prefixed with the query's name in brackets.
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
        // prepare and bindValue return the query, so the calls chain.
        query.prepare("SELECT :a").bindValue(":a", QString("x")).exec();
    }
    {
        // No engine at all.
        DB::SqlQuery query("Test::quiet");
        query.prepare("SELECT :a").bindValue(":a", QString("x")).exec();
    }
    // Neither another category's engine nor the absence of any engine makes exec log the
    // statement.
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
    // While the query ran, its name was the only label, and the label is gone once the query ends.
    QCOMPARE(categories.seenLabels, QStringList{"DB::Settings::isSet"});
    QVERIFY(DebugEngine::get_context_data()->labels.empty());

    // The label also goes when the statement fails.
    {
        // An enclosing label stays in place; the query's label nests under it as
        // "Outer/Test::failing".
        const auto outer = DebugEngine::add_label("Outer");
        DB::SqlQuery query("Test::failing");
        query.prepare("SELECT * FROM Settings WHERE `Key` = :k").bindValue(":k", 1);
        // Dropping the table after prepare makes exec throw, which exercises the removal of the
        // label on the error path.
        QVERIFY(TestDatabase::execFile(m_db->path(), "DROP TABLE Settings"));
        QVERIFY_EXCEPTION_THROWN(query.exec(), DB::SqlQueryError);
        // Still inside Outer's scope only Outer remains, so the failing query took its own label
        // off when it threw.
        QCOMPARE(DebugEngine::get_context_data()->labels.size(), size_t(1));
        QCOMPARE(categories.seenLabels.last(), QString("Outer/Test::failing"));
    }
    // Outer's handle leaving scope removes the last label.
    QVERIFY(DebugEngine::get_context_data()->labels.empty());
}

void TestSqlQuery::prepareError()
{
    MessageCapture capture;
    DB::SqlQuery query("Test::prepare");
    try {
        // The misspelt keyword makes SQLite reject the text at prepare, not at exec.
        query.prepare("SELEC nonsense");
        QFAIL("a broken statement was prepared");
    } catch (const DB::SqlQueryError &e) {
        // The exception text starts with the query's name and the stage; databaseText and
        // nativeErrorCode carry the driver's values.
        QVERIFY2(QString(e.what()).startsWith("[Test::prepare] prepare ("), e.what());
        QVERIFY(QString::fromStdString(e.databaseText).contains("syntax error"));
        QCOMPARE(e.nativeErrorCode, std::string("1"));
    }
    // A failed prepare logs one critical line holding the QSqlError and the statement text in
    // quotes.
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
    // Binding a null key makes the insert fail at exec rather than at prepare, because the key
    // column refuses NULL.
    query.bindValue(":Key", QString()).bindValue(":Value", QString("v"));
    try {
        query.exec();
        QFAIL("a NULL key was stored");
    } catch (const DB::SqlQueryError &e) {
        QVERIFY2(QString(e.what()).startsWith("[DB::Settings::setValue] exec ("), e.what());
        QVERIFY(QString::fromStdString(e.databaseText).contains("NOT NULL"));
        QCOMPARE(e.nativeErrorCode, std::string("19"));
    }
    // This line says "SQL Error" with no "Prepare", and it quotes the text with its placeholders,
    // not with the bound values.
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
        // hasRecords on an empty result answers false and logs nothing.
        QVERIFY(!query.hasRecords());
    }
    QVERIFY(capture.lines.empty());

    DB::SqlQuery query("DB::Settings::isSet");
    query.prepare("SELECT Value FROM Settings WHERE `Key` = :Key").bindValue(":Key", QString("absent")).exec();
    try {
        // first needs a row: with none it throws, its three error fields are empty, and it logs
        // the row count it got.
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
    // A plain C string key binds like a QString.
    insert.bindValue(":Key", "a").bindValue(":Value", QString()).exec();
    QCOMPARE(insert.numRowsAffected(), 1);
    // Consecutive inserts get consecutive ids, so the second row's id is firstRow + 1.
    const qlonglong firstRow = insert.lastInsertId().toLongLong();
    // Rebinding the prepared insert and running it again inserts a second row without a new
    // prepare.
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
    QCOMPARE(select.value(1).toString(), QString("2"));
    QVERIFY(!select.next());
    QCOMPARE(select.size(), -1); // the driver does not count rows
    QCOMPARE(QString(select.name()), QString("Test::select"));
}

void TestSqlQuery::reopensClosedConnection()
{
    DB::Settings::setValue("k", "v");
    // The Qt connection is closed directly; the next Settings read must reopen it and still see
    // the stored value.
    DB::Internal::g_connection.database.close();
    QCOMPARE(DB::Settings::getValue("k"), QString("v"));
    QVERIFY(DB::Internal::g_connection.database.isOpen());
}

void TestSqlQuery::reopenFailureIsOpenError()
{
    DB::Internal::g_connection.database.close();
    // Pointing the manager at a file that does not exist makes the reopen fail.
    m_db->manager()->setDatabaseName(m_db->directory() + "/gone.sqlite3");
    try {
        // The constructor already opens the connection, so the error comes from constructing the
        // query, before any prepare.
        DB::SqlQuery query("Test::reopen");
        QFAIL("a statement ran on a file that is not there");
    } catch (const DB::SqlQueryError &e) {
        QVERIFY2(QString(e.what()).startsWith("[Test::reopen] Open (Error opening database, unable to open database file"),
                 e.what());
    }
    // The failed open did not create the file.
    QVERIFY(!QFile::exists(m_db->directory() + "/gone.sqlite3"));
}

void TestSqlQuery::dateTimeBoundMatchesLiteral_data()
{
    QTest::addColumn<QDateTime>("bound");
    QTest::addColumn<QDateTime>("compared");
    const QDateTime utc(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC);
    QTest::newRow("UTC") << utc << utc;
    // 09:08:09 at +02:00 is 07:08:09 UTC, the same instant as utc.
    QTest::newRow("offset bound, UTC literal")
        << QDateTime(QDate(2024, 3, 5), QTime(9, 8, 9), Qt::OffsetFromUTC, 7200) << utc;
    // 06:08:09 at -01:00 is also 07:08:09 UTC.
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

    // The literal form of the compared instant, made by TypeTraits, is compared in SQL against the
    // stored bound value.
    const std::string literal = DB::TypeTraits<QDateTime>::toSqlLiteral(QVariant(compared));
    const auto count = [&](const char *op) {
        DB::SqlQuery query("Test::compare");
        query.exec(QString("SELECT COUNT(*) FROM Settings WHERE `Key` = 'when' AND Value %1 %2")
                       .arg(op, QString::fromStdString(literal)));
        query.first();
        return query.value(0).toInt();
    };
    // = and both <= and >= hold while < and > fail, so the bound form and the literal form agree
    // for the same instant, offsets and milliseconds included.
    QCOMPARE(count("="), 1);
    QCOMPARE(count("<"), 0);
    QCOMPARE(count(">"), 0);
    QCOMPARE(count("<="), 1);
    QCOMPARE(count(">="), 1);

    DB::SqlQuery read("Test::readDateTime");
    read.exec("SELECT Value FROM Settings WHERE `Key` = 'when'").first();
    // Reading the value back gives the bound instant in UTC, whatever offset it was bound with.
    const QDateTime back = DB::TypeUtils::fromSqlDateTime(read.value(0));
    QCOMPARE(back, bound);
    QCOMPARE(back.timeSpec(), Qt::UTC);
}

namespace {

QString describe(const QVariant &value)
{
    QString text;
    // QDebug's text shows the variant's type as well as its value, so two runs that differ only in
    // type are told apart.
    QDebug(&text) << value;
    return text;
}

QString describe(const QSqlError &error)
{
    // Joins the code, the driver text and the database text with '|', the same form the
    // DB::SqlQuery side builds from its exception, so the two error lines compare.
    return QString("%1|%2|%3").arg(error.nativeErrorCode(), error.driverText(), error.databaseText());
}

// What a statement run shows: the outcome of exec, every row's columns, the
// end of the rows, the insert id, the changed rows and the lines logged
// meanwhile. `Run` is a plain QSqlQuery or a DB::SqlQuery; `check` sees each
// column read.
template <typename Run>
QStringList outcome(Run &run, bool ok, const QString &error, int columns, const QStringList &logged,
                    const std::function<void(int, int, const QVariant &)> &check = {})
{
    QStringList out{QString("exec %1 %2").arg(ok).arg(error)};
    // At most five rows are read, which covers these statements; after a failed exec no row is
    // read.
    for (int row = 0; ok && row < 5; ++row) {
        if (!run.next()) {
            out << "end";
            break;
        }
        // c runs up to columns inclusive, so one index past the last column is read too, and both
        // sides' answers for it are compared.
        for (int c = 0; c <= columns; ++c) {
            const QVariant value = run.value(c);
            out << QString("%1:%2 null=%3").arg(c).arg(describe(value)).arg(run.isNull(c));
            if (check)
                check(row, c, value);
        }
    }
    // Asking for a row after the end must stay false on both sides.
    out << "next after end " + QString::number(run.next());
    out << "insert id " + describe(run.lastInsertId());
    out << "rows " + QString::number(run.numRowsAffected());
    out << logged;
    return out;
}

// The text with the bindings run through the driver's own query and through
// DB::SqlQuery on the same connection, each from the same database state;
// and the columns whose typed readings differ from the variant's conversions.
struct BothRuns
{
    // The outcome of the plain QSqlQuery run.
    QStringList driver;
    // The outcome of the DB::SqlQuery run.
    QStringList native;
    // "row R column C" for each column where a typed getter of DB::SqlQuery disagrees with the
    // QVariant conversion of value(c).
    QStringList typedMismatches;
    // The kind of the first error, on either side.
    QSqlError::ErrorType driverErrorType = QSqlError::NoError;
    // Taken from DB::Internal::Statement, because DB::SqlQueryError does not carry the kind of
    // error.
    QSqlError::ErrorType nativeErrorType = QSqlError::NoError;
};

BothRuns runBoth(const QString &text, const Bindings &bindings, int columns)
{
    BothRuns result;
    // All three runs use the one shared connection and so see the same schema.
    QSqlDatabase &db = DB::Internal::g_connection.database;
    // The savepoint lets each run's changes be undone before the next run, so every run starts
    // from the same rows.
    QSqlQuery(db).exec("SAVEPOINT compare");
    {
        MessageCapture capture;
        QSqlQuery query(db);
        // Forward-only, so the driver's cursor only moves forward, along the same path that
        // outcome takes.
        query.setForwardOnly(true);
        query.prepare(text);
        for (const auto &binding : bindings)
            query.bindValue(binding.first, DB::TypeUtils::toBindValue(binding.second));
        const bool ok = query.exec();
        result.driverErrorType = query.lastError().type();
        // Reading before the first row warns on both sides.
        query.value(0);
        result.driver = outcome(query, ok, describe(query.lastError()), columns, capture.texts());
        // An exec that succeeded can still fail while stepping through rows; the first error seen
        // is kept.
        if (result.driverErrorType == QSqlError::NoError)
            result.driverErrorType = query.lastError().type();
    }
    // Undo the driver run's changes but keep the savepoint for the next run.
    QSqlQuery(db).exec("ROLLBACK TO compare");
    {
        // The kind of error is not part of DB::SqlQueryError: read it off the statement.
        MessageCapture capture;
        DB::Internal::Statement statement;
        if (statement.prepare(text)) {
            for (const auto &binding : bindings)
                statement.bind(binding.first, DB::TypeUtils::toBindValue(binding.second));
            // The error kind is read after exec and after each row step, keeping the first one
            // that is not NoError.
            statement.exec();
            result.nativeErrorType = statement.lastError().type;
            while (result.nativeErrorType == QSqlError::NoError && statement.next())
                result.nativeErrorType = statement.lastError().type;
            if (result.nativeErrorType == QSqlError::NoError)
                result.nativeErrorType = statement.lastError().type;
        }
    }
    QSqlQuery(db).exec("ROLLBACK TO compare");
    {
        MessageCapture capture;
        DB::SqlQuery query("Test::compare");
        // The cached path is the one compared against the driver.
        query.prepareCached(text);
        for (const auto &binding : bindings)
            query.bindValue(binding.first, binding.second);
        bool ok = true;
        // A default QSqlError gives the no-error form that the driver side prints after a
        // successful exec.
        QString error = describe(QSqlError());
        try {
            query.exec();
        } catch (const DB::SqlQueryError &e) {
            ok = false;
            error = QString("%1|%2|%3").arg(QString::fromStdString(e.nativeErrorCode),
                                            QString::fromStdString(e.driverText),
                                            QString::fromStdString(e.databaseText));
        }
        // The same read before the first row as on the driver side, so its warning lands in both
        // captures before they are taken.
        query.value(0);
        QStringList logged = capture.texts();
        // The statement's own failure line has no counterpart on the driver's side.
        logged.erase(std::remove_if(logged.begin(), logged.end(),
                                    [](const QString &line) { return line.startsWith("[Test::compare] SQL Error:"); }),
                     logged.end());
        // Each typed getter must match the QVariant conversion of value(c). stringValue must be
        // null exactly when the variant is null, and NaN counts as equal to NaN for floats.
        const auto typed = [&](int row, int c, const QVariant &value) {
            const QString asText = value.isNull() ? QString() : value.toString();
            const float asFloat = value.toFloat();
            if (query.intValue(c) != value.toInt() || query.longLongValue(c) != value.toLongLong()
                || query.boolValue(c) != value.toBool() || query.stringValue(c) != asText
                || query.stringValue(c).isNull() != asText.isNull()
                || !(query.floatValue(c) == asFloat || (std::isnan(query.floatValue(c)) && std::isnan(asFloat))))
                result.typedMismatches << QString("row %1 column %2").arg(row).arg(c);
        };
        result.native = outcome(query, ok, error, columns, logged, typed);
    }
    // Undo the last run and drop the savepoint, so the database is as it was before the call.
    QSqlQuery(db).exec("ROLLBACK TO compare");
    QSqlQuery(db).exec("RELEASE compare");
    return result;
}

} // namespace

void TestSqlQuery::runsLikeTheDriver_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Bindings>("bindings");
    QTest::addColumn<int>("columns");

    // Eighteen columns cover integers up to the 64-bit maximum, reals including -0.0 and 1e300,
    // text, blobs, NULL and strings that only look numeric, so the typed getters' conversions are
    // compared.
    QTest::newRow("every storage class")
        << "SELECT 1, -7, 9223372036854775807, 2.5, -0.0, 1e300, 'x', '', 'Ünïcödé 日本', x'00ff', NULL, "
           "'12abc', '3.7', ' 42', 'true', x'', 4294967296, 2.5e9"
        << Bindings() << 18;
    QTest::newRow("several rows")
        << "SELECT column1, column2 FROM (VALUES (1, 'a'), (2, NULL), (3, 'c'))" << Bindings() << 2;
    QTest::newRow("no row") << "SELECT `Key` FROM Settings WHERE `Key` = :k" << Bindings{{":k", "absent"}} << 1;
    // :a is never bound, so both of its uses must read as NULL on both sides.
    QTest::newRow("unbound placeholders are NULL")
        << "SELECT :a, :b, :a" << Bindings{{":b", 1}} << 3;
    // Binding a name that the text lacks must not fail on either side.
    QTest::newRow("a name the statement lacks") << "SELECT 1" << Bindings{{":zz", 1}} << 1;
    QTest::newRow("positional placeholder") << "SELECT ?, :b" << Bindings{{":b", 1}} << 2;
    QTest::newRow("other placeholder syntax") << "SELECT @x" << Bindings{{"@x", 1}} << 1;
    QTest::newRow("quoted colon") << "SELECT ':a', :a" << Bindings{{":a", 1}} << 2;
    QTest::newRow("positional and a clashing name") << "SELECT ?, :a" << Bindings{{":a", 1}} << 2;
    QTest::newRow("name in a comment") << "SELECT :a -- :b\n" << Bindings{{":a", 1}} << 1;
    QTest::newRow("name the driver cuts short") << "SELECT :x$y" << Bindings{{":x", 1}} << 1;
    QTest::newRow("double colon") << "SELECT 1 WHERE 'a' = '::b'" << Bindings() << 1;
    QTest::newRow("names used twice")
        << "SELECT :a, :b, :a, :b" << Bindings{{":a", 1}, {":b", "x"}} << 4;
    QTest::newRow("a name twice and a positional") << "SELECT :x, :x, ?" << Bindings{{":x", 7}} << 3;
    // abs of the smallest 64-bit integer overflows, so the error arises while stepping, not at
    // prepare.
    QTest::newRow("error on the first row") << "SELECT abs(-9223372036854775807 - 1)" << Bindings() << 1;
    // The first row comes back, and the error arrives at the second step.
    QTest::newRow("error on a later row")
        << "SELECT 1 UNION ALL SELECT abs(-9223372036854775807 - 1)" << Bindings() << 1;
    // :Key is left unbound and so is NULL, which the key column refuses.
    QTest::newRow("constraint")
        << "INSERT INTO Settings VALUES (:Key, :Value)" << Bindings{{":Value", "v"}} << 0;
    QTest::newRow("insert") << "INSERT INTO Settings VALUES (:Key, :Value)"
                            << Bindings{{":Key", "k"}, {":Value", QString()}} << 0;
    // A statement with no result columns that fails at exec.
    QTest::newRow("no such savepoint") << "RELEASE SAVEPOINT nowhere" << Bindings() << 0;
}

void TestSqlQuery::runsLikeTheDriver()
{
    QFETCH(QString, text);
    QFETCH(Bindings, bindings);
    QFETCH(int, columns);
    const BothRuns runs = runBoth(text, bindings, columns);
    // The outcome lines, the typed getters' agreement and the kind of error must all match the
    // driver's.
    QCOMPARE(runs.native, runs.driver);
    QCOMPARE(runs.typedMismatches, QStringList());
    QCOMPARE(runs.nativeErrorType, runs.driverErrorType);
}

void TestSqlQuery::bindsLikeTheDriver_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("int") << QVariant(-5);
    QTest::newRow("bool") << QVariant(true);
    QTest::newRow("long long") << QVariant(qlonglong(1) << 40);
    // An unsigned value beyond the int range.
    QTest::newRow("unsigned") << QVariant(4000000000u);
    QTest::newRow("double") << QVariant(1e-300);
    QTest::newRow("float") << QVariant(2.5f);
    QTest::newRow("ASCII text") << QVariant(QString("lang.qm"));
    QTest::newRow("empty text") << QVariant(QString(""));
    QTest::newRow("null text") << QVariant(QString());
    QTest::newRow("other text") << QVariant(QString("Português 日本 \U0001F600"));
    // An embedded NUL must not cut the text short; length(:v) shows how many characters reached
    // SQLite.
    QTest::newRow("text with NUL") << QVariant(QString::fromUtf16(u"a\0b", 3));
    // An unpaired surrogate has no valid UTF-8 or UTF-16 form, so both sides must convert it in
    // the same way.
    QTest::newRow("unpaired surrogate") << QVariant(QString(QChar(0xD800)) + "x");
    QTest::newRow("Latin-1 above ASCII") << QVariant(QString::fromLatin1("caf\xe9"));
    QTest::newRow("bytes") << QVariant(QByteArray("\x00\xff", 2));
    QTest::newRow("null bytes") << QVariant(QByteArray());
    QTest::newRow("time") << QVariant(QTime(1, 2, 3, 4));
    QTest::newRow("date") << QVariant(QDate(2024, 3, 5));
    QTest::newRow("date-time") << QVariant(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 10), Qt::UTC));
    // A null of type Int, unlike the invalid variant in the next row.
    QTest::newRow("null int") << QVariant(QVariant::Int);
    QTest::newRow("invalid") << QVariant();
}

void TestSqlQuery::bindsLikeTheDriver()
{
    QFETCH(QVariant, value);
    // typeof, quote and length show the storage class and the exact value SQLite received, not
    // only what reads back.
    const BothRuns runs = runBoth("SELECT :v, typeof(:v), quote(:v), length(:v)", Bindings{{":v", value}}, 4);
    QCOMPARE(runs.native, runs.driver);
    QCOMPARE(runs.typedMismatches, QStringList());
}

void TestSqlQuery::cursorEndsWithItsConnection()
{
    for (int i = 0; i < 3; ++i)
        DB::Settings::setValue(QString("k%1").arg(i), "v");
    // The first pass leaves the connection closed; the second reopens it with a Settings read
    // before the old cursor is read again.
    for (const bool reopen : {false, true}) {
        DB::SqlQuery rows("Test::rows");
        rows.prepareCached("SELECT `Key` FROM Settings ORDER BY `Key`").exec();
        QVERIFY(rows.next());
        QCOMPARE(rows.stringValue(0), QString("k0"));
        DB::Internal::g_connection.database.close();
        if (reopen)
            QCOMPARE(DB::Settings::getValue("k1"), QString("v")); // opens it again
        // The statement was finalised with its connection: the row is gone
        // and no further row comes.
        QVERIFY(rows.isNull(0));
        // A second next stays false as well.
        QVERIFY(!rows.next());
        QVERIFY(!rows.next());
    }
    // A later statement of the same text runs on the open connection.
    DB::SqlQuery again("Test::rows");
    again.prepareCached("SELECT `Key` FROM Settings ORDER BY `Key`").exec();
    QVERIFY(again.next());
    QCOMPARE(again.stringValue(0), QString("k0"));
}

void TestSqlQuery::cachedStatementStartsUnbound()
{
    const QString text = "SELECT :a, :b";
    {
        DB::SqlQuery first("Test::first");
        // This binds both placeholders of the cached statement for this text.
        first.prepareCached(text).bindValue(":a", 1).bindValue(":b", 2).exec().first();
        QCOMPARE(first.intValue(1), 2);
    }
    // The log shows what the reused statement actually had bound when it ran.
    DebugCategories categories({"DB::SqlQuery::stmt"});
    MessageCapture capture;
    DB::SqlQuery second("Test::second");
    second.prepareCached(text).bindValue(":a", 3).exec().first();
    QCOMPARE(second.intValue(0), 3);
    QVERIFY(second.isNull(1));
    // The first statement's value is gone: :b is unbound, as in a new statement.
    QCOMPARE(capture.texts(), QStringList{"[Test::second] SQL: SELECT 3, NULL"});
}

void TestSqlQuery::cachedStatementRecoversFromBindFailure()
{
    // A value longer than SQLite's length limit fails at binding; the driver
    // drops such a statement, and so must the cache, or every later
    // statement of the same text would fail as well.
    sqlite3 *handle = *static_cast<sqlite3 *const *>(DB::Internal::g_connection.database.driver()->handle().constData());
    const QString text = "SELECT length(:v)";
    // sqlite3_limit returns the old limit, which is kept for restoring; 64 is below the 100
    // characters bound next.
    const int limit = sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, 64);
    try {
        MessageCapture capture;
        DB::SqlQuery query("Test::long");
        query.prepareCached(text).bindValue(":v", QString(100, 'x')).exec();
        QFAIL("a value beyond the length limit was bound");
    } catch (const DB::SqlQueryError &e) {
        QCOMPARE(e.driverText, std::string("Unable to bind parameters"));
        QCOMPARE(e.nativeErrorCode, std::string("18"));
    }
    // With the limit restored before the retry, only a cache entry kept from the failure could
    // make the retry fail.
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, limit);
    DB::SqlQuery again("Test::long");
    again.prepareCached(text).bindValue(":v", QString(100, 'x')).exec().first();
    QCOMPARE(again.intValue(0), 100);
}

void TestSqlQuery::statementsOutliveAReopenBehindTheirBack()
{
    // Closing the connection finalises every statement the driver prepared
    // on it; opening it again through Qt (QSqlDatabase::database) instead of
    // this layer must not let a kept statement run on its old handle.
    DB::Settings::setValue("k", "v");
    const QString text = "SELECT Value FROM Settings WHERE `Key` = :k";
    DB::SqlQuery own("Test::own");
    // own is prepared without the cache and kept across the three closes below.
    own.prepare(text).bindValue(":k", QString("k")).exec().first();
    for (int i = 0; i < 3; ++i) {
        {
            DB::SqlQuery cached("Test::cached");
            cached.prepareCached(text).bindValue(":k", QString("k")).exec().first();
            QCOMPARE(cached.stringValue(0), QString("v"));
            DB::Internal::g_connection.database.close();
            // QSqlDatabase::database() opens the default connection again through Qt, not through
            // this layer.
            QVERIFY(QSqlDatabase::database().isOpen());
        }
        // The kept statement is gone with its handle, as the driver's would be.
        MessageCapture capture;
        try {
            // In each round, binding and running own again must fail with "No query" instead of
            // using the finalised handle.
            own.bindValue(":k", QString("k")).exec();
            QFAIL("a statement ran on a handle its connection had finalised");
        } catch (const DB::SqlQueryError &e) {
            QCOMPARE(QString(e.what()), QString("[Test::own] exec (Unable to fetch row, No query, )"));
        }
    }
}

void TestSqlQuery::rowsGoWithAConnectionReopenedBehindTheirBack()
{
    // Statements learn of every closing of their connection, Qt's alone
    // included, without asking the driver at every read: a row read after
    // the connection was closed and opened again through Qt must not come
    // from the finalised handle. Twice: the connection Qt opened again is
    // watched as well.
    DB::Settings::setValue("k", "v");
    for (int i = 0; i < 2; ++i) {
        DB::SqlQuery rows("Test::rows");
        rows.prepare("SELECT `Key`, Value FROM Settings").exec();
        QVERIFY(rows.next());
        QCOMPARE(rows.stringValue(0), QString("k"));
        DB::Internal::g_connection.database.close();
        QVERIFY(QSqlDatabase::database().isOpen());
        // After the close the current row reads as null, as an empty string and as 0.
        QVERIFY(rows.isNull(0));
        QCOMPARE(rows.stringValue(1), QString());
        QCOMPARE(rows.intValue(0), 0);
        QVERIFY(!rows.next());
    }
}

void TestSqlQuery::unwatchedConnectionIsAskedAtEveryRun()
{
    // A connection whose closing could not be watched: statements ask the
    // driver whether their handle is still its own.
    DB::Settings::setValue("k", "v");
    const QString text = "SELECT Value FROM Settings WHERE `Key` = :k";
    DB::SqlQuery own("Test::own");
    own.prepare(text).bindValue(":k", QString("k")).exec().first();
    // With watched cleared, the close below is not reported to the statements; they must ask the
    // driver instead.
    DB::Internal::g_connection.watched = nullptr;
    DB::Internal::g_connection.database.close();
    // Reading the row already shows that it is gone.
    QVERIFY(own.isNull(0));
    QVERIFY(QSqlDatabase::database().isOpen());
    MessageCapture capture;
    try {
        own.bindValue(":k", QString("k")).exec();
        QFAIL("a statement ran on a handle its connection had finalised");
    } catch (const DB::SqlQueryError &e) {
        QCOMPARE(QString(e.what()), QString("[Test::own] exec (Unable to fetch row, No query, )"));
    }
    // The next statement prepared watches the connection again.
    DB::SqlQuery again("Test::again");
    again.prepare(text).bindValue(":k", QString("k")).exec().first();
    QCOMPARE(again.stringValue(0), QString("v"));
    // Preparing a new statement set watched again.
    QVERIFY(DB::Internal::g_connection.watched);
}

void TestSqlQuery::runsAgainFromTheFirstRow()
{
    for (int i = 0; i < 3; ++i)
        DB::Settings::setValue(QString("k%1").arg(i), "v");
    DB::SqlQuery rows("Test::rows");
    rows.prepareCached("SELECT `Key` FROM Settings ORDER BY `Key`");
    for (int run = 0; run < 2; ++run) {
        // exec starts the cursor over, so each pass begins at k0 even though the previous pass
        // left it on k1.
        rows.exec();
        QVERIFY(rows.next());
        QCOMPARE(rows.stringValue(0), QString("k0"));
        // Left on a row: the next run starts over.
        QVERIFY(rows.next());
        QCOMPARE(rows.stringValue(0), QString("k1"));
    }
}

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestSqlQuery)
#include "tst_sqlquery.moc"

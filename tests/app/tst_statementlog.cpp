// The statement log end to end: a DEBUG_SQL variable in the environment,
// seen by the application's command-line processing, switches on the lines
// of executed statements, with bound values written as SQL literals and
// secrets masked.
#include "app/lockerguiapplication.h"
#include "db/core/settings.h"
#include "tests/app/stderrcapture.h"
#include "tests/support/testdb.h"

#include <QtTest>

namespace {
// The argument count and strings live at file scope because the application object keeps using
// argc and argv after its constructor returns, so they must outlive it; the count of 3 matches the
// three strings before the closing null pointer.
int gArgc = 3;
char gArg0[] = "baykeeper";
char gArg1[] = "--serial-code";
char gArg2[] = "T-0042";
char *gArgv[] = {gArg0, gArg1, gArg2, nullptr};
} // namespace

class TestStatementLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void settingsReadShowsLiteral();
    void sensitiveValueMasked();

private:
    std::unique_ptr<LockerGuiApplication> m_app;
    std::unique_ptr<TestDatabase> m_db;
};

void TestStatementLog::initTestCase()
{
    // Set before the application is built and its arguments parsed, so that the command-line
    // processing sees the variable and turns the statement lines on.
    qputenv("DEBUG_SQL", "1");
    {
        // Output from building the application and parsing its arguments goes into this capture,
        // which is dropped unread when the block ends, so it stays out of the test log.
        StderrToFile quiet;
        m_app = std::make_unique<LockerGuiApplication>(gArgc, gArgv);
        m_app->setEditionName(QStringLiteral("Quayside"));
        m_app->parseArguments();
    }
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
}

void TestStatementLog::settingsReadShowsLiteral()
{
    // The apostrophe in the stored value makes the read-back also check that a quote survives the
    // round trip; the log check below only looks at the bound key.
    DB::Settings::setValue(QStringLiteral("master-host"), QStringLiteral("it's.example"));
    QByteArray err;
    {
        // The capture covers only the read, so the logged statement text comes from getValue
        // alone.
        StderrToFile capture;
        QCOMPARE(DB::Settings::getValue(QStringLiteral("master-host")), QString("it's.example"));
        err = capture.text();
    }
    QVERIFY2(err.contains("SQL: SELECT Value FROM Settings WHERE `Key` = 'master-host'"),
             err.constData());
}

void TestStatementLog::sensitiveValueMasked()
{
    QByteArray err;
    {
        StderrToFile capture;
        // With DB::Sensitive, the logged INSERT shows the bound value as '***', while the row
        // still stores the real value, as the read-back at the end of this test shows.
        DB::Settings::setValue(QStringLiteral("pin.salt"), QStringLiteral("s3cr3t-salt"), DB::Sensitive);
        err = capture.text();
    }
    QVERIFY2(err.contains("SQL: INSERT OR REPLACE INTO Settings VALUES ('pin.salt', '***')"),
             err.constData());
    // The whole captured text is searched, not only the INSERT line, so the secret may appear in
    // no statement line at all.
    QVERIFY2(!err.contains("s3cr3t"), err.constData());
    QCOMPARE(DB::Settings::getValue(QStringLiteral("pin.salt")), QString("s3cr3t-salt"));
}

// The appless main is used because initTestCase builds its own LockerGuiApplication, so the macro
// must not make a second application object.
QTEST_APPLESS_MAIN(TestStatementLog)
#include "tst_statementlog.moc"

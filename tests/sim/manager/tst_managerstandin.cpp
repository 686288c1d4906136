// The manager stand-in of the run command as a process, with the built
// program on the board simulator pointed at it over TLS: both handshakes, its
// four users in the program's database, a card that opens its door and the
// access-log row told a moment later; nothing secret in what it prints.

#include "cluster/useraccounts.h"
#include "tests/app/programdir.h"
#include "tests/app/programrun.h"
#include "tests/support/testcertificates.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

const QString kProgram = QStringLiteral(BAYKEEPER_PATH);
const QString kStandIn = QStringLiteral(STANDIN_PATH);
const char kSalt[] = "StandInTestSalt0123456";

// Doors 10 and 12 of the stand-in's users, each with its lock on the
// simulator's auxiliary board of that number.
QString doorsSql()
{
    QString sql = ProgramDir::settingSql(QString::fromLatin1(UserAccounts::kPinSaltKey), kSalt);
    for (const int door : {10, 12}) {
        sql += QStringLiteral("INSERT INTO `Door` (`Id`, `Number`, `Type`, `Temperature`, `Size`) "
                              "VALUES (%1, '%1', 1, 1, 1);"
                              "INSERT INTO `DoorLock` (`Id`, `DoorId`, `PhysicalAddress`) "
                              "VALUES (%1, %1, '/i2c/lockeraux:%1/0');")
                   .arg(door);
    }
    return sql;
}

QString query(const QString &file, const QString &sql)
{
    QString out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
        db.setDatabaseName(file);
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (!db.open())
            return "<no database>";
        QSqlQuery q(db);
        if (!q.exec(sql))
            return "<bad query>";
        QStringList rows;
        while (q.next()) {
            QStringList columns;
            for (int i = 0; i < q.record().count(); ++i)
                columns << q.value(i).toString();
            rows << columns.join('|');
        }
        out = rows.join('\n');
    }
    QSqlDatabase::removeDatabase("check");
    return out;
}

} // namespace

class TestManagerStandIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(TestCertificates::instance().ok(), qPrintable(TestCertificates::instance().error()));
    }

    void deliversUsersAndTellsTheAccessLog();

private:
    bool waitFor(QProcess &standIn, const QString &text, int timeoutMs = 30000);
    QString m_out;
};

bool TestManagerStandIn::waitFor(QProcess &standIn, const QString &text, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            m_out += QString::fromUtf8(standIn.readAllStandardOutput());
            return m_out.contains(text) || standIn.state() == QProcess::NotRunning;
        },
        timeoutMs)
        && m_out.contains(text);
}

void TestManagerStandIn::deliversUsersAndTellsTheAccessLog()
{
    ProgramDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(dir.makeDatabase(doorsSql()), QString());
    QVERIFY(dir.writeSerialCode("TEST-0031\n"));
    for (const char *file : {"server.crt", "client.crt", "client.key"})
        QVERIFY(TestCertificates::instance().copyTo(file, dir.path(), file));

    QProcess standIn;
    QProcessEnvironment standInEnv = QProcessEnvironment::systemEnvironment();
    standInEnv.insert("BK_PIN_SALT", kSalt);
    standIn.setProcessEnvironment(standInEnv);
    standIn.setProcessChannelMode(QProcess::SeparateChannels);
    const QString portFile = dir.filePath("standin.port");
    standIn.start(kStandIn, {"--certificate", TestCertificates::instance().path("server.crt"), "--key",
                             TestCertificates::instance().path("server.key"), "--port-file", portFile});
    QVERIFY(standIn.waitForStarted());
    QVERIFY2(waitFor(standIn, "listening on 127.0.0.1:"), qPrintable(m_out + standIn.readAllStandardError()));
    QFile port(portFile);
    QVERIFY(QTest::qWaitFor([&] { return port.exists(); }, 5000));
    QVERIFY(port.open(QIODevice::ReadOnly));
    const QString portText = QString::fromLatin1(port.readAll()).trimmed();

    QProcess program;
    program.setWorkingDirectory(dir.path());
    program.setProcessEnvironment(ProgramRun::environment(dir.path()));
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(kProgram, {"--serial-port", "simulator", "--master-host", "127.0.0.1", "--master-port", portText,
                             "--master-ssl", "yes"});
    QVERIFY(program.waitForStarted());
    auto stop = qScopeGuard([&] {
        program.terminate();
        if (!program.waitForFinished(10000))
            program.kill();
        standIn.terminate();
        if (!standIn.waitForFinished(5000))
            standIn.kill();
    });
    const auto context = [&] { return (m_out + "\n--- program:\n" + program.readAll().right(6000)).toLocal8Bit(); };

    QVERIFY2(waitFor(standIn, "the users are delivered"), context().constData());
    QVERIFY(m_out.contains("connection 1 from the locker"));
    QVERIFY(m_out.contains("acceptance handshake done"));
    QVERIFY(m_out.contains("locker authenticated"));
    QVERIFY(m_out.contains("journal entry 1 applied by the locker"));

    // The four users, as the program stored them; the PINs hashed with the
    // locker's own salt, so that they are found at login.
    const QString database = dir.filePath("baykeeper.sqlite3");
    QCOMPARE(query(database, "SELECT a.Id, a.UserId, c.Number, c.Pin IS NOT NULL FROM Access a "
                             "JOIN AccessCard c ON c.RefAccessId = a.Id ORDER BY a.Id"),
             QString("1001|1001|7100|0\n1002|1002|7200|1\n1004|1004|7900|0"));
    QCOMPARE(query(database, "SELECT c.Pin FROM AccessCard c WHERE c.RefAccessId = 1002"),
             UserAccounts::hashPin("8642", kSalt));
    QCOMPARE(query(database, "SELECT a.UserId, p.Value FROM Access a JOIN AccessPin p ON p.RefAccessId = a.Id"),
             "1003|" + UserAccounts::hashPin("9753", kSalt));
    QCOMPARE(query(database, "SELECT ProfileId, UserId FROM MaintenanceProfileUser"), QString("1000|1004"));
    QCOMPARE(query(database, "SELECT Id, Type, DoorId, IsDeleted FROM DoorAssignment ORDER BY Id"),
             QString("1001|1|10|0\n1002|2|12|0"));

    // The card opens its door with no tap; the access-log row goes up and is
    // told.
    QFile fifo(dir.filePath("simulator.in"));
    QVERIFY(QTest::qWaitFor([&] { return fifo.exists(); }, 10000));
    QVERIFY(fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QVERIFY(fifo.write("card 7100\n") > 0);
    QVERIFY2(waitFor(standIn, "options for user 1001: MaxNumberOfAssignmentsReached"), context().constData());
    static const QRegularExpression opened(
        "journal (\\d+): access log \\d+: door 10, (?:not )?requested, opened, assignment 1001, at ");
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     m_out += QString::fromUtf8(standIn.readAllStandardOutput());
                     return opened.match(m_out).hasMatch();
                 },
                 30000),
             context().constData());
    const QString entry = opened.match(m_out).captured(1);
    QVERIFY2(waitFor(standIn, "journal " + entry + " acknowledged"), context().constData());

    // Nothing secret was printed: no salt, hash or PIN, cards masked.
    for (const char *secret : {kSalt, "$2", "PRIVATE KEY"})
        QVERIFY2(!m_out.contains(secret), secret);
    static const QRegularExpression bareCard("(?<![*\\d])(7100|7200|7900|8642|9753)(?!\\d)");
    QVERIFY2(!bareCard.match(m_out).hasMatch(), qPrintable(m_out));
    QCOMPARE(program.state(), QProcess::Running);
    // A stop request ends it cleanly (in a sanitized build: no report).
    standIn.terminate();
    QVERIFY(standIn.waitForFinished(10000));
    QCOMPARE(standIn.exitStatus(), QProcess::NormalExit);
    QCOMPARE(standIn.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestManagerStandIn)
#include "tst_managerstandin.moc"

// The built program on the board simulator with the sample database and two
// door events it has not pushed yet, pointed at the fake manager node over
// TLS: what the database holds and the manager node lacks goes up on the
// first connection.

#include "programrun.h"
#include "sim/manager/fakemanagernode.h"
#include "tests/support/testcertificates.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The path of the program under test, from the BAYKEEPER_PATH macro.
const QString kProgram = QStringLiteral(BAYKEEPER_PATH);

// Two open-door events of doors 1 and 2, not pushed yet. Empty on success,
// else why not; `file` and `line`: the caller's.
QString addUnsentEvents(const QString &database, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    QProcess process;
    // The database path is sys.argv[1], since with -c the script itself takes argv[0]. Event ids 1
    // and 2 are the ids the test later expects in the push, and each OpenDoorEvent row points at
    // its Event through RefEventId.
    process.start(QStringLiteral("python3"), {"-c", R"py(
import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    for event, door in ((1, 1), (2, 2)):
        db.execute("INSERT INTO Event (Id, Type, IsRead, CreatedAt, UpdatedAt, IsSynced)"
                   " VALUES (?, 1, 0, '2026-01-02T03:04:05Z', '2026-01-02T03:04:05Z', 0)", (event,))
        db.execute("INSERT INTO OpenDoorEvent (RefEventId, DoorId, Reason) VALUES (?, ?, 3)", (event, door))
)py", database});
    // The caller's file and line go to StateWait::forEnd, so a timeout is reported at the call
    // site in the test.
    if (!StateWait::forEnd(process, file, line))
        return QStringLiteral("python3 did not end on its own and was killed");
    // A failure to start, a crash or a nonzero exit all return the error string followed by
    // Python's stderr.
    if (process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return process.errorString() + QStringLiteral(": ") + QString::fromUtf8(process.readAllStandardError());
    return QString();
}

} // namespace

class TestServicesProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Every later test uses these certificates, so generation must have succeeded first.
        QVERIFY2(TestCertificates::instance().ok(), qPrintable(TestCertificates::instance().error()));
    }

    void unsentChangesGoUp()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString database = dir.filePath("sample.sqlite3");
        // The sample database must exist before the unsent events are added to it. Both come
        // before the program starts, so it finds them at startup.
        const QString made = ProgramRun::makeSampleDatabase(database);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const QString added = addUnsentEvents(database);
        QVERIFY2(added.isEmpty(), qPrintable(added));
        // The certificates and key are copied into dir, the same directory that is passed to
        // ProgramRun::until.
        for (const char *file : {"server.crt", "client.crt", "client.key"})
            QVERIFY(TestCertificates::instance().copyTo(file, dir.path(), file));
        QVERIFY(ProgramRun::writeFile(dir.filePath("serial_code"), "TEST-0024\n"));

        // The fake's answers are all set before listen, so the scripted replies are ready for the
        // program's first requests.
        FakeManagerNode fake;
        fake.useTls(TestCertificates::instance().certificate("server"), TestCertificates::instance().key("server"));
        fake.runTransportHandshake("{11111111-2222-3333-4444-555555555555}");
        fake.runAppHandshake();
        // A journal id of 0 from the fake, against the database's own journal, is what leads the
        // program to send its sync_journal entry.
        fake.answerResult("DatabaseSynchronization::get_sync_journal_id", 0);
        fake.answerResult("DatabaseSynchronization::sync_journal", QJsonValue(QJsonValue::Null));
        fake.acknowledgeEvents();
        QVERIFY(fake.listen());

        const QStringList args{"--database", database, "--serial-port", "simulator", "--master-host", "127.0.0.1",
                               "--master-port", QString::number(fake.port()), "--master-ssl", "yes"};
        // The run goes on until the stderr line shows the device synced and the fake has recorded
        // at least one push_events request, or until the limit of 300.
        const ProgramRun::Run run = ProgramRun::until(
            kProgram, dir.path(), args,
            [&fake](const QByteArray &err) {
                return err.contains("[DatabaseSynchronization::MainJournal] Device is synced, journal_id = 1")
                    && !fake.requests("EventSynchronization.push_events").empty();
            },
            300);
        QVERIFY2(!run.killed, ProgramRun::kKilledMessage);

        // The program must still be running when the condition held. If it ended on its own, its
        // stderr becomes the failure message.
        QVERIFY2(!run.finished, run.err.constData());
        QVERIFY2(run.err.contains("[DatabaseSynchronization::MainJournal] Device is synced, journal_id = 1"),
                 run.err.constData());
        const auto entries = fake.requests("DatabaseSynchronization::sync_journal");
        // Exactly one journal entry goes up, with id 1, and its first Door has Id 3.
        QCOMPARE(entries.size(), size_t(1));
        const QJsonObject entry = entries[0].value("params").toObject();
        QCOMPARE(entry.value("id"), QJsonValue(1));
        QCOMPARE(entry.value("Door").toArray()[0].toObject().value("Id"), QJsonValue(3));
        const auto pushes = fake.requests("EventSynchronization.push_events");
        // Exactly one push carries both events, in the order 1 then 2.
        QCOMPARE(pushes.size(), size_t(1));
        QJsonArray ids;
        for (const QJsonValue &event : pushes[0].value("params").toArray())
            ids.append(event.toObject().value("Id"));
        QCOMPARE(ids, QJsonArray({1, 2}));
    }
};

QTEST_GUILESS_MAIN(TestServicesProcess)
#include "tst_servicesprocess.moc"

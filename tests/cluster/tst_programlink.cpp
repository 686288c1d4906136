// The built program's link: over TLS to the fake manager node through both
// handshakes, the node's restart and reboot requests, and a node that is not
// there.

#include "sim/manager/fakemanagernode.h"
#include "tests/app/programdir.h"
#include "tests/app/programrun.h"
#include "tests/support/testcertificates.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

using ProgramRun::Run;

namespace {

// Path of the program under test, fixed at build time by BAYKEEPER_PATH; each test starts it
// afresh through ProgramRun::until.
const QString kProgram = QStringLiteral(BAYKEEPER_PATH);

QStringList linkArgs(quint16 port, const QString &ssl = "yes")
{
    return {"--serial-port", "simulator", "--master-host", "127.0.0.1", "--master-port", QString::number(port),
            "--master-ssl", ssl};
}

} // namespace

class TestProgramLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void authenticatesAndRestartsOnRequest();
    void rebootsOnRequest();
    void retriesWhileNothingAnswers();

private:
    void startFake();

    // Made anew by init for each test and dropped by cleanup, so no database, serial code or
    // certificate carries over between tests.
    std::unique_ptr<ProgramDir> m_dir;
    std::unique_ptr<FakeManagerNode> m_fake;
};

void TestProgramLink::initTestCase()
{
    // Without usable certificates no test can link, so the whole run stops here with their error.
    QVERIFY2(TestCertificates::instance().ok(), qPrintable(TestCertificates::instance().error()));
}

void TestProgramLink::init()
{
    m_dir = std::make_unique<ProgramDir>();
    QVERIFY(m_dir->isValid());
    QCOMPARE(m_dir->makeDatabase(), QString());
    QVERIFY(m_dir->writeSerialCode());
    // The server certificate and the client's certificate and key go into the program's directory
    // under the same names.
    for (const char *file : {"server.crt", "client.crt", "client.key"})
        QVERIFY(TestCertificates::instance().copyTo(file, m_dir->path(), file));
}

void TestProgramLink::cleanup()
{
    m_fake.reset();
    m_dir.reset();
}

void TestProgramLink::startFake()
{
    // The fake serves TLS with the server pair and runs both handshakes with each client; it
    // listens last, and the tests read m_fake->port() only after this.
    m_fake = std::make_unique<FakeManagerNode>();
    m_fake->useTls(TestCertificates::instance().certificate("server"), TestCertificates::instance().key("server"));
    m_fake->runTransportHandshake("{11111111-2222-3333-4444-555555555555}");
    m_fake->runAppHandshake();
    QVERIFY(m_fake->listen());
}

void TestProgramLink::authenticatesAndRestartsOnRequest()
{
    startFake();
    FakeManagerNode::AnswerHandle restart;
    QElapsedTimer clock;
    clock.start();
    // Taken as the first call goes out: the program arms its restart's
    // timer (a precise one, of 1000 ms) when a call comes, before it
    // answers, so an answer may arrive late in that second.
    qint64 calledAt = -1;
    // Runs after each app handshake: calledAt keeps only the first time, while restart holds the
    // latest call's answer.
    connect(m_fake.get(), &FakeManagerNode::appHandshakeFinished, this, [&] {
        if (calledAt < 0)
            calledAt = clock.elapsed();
        restart = m_fake->call("App::restart_application", QJsonValue());
    });
    // Runs to its end: the restart ends it.
    const Run run = ProgramRun::until(
        kProgram, m_dir->path(), linkArgs(m_fake->port()), [](const QByteArray &) { return false; }, 300);
    // The predicate is always false, so the run returns only when the program exits or ProgramRun
    // stops it, which run.killed tells apart.
    const qint64 endedAt = clock.elapsed();
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(run.err.contains("[ClusterNetwork::State] Authenticated"), run.err.constData());
    QVERIFY2(run.err.contains("[Baykeeper::State] Authenticated"), run.err.constData());
    QVERIFY(restart && restart->arrived);
    QVERIFY(restart->result().isNull() && !restart->isError());
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 1);
    QVERIFY(calledAt >= 0);
    // For example a first call at 2300 ms and an exit at 3350 ms give 1050 and pass; an exit
    // before 3300 ms fails.
    QVERIFY2(endedAt - calledAt >= 1000, qPrintable(QString::number(endedAt - calledAt)));
    // The fake saw the client certificate copied in init, so both sides of the link were
    // authenticated.
    QCOMPARE(m_fake->clientCertificate(), TestCertificates::instance().certificate("client"));
}

void TestProgramLink::rebootsOnRequest()
{
    // A stand-in "sudo", first on PATH, that records its arguments.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString record = bin.filePath("arguments");
    QFile stub(bin.filePath("sudo"));
    QVERIFY(stub.open(QIODevice::WriteOnly));
    // The script writes each argument on its own line into a .tmp file and then renames it, so the
    // record appears only when complete and the run's predicate never sees half a file.
    stub.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.toUtf8() + ".tmp\"\nmv \"" + record.toUtf8()
               + ".tmp\" \"" + record.toUtf8() + "\"\n");
    stub.close();
    QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // The temporary directory goes first, so a lookup of sudo by name finds the script; PATH is
    // restored right after the run, before any check can return early.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":/bin:/usr/bin");

    startFake();
    FakeManagerNode::AnswerHandle reboot;
    connect(m_fake.get(), &FakeManagerNode::appHandshakeFinished, this,
            [&] { reboot = m_fake->call("App::reboot_system"); });
    const Run run = ProgramRun::until(
        kProgram, m_dir->path(), linkArgs(m_fake->port()), [&](const QByteArray &) { return QFile::exists(record); },
        300);
    qputenv("PATH", path);
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(reboot && reboot->arrived && reboot->result().isNull(), run.err.constData());
    QFile arguments(record);
    QVERIFY2(arguments.open(QIODevice::ReadOnly), run.err.constData());
    // Exactly one argument: sudo was asked to run /usr/bin/reboot and nothing more.
    QCOMPARE(arguments.readAll(), QByteArray("/usr/bin/reboot\n"));
}

void TestProgramLink::retriesWhileNothingAnswers()
{
    // Binds a free local port and closes it at once, so the program dials a port where nothing is
    // likely to listen.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    static const QRegularExpression delay("\\[ClusterNetwork::Connection\\] Connecting in (\\d+) ms");
    const auto delays = [](const QByteArray &err) {
        QList<int> found;
        auto it = delay.globalMatch(QString::fromUtf8(err));
        while (it.hasNext())
            found << it.next().captured(1).toInt();
        return found;
    };
    const Run run = ProgramRun::until(
        kProgram, m_dir->path(), linkArgs(port, "no"), [&](const QByteArray &err) { return delays(err).size() >= 4; },
        300);
    // The predicate ends the run after four announced delays, so the program must still be running
    // then rather than have exited.
    QVERIFY2(!run.finished, run.err.constData());
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY(run.err.contains("[ClusterNetwork] TLS is off: the link to the manager node is neither encrypted nor"
                             " authenticated"));
    const QList<int> found = delays(run.err);
    QVERIFY(found.size() >= 4);
    // The first four delays must stay below 200, 400, 800 and 1600 ms in turn, a bound that
    // doubles with each retry.
    for (int k = 1; k <= 4; ++k)
        QVERIFY2(found[k - 1] < 100 * (1 << k), run.err.constData());
    QVERIFY(run.err.count("[ClusterNetwork::Connection] socket->open() ws://127.0.0.1:" + QByteArray::number(port))
            >= 4);
}

QTEST_GUILESS_MAIN(TestProgramLink)
#include "tst_programlink.moc"

// tools/simulate against the built program on the board simulator: what it
// prints and its exit status for lines the program carries out or refuses,
// and for a program that has gone.
#include "tests/app/programdir.h"
#include "tests/app/programrun.h"

#include <QImage>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

namespace {

const QString kProgram = QStringLiteral(BAYKEEPER_PATH);
const QString kScript = QStringLiteral(BK_SIMULATE_SCRIPT);
const QByteArray kNotRunning = "simulate: the program is not running (start it with tools/run)\n";

struct Outcome
{
    bool finished = false;
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Outcome simulate(const QString &runDir, const QStringList &words)
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BK_RUN_DIR", runDir);
    // A loaded machine may take long for a screenshot; the wait is not what is tested.
    env.insert("BK_SIMULATE_WAIT", QString::number(StateWait::limitMs() / 1000));
    script.setProcessEnvironment(env);
    script.start(kScript, words);
    Outcome outcome;
    outcome.finished = script.waitForFinished(StateWait::limitMs());
    if (!outcome.finished) {
        script.kill();
        script.waitForFinished(StateWait::limitMs());
    }
    outcome.code = script.exitCode();
    outcome.out = script.readAllStandardOutput();
    outcome.err = script.readAllStandardError();
    return outcome;
}

} // namespace

class TestSimulate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void lines_data();
    void lines();
    void screenshotIsThereOnReturn();
    void programGone();

private:
    std::unique_ptr<ProgramDir> m_dir;
    QProcess m_program;
};

void TestSimulate::initTestCase()
{
    m_dir = std::make_unique<ProgramDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(m_dir->writeSerialCode());
    QCOMPARE(m_dir->makeDatabase(), QString());
    m_program.setWorkingDirectory(m_dir->path());
    m_program.setProcessEnvironment(ProgramRun::environment(m_dir->path()));
    m_program.start(kProgram, {"--serial-port", "simulator", "--master-host", "127.0.0.2"});
    QVERIFY(m_program.waitForStarted(StateWait::limitMs()));
    QByteArray err;
    QTRY_VERIFY((err += m_program.readAllStandardError())
                    .contains(":: board controller has been started, version: 0.0.0"));
}

void TestSimulate::cleanupTestCase()
{
    if (m_program.state() != QProcess::NotRunning) {
        m_program.kill();
        m_program.waitForFinished(StateWait::limitMs());
    }
}

void TestSimulate::lines_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("card") << QStringList{"card", "18"} << 0 << QByteArray();
    QTest::newRow("door") << QStringList{"door", "5", "open"} << 0 << QByteArray();
    QTest::newRow("tap") << QStringList{"tap", "640", "400"} << 0 << QByteArray();
    QTest::newRow("malformed") << QStringList{"door", "999", "open"} << 1
                               << QByteArray("simulate: the program refused the line: door: expected an address "
                                             "1..255 and \"open\" or \"closed\"\n");
    QTest::newRow("unknown") << QStringList{"jump"} << 1
                             << QByteArray("simulate: the program refused the line: unknown command (card, button, "
                                           "door, reset, frame, screenshot, tap)\n");
    QTest::newRow("tap outside the window")
        << QStringList{"tap", "5000", "5"} << 1
        << QByteArray("simulate: the program refused the line: tap at 5000,5 is outside the window (1280x800)\n");
    QTest::newRow("screenshot out of the folder")
        << QStringList{"screenshot", "../a.png"} << 1
        << QByteArray("simulate: the program refused the line: screenshot: no part of the file name may be empty or "
                      "start with '.'\n");
}

void TestSimulate::lines()
{
    QFETCH(QStringList, words);
    QFETCH(int, code);
    QFETCH(QByteArray, err);
    const Outcome outcome = simulate(m_dir->path(), words);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.err, err);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.out, QByteArray());
    // The answer pipe goes with the script.
    QCOMPARE(QDir(m_dir->path()).entryList({"simulate-*"}, QDir::System | QDir::Files), QStringList());
}

void TestSimulate::screenshotIsThereOnReturn()
{
    // The answer comes once the file is written, so the next command can use it.
    const Outcome outcome = simulate(m_dir->path(), {"screenshot", "shot.png"});
    QCOMPARE(outcome.code, 0);
    QImage shot(m_dir->filePath("shot.png"));
    QCOMPARE(shot.size(), QSize(1280, 800));
}

void TestSimulate::programGone()
{
    const QString pipe = m_dir->filePath("simulator.in");
    QVERIFY(QFileInfo(pipe).exists());
    QCOMPARE(::kill(pid_t(m_program.processId()), SIGTERM), 0);
    QVERIFY(m_program.waitForFinished(StateWait::limitMs()));
    QCOMPARE(m_program.exitCode(), 0);

    // The program took its pipe with it.
    Outcome outcome = simulate(m_dir->path(), {"reset"});
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.code, 1);
    QCOMPARE(outcome.err, kNotRunning);

    // A pipe left behind by a program that was killed: nobody reads it, and
    // the script says so instead of waiting for ever.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    outcome = simulate(m_dir->path(), {"reset"});
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.code, 1);
    QCOMPARE(outcome.err, kNotRunning);
    QCOMPARE(QDir(m_dir->path()).entryList({"simulate-*"}, QDir::System | QDir::Files), QStringList());
}

QTEST_GUILESS_MAIN(TestSimulate)
#include "tst_simulate.moc"

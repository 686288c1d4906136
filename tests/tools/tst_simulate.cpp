// tools/simulate against the built program on the board simulator: what it
// prints and its exit status for lines the program carries out or refuses,
// and for a program that has gone; and, with the test in the program's
// place, an answer that comes in two parts.
#include "tests/app/programdir.h"
#include "tests/app/programrun.h"

#include <QImage>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The script's environment; `pathFirst`: a folder put first on its PATH.
QProcessEnvironment scriptEnvironment(const QString &runDir, const QString &pathFirst = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!pathFirst.isEmpty())
        env.insert("PATH", pathFirst + ':' + env.value("PATH"));
    env.insert("BK_RUN_DIR", runDir);
    // A loaded machine may take long for a screenshot; the wait is not what is tested.
    env.insert("BK_SIMULATE_WAIT", QString::number(StateWait::limitMs() / 1000));
    return env;
}

// Waits for the script's end in the event loop (the program's log is read
// meanwhile), said at the caller's line when it does not end.
Outcome outcomeOf(QProcess &script, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    Outcome outcome;
    outcome.finished = StateWait::until([&] { return script.state() == QProcess::NotRunning; },
                                        [&] {
                                            return QStringLiteral("tools/simulate %1 to end; it said: %2")
                                                .arg(script.arguments().join(' '),
                                                     QString::fromUtf8(script.readAllStandardError()));
                                        },
                                        file, line);
    if (!outcome.finished) {
        script.kill();
        script.waitForFinished(StateWait::endMs());
    }
    outcome.code = script.exitCode();
    outcome.out = script.readAllStandardOutput();
    outcome.err = script.readAllStandardError();
    return outcome;
}

Outcome simulate(const QString &runDir, const QStringList &words, const char *file = __builtin_FILE(),
                 int line = __builtin_LINE())
{
    QProcess script;
    script.setProcessEnvironment(scriptEnvironment(runDir));
    script.start(kScript, words);
    return outcomeOf(script, file, line);
}

// What the script said, for a failure's message.
QByteArray said(const Outcome &outcome)
{
    return "status " + QByteArray::number(outcome.code) + (outcome.finished ? "" : " (did not end)")
           + "\nstandard output: " + outcome.out + "\nstandard error: " + outcome.err;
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
    void answerInTwoParts();
    void programGone();

private:
    // The program's log from `from` on, with what has come meanwhile.
    QByteArray programLog(int from);

    std::unique_ptr<ProgramDir> m_dir;
    QProcess m_program;
    QByteArray m_log;
};

QByteArray TestSimulate::programLog(int from)
{
    QCoreApplication::processEvents();
    m_log += m_program.readAllStandardError();
    return m_log.mid(from);
}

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
    // Read all along, so that its log never fills the pipe.
    connect(&m_program, &QProcess::readyReadStandardError, this,
            [this] { m_log += m_program.readAllStandardError(); });
    QVERIFY2(StateWait::until([&] { return m_log.contains(":: board controller has been started, version: 0.0.0"); },
                              [&] { return "the program's start; it said:\n" + QString::fromUtf8(m_log); }),
             m_log.constData());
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
    const int from = m_log.size();
    const Outcome outcome = simulate(m_dir->path(), words);
    QVERIFY2(outcome.finished, said(outcome) + "\nthe program's log:\n" + programLog(from));
    QCOMPARE(outcome.err, err);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.out, QByteArray());
    // The answer pipe goes with the script.
    QCOMPARE(QDir(m_dir->path()).entryList({"simulate-*"}, QDir::System | QDir::Files), QStringList());
}

void TestSimulate::screenshotIsThereOnReturn()
{
    // The answer comes once the file is written, so the next command can use it.
    const int from = m_log.size();
    const Outcome outcome = simulate(m_dir->path(), {"screenshot", "shot.png"});
    QVERIFY2(outcome.finished && outcome.code == 0 && outcome.err.isEmpty() && outcome.out.isEmpty(),
             said(outcome) + "\nthe program's log:\n" + programLog(from));
    QImage shot(m_dir->filePath("shot.png"));
    QCOMPARE(shot.size(), QSize(1280, 800));
}

void TestSimulate::answerInTwoParts()
{
    // The program writes its answer at once, but a step of the script's
    // wait may run out between two of its bytes (a loaded machine), having
    // read the first. Here the test is the program, and writes the second
    // part only after a step that found the first has run out: the script
    // checks the program's pipe after each such step, with stat, whose
    // stand-in counts the checks.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString realStat = QStandardPaths::findExecutable(QStringLiteral("stat"));
    QVERIFY(!realStat.isEmpty());
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString checks = dir.filePath(QStringLiteral("checks"));
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(ProgramRun::writeFile(bin + "/stat", QStringLiteral("#!/bin/sh\necho >>'%1'\nexec '%2' \"$@\"\n")
                                                      .arg(checks, realStat)
                                                      .toUtf8()));
    QVERIFY(QFile(bin + "/stat").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QByteArray pipe = QFile::encodeName(dir.filePath(QStringLiteral("simulator.in")));
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    const int fd = ::open(pipe.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const auto closed = qScopeGuard([fd] { ::close(fd); });
    const auto checksMade = [&] {
        QFile file(checks);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };

    QProcess script;
    script.setProcessEnvironment(scriptEnvironment(dir.path(), bin));
    script.start(kScript, {"reset"});
    QByteArray line;
    QVERIFY2(StateWait::until(
                 [&] {
                     char chunk[512];
                     ssize_t got;
                     while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
                         line.append(chunk, int(got));
                     return line.contains('\n') || script.state() == QProcess::NotRunning;
                 },
                 [&] { return "the script's line; it said: " + QString::fromUtf8(script.readAllStandardError()); })
                 && line.endsWith(" reset\n") && line.startsWith('@'),
             line.constData());
    const QByteArray answerPipe = QFile::encodeName(dir.path()) + '/' + line.mid(1, line.indexOf(' ') - 1);
    const int answer = ::open(answerPipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY2(answer >= 0, answerPipe.constData());
    const auto answerClosed = qScopeGuard([answer] { ::close(answer); });

    QCOMPARE(::write(answer, "o", 1), ssize_t(1));
    // Two checks from now on: the step that read "o" ran out before the second.
    const int before = checksMade();
    QVERIFY2(StateWait::until([&] { return checksMade() >= before + 2 || script.state() == QProcess::NotRunning; },
                              [&] { return QStringLiteral("%1 checks of the pipe").arg(checksMade() - before); }),
             script.readAllStandardError().constData());
    QCOMPARE(::write(answer, "k\n", 2), ssize_t(2));
    const Outcome outcome = outcomeOf(script);
    QVERIFY2(outcome.finished && outcome.code == 0 && outcome.err.isEmpty(), said(outcome));
}

void TestSimulate::programGone()
{
    const QString pipe = m_dir->filePath("simulator.in");
    QVERIFY(QFileInfo(pipe).exists());
    QCOMPARE(::kill(pid_t(m_program.processId()), SIGTERM), 0);
    QVERIFY2(ProgramRun::awaitEnd(m_program), ProgramRun::kKilledMessage);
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

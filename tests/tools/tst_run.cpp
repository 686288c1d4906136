// tools/run on the program already built (BK_RUN_PREBUILT), in a working
// directory of the test's own: what it started ends with it however it is
// ended (a SIGTERM, to the script or to the program, ends the program in
// order; a Ctrl-C in the middle of a step, with status 130), a second run
// beside it touches nothing, a failed start is said, so is a stand-in that
// ends on its own, a theme choice that dropped "icon.path" still starts, and
// the sample database is kept, with what was stored in it, when the same
// build directory is named another way, and made again, whole and with the
// sample rows alone, when what it was made from changed; a file of the old
// one that cannot be removed, or a stamp that cannot be written, is named.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/file.h>
#include <map>
#include <memory>

namespace {

const QString kScript = QStringLiteral(BK_RUN_SCRIPT);
const QString kBuild = QStringLiteral(BK_BUILD_PATH);
const QByteArray kStarted = ":: board controller has been started";

// One process as /proc shows it.
struct Proc
{
    int ppid = 0;
    char state = '?';
    QByteArray comm;
    QByteArray startTime; // tells a reused pid apart
};

std::map<int, Proc> processes()
{
    std::map<int, Proc> all;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = file.readAll();
        // "pid (comm) state ppid ...": the name may hold blanks and ")".
        const int open = stat.indexOf('(');
        const int close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 20)
            continue;
        Proc proc;
        proc.comm = stat.mid(open + 1, close - open - 1);
        proc.state = fields.at(0).isEmpty() ? '?' : fields.at(0).at(0);
        proc.ppid = fields.at(1).toInt();
        proc.startTime = fields.at(19);
        all[pid] = proc;
    }
    return all;
}

// Every process below `root` that has not ended (a zombie has). None for
// no process (the pid of a QProcess that has ended is 0: the children of 0
// are every process there is).
std::map<int, Proc> descendants(int root)
{
    std::map<int, Proc> found;
    if (root <= 1)
        return found;
    const std::map<int, Proc> all = processes();
    std::vector<int> parents{root};
    while (!parents.empty()) {
        const int parent = parents.back();
        parents.pop_back();
        for (const auto &[pid, proc] : all) {
            if (proc.ppid == parent && proc.state != 'Z' && !found.count(pid)) {
                found[pid] = proc;
                parents.push_back(pid);
            }
        }
    }
    return found;
}

// Those of `started` that still run (the same process, not a reused pid).
std::map<int, Proc> stillRunning(const std::map<int, Proc> &started)
{
    const std::map<int, Proc> all = processes();
    std::map<int, Proc> left;
    for (const auto &[pid, proc] : started) {
        const auto now = all.find(pid);
        if (now != all.end() && now->second.startTime == proc.startTime && now->second.state != 'Z')
            left[pid] = now->second;
    }
    return left;
}

QByteArray names(const std::map<int, Proc> &procs)
{
    QByteArrayList list;
    for (const auto &[pid, proc] : procs)
        list << proc.comm + "(" + QByteArray::number(pid) + ")";
    return list.join(' ');
}

bool hasName(const std::map<int, Proc> &procs, const QByteArray &name)
{
    for (const auto &[pid, proc] : procs) {
        if (proc.comm == name)
            return true;
    }
    return false;
}

// The helpers that last as long as the run (not its passing commands).
std::map<int, Proc> lasting(const std::map<int, Proc> &procs)
{
    static const QByteArrayList names{"baykeeper", "bk-manager-stan", "dbus-daemon", "Xvfb"};
    std::map<int, Proc> found;
    for (const auto &[pid, proc] : procs) {
        if (names.contains(proc.comm))
            found[pid] = proc;
    }
    return found;
}

} // namespace

class TestRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void helpersEndWithTheRun_data();
    void helpersEndWithTheRun();
    void ctrlCDuringTheTlsPairCheck();
    void secondRunTouchesNothing();
    void standInEndIsSaid();
    void failedStartIsSaid();
    void themeChoiceStartsAgain();
    void sampleDatabaseKeptOrMadeAgain_data();
    void sampleDatabaseKeptOrMadeAgain();
    void oldDatabaseFileInTheWay_data();
    void oldDatabaseFileInTheWay();

private:
    // tools/run with the test's working directory; `setsid`: as the leader
    // of a process group of its own, as a terminal or a CI runner starts it;
    // `pathFirst`: a folder put first on its PATH; `script` and `build`:
    // the script and BK_BUILD_DIR, this tree's and this build by default.
    void start(QProcess &run, const QStringList &args = {}, bool setsid = false, const QString &pathFirst = {},
               const QString &script = kScript, const QString &build = kBuild);
    // Runs SQL on the working directory's database: what it printed, or
    // "error: ..." when it failed.
    QByteArray sql(const QString &statement, const char *file = __builtin_FILE(), int line = __builtin_LINE());
    // A folder whose `command` holds every call whose arguments match the
    // shell pattern `calls` until released (then fails), and runs every other
    // call as the real one: the step of the run that makes the call is then
    // busy for as long as the test wants. Empty when it cannot be made.
    QString holding(const QString &command, const QString &calls);
    QString m_held;     // made by the held call
    QString m_released; // lets it go
    // Waits until tools/run has said `text`, or has ended.
    bool waitFor(QProcess &run, const QByteArray &text, const char *file = __builtin_FILE(),
                 int line = __builtin_LINE());
    // tools/run `script` with BK_BUILD_DIR `build` up to the program's
    // start, then ended by SIGTERM, with everything it started: false, with
    // what it said, when any of it did not go so. What it said is in m_out.
    bool startAndStop(const QString &script, const QString &build, const char *file = __builtin_FILE(),
                      int line = __builtin_LINE());
    // Whether the working directory's database is as the last start that
    // made it left it (a row may leave one made from other sample data).
    bool m_sampleDatabaseAsMade = false;
    // Ends what a failed test left behind: only processes it started.
    void killLeftovers();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_runDir;
    QByteArray m_out;
    std::map<int, Proc> m_started;
    std::vector<std::unique_ptr<QProcess>> m_runs;
};

void TestRun::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_runDir = m_dir->filePath(QStringLiteral("run"));
}

void TestRun::cleanup()
{
    if (!m_released.isEmpty()) {
        QFile released(m_released);
        static_cast<void>(released.open(QIODevice::WriteOnly));
    }
    killLeftovers();
    for (auto &run : m_runs) {
        if (run->state() != QProcess::NotRunning) {
            run->kill();
            StateWait::forEnd(*run);
        }
    }
    m_runs.clear();
    m_out.clear();
}

void TestRun::killLeftovers()
{
    for (const auto &[pid, proc] : stillRunning(m_started))
        ::kill(pid, SIGKILL);
    m_started.clear();
}

QString TestRun::holding(const QString &command, const QString &calls)
{
    const QString real = QStandardPaths::findExecutable(command);
    const QString folder = m_dir->filePath(QStringLiteral("held-bin-") + command);
    m_held = m_dir->filePath(QStringLiteral("call-held"));
    m_released = m_dir->filePath(QStringLiteral("call-released"));
    QFile::remove(m_held);
    QFile::remove(m_released);
    QFile script(folder + '/' + command);
    if (real.isEmpty() || !QDir().mkpath(folder) || !script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    script.write(QStringLiteral(R"sh(#!/bin/sh
case " $* " in %1)
  : >'%2'
  while [ ! -e '%3' ]; do sleep 0.1; done
  exit 1 ;;
esac
exec '%4' "$@"
)sh")
                     .arg(calls, m_held, m_released, real)
                     .toUtf8());
    script.close();
    if (!script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return QString();
    return folder;
}

void TestRun::start(QProcess &run, const QStringList &args, bool setsid, const QString &pathFirst,
                    const QString &script, const QString &build)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!pathFirst.isEmpty())
        env.insert("PATH", pathFirst + ':' + env.value("PATH"));
    env.insert("BK_RUN_DIR", m_runDir);
    env.insert("BK_BUILD_DIR", build);
    env.insert("BK_RUN_PREBUILT", "1");
    // A private bus, as where none answers, and a display of the run's own.
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_dir->filePath("no-bus"));
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.remove("BAYKEEPER_PREFIX");
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    if (setsid)
        run.start(QStringLiteral("setsid"), QStringList{script} + args);
    else
        run.start(script, args);
}

QByteArray TestRun::sql(const QString &statement, const char *file, int line)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {"-c", R"py(
import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    for row in db.execute(sys.argv[2]):
        print("|".join(str(value) for value in row))
)py", m_runDir + "/baykeeper.sqlite3", statement});
    if (!StateWait::forEnd(python, file, line) || python.exitStatus() != QProcess::NormalExit
        || python.exitCode() != 0)
        return "error: " + python.readAllStandardError();
    return python.readAllStandardOutput();
}

bool TestRun::waitFor(QProcess &run, const QByteArray &text, const char *file, int line)
{
    StateWait::until(
        [&] {
            m_out += run.readAll();
            return m_out.contains(text) || run.state() == QProcess::NotRunning;
        },
        [&] {
            return QStringLiteral("tools/run to say \"%1\"; it said:\n%2")
                .arg(QString::fromUtf8(text), QString::fromUtf8(m_out.right(4000)));
        },
        file, line);
    m_out += run.readAll();
    return m_out.contains(text);
}

void TestRun::helpersEndWithTheRun_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("SIGKILL") << "kill";
    QTest::newRow("SIGKILL to its group") << "group-kill";
    QTest::newRow("hang-up of its terminal") << "hup";
    QTest::newRow("SIGTERM to its group: an orderly end") << "term";
    QTest::newRow("SIGTERM to the program: an orderly end") << "program-term";
}

void TestRun::helpersEndWithTheRun()
{
    QFETCH(QString, how);

    // The traffic-log mover is held in a call of "/log" until the lock has
    // been tried: a command of it that outlives the script is there when
    // the script ends.
    const QString held = holding(QStringLiteral("dbus-send"), QStringLiteral(R"(*" /log "*)"));
    QVERIFY(!held.isEmpty());
    auto &run = *m_runs.emplace_back(std::make_unique<QProcess>());
    start(run, {}, true, held);
    QVERIFY(run.waitForStarted(StateWait::limitMs()));
    QVERIFY2(waitFor(run, kStarted), m_out.constData());
    QTRY_VERIFY2(QFileInfo::exists(m_held), m_out.constData());
    // The stand-in, the private bus, the display and the program: children
    // of the script, each in a session of its own.
    const int pid = int(run.processId());
    m_started = descendants(pid);
    for (const QByteArray &name : {QByteArray("baykeeper"), QByteArray("bk-manager-stan"), QByteArray("dbus-daemon")})
        QVERIFY2(hasName(m_started, name), names(m_started) + "\n" + m_out);
    if (!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QVERIFY2(hasName(m_started, "Xvfb"), names(m_started));
    // The program finds its installed files in the build.
    QVERIFY2(m_out.contains(":: installed files under " + QFileInfo(kBuild + "/icons").absoluteFilePath().toUtf8()),
             m_out.constData());

    const bool orderly = how == "term" || how == "program-term";
    if (how == "kill") {
        QCOMPARE(::kill(pid, SIGKILL), 0);
    } else if (how == "group-kill") {
        QCOMPARE(::kill(-pid, SIGKILL), 0);
    } else if (how == "hup") {
        QCOMPARE(::kill(pid, SIGHUP), 0);
    } else if (how == "term") {
        // What a CI runner or a service manager sends; the helpers are in
        // sessions of their own, so the script ends them, the program first.
        QCOMPARE(::kill(-pid, SIGTERM), 0);
    } else {
        int program = 0;
        for (const auto &[child, proc] : m_started)
            if (proc.comm == "baykeeper")
                program = child;
        QVERIFY(program > 0);
        QCOMPARE(::kill(program, SIGTERM), 0);
    }
    // The script waits for each helper's end up to ten seconds (the
    // program's) or five, and a loaded machine may take that long.
    QVERIFY2(StateWait::forEnd(run), m_out.constData());
    // Nothing the script left behind holds its lock, the mover's held call
    // neither: a run started as soon as this one has ended is not told that
    // one is active.
    QFile lock(m_runDir + "/.tools-run.lock");
    QVERIFY(lock.open(QIODevice::ReadWrite));
    QVERIFY2(::flock(lock.handle(), LOCK_EX | LOCK_NB) == 0, "the lock of the run that ended is still held");
    ::flock(lock.handle(), LOCK_UN);
    QFile released(m_released);
    QVERIFY(released.open(QIODevice::WriteOnly));
    QTRY_VERIFY2(stillRunning(m_started).empty(), names(stillRunning(m_started)));
    if (!orderly)
        return;
    // The program ended in order: it said so, took its pipe and its lock
    // file with it (a killed program leaves the lock file), and with the
    // status 0 of a SIGTERM, which the script ends with when the signal was
    // the program's (a SIGTERM of its own gives 143, as from a shell).
    m_out += run.readAll();
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), how == "term" ? 143 : 0);
    QVERIFY2(m_out.contains("[App] SIGTERM received: quitting\n"), m_out.constData());
    QVERIFY2(!m_out.contains("== the program ended"), m_out.constData());
    // The script stopped the stand-in itself: nothing to say.
    QVERIFY2(!m_out.contains("== the manager stand-in ended"), m_out.constData());
    QVERIFY(!QFileInfo::exists(m_runDir + "/simulator.in"));
    QVERIFY(!QFileInfo::exists(m_runDir + "/baykeeper.sqlite3.lock"));
}

void TestRun::ctrlCDuringTheTlsPairCheck()
{
    // The check of the manager stand-in's kept pair is held in its first
    // openssl call; the private bus runs by then. A Ctrl-C there reaches the
    // script and the call alike, as from a terminal.
    QVERIFY(QDir().mkpath(m_runDir));
    for (const char *name : {"/server.crt", "/server.key"}) {
        QFile kept(m_runDir + name);
        QVERIFY(kept.exists() || (kept.open(QIODevice::WriteOnly) && kept.write("not a pair\n") > 0));
    }
    const QString held = holding(QStringLiteral("openssl"), QStringLiteral(R"(*" x509 -noout -pubkey "*)"));
    QVERIFY(!held.isEmpty());
    auto &run = *m_runs.emplace_back(std::make_unique<QProcess>());
    start(run, {}, true, held);
    QVERIFY(run.waitForStarted(StateWait::limitMs()));
    QVERIFY2(StateWait::until(
                 [&] {
                     m_out += run.readAll();
                     return QFileInfo::exists(m_held) || run.state() == QProcess::NotRunning;
                 },
                 [&] { return "tools/run to check the TLS pair; it said:\n" + QString::fromUtf8(m_out); })
                 && QFileInfo::exists(m_held),
             m_out.constData());
    const int pid = int(run.processId());
    m_started = descendants(pid);
    QVERIFY2(hasName(m_started, "dbus-daemon"), names(m_started));

    QCOMPARE(::kill(-pid, SIGINT), 0);
    QVERIFY2(StateWait::forEnd(run), m_out.constData());
    m_out += run.readAll();
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 130,
             qPrintable(QStringLiteral("status %1:\n%2").arg(run.exitCode()).arg(QString::fromUtf8(m_out))));
    QVERIFY2(!m_out.contains("interrupt trap"), m_out.constData());
    QTRY_VERIFY2(stillRunning(m_started).empty(), names(stillRunning(m_started)));
}

void TestRun::secondRunTouchesNothing()
{
    auto &first = *m_runs.emplace_back(std::make_unique<QProcess>());
    start(first);
    QVERIFY(first.waitForStarted(StateWait::limitMs()));
    QVERIFY2(waitFor(first, kStarted), m_out.constData());
    m_started = descendants(int(first.processId()));
    const QString database = m_runDir + "/baykeeper.sqlite3";
    const QString pipe = m_runDir + "/simulator.in";
    QTRY_VERIFY(QFileInfo(pipe).exists());
    const QFileInfo before(database);
    const QDateTime changed = before.lastModified();
    const qint64 inode = before.metadataChangeTime().toMSecsSinceEpoch();

    QProcess second;
    start(second);
    QVERIFY(StateWait::forEnd(second));
    const QByteArray said = second.readAll();
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(said.contains("== a run is already active in " + m_runDir.toUtf8() + " (tools/run, process "
                           + QByteArray::number(first.processId()) + ")"),
             said.constData());
    // Neither built nor made anything: the line is all it says.
    QCOMPARE(said.count('\n'), 1);
    QCOMPARE(QFileInfo(database).lastModified(), changed);
    QCOMPARE(QFileInfo(database).metadataChangeTime().toMSecsSinceEpoch(), inode);
    QVERIFY(QFileInfo(pipe).exists());
    QCOMPARE(first.state(), QProcess::Running);
    const std::map<int, Proc> helpers = lasting(m_started);
    QVERIFY2(helpers.size() >= 3 && stillRunning(helpers).size() == helpers.size(), names(helpers));

    // The first one ends in order on SIGTERM, and takes everything with it.
    QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
    QVERIFY(StateWait::forEnd(first));
    QCOMPARE(first.exitCode(), 143);
    m_out += first.readAll();
    QVERIFY2(m_out.contains("[App] SIGTERM received: quitting"), m_out.constData());
    QVERIFY(!QFileInfo::exists(pipe));
    QTRY_VERIFY2(stillRunning(m_started).empty(), names(stillRunning(m_started)));
}

void TestRun::standInEndIsSaid()
{
    auto &run = *m_runs.emplace_back(std::make_unique<QProcess>());
    start(run);
    QVERIFY(run.waitForStarted(StateWait::limitMs()));
    QVERIFY2(waitFor(run, kStarted), m_out.constData());
    m_started = descendants(int(run.processId()));
    int standIn = 0;
    for (const auto &[pid, proc] : m_started)
        if (proc.comm == "bk-manager-stan")
            standIn = pid;
    QVERIFY2(standIn > 0, names(m_started));

    // Its own end is said once, and the program goes on.
    QCOMPARE(::kill(standIn, SIGKILL), 0);
    QVERIFY2(waitFor(run, "\n== the manager stand-in ended (status 137, killed by SIGKILL): the program goes on "
                          "without a manager node\n"),
             m_out.constData());
    QCOMPARE(run.state(), QProcess::Running);
    QVERIFY2(hasName(stillRunning(m_started), "baykeeper"), names(stillRunning(m_started)));

    QCOMPARE(::kill(pid_t(run.processId()), SIGTERM), 0);
    QVERIFY(StateWait::forEnd(run));
    m_out += run.readAll();
    QCOMPARE(run.exitCode(), 143);
    QCOMPARE(m_out.count("== the manager stand-in ended"), 1);
    // Not with bash's own line of a job a signal ended beside it.
    QVERIFY2(!m_out.contains("start_helper"), m_out.constData());
    QVERIFY2(m_out.contains("[App] SIGTERM received: quitting"), m_out.constData());
    QTRY_VERIFY2(stillRunning(m_started).empty(), names(stillRunning(m_started)));
}

void TestRun::failedStartIsSaid()
{
    auto &run = *m_runs.emplace_back(std::make_unique<QProcess>());
    start(run, {"--theme", "Nope"});
    QVERIFY(run.waitForStarted(StateWait::limitMs()));
    const int pid = int(run.processId());
    QVERIFY2(waitFor(run, "Nope"), m_out.constData());
    m_started = descendants(pid);
    QVERIFY(StateWait::forEnd(run));
    m_out += run.readAll();
    QCOMPARE(run.exitCode(), 1);
    static const QRegularExpression said(
        "\n== the program failed to start \\(status 1 after \\d+ s\\): the lines above say why\n$");
    QVERIFY2(said.match(QString::fromUtf8(m_out)).hasMatch(), m_out.constData());
    QTRY_VERIFY2(stillRunning(m_started).empty(), names(stillRunning(m_started)));
}

void TestRun::themeChoiceStartsAgain()
{
    // As the appearance page leaves it after a built-in theme: "theme.name"
    // set, no "icon.path"; the icons are then looked for where the program
    // was installed.
    const QString database = m_runDir + "/baykeeper.sqlite3";
    if (!QFileInfo::exists(database)) {
        // Run alone: a first run makes the sample database.
        auto &first = *m_runs.emplace_back(std::make_unique<QProcess>());
        start(first);
        QVERIFY2(waitFor(first, kStarted), m_out.constData());
        QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
        QVERIFY(StateWait::forEnd(first));
        m_out.clear();
    }
    QCOMPARE(sql(QStringLiteral("DELETE FROM Settings WHERE Key IN ('icon.path', 'theme.path', 'theme.name')")),
             QByteArray());
    QCOMPARE(sql(QStringLiteral("INSERT INTO Settings (Key, Value) VALUES ('theme.name', 'Purple')")), QByteArray());

    auto &run = *m_runs.emplace_back(std::make_unique<QProcess>());
    start(run);
    QVERIFY(run.waitForStarted(StateWait::limitMs()));
    QVERIFY2(waitFor(run, kStarted), m_out.constData());
    QVERIFY(!m_out.contains("Unable to register resource file"));
    m_started = descendants(int(run.processId()));
    QCOMPARE(::kill(pid_t(run.processId()), SIGINT), 0);
    QVERIFY(StateWait::forEnd(run));
    QCOMPARE(run.exitCode(), 130);
    QTRY_VERIFY2(stillRunning(m_started).empty(), names(stillRunning(m_started)));
}

void TestRun::sampleDatabaseKeptOrMadeAgain_data()
{
    // `script`: the tools/run started, of this tree ("tree"), through a
    // symbolic link to it beside the test's files ("link") or placed two
    // folders further down ("link elsewhere"), or of a copy of its tools
    // ("tools copy", which runs this build as it is); `build`: how
    // BK_BUILD_DIR names this build; `before`: what happens between the
    // start that made the database and the one tested; `madeAgain`: whether
    // that start makes the database again.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("build");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("madeAgain");

    QTest::newRow("as configured") << "tree" << "as configured" << "" << false;
    QTest::newRow("with a trailing slash") << "tree" << "with a trailing slash" << "" << false;
    QTest::newRow("relative to the tree") << "tree" << "relative" << "" << false;
    QTest::newRow("relative, the tree through a symbolic link") << "link" << "relative" << "" << false;
    QTest::newRow("made through a link placed elsewhere, relative and leaving the tree")
        << "link elsewhere" << "relative, leaving the tree" << "removed" << true;
    QTest::newRow("kept through a link placed elsewhere, relative and leaving the tree")
        << "link elsewhere" << "relative, leaving the tree" << "" << false;
    QTest::newRow("made through a link that is then removed") << "tree" << "as configured"
                                                              << "made through a link, removed" << false;
    QTest::newRow("made for another build directory") << "tree" << "as configured" << "another build directory"
                                                       << true;
    QTest::newRow("beside a killed program's write-ahead log")
        << "tree" << "as configured" << "a killed program's log, another build directory" << true;
    QTest::newRow("sample languages changed while the program ran") << "tools copy" << "as configured"
                                                                     << "languages changed" << true;
    QTest::newRow("sample languages touched, not changed") << "tools copy" << "as configured"
                                                            << "languages touched" << false;
}

void TestRun::sampleDatabaseKeptOrMadeAgain()
{
    QFETCH(QString, script);
    QFETCH(QString, build);
    QFETCH(QString, before);
    QFETCH(bool, madeAgain);

    const QString tree = QFileInfo(QFileInfo(kScript).absolutePath() + "/..").canonicalFilePath();
    const QString builtHere = QFileInfo(kBuild).canonicalFilePath();
    const QString database = m_runDir + "/baykeeper.sqlite3";
    const QString stamp = m_runDir + "/.sample-db-made-from";
    // The script's tree, and the build directory as it is named from there.
    QString scriptTree = tree;
    if (script == "link") {
        scriptTree = m_dir->filePath(QStringLiteral("tree-link"));
    } else if (script == "link elsewhere") {
        // The kernel takes ".." after the link from the tree's own parent;
        // a path cleaned as text takes it from the link's.
        scriptTree = m_dir->filePath(QStringLiteral("a/b/tree-link"));
    } else if (script == "tools copy") {
        scriptTree = m_dir->filePath(QStringLiteral("tools-copy"));
        QVERIFY(QDir().mkpath(scriptTree + "/tools"));
        for (const char *file : {"run", "make-sample-db", "sample-languages.txt", "sample-door-layout.json"}) {
            const QString to = scriptTree + "/tools/" + file;
            QFile::remove(to);
            QVERIFY(QFile::copy(tree + "/tools/" + file, to));
        }
    }
    if (script.startsWith("link")) {
        QVERIFY(QDir().mkpath(QFileInfo(scriptTree).path()));
        QVERIFY(QFileInfo(scriptTree).isSymLink() || QFile::link(tree, scriptTree));
    }
    QString named = kBuild;
    if (build == "with a trailing slash")
        named = kBuild + '/';
    else if (build == "relative")
        named = "./" + QDir(tree).relativeFilePath(builtHere);
    else if (build == "relative, leaving the tree")
        named = "../" + QDir(QFileInfo(tree).path()).relativeFilePath(builtHere);

    // A database made by this tree for this build, unless the row before
    // left one.
    const bool asMade = m_sampleDatabaseAsMade && QFileInfo::exists(database);
    m_sampleDatabaseAsMade = false;
    if (!asMade) {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(database + suffix);
        QVERIFY(startAndStop(kScript, kBuild));
    }
    const QString languages = scriptTree + "/tools/sample-languages.txt";
    if (before == "removed") {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(database + suffix);
    } else if (before == "made through a link, removed") {
        // Made while the tree was reached through a link, which then goes.
        const QString link = m_dir->filePath(QStringLiteral("passing-link"));
        QVERIFY(QFile::link(tree, link));
        QFile::remove(database);
        QVERIFY(startAndStop(link + "/tools/run", "./" + QDir(tree).relativeFilePath(builtHere)));
        QVERIFY2(m_out.contains("== making the sample database "), m_out.constData());
        QVERIFY(QFile::remove(link));
    }
    // What the program would have stored, between two starts.
    if (QFileInfo::exists(database)) {
        QCOMPARE(sql(QStringLiteral("DELETE FROM Settings WHERE Key = 'test.stored'")), QByteArray());
        QCOMPARE(sql(QStringLiteral("INSERT INTO Settings (Key, Value) VALUES ('test.stored', '%1')")
                         .arg(QString::fromLatin1(QTest::currentDataTag()).replace('\'', "''"))),
                 QByteArray());
    }
    if (before.contains("a killed program's log")) {
        // Rows in the log of a program killed before it checkpointed.
        QProcess python;
        python.start(QStringLiteral("python3"), {"-c", R"py(
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA journal_mode=WAL")
db.execute("PRAGMA wal_autocheckpoint=0")
db.execute("BEGIN")
for n in range(300):
    db.execute("INSERT INTO Settings (Key, Value) VALUES (?, 'logged')", ("test.logged.%d" % n,))
db.execute("COMMIT")
os._exit(0)
)py", database});
        QVERIFY(StateWait::forEnd(python));
        QCOMPARE(python.exitCode(), 0);
        QVERIFY(QFileInfo(database + "-wal").size() > 0);
    }
    if (before.contains("another build directory")) {
        QFile made(stamp);
        QVERIFY(made.open(QIODevice::WriteOnly | QIODevice::Truncate));
        made.write("build directory " + m_dir->path().toUtf8() + '\n');
    }
    if (before == "languages changed" || before == "languages touched") {
        // Written again, changed or not; the program writes the database
        // after the change, or before the file is only touched.
        const auto programWrites = [&] {
            return sql(QStringLiteral("DELETE FROM Settings WHERE Key = 'test.written'"))
                   + sql(QStringLiteral("INSERT INTO Settings (Key, Value) VALUES ('test.written', 'yes')"))
                   + sql(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).replace("0|0|0\n", "");
        };
        if (before == "languages touched")
            QCOMPARE(programWrites(), QByteArray());
        QFile file(languages);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray text = file.readAll();
        QVERIFY(file.resize(0));
        file.write(text);
        if (before == "languages changed")
            file.write("2|Second||SE|#000000 #ffffff\n");
        file.close();
        if (before == "languages changed") {
            QCOMPARE(programWrites(), QByteArray());
            QVERIFY(QFileInfo(database).lastModified() >= QFileInfo(languages).lastModified());
        } else {
            QVERIFY(QFileInfo(languages).lastModified() >= QFileInfo(database).lastModified());
        }
    }

    QVERIFY(startAndStop(scriptTree + "/tools/run", named));
    QVERIFY2(m_out.contains("== making the sample database ") == madeAgain, m_out.constData());
    QCOMPARE(sql(QStringLiteral("SELECT Value FROM Settings WHERE Key = 'test.stored'")),
             madeAgain ? QByteArray() : QByteArray(QTest::currentDataTag()) + '\n');
    // Whole, with the sample rows and nothing of an old log.
    QCOMPARE(sql(QStringLiteral("PRAGMA integrity_check")), QByteArray("ok\n"));
    QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM Settings WHERE Key LIKE 'test.logged.%'")), QByteArray("0\n"));
    QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM Door")), QByteArray("20\n"));
    if (before == "languages changed")
        QCOMPARE(sql(QStringLiteral("SELECT Label FROM Language ORDER BY \"Order\"")),
                 QByteArray("English\nSecond\n"));
    // Its icons are named by the build directory's own path, which stays as
    // long as the build directory does, however the tree was reached.
    const QByteArray icons = sql(QStringLiteral("SELECT Value FROM Settings WHERE Key = 'icon.path'")).trimmed();
    QCOMPARE(QString::fromUtf8(icons), builtHere + "/icons/icons-white.rcc");
    QCOMPARE(QFileInfo(QString::fromUtf8(icons)).canonicalFilePath(), QString::fromUtf8(icons));
    // Kept for the build directory itself, however it was named.
    QFile madeFor(stamp);
    QVERIFY(madeFor.open(QIODevice::ReadOnly));
    QCOMPARE(madeFor.readLine(), "build directory " + builtHere.toUtf8() + '\n');
    // The database of sample data changed is not as this tree makes it.
    m_sampleDatabaseAsMade = before != "languages changed";
}

void TestRun::oldDatabaseFileInTheWay_data()
{
    // `name`: the file in the run's folder that a folder stands in place of;
    // `step`: the step that fails, as its line names it ("%1": the run's
    // folder).
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("step");

    const QString removing = QStringLiteral("removing %1/%2 before the sample database is made again");
    QTest::newRow("the write-ahead log") << "baykeeper.sqlite3-wal" << removing.arg("%1", "baykeeper.sqlite3-wal");
    QTest::newRow("the database itself") << "baykeeper.sqlite3" << removing.arg("%1", "baykeeper.sqlite3");
    // Without its stamp every later start would make the database again.
    QTest::newRow("the stamp's first file")
        << ".sample-db-made-from.partial"
        << "writing %1/.sample-db-made-from, the stamp of what the sample database was made from,";
}

void TestRun::oldDatabaseFileInTheWay()
{
    QFETCH(QString, name);
    QFETCH(QString, step);

    // A folder in the place of a file, with a new database due.
    const QString inTheWay = m_runDir + '/' + name;
    m_sampleDatabaseAsMade = false;
    QFile::remove(inTheWay);
    QVERIFY(QDir().mkpath(inTheWay));
    const auto removed = qScopeGuard([&] { QDir(inTheWay).removeRecursively(); });
    QFile stamp(m_runDir + "/.sample-db-made-from");
    QVERIFY(stamp.open(QIODevice::WriteOnly | QIODevice::Truncate));
    stamp.write("build directory " + m_dir->path().toUtf8() + '\n');
    stamp.close();

    auto &run = *m_runs.emplace_back(std::make_unique<QProcess>());
    start(run);
    // It ends there: a start that goes on runs the program.
    QVERIFY2(!waitFor(run, kStarted), m_out.constData());
    QVERIFY2(StateWait::forEnd(run), m_out.constData());
    m_out += run.readAll();
    // Said in its step's last line, which names it; nothing started.
    QCOMPARE(run.exitCode(), 1);
    QVERIFY2(m_out.endsWith("\n== " + step.arg(m_runDir).toUtf8()
                            + " failed (status 1): the lines above say why\n"),
             m_out.constData());
    QVERIFY2(!m_out.contains("== no system bus"), m_out.constData());

    // Once it is gone, the next start makes the database and runs the
    // program on it, and stamps it.
    QVERIFY(QDir(inTheWay).removeRecursively());
    QVERIFY(startAndStop(kScript, kBuild));
    QVERIFY2(m_out.contains("== making the sample database "), m_out.constData());
    QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM Door")), QByteArray("20\n"));
    QVERIFY(stamp.open(QIODevice::ReadOnly));
    QCOMPARE(stamp.readLine(), "build directory " + QFileInfo(kBuild).canonicalFilePath().toUtf8() + '\n');
    m_sampleDatabaseAsMade = true;
}

bool TestRun::startAndStop(const QString &script, const QString &build, const char *file, int line)
{
    m_out.clear();
    auto &run = *m_runs.emplace_back(std::make_unique<QProcess>());
    start(run, {}, false, {}, script, build);
    if (!run.waitForStarted(StateWait::limitMs())) {
        qWarning("%s did not start", qPrintable(script));
        return false;
    }
    const pid_t pid = pid_t(run.processId());
    const bool started = waitFor(run, kStarted, file, line);
    m_started = descendants(pid);
    if (run.state() != QProcess::NotRunning)
        ::kill(pid, SIGTERM);
    const bool ended = StateWait::forEnd(run, file, line);
    m_out += run.readAll();
    const bool gone = StateWait::until([&] { return stillRunning(m_started).empty(); },
                                       [&] { return "still running: " + QString::fromUtf8(names(stillRunning(m_started))); },
                                       file, line);
    if (!started || !ended || run.exitCode() != 143 || !gone || m_out.contains("Unable to register resource file")) {
        qWarning("tools/run of %s with BK_BUILD_DIR=%s: started %d, ended %d with %d, helpers gone %d:\n%s",
                 qPrintable(script), qPrintable(build), started, ended, run.exitCode(), gone, m_out.constData());
        return false;
    }
    return true;
}

QTEST_GUILESS_MAIN(TestRun)
#include "tst_run.moc"

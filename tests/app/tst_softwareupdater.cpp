/*
 * Tests SoftwareUpdater against a stub sudo placed first on PATH. The stub records each call's
 * arguments, stdin and LC_ALL, and plays canned output and an exit status chosen per call number.
 * Checks run through refresh, which makes two calls (a database refresh, then a check with -Su
 * --confirm), and update, which makes one call. The tests assert the command lines, the order of
 * statuses from statusChanged, the size strings parsed from the check's output, and the critical
 * log lines. They also cover a sudo that cannot start, a request that arrives during a run,
 * destruction during a run, and a restart run in a child copy of this binary. init and cleanup
 * swap PATH for each test and release held calls, so no stub is left waiting.
 */
#include "app/softwareupdater.h"
#include "tests/support/logcapture.h"
#include "tests/support/timerorder.h"

#include <QtTest>

#include <memory>

// A stand-in "sudo", first on PATH: it records each call's arguments, its
// standard input and LC_ALL, prints the canned output of that call, waits
// while a hold file exists and exits with the chosen status ("crash" kills
// itself). Files are numbered by call: out<n>, err<n>, exit<n>, hold<n>,
// hook<n> (sourced before the output).
static const char kStubScript[] = R"(#!/bin/sh
dir=$(dirname "$0")
n=$(( $(cat "$dir/calls" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$dir/calls"
printf '%s\n' "$@" > "$dir/call$n.args"
readlink /proc/$$/fd/0 > "$dir/call$n.stdin"
printf '%s' "$LC_ALL" > "$dir/call$n.lcall"
[ -f "$dir/hook$n" ] && . "$dir/hook$n"
[ -f "$dir/out$n" ] && cat "$dir/out$n"
[ -f "$dir/err$n" ] && cat "$dir/err$n" >&2
while [ -e "$dir/hold$n" ]; do sleep 0.05; done
touch "$dir/call$n.done"
code=$(cat "$dir/exit$n" 2>/dev/null || echo 0)
[ "$code" = crash ] && kill -KILL $$
exit "$code"
)";

// Executable, but its interpreter does not exist: exec fails.
static const char kBrokenScript[] = "#!/nonexistent/interpreter\n";

// When this variable is set, main runs the restart child instead of the tests.
// restartEndsInOrderWithStatusOne sets it for a copy of this binary.
static const char kRestartChildVariable[] = "BK_UPDATER_RESTART_CHILD";

// Owns a temporary directory holding the stub and its numbered control and record files. setUp
// must succeed before the other methods are used.
class StubSudo
{
public:
    bool setUp()
    {
        if (!m_dir.isValid())
            return false;
        return writeExecutable(path(QStringLiteral("sudo")), kStubScript);
    }

    QString dir() const { return m_dir.path(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Call numbers count from 1, like the script's counter. Empty out or err writes no file, so
    // that call prints nothing. Exit is always written, and "crash" makes the stub kill itself.
    void setRun(int call, const QByteArray &out, const QByteArray &exit,
                const QByteArray &err = QByteArray())
    {
        if (!out.isEmpty())
            write(QStringLiteral("out%1").arg(call), out);
        if (!err.isEmpty())
            write(QStringLiteral("err%1").arg(call), err);
        write(QStringLiteral("exit%1").arg(call), exit);
    }
    // The stub loops while its hold file exists, so the updater's process stays running until
    // release removes the file.
    void hold(int call) { write(QStringLiteral("hold%1").arg(call), ""); }
    void release(int call) { QFile::remove(path(QStringLiteral("hold%1").arg(call))); }
    void releaseAll()
    {
        // Removes every hold file so that any stub still waiting can finish.
        const QStringList holds = QDir(dir()).entryList({QStringLiteral("hold*")}, QDir::Files);
        for (const QString &name : holds)
            QFile::remove(path(name));
    }
    // From call <n> on, "sudo" can no longer be executed.
    void breakAfter(int call)
    {
        // The hook for call n is sourced during call n and moves the broken script over the stub's
        // own path. Call n still runs to its end, but later calls fail to execute. With
        // breakAfter(1), call 1 exits 0 and call 2 cannot start.
        writeExecutable(path(QStringLiteral("broken")), kBrokenScript);
        write(QStringLiteral("hook%1").arg(call), "mv \"$dir/broken\" \"$0\"\n");
    }

    // Before the first call there is no calls file, so the empty text converts to 0.
    int calls() const { return read(QStringLiteral("calls")).trimmed().toInt(); }
    bool done(int call) const { return QFile::exists(path(QStringLiteral("call%1.done").arg(call))); }
    QStringList args(int call) const
    {
        QString text = QString::fromUtf8(read(QStringLiteral("call%1.args").arg(call)));
        // The args file has one argument per line with a trailing newline. Chopping that newline
        // keeps split from adding an empty last entry.
        text.chop(1);
        return text.split(QLatin1Char('\n'));
    }
    QString stdinOf(int call) const
    {
        // The stdin record is the readlink target of fd 0, trimmed of its newline.
        return QString::fromUtf8(read(QStringLiteral("call%1.stdin").arg(call))).trimmed();
    }
    QString lcAllOf(int call) const
    {
        // LC_ALL is written with %s and no newline, so nothing needs trimming.
        return QString::fromUtf8(read(QStringLiteral("call%1.lcall").arg(call)));
    }

    // Owner-only read, write and execute. It returns false if the open, the full write or the
    // permission change fails.
    static bool writeExecutable(const QString &file, const QByteArray &content)
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
            return false;
        f.close();
        return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    void write(const QString &name, const QByteArray &content)
    {
        QFile f(path(name));
        // QVERIFY returns only from this helper, so a failure here marks the current test failed
        // without stopping the caller.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QByteArray read(const QString &name) const
    {
        QFile f(path(name));
        // A file that was never written reads as an empty array.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

using Statuses = QVector<SoftwareUpdater::UpdateStatus>;

// Records every status the updater announces, in order.
struct StatusRecorder
{
    explicit StatusRecorder(SoftwareUpdater &updater)
    {
        // The status is read when the signal arrives. Using context as the receiver ends the
        // connection when the recorder is destroyed.
        QObject::connect(&updater, &SoftwareUpdater::statusChanged, &context,
                         [this, &updater] { seen << updater.status(); });
    }
    QObject context;
    Statuses seen;
};

// Notes a QProcess handed its deferred deletion, anywhere in the program.
class ProcessDeletions : public QObject
{
public:
    // Installed on the application object, so the filter sees events sent to every object. It
    // counts only QProcess deferred deletions and always lets the event through.
    ProcessDeletions() { QCoreApplication::instance()->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::DeferredDelete && qobject_cast<QProcess *>(watched))
            ++count;
        return false;
    }
};

class TestSoftwareUpdater : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initialState();
    void commandLines();
    void check_data();
    void check();
    void sizesKeptWithoutSizeLines_data();
    void sizesKeptWithoutSizeLines();
    void update_data();
    void update();
    void refreshAfterUpdate();
    void cannotStart_data();
    void cannotStart();
    void secondRequestIgnoredWhileRunning_data();
    void secondRequestIgnoredWhileRunning();
    void destroyedWhileRunningLeavesRunAlone();
    void restartEndsInOrderWithStatusOne();

private:
    // Child processes started afterwards inherit this PATH, which is how the updater finds either
    // the stub or a broken sudo.
    void usePath(const QString &path) { qputenv("PATH", path.toLocal8Bit()); }

    std::unique_ptr<StubSudo> m_stub;
    QByteArray m_originalPath;
};

void TestSoftwareUpdater::init()
{
    // The stub directory goes first on PATH so that sudo resolves to the stub, while other tools
    // are still found on the original PATH.
    m_originalPath = qgetenv("PATH");
    m_stub = std::make_unique<StubSudo>();
    QVERIFY(m_stub->setUp());
    usePath(m_stub->dir() + QLatin1Char(':') + QString::fromLocal8Bit(m_originalPath));
}

void TestSoftwareUpdater::cleanup()
{
    // PATH is restored and held calls are released before the directory goes, so a still-running
    // stub can end.
    qputenv("PATH", m_originalPath);
    m_stub->releaseAll();
    m_stub.reset();
}

void TestSoftwareUpdater::initialState()
{
    SoftwareUpdater updater;
    QCOMPARE(updater.status(), SoftwareUpdater::NoUpdates);
    QCOMPARE(updater.downloadSize(), QString());
    QCOMPARE(updater.installSize(), QString());
    QCOMPARE(updater.wasUpdated(), false);

    // What QML sees: the properties in order, and the status names and values.
    const QMetaObject &mo = SoftwareUpdater::staticMetaObject;
    QStringList properties;
    // Starting at propertyOffset skips properties inherited from QObject. Each checked property
    // must be read-only and have a notify signal.
    for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i) {
        const QMetaProperty p = mo.property(i);
        QVERIFY(!p.isWritable());
        QVERIFY(p.hasNotifySignal());
        properties << QString::fromLatin1(p.name()) + QLatin1Char(':')
                          + QString::fromLatin1(p.notifySignal().name());
    }
    QCOMPARE(properties, (QStringList{"status:statusChanged", "downloadSize:downloadSizeChanged",
                                      "installSize:installSizeChanged",
                                      "wasUpdated:wasUpdatedChanged"}));
    const QMetaEnum statusEnum = QMetaEnum::fromType<SoftwareUpdater::UpdateStatus>();
    QStringList keys;
    for (int i = 0; i < statusEnum.keyCount(); ++i)
        keys << QStringLiteral("%1=%2").arg(statusEnum.key(i)).arg(statusEnum.value(i));
    QCOMPARE(keys, (QStringList{"NoUpdates=0", "Searching=1", "OutOfDate=2", "Updating=3",
                                "Finished=4", "Error=5"}));
    // The status also reads as a plain int through the property system.
    QCOMPARE(updater.property("status").toInt(), int(SoftwareUpdater::NoUpdates));

    for (const char *slot : {"refresh()", "update()", "restart()"})
        QVERIFY2(mo.indexOfSlot(slot) >= 0, slot);
}

void TestSoftwareUpdater::commandLines()
{
    SoftwareUpdater updater;
    StatusRecorder recorder(updater);

    // Without control files every stub call prints nothing and exits 0. refresh then goes
    // Searching to NoUpdates, and update goes Updating to Finished.
    updater.refresh();
    QTRY_COMPARE(recorder.seen.size(), 2);
    updater.update();
    QTRY_COMPARE(recorder.seen.size(), 4);
    QCOMPARE(recorder.seen, (Statuses{SoftwareUpdater::Searching, SoftwareUpdater::NoUpdates,
                                      SoftwareUpdater::Updating, SoftwareUpdater::Finished}));

    // Calls 1 and 2 come from refresh, and call 3 from update.
    QCOMPARE(m_stub->calls(), 3);
    QCOMPARE(m_stub->args(1), (QStringList{"-n", "pacman", "-Sy", "--noconfirm"}));
    QCOMPARE(m_stub->args(2), (QStringList{"-n", "pacman", "-Su", "--confirm"}));
    QCOMPARE(m_stub->args(3), (QStringList{"-n", "pacman", "-Su", "--noconfirm"}));
    // The check run must never wait on its confirmation prompt.
    QCOMPARE(m_stub->stdinOf(2), QString("/dev/null"));
    // The size lines are only recognised in English.
    for (int call = 1; call <= 3; ++call)
        QCOMPARE(m_stub->lcAllOf(call), QString("C"));
}

void TestSoftwareUpdater::check_data()
{
    QTest::addColumn<QByteArray>("refreshExit");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("checkExit");
    QTest::addColumn<Statuses>("statuses");
    QTest::addColumn<QString>("download");
    QTest::addColumn<QString>("install");
    QTest::addColumn<int>("downloadSignals");
    QTest::addColumn<int>("installSignals");
    QTest::addColumn<int>("logLines");

    // The values after the colon are trimmed, so the download size becomes "12.34 MiB". The Net
    // Upgrade line is not taken.
    const QByteArray pending = ":: Starting full system upgrade...\n"
                               "resolving dependencies...\n"
                               "\n"
                               "Packages (2) linux-rpi-6.6.31-1  qt5-base-5.15.14-1\n"
                               "\n"
                               "Total Download Size:   12.34 MiB\n"
                               "Total Installed Size:  110.58 MiB\n"
                               "Net Upgrade Size:       0.42 MiB\n"
                               "\n"
                               ":: Proceed with installation? [Y/n] \n";
    const Statuses outOfDate{SoftwareUpdater::Searching, SoftwareUpdater::OutOfDate};
    const Statuses noUpdates{SoftwareUpdater::Searching, SoftwareUpdater::NoUpdates};
    const Statuses error{SoftwareUpdater::Searching, SoftwareUpdater::Error};

    // A check exiting 0 means NoUpdates and leaves both sizes unset.
    QTest::newRow("nothing to do") << QByteArray("0")
                                   << QByteArray(":: Starting full system upgrade...\n"
                                                 " there is nothing to do\n")
                                   << QByteArray("0") << noUpdates << QString() << QString() << 0
                                   << 0 << 0;
    // A check exiting 1 with size lines means OutOfDate, and each size that changes emits its
    // signal once.
    QTest::newRow("updates pending") << QByteArray("0") << pending << QByteArray("1") << outOfDate
                                     << QString("12.34 MiB") << QString("110.58 MiB") << 1 << 1
                                     << 0;
    // A size line without a colon is skipped. The tab and CR around "3 KiB" are trimmed.
    QTest::newRow("size line without colon")
        << QByteArray("0") << QByteArray("Total Download Size\nTotal Installed Size:\t 3 KiB\r\n")
        << QByteArray("1") << outOfDate << QString() << QString("3 KiB") << 1 << 1 << 0;
    // As in cpuinfo parsing, the value is only the piece between the first and second colon.
    QTest::newRow("only the second piece")
        << QByteArray("0") << QByteArray("Total Download Size: 1.5 MiB: extra\n")
        << QByteArray("1") << outOfDate << QString("1.5 MiB") << QString() << 1 << 0 << 0;
    // A failed database refresh logs one critical line, but the check still runs and decides the
    // status.
    QTest::newRow("failed refresh still checks")
        << QByteArray("1") << pending << QByteArray("1") << outOfDate << QString("12.34 MiB")
        << QString("110.58 MiB") << 1 << 1 << 1;
    // A nonzero check exit with no size line is an Error, not OutOfDate.
    QTest::newRow("failing check without output")
        << QByteArray("0") << QByteArray() << QByteArray("1") << error << QString() << QString()
        << 0 << 0 << 1;
    QTest::newRow("failing check without size lines")
        << QByteArray("0") << QByteArray("error: failed to init transaction (unable to lock database)\n")
        << QByteArray("1") << error << QString() << QString() << 0 << 0 << 1;
    // A crashed check is an Error even though its output already set both sizes.
    QTest::newRow("crashed check") << QByteArray("0") << pending << QByteArray("crash") << error
                                   << QString("12.34 MiB") << QString("110.58 MiB") << 1 << 1
                                   << 1;
}

void TestSoftwareUpdater::check()
{
    QFETCH(QByteArray, refreshExit);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, checkExit);
    QFETCH(Statuses, statuses);
    QFETCH(QString, download);
    QFETCH(QString, install);
    QFETCH(int, downloadSignals);
    QFETCH(int, installSignals);
    QFETCH(int, logLines);

    // Both calls write to stderr. The check's text must show up in the error log when the check
    // fails.
    m_stub->setRun(1, "", refreshExit, "error: failed retrieving file 'core.db'\n");
    m_stub->setRun(2, output, checkExit, "sudo: a password is required\n");

    LogCapture log;
    log.passOn = true;
    SoftwareUpdater updater;
    StatusRecorder recorder(updater);
    QSignalSpy downloadSpy(&updater, &SoftwareUpdater::downloadSizeChanged);
    QSignalSpy installSpy(&updater, &SoftwareUpdater::installSizeChanged);
    QSignalSpy wasUpdatedSpy(&updater, &SoftwareUpdater::wasUpdatedChanged);

    updater.refresh();
    // Searching is announced inside refresh() itself, before any process output is handled.
    QCOMPARE(recorder.seen, Statuses{SoftwareUpdater::Searching});
    QTRY_COMPARE(recorder.seen.size(), statuses.size());
    QCOMPARE(recorder.seen, statuses);
    QCOMPARE(updater.status(), statuses.last());
    QCOMPARE(m_stub->calls(), 2);
    QCOMPARE(updater.downloadSize(), download);
    QCOMPARE(updater.installSize(), install);
    QCOMPARE(downloadSpy.count(), downloadSignals);
    QCOMPARE(installSpy.count(), installSignals);
    QCOMPARE(wasUpdatedSpy.count(), 0);
    QCOMPARE(updater.wasUpdated(), false);

    QCOMPARE(log.lines(QtCriticalMsg).size(), logLines);
    for (const QString &line : log.lines(QtCriticalMsg))
        QVERIFY2(line.startsWith("[SoftwareUpdater] "), qPrintable(line));
    // A failing check names its cause.
    if (statuses.last() == SoftwareUpdater::Error && checkExit != "crash")
        QVERIFY(log.lines(QtCriticalMsg).last().contains("a password is required"));
}

void TestSoftwareUpdater::sizesKeptWithoutSizeLines_data()
{
    QTest::addColumn<QByteArray>("secondOutput");
    QTest::addColumn<QByteArray>("secondExit");
    QTest::addColumn<SoftwareUpdater::UpdateStatus>("secondStatus");
    QTest::addColumn<QString>("download");
    QTest::addColumn<QString>("install");

    QTest::newRow("no updates left") << QByteArray(" there is nothing to do\n") << QByteArray("0")
                                     << SoftwareUpdater::NoUpdates << QString("12.34 MiB")
                                     << QString("40.00 MiB");
    QTest::newRow("failing check") << QByteArray() << QByteArray("1") << SoftwareUpdater::Error
                                   << QString("12.34 MiB") << QString("40.00 MiB");
    QTest::newRow("only the download line")
        << QByteArray("Total Download Size:   2.00 MiB\n") << QByteArray("1")
        << SoftwareUpdater::OutOfDate << QString("2.00 MiB") << QString("40.00 MiB");
}

void TestSoftwareUpdater::sizesKeptWithoutSizeLines()
{
    QFETCH(QByteArray, secondOutput);
    QFETCH(QByteArray, secondExit);
    QFETCH(SoftwareUpdater::UpdateStatus, secondStatus);
    QFETCH(QString, download);
    QFETCH(QString, install);

    // The first refresh uses calls 1 and 2, so the second refresh's check is call 4. Sizes from
    // the first check stay when the second prints no size line, and a new download line replaces
    // only the download size.
    m_stub->setRun(2, "Total Download Size:   12.34 MiB\nTotal Installed Size:  40.00 MiB\n", "1");
    m_stub->setRun(4, secondOutput, secondExit);

    SoftwareUpdater updater;
    StatusRecorder recorder(updater);
    updater.refresh();
    QTRY_COMPARE(recorder.seen.size(), 2);
    QCOMPARE(updater.status(), SoftwareUpdater::OutOfDate);

    QSignalSpy installSpy(&updater, &SoftwareUpdater::installSizeChanged);
    updater.refresh();
    QTRY_COMPARE(recorder.seen.size(), 4);
    QCOMPARE(updater.status(), secondStatus);
    QCOMPARE(updater.downloadSize(), download);
    QCOMPARE(updater.installSize(), install);
    // The install size is never re-announced, so no install signal is emitted.
    QCOMPARE(installSpy.count(), 0);
}

void TestSoftwareUpdater::update_data()
{
    QTest::addColumn<QByteArray>("exit");
    QTest::addColumn<SoftwareUpdater::UpdateStatus>("result");
    QTest::addColumn<bool>("wasUpdated");

    QTest::newRow("succeeds") << QByteArray("0") << SoftwareUpdater::Finished << true;
    QTest::newRow("fails") << QByteArray("1") << SoftwareUpdater::Error << false;
    QTest::newRow("crashes") << QByteArray("crash") << SoftwareUpdater::Error << false;
}

void TestSoftwareUpdater::update()
{
    QFETCH(QByteArray, exit);
    QFETCH(SoftwareUpdater::UpdateStatus, result);
    QFETCH(bool, wasUpdated);

    // update makes a single call, so only call 1 needs a script.
    m_stub->setRun(1, "upgrading qt5-base...\n", exit, "error: failed to commit transaction\n");

    LogCapture log;
    log.passOn = true;
    SoftwareUpdater updater;
    StatusRecorder recorder(updater);
    QVector<bool> wasUpdatedSeen;
    QVector<SoftwareUpdater::UpdateStatus> statusWhenWasUpdated;
    // recorder.context ends this connection together with the recorder.
    connect(&updater, &SoftwareUpdater::wasUpdatedChanged, &recorder.context, [&] {
        wasUpdatedSeen << updater.wasUpdated();
        statusWhenWasUpdated << updater.status();
    });

    updater.update();
    QTRY_COMPARE(recorder.seen.size(), 2);
    QCOMPARE(recorder.seen, (Statuses{SoftwareUpdater::Updating, result}));
    QCOMPARE(updater.wasUpdated(), wasUpdated);
    QCOMPARE(m_stub->calls(), 1);
    QCOMPARE(m_stub->args(1), (QStringList{"-n", "pacman", "-Su", "--noconfirm"}));

    if (wasUpdated) {
        // wasUpdated is announced before the status moves on.
        QCOMPARE(wasUpdatedSeen, QVector<bool>{true});
        QCOMPARE(statusWhenWasUpdated, Statuses{SoftwareUpdater::Updating});
        QVERIFY(log.lines(QtCriticalMsg).isEmpty());
    } else {
        QVERIFY(wasUpdatedSeen.isEmpty());
        QCOMPARE(log.lines(QtCriticalMsg).size(), 1);
        QVERIFY(log.lines(QtCriticalMsg).first().startsWith("[SoftwareUpdater] update failed"));
        if (exit != "crash")
            QVERIFY(log.lines(QtCriticalMsg).first().contains("failed to commit transaction"));
    }
}

void TestSoftwareUpdater::refreshAfterUpdate()
{
    m_stub->setRun(1, "", "0");
    // Call 1 is the update, and the later refresh uses calls 2 and 3. Call 3 prints a size line
    // and exits 1, so the refresh ends OutOfDate.
    m_stub->setRun(3, "Total Download Size:   1.00 MiB\n", "1");

    SoftwareUpdater updater;
    StatusRecorder recorder(updater);
    updater.update();
    QTRY_COMPARE(recorder.seen.size(), 2);
    QVERIFY(updater.wasUpdated());

    QSignalSpy wasUpdatedSpy(&updater, &SoftwareUpdater::wasUpdatedChanged);
    updater.refresh();
    QTRY_COMPARE(recorder.seen.size(), 4);
    QCOMPARE(recorder.seen, (Statuses{SoftwareUpdater::Updating, SoftwareUpdater::Finished,
                                      SoftwareUpdater::Searching, SoftwareUpdater::OutOfDate}));
    // wasUpdated stays true through a later refresh and is not announced again.
    QVERIFY(updater.wasUpdated());
    QCOMPARE(wasUpdatedSpy.count(), 0);
}

void TestSoftwareUpdater::cannotStart_data()
{
    QTest::addColumn<bool>("onPath");
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<int>("breakAfterCall");
    QTest::addColumn<Statuses>("statuses");

    const Statuses searchError{SoftwareUpdater::Searching, SoftwareUpdater::Error};
    const Statuses updateError{SoftwareUpdater::Updating, SoftwareUpdater::Error};
    // Without sudo on PATH, PATH holds only an empty directory.
    QTest::newRow("refresh, no sudo on PATH") << false << true << 0 << searchError;
    QTest::newRow("update, no sudo on PATH") << false << false << 0 << updateError;
    // The broken sudo comes before the original PATH, so it is found first and exec fails.
    QTest::newRow("refresh, sudo cannot run") << true << true << 0 << searchError;
    QTest::newRow("update, sudo cannot run") << true << false << 0 << updateError;
    // Call 1 runs normally; the check's call 2 cannot start.
    QTest::newRow("check run cannot run") << true << true << 1 << searchError;
}

void TestSoftwareUpdater::cannotStart()
{
    QFETCH(bool, onPath);
    QFETCH(bool, refresh);
    QFETCH(int, breakAfterCall);
    QFETCH(Statuses, statuses);

    QTemporaryDir brokenDir;
    QVERIFY(brokenDir.isValid());
    if (!onPath) {
        usePath(brokenDir.path());
    } else if (breakAfterCall == 0) {
        QVERIFY(StubSudo::writeExecutable(brokenDir.filePath("sudo"), kBrokenScript));
        usePath(brokenDir.path() + QLatin1Char(':') + QString::fromLocal8Bit(m_originalPath));
    } else {
        m_stub->breakAfter(breakAfterCall);
    }

    LogCapture log;
    log.passOn = true;
    SoftwareUpdater updater;
    StatusRecorder recorder(updater);
    QSignalSpy wasUpdatedSpy(&updater, &SoftwareUpdater::wasUpdatedChanged);
    if (refresh)
        updater.refresh();
    else
        updater.update();
    QTRY_COMPARE(recorder.seen.size(), 2);
    QCOMPARE(recorder.seen, statuses);
    QCOMPARE(updater.wasUpdated(), false);
    QCOMPARE(wasUpdatedSpy.count(), 0);
    QCOMPARE(log.lines(QtCriticalMsg).size(), 1);
    QVERIFY2(log.lines(QtCriticalMsg).first().startsWith("[SoftwareUpdater] cannot start"),
             qPrintable(log.lines(QtCriticalMsg).first()));
    // The stub's counter records only calls that actually ran: 0 in the first four rows and 1 in
    // the last.
    QCOMPARE(m_stub->calls(), breakAfterCall);

    // Nothing is left running: once sudo works again, so does the updater.
    if (breakAfterCall > 0)
        QVERIFY(m_stub->setUp());
    usePath(m_stub->dir() + QLatin1Char(':') + QString::fromLocal8Bit(m_originalPath));
    updater.refresh();
    QTRY_COMPARE(recorder.seen.size(), 4);
    // The new calls have no control files, so the refresh ends NoUpdates.
    QCOMPARE(recorder.seen.mid(2), (Statuses{SoftwareUpdater::Searching, SoftwareUpdater::NoUpdates}));
}

void TestSoftwareUpdater::secondRequestIgnoredWhileRunning_data()
{
    QTest::addColumn<bool>("startWithRefresh");
    QTest::addColumn<int>("heldCall");
    QTest::addColumn<Statuses>("statuses");

    const Statuses check{SoftwareUpdater::Searching, SoftwareUpdater::NoUpdates};
    QTest::newRow("during the database refresh") << true << 1 << check;
    QTest::newRow("during the check") << true << 2 << check;
    QTest::newRow("during the update")
        << false << 1 << Statuses{SoftwareUpdater::Updating, SoftwareUpdater::Finished};
}

void TestSoftwareUpdater::secondRequestIgnoredWhileRunning()
{
    QFETCH(bool, startWithRefresh);
    QFETCH(int, heldCall);
    QFETCH(Statuses, statuses);

    // The held call keeps its command running, and the wait below ensures the updater is in the
    // middle of that call.
    m_stub->hold(heldCall);
    LogCapture log;
    log.passOn = true;
    SoftwareUpdater updater;
    StatusRecorder recorder(updater);

    if (startWithRefresh)
        updater.refresh();
    else
        updater.update();
    QTRY_COMPARE(m_stub->calls(), heldCall);

    // Both requests are turned away at once: no new status, and one critical line each in this
    // order.
    updater.refresh();
    updater.update();
    QCOMPARE(recorder.seen, Statuses{statuses.first()});
    QCOMPARE(log.lines(QtCriticalMsg).size(), 2);
    QVERIFY(log.lines(QtCriticalMsg).at(0).startsWith("[SoftwareUpdater] refresh ignored"));
    QVERIFY(log.lines(QtCriticalMsg).at(1).startsWith("[SoftwareUpdater] update ignored"));

    m_stub->release(heldCall);
    QTRY_COMPARE(recorder.seen.size(), 2);
    QCOMPARE(recorder.seen, statuses);
    // After TimerOrder::waitForQueued the count and statuses are checked again. An ignored request
    // that had only been postponed would show up here as an extra call.
    QVERIFY(TimerOrder::waitForQueued());
    QCOMPARE(m_stub->calls(), startWithRefresh ? 2 : 1);
    QCOMPARE(recorder.seen, statuses);

    // Once idle, requests are taken again; an ignored one that showed up
    // late would have run a command of its own before it ends.
    updater.update();
    QTRY_COMPARE(recorder.seen.size(), 4);
    QCOMPARE(recorder.seen.last(), SoftwareUpdater::Finished);
    // The new update adds exactly one call.
    QCOMPARE(m_stub->calls(), startWithRefresh ? 3 : 2);
}

void TestSoftwareUpdater::destroyedWhileRunningLeavesRunAlone()
{
    // Holding call 1 keeps the update running when the updater leaves scope.
    m_stub->hold(1);
    {
        SoftwareUpdater updater;
        updater.update();
        QTRY_COMPARE(m_stub->calls(), 1);
    }
    // The counter is created after the updater is gone, so it counts only the deletion that
    // follows the run's end. The done file is written after the hold loop, which shows the command
    // finished.
    ProcessDeletions deletions;
    m_stub->release(1);
    // The package manager runs to its end instead of being killed with the
    // object, and the process object goes once it has.
    QTRY_VERIFY(m_stub->done(1));
    QTRY_COMPARE(deletions.count, 1);
}

void TestSoftwareUpdater::restartEndsInOrderWithStatusOne()
{
    // Runs this same binary with kRestartChildVariable set, so its main takes the restart branch.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kRestartChildVariable, "1");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(StateWait::forEnd(child));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
    // Out of the event loop with the restart's status, then taken down in
    // order, as at any other end.
    QCOMPARE(child.readAllStandardOutput(), QByteArray("event loop left with 1\ntaken down\n"));
    const QByteArray err = child.readAllStandardError();
    QVERIFY2(err.contains("[App] restarting after the software update\n"), err.constData());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kRestartChildVariable)) {
        // Called the way QML calls it: through the meta-object, from the event loop.
        int status = -1;
        {
            SoftwareUpdater updater;
            // The zero-delay timer fires only once exec is running, so restart is invoked by name
            // from inside the event loop.
            QTimer::singleShot(0, &updater, [&updater] { QMetaObject::invokeMethod(&updater, "restart"); });
            status = app.exec();
            // Printed inside the scope, before the updater's destructor runs. "taken down" follows
            // it once the updater is gone.
            printf("event loop left with %d\n", status);
        }
        printf("taken down\n");
        return status;
    }
    TestSoftwareUpdater test;
    // This custom main replaces QTEST_GUILESS_MAIN, so the source path macro is set here before
    // qExec runs the tests.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_softwareupdater.moc"

// The built program, run as a user runs it.
#include "app/version.h"
#include "programdir.h"
#include "programrun.h"

#include <QtTest>

#include <csignal>

namespace {

using ProgramRun::Run;

// Path of the built binary, fixed at compile time by the BAYKEEPER_PATH macro; every run in these
// tests starts this same program.
const QString kProgram = QStringLiteral(BAYKEEPER_PATH);

// The caller's file and line are default arguments taken at the call site, so each call passes on
// where the test made it, not this helper's own place.
Run runToEnd(const QString &dir, const QStringList &args, const char *file = __builtin_FILE(),
             int line = __builtin_LINE())
{
    return ProgramRun::toEnd(kProgram, dir, args, file, line);
}

// Runs the program until it has logged `marker`, or has ended, then stops it.
Run runUntil(const QString &dir, const QStringList &args, const QByteArray &marker,
             const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    return ProgramRun::until(kProgram, dir, args, marker, 300, file, line);
}

void writeFile(const QString &path, const QByteArray &content)
{
    // QVERIFY inside a helper returns only from this helper: a failed write is recorded, but the
    // calling test goes on running its next lines.
    QVERIFY(ProgramRun::writeFile(path, content));
}

// The code this machine gives without option and file, or a null text.
QString machineCode()
{
    QFile cpu("/proc/cpuinfo");
    // A cpuinfo with a line starting "Hardware" gives the marker "?board" instead of a code;
    // callers only compare against it to skip their check.
    if (cpu.open(QIODevice::ReadOnly) && cpu.readAll().contains("\nHardware"))
        return QStringLiteral("?board");
    QFile id("/etc/machine-id");
    // Null only when machine-id cannot be opened; an empty machine-id file still gives the
    // non-null "LinuxMachineId:", so callers must test isNull, not isEmpty.
    if (!id.open(QIODevice::ReadOnly))
        return QString();
    return "LinuxMachineId:" + QString::fromUtf8(id.readAll()).trimmed();
}

// The header the program writes to its error output; tests append the next expected line to it, so
// nothing may be logged between the two.
const QByteArray kBanner = " ::\n :: Baykeeper - Quayside - v" BK_VERSION "\n ::\n";

} // namespace

class TestBaykeeper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void version();
    void help();
    void commandLineErrors_data();
    void commandLineErrors();
    void serialCodeSources_data();
    void serialCodeSources();
    void noSerialCode_data();
    void noSerialCode();
    void unreadableSerialCodeFile();
    void quitsOnSignal_data();
    void quitsOnSignal();

private:
    // Replaced before every test function and every data row, because init runs before each of
    // them.
    std::unique_ptr<ProgramDir> m_dir;
};

void TestBaykeeper::init()
{
    // Assigning the new directory destroys the previous one, so no test sees files left by
    // another.
    m_dir = std::make_unique<ProgramDir>();
    QVERIFY(m_dir->isValid());
}

void TestBaykeeper::version()
{
    const Run run = runToEnd(m_dir->path(), {"--version"});
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QByteArray("Baykeeper " BK_VERSION "\n"));
}

void TestBaykeeper::help()
{
    const Run run = runToEnd(m_dir->path(), {"--help"});
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.contains("\nBaykeeper - Quayside\n"), run.out.constData());
    QVERIFY2(run.out.contains("--serial-code <serial-code>  Locker's serial code"), run.out.constData());
    QVERIFY(run.out.contains("--version"));
    // Help must end before any serial code is resolved and reported.
    QVERIFY(!run.err.contains(":: serial code:"));
    // Each option tells its default, and the TLS flag the values it takes.
    const QByteArray help = run.out.simplified();
    for (const QByteArray &option :
         {QByteArray("--database <database> Specify an alternate database file (default: baykeeper.sqlite3)"),
          QByteArray("--master-host <master-host> Locker manager address (default: the setting \"master-host\", "
                     "else 127.0.0.1)"),
          QByteArray("--master-port <master-port> Locker manager port (default: the setting \"master-port\", else "
                     "5823)"),
          QByteArray("--master-ssl <master-ssl> Locker manager ssl flag: yes, y or 1 (any case) for TLS, any other "
                     "value for none (default: the setting \"master-ssl\", else yes)"),
          QByteArray("(default: /dev/ttyAMA0)"), QByteArray("(Default: Orange, Available: Orange, Blue, Purple)")})
        QVERIFY2(help.contains(option), option.constData());
}

void TestBaykeeper::commandLineErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QByteArray("Unknown option 'bogus'.");
    QTest::newRow("missing value") << QStringList{"--serial-code"}
                                   << QByteArray("Missing value after '--serial-code'.");
}

void TestBaykeeper::commandLineErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    // A valid serial code file exists, so an exit code of 1 can only come from the command line.
    writeFile(m_dir->filePath("serial_code"), "X1\n");
    const Run run = runToEnd(m_dir->path(), args);
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(message), run.err.constData());
    QVERIFY(!run.err.contains(":: serial code:"));
}

void TestBaykeeper::serialCodeSources_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("file"); // null: no "serial_code" file
    QTest::addColumn<QString>("expected");

    QTest::newRow("option over file") << QStringList{"--serial-code", "ABC"} << QByteArray("X1\n") << "ABC";
    QTest::newRow("option with =") << QStringList{"--serial-code=Q 7"} << QByteArray() << "Q 7";
    QTest::newRow("file, trimmed") << QStringList{} << QByteArray("  X1 \n") << "X1";
    // Computed while the rows are built; a null or "?board" value makes the test function skip
    // this row.
    QTest::newRow("machine") << QStringList{} << QByteArray() << machineCode();
}

void TestBaykeeper::serialCodeSources()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    // The machine row with no machine-id: that failure path is checked by noSerialCode and
    // unreadableSerialCodeFile instead.
    if (expected.isNull())
        QSKIP("this machine has no machine id: covered by noSerialCode");
    if (expected == "?board")
        QSKIP("this machine's processor information names a board");
    if (!file.isNull())
        writeFile(m_dir->filePath("serial_code"), file);
    // A locker with its database, so that it goes on running.
    QCOMPARE(m_dir->makeDatabase(), QString());
    // Taken after the database and serial code file exist, so only files the run itself adds make
    // the lists differ.
    const QStringList before = m_dir->entries();

    // For the "option with =" row this is ` :: serial code: "Q 7"` and a newline; runUntil stops
    // the program once it has logged it.
    const QByteArray line = " :: serial code: \"" + expected.toUtf8() + "\"\n";
    const Run run = runUntil(m_dir->path(), args, line);
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    // The banner must be followed directly by the serial code line.
    QVERIFY2(run.err.contains(kBanner + line), run.err.constData());
    // It keeps running its event loop until stopped.
    QVERIFY2(!run.finished, run.err.constData());
    // Nothing is left in the working directory but the database's own
    // write-ahead log, which a program stopped by a signal leaves for the
    // next start.
    QStringList after = m_dir->entries();
    // The write-ahead log files are the only ones allowed to appear, since the run is stopped by a
    // signal rather than ended.
    after.removeAll(QStringLiteral("baykeeper.sqlite3-wal"));
    after.removeAll(QStringLiteral("baykeeper.sqlite3-shm"));
    QCOMPARE(after, before);
    // The D-Bus failure is logged, yet the run kept going, as the !finished check above shows.
    QVERIFY(run.err.contains(" Unable to connect to the D-Bus system bus."));
}

void TestBaykeeper::noSerialCode_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("why"); // the line after "Unable to read ou load locker's serial code", "%FILE%" the file's absolute path
    const QByteArray emptyFile = ":: the serial code file \"%FILE%\" is empty";
    // A whitespace-only file gives the same message as an empty one: the content is trimmed before
    // it is checked.
    QTest::newRow("empty file") << QStringList{} << QByteArray("") << emptyFile;
    QTest::newRow("blank file") << QStringList{} << QByteArray(" \r\n") << emptyFile;
    // A readable file is present, but the empty option is reported rather than falling back to the
    // file.
    QTest::newRow("empty option") << QStringList{"--serial-code="} << QByteArray("X1")
                                  << QByteArray(":: the option \"--serial-code\" is empty");
}

void TestBaykeeper::noSerialCode()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, why);
    // Written in every row, the empty one included, so the file always exists.
    writeFile(m_dir->filePath("serial_code"), file);
    const Run run = runToEnd(m_dir->path(), args);
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 1);
    // The placeholder becomes the file's absolute path, as the program prints it.
    why.replace("%FILE%", QFileInfo(m_dir->filePath("serial_code")).absoluteFilePath().toUtf8());
    QVERIFY2(run.err.contains(kBanner + " \"Unable to read ou load locker's serial code\"\n" + ProgramRun::logLine(why)),
             run.err.constData());
    QVERIFY(!run.err.contains(":: serial code:"));
}

void TestBaykeeper::unreadableSerialCodeFile()
{
    // A folder of that name cannot be read, whoever runs the test.
    QVERIFY(QDir(m_dir->path()).mkdir("serial_code"));
    const QString machine = machineCode();
    if (machine == "?board")
        QSKIP("this machine's processor information names a board");
    const QByteArray why = ":: the serial code file \"" + QFileInfo(m_dir->filePath("serial_code")).absoluteFilePath().toUtf8()
                           + "\" cannot be read: file to open is a directory";
    // With no machine-id, nothing is left to fall back to: the run must end with code 1, logging
    // both the unreadable file and the summary.
    if (machine.isNull()) {
        // Nothing else to fall back to.
        const Run run = runToEnd(m_dir->path(), {});
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(kBanner + ProgramRun::logLine(why)), run.err.constData());
        QVERIFY2(run.err.contains(":: no serial code: no option \"--serial-code\", no readable file"),
                 run.err.constData());
        return;
    }
    // The next source is used, and the change of identity said.
    QCOMPARE(m_dir->makeDatabase(), QString());
    const QByteArray line = " :: serial code: \"" + machine.toUtf8() + "\"\n";
    const Run run = runUntil(m_dir->path(), {}, line);
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(!run.finished, run.err.constData());
    // The order is checked: banner, the unreadable file line, then the serial code taken from the
    // machine.
    QVERIFY2(run.err.contains(kBanner + ProgramRun::logLine(why) + line), run.err.constData());
}

void TestBaykeeper::quitsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray("SIGTERM");
    QTest::newRow("SIGINT") << int(SIGINT) << QByteArray("SIGINT");
}

void TestBaykeeper::quitsOnSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, name);
    writeFile(m_dir->filePath("serial_code"), "X1\n");
    QCOMPARE(m_dir->makeDatabase(), QString());
    const QStringList before = m_dir->entries();
    // The simulator's command pipe in the working directory; it must exist while the program runs
    // and be gone once it has quit.
    const QString pipe = m_dir->filePath("simulator.in");

    QProcess program;
    program.setWorkingDirectory(m_dir->path());
    program.setProcessEnvironment(ProgramRun::environment(m_dir->path()));
    // No serial code option: the "X1" file written above supplies it.
    program.start(kProgram, {"--serial-port", "simulator"});
    QVERIFY(program.waitForStarted(StateWait::limitMs()));
    QByteArray err;
    // Logged once the signals are taken.
    QTRY_VERIFY((err += program.readAllStandardError()).contains(":: simulator commands are read from"));
    QVERIFY(QFileInfo(pipe).exists());

    // The signal goes straight to the child's pid; a result of 0 only means it was delivered.
    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    QVERIFY2(ProgramRun::awaitEnd(program), ProgramRun::kKilledMessage);
    // Collects whatever was written between the last poll and the end.
    err += program.readAllStandardError();
    // Out of the event loop like any other end: status 0, everything taken
    // down, the pipe with it.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // For the SIGINT row, the line expected is "[App] SIGINT received: quitting".
    QVERIFY2(err.contains(ProgramRun::logLine("[App] " + name + " received: quitting")), err.constData());
    QVERIFY(!QFileInfo::exists(pipe));
    // Unlike a run stopped in serialCodeSources, no write-ahead files may remain: the directory
    // must match exactly what was there before the start.
    QCOMPARE(m_dir->entries(), before);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestBaykeeper)
#include "tst_baykeeper.moc"

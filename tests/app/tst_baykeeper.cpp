// The built program, run as a user runs it.
#include <QtTest>

namespace {

struct Run
{
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QByteArray out;
    QByteArray err;
};

QProcessEnvironment programEnvironment(const QString &dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Never the machine's own system bus.
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir + "/no-bus");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// Runs the program to its end.
Run runToEnd(const QString &dir, const QStringList &args)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessEnvironment(programEnvironment(dir));
    process.start(QStringLiteral(BAYKEEPER_PATH), args);
    Run run;
    run.finished = process.waitForFinished(60000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.status = process.exitStatus();
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Runs the program until it has logged `marker`, or has ended, then stops it.
Run runUntil(const QString &dir, const QStringList &args, const QByteArray &marker)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessEnvironment(programEnvironment(dir));
    process.start(QStringLiteral(BAYKEEPER_PATH), args);
    Run run;
    QElapsedTimer timer;
    timer.start();
    while (!run.err.contains(marker) && process.state() != QProcess::NotRunning
           && timer.elapsed() < 60000) {
        process.waitForReadyRead(200);
        run.err += process.readAllStandardError();
    }
    // Still serving once the line is out: give it a moment to prove it.
    run.finished = process.waitForFinished(300);
    if (!run.finished) {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    run.status = process.exitStatus();
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err += process.readAllStandardError();
    return run;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// The code this machine gives without option and file, or a null text.
QString machineCode()
{
    QFile cpu("/proc/cpuinfo");
    if (cpu.open(QIODevice::ReadOnly) && cpu.readAll().contains("\nHardware"))
        return QStringLiteral("?board");
    QFile id("/etc/machine-id");
    if (!id.open(QIODevice::ReadOnly))
        return QString();
    return "LinuxMachineId:" + QString::fromUtf8(id.readAll()).trimmed();
}

const QByteArray kBanner = " ::\n:: Baykeeper - Quayside - v3.2.4-dev\n::\n";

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

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestBaykeeper::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestBaykeeper::version()
{
    const Run run = runToEnd(m_dir->path(), {"--version"});
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QByteArray("Baykeeper 3.2.4-dev\n"));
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
    QVERIFY(!run.err.contains(":: serial code:"));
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
    QTest::newRow("machine") << QStringList{} << QByteArray() << machineCode();
}

void TestBaykeeper::serialCodeSources()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    if (expected.isNull())
        QSKIP("this machine has no machine id: covered by noSerialCode");
    if (expected == "?board")
        QSKIP("this machine's processor information names a board");
    if (!file.isNull())
        writeFile(m_dir->filePath("serial_code"), file);
    const QStringList before = QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);

    const QByteArray line = " :: serial code: \"" + expected.toUtf8() + "\"\n";
    const Run run = runUntil(m_dir->path(), args, line);
    QVERIFY2(run.err.contains(kBanner + line), run.err.constData());
    // It keeps running its event loop until stopped.
    QVERIFY2(!run.finished, run.err.constData());
    // Nothing is left in the working directory.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
    QVERIFY(run.err.contains(" Unable to connect to the D-Bus system bus."));
}

void TestBaykeeper::noSerialCode_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("empty file") << QStringList{} << QByteArray("");
    QTest::newRow("blank file") << QStringList{} << QByteArray(" \r\n");
    QTest::newRow("empty option") << QStringList{"--serial-code="} << QByteArray("X1");
}

void TestBaykeeper::noSerialCode()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, file);
    writeFile(m_dir->filePath("serial_code"), file);
    const Run run = runToEnd(m_dir->path(), args);
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(kBanner + " \"Unable to read ou load locker's serial code\"\n"),
             run.err.constData());
    QVERIFY(!run.err.contains(":: serial code:"));
}

QTEST_GUILESS_MAIN(TestBaykeeper)
#include "tst_baykeeper.moc"

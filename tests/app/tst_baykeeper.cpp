// The built program, run as a user runs it.
#include "app/version.h"
#include "programdir.h"
#include "programrun.h"

#include <QtTest>

namespace {

using ProgramRun::Run;

const QString kProgram = QStringLiteral(BAYKEEPER_PATH);

Run runToEnd(const QString &dir, const QStringList &args)
{
    return ProgramRun::toEnd(kProgram, dir, args);
}

// Runs the program until it has logged `marker`, or has ended, then stops it.
Run runUntil(const QString &dir, const QStringList &args, const QByteArray &marker)
{
    return ProgramRun::until(kProgram, dir, args, marker);
}

void writeFile(const QString &path, const QByteArray &content)
{
    QVERIFY(ProgramRun::writeFile(path, content));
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

private:
    std::unique_ptr<ProgramDir> m_dir;
};

void TestBaykeeper::init()
{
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
    // A locker with its database, so that it goes on running.
    QCOMPARE(m_dir->makeDatabase(), QString());
    const QStringList before = m_dir->entries();

    const QByteArray line = " :: serial code: \"" + expected.toUtf8() + "\"\n";
    const Run run = runUntil(m_dir->path(), args, line);
    QVERIFY2(run.err.contains(kBanner + line), run.err.constData());
    // It keeps running its event loop until stopped.
    QVERIFY2(!run.finished, run.err.constData());
    // Nothing is left in the working directory.
    QCOMPARE(m_dir->entries(), before);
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

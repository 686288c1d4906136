/*
 * Tests how SerialCode picks a serial code, how it reads cpuinfo text and how it reads files. The
 * resolve rows set a priority order. A present option comes first, then the serial code file, then
 * a board cpuinfo whose Hardware and Serial lines are both recognised, then the machine id, and an
 * empty string when none applies. Each row fills a Sources struct with optional byte or text
 * values, so no real files are touched. The cpuInfoLines rows call parseCpuInfo on its own, and
 * readsFiles checks readFile against a temporary directory and the real cpuinfo file.
 */
#include "app/serialcode.h"

#include <QtTest>

using OptionalText = std::optional<QString>;
using OptionalBytes = std::optional<QByteArray>;

// Registering std::optional lets QTest::addColumn and QFETCH carry it. A disengaged optional is an
// absent source, which differs from a present but empty one.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(OptionalBytes)

namespace {

// A board's cpuinfo with a blank line before Hardware. Its expected results show that parsing goes
// on past blank lines and ignores unknown names such as Model.
const QByteArray kPi3CpuInfo = "processor\t: 0\n"
                               "model name\t: ARMv7 Processor rev 4 (v7l)\n"
                               "\n"
                               "Hardware\t: BCM2835\n"
                               "Revision\t: a02082\n"
                               "Serial\t\t: 00000000abcdef01\n"
                               "Model\t\t: Raspberry Pi 3 Model B Rev 1.2\n";

// Builds minimal cpuinfo text. A null argument leaves its line out, but an empty non-null one
// would still write the line. For example, cpuInfo("BCM2711", "1234") gives "processor\t:
// 0\nHardware\t: BCM2711\nSerial\t\t: 1234\n".
QByteArray cpuInfo(const QByteArray &hardware, const QByteArray &serial)
{
    QByteArray text = "processor\t: 0\n";
    // isNull rather than isEmpty, so only QByteArray() drops the line.
    if (!hardware.isNull())
        text += "Hardware\t: " + hardware + "\n";
    if (!serial.isNull())
        text += "Serial\t\t: " + serial + "\n";
    return text;
}

} // namespace

class TestSerialCode : public QObject
{
    Q_OBJECT

private slots:
    void resolve_data();
    void resolve();
    void cpuInfoLines_data();
    void cpuInfoLines();
    void readsFiles();
};

void TestSerialCode::resolve_data()
{
    QTest::addColumn<OptionalText>("option");
    QTest::addColumn<OptionalBytes>("file");
    QTest::addColumn<OptionalBytes>("cpuinfo");
    QTest::addColumn<OptionalBytes>("machineId");
    QTest::addColumn<QString>("expected");

    const OptionalText noOption;
    const OptionalBytes absent;
    // The machine id arrives with its trailing newline. fromMachineId shows the result: the prefix
    // plus the id, with the newline trimmed.
    const OptionalBytes machineId = QByteArray("3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    const QString fromMachineId = "LinuxMachineId:3d1219c7c4c5404aaa1f6d2a48adfda4";

    QTest::newRow("option wins over file and board")
        << OptionalText("ABC") << OptionalBytes("X1\n") << OptionalBytes(kPi3CpuInfo) << machineId
        << "ABC";
    // Unlike the file, an option is returned without trimming.
    QTest::newRow("option taken as given") << OptionalText(" A B ") << absent << absent << absent
                                           << " A B ";
    // File content is trimmed of surrounding whitespace, and it wins over both the board and the
    // machine id.
    QTest::newRow("file trimmed") << noOption << OptionalBytes("  X1 \n") << OptionalBytes(kPi3CpuInfo)
                                  << machineId << "X1";
    QTest::newRow("file UTF-8") << noOption << OptionalBytes("Doca-\xC3\xA9") << absent << absent
                                << QString::fromUtf8("Doca-\xC3\xA9");
    // An empty file stops the search: the locker then has no code.
    QTest::newRow("empty file") << noOption << OptionalBytes(QByteArray("")) << OptionalBytes(kPi3CpuInfo)
                                << machineId << "";
    // A whitespace-only file trims to empty and stops the search just as an empty one does, so the
    // machine id is not used.
    QTest::newRow("blank file") << noOption << OptionalBytes(" \n") << absent << machineId << "";
    // A present but empty option stops the search before the file is looked at.
    QTest::newRow("empty option") << OptionalText("") << OptionalBytes("X1") << absent << machineId << "";
    // Hardware beginning with BCM28 gives the prefix RPI3 and BCM27 gives RPI. The Serial value
    // follows as written, leading zeros kept.
    QTest::newRow("BCM28 is RPI3") << noOption << absent << OptionalBytes(kPi3CpuInfo) << machineId
                                   << "RPI3:00000000abcdef01";
    QTest::newRow("BCM27 is RPI") << noOption << absent
                                  << OptionalBytes(cpuInfo("BCM2709", "00000000abcdef01")) << machineId
                                  << "RPI:00000000abcdef01";
    // The board path needs no machine id.
    QTest::newRow("BCM27 without machine id") << noOption << absent
                                              << OptionalBytes(cpuInfo("BCM2711", "1234")) << absent
                                              << "RPI:1234";
    // Without both a Serial line and a recognised Hardware value, resolution falls back to the
    // machine id.
    QTest::newRow("no Serial line") << noOption << absent << OptionalBytes(cpuInfo("BCM2835", QByteArray()))
                                    << machineId << fromMachineId;
    QTest::newRow("no Hardware line") << noOption << absent << OptionalBytes(cpuInfo(QByteArray(), "1234"))
                                      << machineId << fromMachineId;
    QTest::newRow("other hardware") << noOption << absent << OptionalBytes(cpuInfo("sun8i", "1234"))
                                    << machineId << fromMachineId;
    // The BCM prefix match is case-sensitive, so lower-case bcm2835 is not a board.
    QTest::newRow("hardware case matters") << noOption << absent << OptionalBytes(cpuInfo("bcm2835", "1"))
                                           << machineId << fromMachineId;
    QTest::newRow("x86 cpuinfo") << noOption << absent
                                 << OptionalBytes("processor\t: 0\nmodel name\t: Intel(R) Xeon(R)\n")
                                 << machineId << fromMachineId;
    QTest::newRow("machine id only") << noOption << absent << absent << machineId << fromMachineId;
    // With every source absent the result is an empty string.
    QTest::newRow("nothing") << noOption << absent << absent << absent << "";
}

void TestSerialCode::resolve()
{
    QFETCH(OptionalText, option);
    QFETCH(OptionalBytes, file);
    QFETCH(OptionalBytes, cpuinfo);
    QFETCH(OptionalBytes, machineId);
    QFETCH(QString, expected);
    SerialCode::Sources sources;
    sources.option = option;
    sources.serialCodeFile = file;
    sources.cpuInfo = cpuinfo;
    sources.machineId = machineId;
    QCOMPARE(SerialCode::resolve(sources), expected);
}

void TestSerialCode::cpuInfoLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("hardware"); // null: not found
    QTest::addColumn<QString>("serial");

    QTest::newRow("pi 3") << kPi3CpuInfo << "BCM2835" << "00000000abcdef01";
    // When a name repeats, the later line overrides the earlier one.
    QTest::newRow("last line wins") << QByteArray("Hardware: A\nHardware: B\nSerial: 1\nSerial: 2\n")
                                    << "B" << "2";
    // The explicit length 24 keeps the embedded NUL in the array; the text from the NUL on is
    // ignored.
    QTest::newRow("cut at NUL") << QByteArray("Hardware\t: BCM2835\0junk\n", 24) << "BCM2835" << QString();
    // The value is the trimmed piece between the first and second colon: "ab:cd" gives "ab".
    QTest::newRow("split at every colon") << QByteArray("Serial : ab:cd\n") << QString() << "ab";
    QTest::newRow("no colon") << QByteArray("Hardware BCM2835\n") << QString() << QString();
    // The name must start the line, so neither a leading space nor a longer prefix such as
    // MySerial matches.
    QTest::newRow("name must lead") << QByteArray(" Hardware : x\nMySerial : y\n") << QString() << QString();
    // A name that merely begins with Hardware still matches.
    QTest::newRow("longer name") << QByteArray("HardwareRevision : x\n") << "x" << QString();
    // The trailing CR is trimmed from each value.
    QTest::newRow("CRLF") << QByteArray("Hardware : BCM2709\r\nSerial : 42\r\n") << "BCM2709" << "42";
    // An empty value is found and engaged with an empty string, unlike a line that is not there.
    QTest::newRow("empty value") << QByteArray("Serial :\n") << QString() << "";
}

void TestSerialCode::cpuInfoLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, hardware);
    QFETCH(QString, serial);
    const SerialCode::CpuInfo info = SerialCode::parseCpuInfo(text);
    // Presence is compared first, because a null expected QString means the field must be absent.
    QCOMPARE(info.hardware.has_value(), !hardware.isNull());
    if (info.hardware)
        QCOMPARE(*info.hardware, hardware);
    QCOMPARE(info.serial.has_value(), !serial.isNull());
    if (info.serial)
        QCOMPARE(*info.serial, serial);
}

void TestSerialCode::readsFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A missing file gives nullopt, while an empty existing file gives an engaged empty array.
    QVERIFY(!SerialCode::readFile(dir.filePath("missing")).has_value());

    QFile empty(dir.filePath("empty"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    const auto emptyText = SerialCode::readFile(empty.fileName());
    QVERIFY(emptyText.has_value());
    QVERIFY(emptyText->isEmpty());

    // Files of unknown size (proc) are read to their end.
    const auto cpu = SerialCode::readFile(QString::fromLatin1(SerialCode::kCpuInfoFile));
    QVERIFY(cpu.has_value());
    QVERIFY(cpu->contains("processor"));
}

QTEST_GUILESS_MAIN(TestSerialCode)
#include "tst_serialcode.moc"

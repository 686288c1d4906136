// The traffic lines of the byte line: one per frame, in both directions,
// exactly as qCritical() << direction << frame writes them, whatever bytes
// the frame holds.

#include "tests/hardware/hmi/hmitestsupport.h"

#include <QLoggingCategory>
#include <QtTest>

using namespace VT::HardwareInterface::HMI;

namespace {

// The line qCritical() makes of them.
QString debugText(const char *direction, const QByteArray &frame)
{
    LogCapture log;
    qCritical() << direction << frame;
    return log.lines().value(0);
}

} // namespace

class TestHmiITransport : public QObject
{
    Q_OBJECT

private slots:
    void trafficLines_data();
    void trafficLines();
    void disabledCriticalLogsNothing();
};

void TestHmiITransport::trafficLines_data()
{
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("plain") << QByteArray("$0,4,1,0#");
    QTest::newRow("reply") << QByteArray("0,2,7,0,3,1");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blank and tilde") << QByteArray(" ~");
    QTest::newRow("quote") << QByteArray("a\"b");
    QTest::newRow("backslash") << QByteArray("a\\b");
    QTest::newRow("CR and LF") << QByteArray("a\r\nb");
    QTest::newRow("tab") << QByteArray("a\tb");
    QTest::newRow("NUL") << QByteArray("a\0b", 3);
    QTest::newRow("DEL") << QByteArray("a\x7f");
    QTest::newRow("high bytes") << QByteArray("\xc3\xa9\xff");
    // After a hex escape a hex digit is told apart from the escape.
    QTest::newRow("hex digit after an escape") << QByteArray("\x01" "a1");
    QTest::newRow("card") << QByteArray("0,99,0,15,30304131");
}

void TestHmiITransport::trafficLines()
{
    QFETCH(QByteArray, frame);

    MemoryTransport transport;
    LogCapture log;
    transport.writeMessage(frame);
    transport.next(frame);
    QCOMPARE(log.lines(), (QStringList{debugText("RPI>PIC ", frame),
                                       debugText("PIC>RPI ", ITransport::maskedForLog(frame))}));
    QCOMPARE(transport.written, QList<QByteArray>{frame});
}

// The lines obey the logging rules as qCritical() does.
void TestHmiITransport::disabledCriticalLogsNothing()
{
    MemoryTransport transport;
    LogCapture log;
    QLoggingCategory::setFilterRules(QStringLiteral("default.critical=false"));
    transport.writeMessage("$0,4,1,0#");
    transport.writeMessage("a\"b");
    QLoggingCategory::setFilterRules(QString());
    transport.writeMessage("$0,4,2,0#");
    QCOMPARE(log.lines(), QStringList{"RPI>PIC  \"$0,4,2,0#\""});
}

QTEST_GUILESS_MAIN(TestHmiITransport)
#include "tst_hmi_itransport.moc"

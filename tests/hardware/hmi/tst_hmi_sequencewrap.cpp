// The request sequence number over its whole range: 65,537 round trips
// through the request queue, until it wraps from 65535 to 0.

#include "hardware/hmi/commandprocessor.h"
#include "tests/hardware/hmi/hmitestsupport.h"
#include "tests/support/statewait.h"

#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace VT::HardwareInterface::HMI;

class TestHmiSequenceWrap : public QObject
{
    Q_OBJECT

private slots:
    void sequenceWrapsAt65536();
};

void TestHmiSequenceWrap::sequenceWrapsAt65536()
{
    LogCapture log;
    log.keepTraffic = false;
    auto owned = std::make_unique<MemoryTransport>();
    MemoryTransport *transport = owned.get();
    CommandProcessor processor(std::move(owned));
    const auto sequenceOf = [](const QByteArray &frame) { return frame.split(',').value(2).toInt(); };
    // The board answers every frame on the next pass of the event loop.
    QList<int> sequences;
    transport->onWrite = [&](const QByteArray &frame) {
        sequences << sequenceOf(frame);
        const QByteArray reply = "0,2," + QByteArray::number(sequenceOf(frame)) + ",0,1";
        QMetaObject::invokeMethod(
            transport, [transport, reply] { transport->next(reply); }, Qt::QueuedConnection);
    };
    int done = 0;
    bool ended = false;
    const int total = 65537;
    QEventLoop loop;
    // Each reply queues the next read, as the polls do; a time-out (an empty
    // reply) ends the run.
    std::function<void(std::unique_ptr<Response>)> step = [&](std::unique_ptr<Response> reply) {
        if (!reply || ++done == total) {
            ended = true;
            loop.quit();
            return;
        }
        processor.readI2CRegister(0, 1, step);
    };
    processor.readI2CRegister(0, 1, step);
    // Only a guard against a queue that stops moving.
    const StateWait::Clock clock;
    QTimer::singleShot(clock.remainingMs(), &loop, &QEventLoop::quit);
    loop.exec();
    if (!ended)
        clock.sayGaveUp(QStringLiteral("%1 of %2 reads answered").arg(done).arg(total));
    QCOMPARE(done, total);
    QCOMPARE(sequences.size(), total);
    QCOMPARE(sequences.at(0), 1);
    QCOMPARE(sequences.at(65534), 65535);
    QCOMPARE(sequences.at(65535), 0);
    QCOMPARE(sequences.at(65536), 1);
    QVERIFY(log.withoutTraffic().isEmpty());
}

QTEST_GUILESS_MAIN(TestHmiSequenceWrap)
#include "tst_hmi_sequencewrap.moc"

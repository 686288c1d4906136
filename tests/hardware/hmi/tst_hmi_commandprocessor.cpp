// The request queue over a transport held in memory: order, pauses, pacing,
// sequence numbers (their wrap: tst_hmi_sequencewrap), busy resends, read
// retries, time-outs, Modbus completion, asynchronous messages, and a queue
// that survives failing continuations.

#include "hardware/hmi/commandprocessor.h"
#include "hardware/modbus/modbus.h"
#include "tests/hardware/hmi/hmitestsupport.h"
#include "tests/support/timerorder.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace VT::HardwareInterface;
using namespace VT::HardwareInterface::HMI;

namespace {

// What a continuation was given, call by call.
struct Calls
{
    std::vector<std::unique_ptr<Response>> replies;
    int writtenWhileRunning = -1;

    int count() const { return int(replies.size()); }
    bool emptyAt(int i) const { return !replies.at(std::size_t(i)); }
    const Response *at(int i) const { return replies.at(std::size_t(i)).get(); }
};

// Returns the body with two checksum bytes appended, low byte first and then high byte, so a
// 7-byte body comes back as 9 bytes. The checksum is computed over the whole body by the Modbus
// library.
QByteArray adu(const QByteArray &body)
{
    const int crc = Modbus::calc_data_crc(body.constData(), body.constData() + body.size());
    QByteArray result = body;
    result.append(char(crc & 0xFF));
    result.append(char((crc >> 8) & 0xFF));
    return result;
}

// Takes the fifth comma-separated field and drops everything from '#' on. For the read frame
// "$0,2,4,3,3#" the field is "3#", which gives 3. For the write frame "$0,1,2,3,4,2#" it gives 4.
int registerOf(const QByteArray &frame)
{
    return frame.split(',').value(4).split('#').value(0).toInt();
}

// Each test builds its own fixture, so sequence numbers start again at 1 and no queue state
// carries over between tests.
struct Fixture
{
    Fixture()
    {
        // The raw pointer is taken before the move, because after it `owned` is empty. The
        // processor owns the transport from then on, and `transport` stays valid only while
        // `processor` lives.
        auto owned = std::make_unique<MemoryTransport>();
        transport = owned.get();
        processor = std::make_unique<CommandProcessor>(std::move(owned));
    }

    // The lambda holds the Calls object by shared pointer, so the record outlives the fixture. It
    // captures the transport pointer by value and reads the write count at the moment of the call.
    CommandProcessor::Continuation record(const std::shared_ptr<Calls> &calls)
    {
        return [calls, t = transport](std::unique_ptr<Response> reply) {
            // This is overwritten on each call, so it keeps the write count seen by the latest
            // call only.
            calls->writtenWhileRunning = t->written.size();
            calls->replies.push_back(std::move(reply));
        };
    }

    int writes() const { return transport->written.size(); }
    // This needs at least one write to have happened, because QList::last on an empty list is
    // undefined.
    QByteArray last() const { return transport->written.last(); }

    // A status reply to the last frame written.
    void answer(int status, const QByteArray &values = QByteArray())
    {
        // Builds the reply from the last frame written. Given "$0,2,1,0,3#", the code drops the
        // '$' and the '#' and splits the rest into 0,2,1,0,3. The reply starts "0,2,1," followed
        // by the status. With status 0 and values ",1" this gives "0,2,1,0,3,1".
        const QByteArray frame = last();
        const QList<QByteArray> fields = frame.mid(1, frame.size() - 2).split(',');
        // Echoing the frame type and sequence number is what lets the processor match this reply
        // to the entry in flight.
        QByteArray reply = "0," + fields.value(1) + "," + fields.value(2) + "," + QByteArray::number(status);
        // Only read frames (type 2) get the register and the values after the status. A write
        // reply stays "0,1,seq,status".
        if (fields.value(1) == "2")
            reply += "," + fields.value(4) + values;
        transport->next(reply);
    }

    // This pointer is not owning; the processor deletes the transport.
    MemoryTransport *transport = nullptr;
    std::unique_ptr<CommandProcessor> processor;
};

// One such line is logged for each busy reply, which lets the busy test count the resends.
const char *const kBusyLine = "[CommandProcessor::onNextMessage] pic is busy, retrying";

} // namespace

// Each slot creates its own LogCapture before its Fixture, so every log line from the processor's
// life falls inside the capture.
class TestHmiCommandProcessor : public QObject
{
    Q_OBJECT

private slots:
    void idleReadIsWrittenAtOnce();
    void timeoutHandsEmptyPointerAndSendsNextAtOnce();
    void priorityOrder();
    void pauseBetweenAdjacentWrites();
    void writeOfLowerValueGoesBeforeWriteWithPause();
    void writeAfterWriteInFlightHasNoPause();
    void onlyWriteNeighboursArePaused();
    void stallHoldsTheLine();
    void busyRepliesResendAtOnce();
    void failingReadIsSentFiveTimes();
    void readRetryIsNotReportedAsTimeout();
    void failedWriteIsNotRetried();
    void sequenceMismatchIsIgnored();
    void replyWithNothingInFlight();
    void debugFrameEndsByTimeout();
    void modbusCompletedByAsyncReply();
    void modbusEndsByTimeout();
    void modbusReplyWithoutModbusRequest();
    void modbusReplyThatDoesNotDecode();
    void modbusReplyRefusedByItsHandler();
    // Following the QtTest convention, each row added here runs the slot without the suffix once.
    void throwingContinuationIsCalledOnce_data();
    void throwingContinuationIsCalledOnce();
    void continuationQueuesForTheNextStep();
    void unwritableRequestFailsAtOnce();
    void malformedFramesLeaveTheEntry();
    void cardsNeverLogged_data();
    void cardsNeverLogged();
    void asyncSignals();
    void firmwareResetMessageLeavesQueue();
    void firmwareResetSlotDropsQueue();
    void destructionCallsNothing();
};

void TestHmiCommandProcessor::idleReadIsWrittenAtOnce()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 3, f.record(calls));
    // The frame carries version 0, type 2 for a read, sequence 1, address 0 and register 3. An
    // idle line means it is written during the call itself.
    QCOMPARE(f.transport->written, QList<QByteArray>{"$0,2,1,0,3#"});
    QCOMPARE(log.lines(), QStringList{"RPI>PIC  \"$0,2,1,0,3#\""});

    // The reply holds status 0, register 3 and one value, "1". The continuation runs synchronously
    // inside next().
    f.transport->next("0,2,1,0,3,1");
    QCOMPARE(calls->count(), 1);
    auto get = dynamic_cast<const GetResponse *>(calls->at(0));
    QVERIFY(get);
    QCOMPARE(get->values(), QList<QByteArray>{"1"});
    QCOMPARE(get->status(), 0);

    // The line went idle: nothing times out, and the next request starts at once.
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(CommandProcessor::defaultTimeout)));
    QCOMPARE(calls->count(), 1);
    QVERIFY(log.matching("[CommandProcessor] command timeout").isEmpty());
    f.processor->readI2CRegister(5, 8, f.record(calls));
    // The sequence number moves on to 2, even though the line sat idle in between.
    QCOMPARE(f.last(), QByteArray("$0,2,2,5,8#"));
}

void TestHmiCommandProcessor::timeoutHandsEmptyPointerAndSendsNextAtOnce()
{
    LogCapture log;
    Fixture f;
    auto first = std::make_shared<Calls>();
    auto second = std::make_shared<Calls>();
    QElapsedTimer clock;
    clock.start();
    f.processor->readI2CRegister(0, 3, f.record(first));
    f.processor->readI2CRegister(0, 4, f.record(second));
    QCOMPARE(f.writes(), 1);

    // No reply is given, so the first continuation is reached only through the time-out.
    QTRY_COMPARE(first->count(), 1);
    // Same event: the next entry is already on the line.
    QCOMPARE(f.writes(), 2);
    // A value of 1 means the continuation ran before the second frame was written. The write count
    // of 2 right after shows the second frame went out in the same event.
    QCOMPARE(first->writtenWhileRunning, 1);
    // This is a lower bound on how long the processor waited before giving up on the first read.
    QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(first->emptyAt(0));
    QCOMPARE(f.last(), QByteArray("$0,2,2,0,4#"));
    QCOMPARE(log.matching("[CommandProcessor] command timeout"),
             QStringList{"[CommandProcessor] command timeout:  \"bytes $0,2,1,0,3#\""});

    // The second read gets a real reply with one value. The waits that follow show that neither
    // entry's timer fires afterwards.
    f.answer(0, ",1");
    QCOMPARE(second->count(), 1);
    QVERIFY(!second->emptyAt(0));
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(CommandProcessor::defaultTimeout)));
    QCOMPARE(first->count(), 1);
    QCOMPARE(second->count(), 1);
}

void TestHmiCommandProcessor::priorityOrder()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    // This first read goes straight onto the line and so takes no part in the ordering.
    f.processor->readI2CRegister(0, 9, f.record(calls)); // in flight
    // The third argument is a priority, and a lower value is sent earlier. Registers 1 to 6 carry
    // 100, 100, 20, 100, 0 and 20. Equal values keep the order in which they were queued, so the
    // order is 5, 3, 6, 1, 2, 4.
    f.processor->readI2CRegister(1, 1, 100, f.record(calls));
    f.processor->readI2CRegister(1, 2, 100, f.record(calls));
    f.processor->readI2CRegister(1, 3, 20, f.record(calls));
    f.processor->readI2CRegister(1, 4, 100, f.record(calls));
    f.processor->readI2CRegister(1, 5, 0, f.record(calls));
    f.processor->readI2CRegister(1, 6, 20, f.record(calls));
    QCOMPARE(f.writes(), 1);

    QList<int> order;
    for (int i = 0; i < 6; ++i) {
        // Each answer completes the entry in flight and puts the next queued one on the line, so
        // the last frame is the one just sent.
        f.answer(0);
        order << registerOf(f.last());
    }
    QCOMPARE(order, (QList<int>{5, 3, 6, 1, 2, 4}));
    // The seventh answer completes the last entry, so seven continuations ran over seven writes
    // and no resend happened.
    f.answer(0);
    QCOMPARE(calls->count(), 7);
    QCOMPARE(f.writes(), 7);
}

void TestHmiCommandProcessor::pauseBetweenAdjacentWrites()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 9, f.record(calls));
    // Two writes that end up next to each other in the queue get a pause between them. The read
    // ahead of them is already in flight.
    f.processor->writeI2CRegister(3, 4, {'2'}, f.record(calls));
    f.processor->writeI2CRegister(3, 2, {'1'}, f.record(calls));

    f.answer(0);
    // The write frame reads type 1, sequence 2, address 3, register 4, value 2.
    QCOMPARE(f.last(), QByteArray("$0,1,2,3,4,2#"));
    QElapsedTimer clock;
    clock.start();
    f.answer(0);
    // The second write is not sent on the reply. The pause keeps the line until its own time-out,
    // which is logged as "stalling communication".
    QCOMPARE(f.writes(), 2); // the pause holds the line
    QTRY_COMPARE(f.writes(), 3);
    QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
    // The pause took sequence number 3.
    QCOMPARE(f.last(), QByteArray("$0,1,4,3,2,1#"));
    QCOMPARE(log.matching("[CommandProcessor] command timeout"),
             QStringList{"[CommandProcessor] command timeout:  \"stalling communication\""});
    f.answer(0);
    QCOMPARE(calls->count(), 3);
}

void TestHmiCommandProcessor::writeOfLowerValueGoesBeforeWriteWithPause()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 9, f.record(calls));
    // The order is decided after priority sorting. Y (priority 20) comes before X (priority 100).
    // Both are writes and end up adjacent, so the pause sits between them and X goes out with
    // sequence 4.
    f.processor->writeI2CRegister(5, 2, {'1'}, 100, f.record(calls)); // X
    f.processor->writeI2CRegister(6, 2, {'1'}, 20, f.record(calls));  // Y goes first, then a pause, then X

    f.answer(0);
    QCOMPARE(f.last(), QByteArray("$0,1,2,6,2,1#"));
    QElapsedTimer clock;
    clock.start();
    f.answer(0);
    QCOMPARE(f.writes(), 2);
    QTRY_COMPARE(f.writes(), 3);
    QVERIFY(clock.elapsed() >= 450);
    QCOMPARE(f.last(), QByteArray("$0,1,4,5,2,1#"));
}

void TestHmiCommandProcessor::writeAfterWriteInFlightHasNoPause()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    // This write is on the line before the second one is queued. The two are therefore never
    // adjacent in the queue, and the second follows on the reply with sequence 2 and no pause.
    f.processor->writeI2CRegister(3, 4, {'2'}, f.record(calls)); // in flight at once
    f.processor->writeI2CRegister(3, 2, {'1'}, f.record(calls));
    f.answer(0);
    QCOMPARE(f.writes(), 2);
    QCOMPARE(f.last(), QByteArray("$0,1,2,3,2,1#"));
}

void TestHmiCommandProcessor::onlyWriteNeighboursArePaused()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 9, f.record(calls));
    f.processor->writeI2CRegister(3, 4, {'2'}, f.record(calls));
    f.processor->readI2CRegister(3, 3, f.record(calls));
    // A read separates the two writes, so no pause is put between them.
    f.processor->writeI2CRegister(3, 2, {'1'}, f.record(calls)); // behind a read: no pause
    // The debug frame is written exactly as given. It is not answered here, so it ends by its
    // time-out.
    f.processor->debugCommand("$0,7,0,2#", f.record(calls));     // goes first; debug frames take no pause

    f.answer(0);
    QCOMPARE(f.last(), QByteArray("$0,7,0,2#"));
    // A debug frame carries its own number and so ends by its time-out.
    QTRY_COMPARE(f.writes(), 3);
    // The write goes out with sequence 3. The processor's counter moved on for the debug entry
    // even though that frame carried its own number.
    QCOMPARE(f.last(), QByteArray("$0,1,3,3,4,2#"));
    f.answer(0);
    QCOMPARE(f.last(), QByteArray("$0,2,4,3,3#"));
    f.answer(0);
    QCOMPARE(f.last(), QByteArray("$0,1,5,3,2,1#"));
    f.answer(0);
    QCOMPARE(calls->count(), 5);
    // Across five entries with no two writes adjacent, no pause was ever inserted.
    QVERIFY(!log.contains("[CommandProcessor] command timeout:  \"stalling communication\""));
}

void TestHmiCommandProcessor::stallHoldsTheLine()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 9, f.record(calls));
    f.processor->readI2CRegister(1, 3, 20, f.record(calls));
    f.processor->readI2CRegister(1, 8, 100, f.record(calls));
    // The stall is queued at priority 20. Equal priorities keep their order, so it sits after the
    // register-3 read (20) and before the register-8 read (100).
    f.processor->stall(20); // behind the priority-20 read, in front of the other

    f.answer(0);
    QCOMPARE(registerOf(f.last()), 3);
    QElapsedTimer clock;
    clock.start();
    f.answer(0);
    QCOMPARE(f.writes(), 2);
    QTRY_COMPARE(f.writes(), 3);
    // The stall kept the line for at least this long before the priority-100 read went out. Its
    // ending is the one time-out line in the log.
    QVERIFY2(clock.elapsed() >= 550, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(registerOf(f.last()), 8);
    QCOMPARE(log.matching("[CommandProcessor] command timeout").size(), 1);
}

void TestHmiCommandProcessor::busyRepliesResendAtOnce()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    f.processor->writeI2CRegister(3, 2, {'1'}, f.record(calls));
    // Status 240 is treated as busy. Each such reply resends the same write at once under the next
    // sequence number. Ten busy replies therefore give eleven frames, numbered 1 to 11.
    for (int i = 0; i < 10; ++i)
        f.answer(240);
    QCOMPARE(f.writes(), 11);
    for (int i = 0; i < 11; ++i)
        QCOMPARE(f.transport->written.at(i), QByteArray("$0,1,") + QByteArray::number(i + 1) + ",3,2,1#");
    // Busy replies never reach the continuation; only the final status-0 reply does.
    QCOMPARE(calls->count(), 0);
    QCOMPARE(log.lines().count(kBusyLine), 10);

    f.answer(0);
    QCOMPARE(calls->count(), 1);
    QCOMPARE(calls->at(0)->status(), 0);
}

void TestHmiCommandProcessor::failingReadIsSentFiveTimes()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 3, f.record(calls));
    // A failed read (status 1) is resent, but only after a delay. The line stays quiet in the same
    // event and the next frame appears later. Four failures give four resends.
    for (int sending = 1; sending < 5; ++sending) {
        QCOMPARE(f.writes(), sending);
        f.answer(1);
        QCOMPARE(f.writes(), sending); // the resend waits
        QTRY_COMPARE(f.writes(), sending + 1);
    }
    QCOMPARE(calls->count(), 0);
    // The fifth failure is handed on as it is: a non-empty response with status 1 and kind 2, the
    // read frame type. No sixth frame follows.
    f.answer(1);
    QCOMPARE(calls->count(), 1);
    QVERIFY(!calls->emptyAt(0));
    QCOMPARE(calls->at(0)->status(), 1);
    QCOMPARE(calls->at(0)->kind(), 2);
    QCOMPARE(f.writes(), 5);

    const QStringList retries = log.matching("[CommandProcessor::onNextMessage] retrying");
    QCOMPARE(retries.size(), 4);
    // The retry line quotes the failed frame and the reply that answer() built for it, which has
    // no values because the status is not 0.
    QCOMPARE(retries.first(), QString("[CommandProcessor::onNextMessage] retrying last request because PIC is busy "
                                      "command: \"$0,2,1,0,3#\" response:  \"0,2,1,1,3\""));
    QVERIFY(log.matching("[CommandProcessor] command timeout").isEmpty());
}

void TestHmiCommandProcessor::readRetryIsNotReportedAsTimeout()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    // The failed reply comes late in the entry's time-out (from a timer armed
    // before it and due before it); the retry then lands after the original
    // time-out would have expired.
    bool answered = false;
    // The single-shot timer has the processor as its context object. If the processor goes away
    // first, the timer is dropped with it.
    QTimer::singleShot(400, Qt::PreciseTimer, f.processor.get(), [&] {
        f.answer(1);
        answered = true;
    });
    f.processor->readI2CRegister(0, 3, f.record(calls));
    QTRY_VERIFY(answered);
    QCOMPARE(calls->count(), 0);
    // While the retry waits the line is busy: a new request is not sent ahead.
    auto other = std::make_shared<Calls>();
    // While the retry is pending the line counts as busy, so the new read is queued and not
    // written.
    f.processor->readI2CRegister(0, 4, f.record(other));
    QCOMPARE(f.writes(), 1);
    QTRY_COMPARE(f.writes(), 2);
    // The retry carries the original register under the next sequence number, 2.
    QCOMPARE(f.last(), QByteArray("$0,2,2,0,3#"));
    // This wait takes the test past the point where the first sending's time-out would have
    // expired. The continuation is still uncalled, so that timer no longer applies.
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(150)));
    QCOMPARE(calls->count(), 0);
    f.answer(0, ",1");
    QCOMPARE(calls->count(), 1);
    QVERIFY(!calls->emptyAt(0));
    QCOMPARE(calls->at(0)->status(), 0);
    // Once the retried read completes, the queued read goes out as sequence 3.
    QCOMPARE(f.last(), QByteArray("$0,2,3,0,4#"));
    QVERIFY(log.matching("[CommandProcessor] command timeout").isEmpty());
    f.answer(0);
    QCOMPARE(other->count(), 1);
}

void TestHmiCommandProcessor::failedWriteIsNotRetried()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    f.processor->writeI2CRegister(3, 2, {'1'}, f.record(calls));
    // A failed write reaches its continuation at once as a SetResponse with status 1.
    f.answer(1);
    QCOMPARE(calls->count(), 1);
    QCOMPARE(calls->at(0)->status(), 1);
    QVERIFY(dynamic_cast<const SetResponse *>(calls->at(0)));
    // Waiting past the read retry delay shows that no resend follows a failed write.
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(CommandProcessor::readRetryDelay)));
    QCOMPARE(f.writes(), 1);
}

void TestHmiCommandProcessor::sequenceMismatchIsIgnored()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 3, f.record(calls));
    // Sequence 7 does not match the 1 in flight. The reply is logged and dropped, and the entry
    // stays on the line until its matching reply arrives.
    f.transport->next("0,2,7,0,3,1");
    QCOMPARE(calls->count(), 0);
    QCOMPARE(log.withoutTraffic(), QStringList{"[CommandProcessor::onNextMessage] ERROR: response mismatch sequence, "
                                               "got 7 \"expected 1\""});
    f.transport->next("0,2,1,0,3,1");
    QCOMPARE(calls->count(), 1);
    QVERIFY(!calls->emptyAt(0));
}

void TestHmiCommandProcessor::replyWithNothingInFlight()
{
    LogCapture log;
    Fixture f;
    // With an empty queue, any reply is logged as one that came too late.
    f.transport->next("0,2,1,0,3,1");
    QCOMPARE(log.withoutTraffic(),
             QStringList{"[CommandProcessor::onNextMessage] ERROR: request/response message timeout, no longer "
                         "applicable. Message:  \"0,2,1,0,3,1\""});
}

void TestHmiCommandProcessor::debugFrameEndsByTimeout()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    // The debug frame carries 9999 where a sequence number would be, but the processor still
    // expects its own number, 1.
    f.processor->debugCommand("$0,7,9999,1#", f.record(calls));
    QCOMPARE(f.last(), QByteArray("$0,7,9999,1#"));
    // This reply echoes 9999 and so does not match. The debug entry can end only by its time-out,
    // which hands the continuation an empty pointer.
    f.transport->next("0,0,9999,0");
    QVERIFY(log.contains("[CommandProcessor::onNextMessage] ERROR: response mismatch sequence, got 9999 "
                         "\"expected 1\""));
    QTRY_COMPARE(calls->count(), 1);
    QVERIFY(calls->emptyAt(0));
    QVERIFY(log.contains("[CommandProcessor] command timeout:  \"bytes $0,7,9999,1#\""));
}

void TestHmiCommandProcessor::modbusCompletedByAsyncReply()
{
    LogCapture log;
    Fixture f;
    int calls = 0;
    std::unique_ptr<ModbusResponse> got;
    // The arguments are address 0x01, function 0x64, a per-request time-out of 700 ms, the data,
    // the reply handler and 20.
    f.processor->sendModbusRequest(
        0x01, 0x64, std::chrono::milliseconds(700), QByteArray::fromHex("00010211"),
        [&](std::unique_ptr<ModbusResponse> reply) {
            ++calls;
            got = std::move(reply);
        },
        20);
    auto next = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 3, f.record(next));
    // The frame has type 20 and sequence 1. Its payload is hex text that starts with the address
    // 01, function 64 and data 00010211, followed by two further bytes.
    QCOMPARE(f.transport->written, QList<QByteArray>{"$0,20,1,016400010211E0AE#"});

    // A direct reply to the type-20 frame neither completes the request nor frees the line, so the
    // queued read stays unwritten.
    f.transport->next("0,20,1,0"); // the direct acknowledgement changes nothing
    QCOMPARE(calls, 0);
    QCOMPARE(f.writes(), 1);

    // The completion arrives as an asynchronous frame: type 99, then 0, then subtype 20, then the
    // hex of a checksummed reply. The two string literals join to form the body 01 64 0001023001.
    f.transport->next("0,99,0,20," + adu(QByteArray::fromHex("0164000102300" "1")).toHex());
    QCOMPARE(calls, 1);
    QVERIFY(got);
    QCOMPARE(int(got->addr), 1);
    QCOMPARE(int(got->func), 0x64);
    QCOMPARE(int(got->e_code), 0);
    QCOMPARE(got->data, QByteArray::fromHex("0001023001"));
    // The decoded reply keeps address 1, function 0x64, error code 0 and the data bytes. tof and
    // kind are 20, and sequence and status are 0.
    QCOMPARE(got->tof(), 20);
    QCOMPARE(got->kind(), 20);
    QCOMPARE(got->sequence(), 0);
    QCOMPARE(got->status(), 0);
    // Once the Modbus request completes, the held read goes out as sequence 2.
    QCOMPARE(f.last(), QByteArray("$0,2,2,0,3#"));
    QVERIFY(log.withoutTraffic().isEmpty());

    // An exception reply is handed on as it came.
    f.answer(0);
    f.processor->sendModbusRequest(
        0x01, 0x64, std::chrono::milliseconds(700), QByteArray::fromHex("00010230"),
        [&](std::unique_ptr<ModbusResponse> reply) {
            ++calls;
            got = std::move(reply);
        },
        20);
    // 0xE4 is function 0x64 with the high bit set, the Modbus exception form, and 02 is the
    // exception code. The processor passes both on without turning them into an error.
    f.transport->next("0,99,0,20," + adu(QByteArray::fromHex("01E402")).toHex());
    QCOMPARE(calls, 2);
    QVERIFY(got);
    QCOMPARE(int(got->func), 0xE4);
    QCOMPARE(int(got->e_code), 2);
}

void TestHmiCommandProcessor::modbusEndsByTimeout()
{
    LogCapture log;
    Fixture f;
    int calls = 0;
    bool empty = false;
    QElapsedTimer clock;
    clock.start();
    f.processor->sendModbusRequest(
        0x01, 0x64, std::chrono::milliseconds(700), QByteArray::fromHex("00010230"),
        [&](std::unique_ptr<ModbusResponse> reply) {
            ++calls;
            empty = !reply;
        },
        20);
    // The direct reply is ignored, so only the 700 ms request time-out can end the request.
    f.transport->next("0,20,1,0");
    QTRY_COMPARE(calls, 1);
    QVERIFY(empty);
    // The lower bound is measured against the 700 ms given in the request, not the default
    // time-out.
    QVERIFY2(clock.elapsed() >= 650, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(700)));
    QCOMPARE(calls, 1);
}

void TestHmiCommandProcessor::modbusReplyWithoutModbusRequest()
{
    LogCapture log;
    Fixture f;
    const QByteArray reply = "0,99,0,20," + adu(QByteArray::fromHex("0164000102300" "1")).toHex();
    // With an empty queue, the asynchronous Modbus reply is logged as a warning and dropped.
    f.transport->next(reply);
    QCOMPARE(log.lines(QtWarningMsg), QStringList{"[VT::HMI::ModbusAsyncHMI::process] Received async modbus response "
                                                  "for missing request"});

    auto calls = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 3, f.record(calls));
    // A read in flight is not completed by a Modbus reply. The warning names the type mismatch and
    // the read still waits for its own reply.
    f.transport->next(reply);
    QCOMPARE(log.lines(QtWarningMsg).last(), QString("[VT::HMI::ModbusAsyncHMI::process] Received async modbus "
                                                     "response but pending request has wrong type"));
    QCOMPARE(calls->count(), 0);
    f.answer(0, ",1");
    QCOMPARE(calls->count(), 1);
    QVERIFY(!calls->emptyAt(0));
}

void TestHmiCommandProcessor::modbusReplyThatDoesNotDecode()
{
    LogCapture log;
    Fixture f;
    int calls = 0;
    bool empty = false;
    f.processor->sendModbusRequest(
        0x01, 0x64, std::chrono::milliseconds(700), QByteArray::fromHex("00010230"),
        [&](std::unique_ptr<ModbusResponse> reply) {
            ++calls;
            empty = !reply;
        },
        20);
    QByteArray bad = adu(QByteArray::fromHex("0164000102300" "1"));
    // XOR with 0x55 changes the last checksum byte, so the reply fails its check.
    bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 0x55);
    f.transport->next("0,99,0,20," + bad.toHex());
    QCOMPARE(calls, 0);
    QCOMPARE(log.matching("[CommandProcessor::onNextMessage] exception:").size(), 1);
    // The decoding error is logged and the handler is not called then. The request waits for its
    // time-out, which delivers an empty pointer.
    QTRY_COMPARE(calls, 1);
    QVERIFY(empty);
}

void TestHmiCommandProcessor::modbusReplyRefusedByItsHandler()
{
    // A reply handler that cannot make sense of the reply throws; the request
    // then waits on and ends by its time-out with an empty pointer.
    LogCapture log;
    Fixture f;
    QList<bool> given;
    f.processor->sendModbusRequest(
        0x01, 0x64, std::chrono::milliseconds(700), QByteArray::fromHex("00010230"),
        [&](std::unique_ptr<ModbusResponse> reply) {
            given << bool(reply);
            // Only a non-empty reply makes this handler throw. Its later call with an empty
            // pointer returns normally.
            if (reply)
                throw std::runtime_error("Invalid Modbus Locker response message: version not supported");
        },
        20);
    auto next = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 3, f.record(next));
    f.transport->next("0,99,0,20," + adu(QByteArray::fromHex("0164010102300" "1")).toHex());
    QCOMPARE(given, QList<bool>{true});
    // The failed handler leaves the Modbus request on the line, so the queued read is still
    // unwritten.
    QCOMPARE(f.writes(), 1);
    QCOMPARE(log.matching("[CommandProcessor] continuation failed:"),
             QStringList{"[CommandProcessor] continuation failed: Invalid Modbus Locker response message: version not "
                         "supported"});
    // The time-out calls the same handler a second time with an empty pointer. After that the read
    // goes out as sequence 2.
    QTRY_COMPARE(given.size(), 2);
    QCOMPARE(given.last(), false);
    QCOMPARE(f.writes(), 2);
    QCOMPARE(f.last(), QByteArray("$0,2,2,0,3#"));
}

void TestHmiCommandProcessor::throwingContinuationIsCalledOnce_data()
{
    // One row ends the throwing continuation with a reply and the other with a time-out. Both must
    // lead to a single call.
    QTest::addColumn<bool>("timesOut");
    QTest::newRow("on its reply") << false;
    QTest::newRow("on its time-out") << true;
}

void TestHmiCommandProcessor::throwingContinuationIsCalledOnce()
{
    QFETCH(bool, timesOut);
    LogCapture log;
    Fixture f;
    int calls = 0;
    // The continuation always throws. The exception is logged as "continuation failed" and does
    // not escape the processor.
    f.processor->readI2CRegister(0, 3, [&calls](std::unique_ptr<Response>) {
        ++calls;
        throw std::runtime_error("door log could not be saved");
    });
    auto next = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 4, f.record(next));
    if (timesOut)
        QTRY_COMPARE(calls, 1);
    else
        f.answer(0, ",1");
    QCOMPARE(calls, 1);
    QCOMPARE(log.matching("[CommandProcessor] continuation failed:"),
             QStringList{"[CommandProcessor] continuation failed: door log could not be saved"});
    // The queue goes on at once.
    QCOMPARE(f.writes(), 2);
    QCOMPARE(f.last(), QByteArray("$0,2,2,0,4#"));
    f.answer(0, ",1");
    QCOMPARE(next->count(), 1);
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(CommandProcessor::defaultTimeout)));
    QCOMPARE(calls, 1);
    // Only the time-out row logs a time-out line, because in the other row the reply stopped the
    // timer.
    QCOMPARE(log.matching("[CommandProcessor] command timeout").size(), timesOut ? 1 : 0);
}

void TestHmiCommandProcessor::continuationQueuesForTheNextStep()
{
    LogCapture log;
    Fixture f;
    auto inner = std::make_shared<Calls>();
    int writesInside = -1;
    f.processor->readI2CRegister(0, 3, [&](std::unique_ptr<Response>) {
        // This queues a read from inside a continuation.
        f.processor->readI2CRegister(0, 4, f.record(inner));
        writesInside = f.writes();
    });
    f.answer(0, ",1");
    // At that moment the queued read is not yet written, because the line is only released after
    // the continuation returns. It is written straight after, as sequence 2.
    QCOMPARE(writesInside, 1);
    QCOMPARE(f.writes(), 2);
    QCOMPARE(f.last(), QByteArray("$0,2,2,0,4#"));
}

void TestHmiCommandProcessor::unwritableRequestFailsAtOnce()
{
    LogCapture log;
    Fixture f;
    int calls = 0;
    bool empty = false;
    auto first = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 9, f.record(first));
    f.processor->sendModbusRequest(
        0x01, 0x64, std::chrono::milliseconds(700), QByteArray(253, '\0'),
        [&](std::unique_ptr<ModbusResponse> reply) {
            ++calls;
            empty = !reply;
        },
        20);
    auto next = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 3, f.record(next));
    // When its turn comes, the oversize request cannot be written. Its handler gets an empty
    // pointer at once and the queue moves on.
    f.answer(0);
    QCOMPARE(calls, 1);
    QVERIFY(empty);
    QCOMPARE(log.matching("[CommandProcessor] cannot write request:"),
             QStringList{"[CommandProcessor] cannot write request: Modbus request data size must be 252 or lower"});
    QCOMPARE(f.writes(), 2);
    // The next read goes out as sequence 3, which shows the failed Modbus entry still used up
    // sequence 2.
    QCOMPARE(f.last(), QByteArray("$0,2,3,0,3#"));
}

void TestHmiCommandProcessor::malformedFramesLeaveTheEntry()
{
    LogCapture log;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 3, f.record(calls));
    // In order, these are: version 1, frame type 9, no commas, too few fields, and an asynchronous
    // frame that does not parse. None of them touches the read in flight.
    f.transport->next("1,1,5,0");
    f.transport->next("0,9,5,0");
    f.transport->next("garbage");
    f.transport->next("0,2");
    f.transport->next("0,99,0,15,30");
    QCOMPARE(calls->count(), 0);
    const QStringList lines = log.withoutTraffic();
    // Not replies: the first two fields, the field count and the length.
    QVERIFY(lines.contains("::unsupported CommandProcessor version: 1, guilty message:1,1,... (4 fields, 7 bytes)"));
    QVERIFY(lines.contains(":: type of frame not supported, guilty message:0,9,... (4 fields, 7 bytes)"));
    QVERIFY(lines.contains(":: got invalid message, guilty message:**** (1 field, 7 bytes)"));
    QVERIFY(lines.contains(":: got invalid message, guilty message:0,2 (2 fields, 3 bytes)"));
    QVERIFY(lines.contains(":: got invalid message, guilty message:0,99,... (5 fields, 12 bytes)"));
    // After all the noise, the matching reply still completes the original entry.
    f.transport->next("0,2,1,0,3,1");
    QCOMPARE(calls->count(), 1);
    QVERIFY(!calls->emptyAt(0));
}

void TestHmiCommandProcessor::cardsNeverLogged_data()
{
    QTest::addColumn<QByteArray>("frame");
    // When set, a read of register 3 at address 0 is put in flight before the frame arrives, so
    // the frame is also judged as a possible reply.
    QTest::addColumn<bool>("reading");     // a register read in flight (sequence 1)
    // This is the exact text expected between quotes in the one PIC>RPI traffic line.
    QTest::addColumn<QByteArray>("logged"); // the frame as the traffic log shows it

    // The card 12345678 as the board sends it: the codes of its characters.
    const QByteArray card = "3132333435363738";
    const auto row = [](const char *name, const QByteArray &frame, bool reading, const QByteArray &logged) {
        QTest::newRow(name) << frame << reading << logged;
    };
    // "0,99,0,15," is 10 bytes and the card is 16 more, giving 26 bytes in 5 fields.
    row("card read", "0,99,0,15," + card, false, "0,99,... (5 fields, 26 bytes)");
    row("empty field before the card", "0,99,0,15,," + card, false, "0,99,... (6 fields, 27 bytes)");
    row("type in hexadecimal", "0,99,0,0xF," + card, false, "0,99,... (5 fields, 27 bytes)");
    row("odd length", "0,99,0,15," + card + "3", false, "0,99,... (5 fields, 27 bytes)");
    row("character terminal card", "0,99,0,18,0A02" + card, false, "0,99,... (5 fields, 30 bytes)");
    row("type and card run together", "0,99,0,15" + card, false, "0,99,... (4 fields, 25 bytes)");
    row("unknown type", "0,99,0,42," + card, false, "0,99,... (5 fields, 26 bytes)");
    row("frame type unreadable", "0,9?,0,15," + card, false, "0,9?,... (5 fields, 26 bytes)");
    // A frame without commas is one field and is shown entirely as ****.
    row("no separator at all", "099015" + card, false, "**** (1 field, 22 bytes)");
    row("card as the version", "31323334,0,0,15", false, "****,0,... (4 fields, 15 bytes)");
    // A card in the second field is masked as well, not shown as the type.
    row("card alone in the type", "0," + card, true, "0,**** (2 fields, 18 bytes)");

    // Damaged card frames whose first fields read as a reply's.
    row("first field lost", "99,0,15," + card, false, "99,0,... (4 fields, 24 bytes)");
    // Type fields with a sign, a leading zero or a blank are tried, as well as the real types,
    // each with and without a read in flight.
    for (const char *type : {"0", "1", "2", "4", "18", "20", "+2", "02", " 2"}) {
        const QByteArray frame = "0," + QByteArray(type) + ",0,15," + card;
        // The expected byte count comes from the frame's actual size, so each variant's length is
        // checked exactly.
        const QByteArray logged = "0," + QByteArray(type) + ",... (5 fields, " + QByteArray::number(frame.size())
                                  + " bytes)";
        QTest::addRow("type read as %s", type) << frame << false << logged;
        QTest::addRow("type read as %s, a read in flight", type) << frame << true << logged;
    }
    row("type lost", "0,0,15," + card, true, "0,0,... (4 fields, 23 bytes)");
    // Even though a read is in flight and the first fields read as its reply, the frame is not
    // shown whole.
    row("card as the register of a read", "0,2,1,0," + card, true, "0,2,... (5 fields, 24 bytes)");
    row("card as a value of a read", "0,2,1,0,3," + card, true, "0,2,... (6 fields, 26 bytes)");
    row("card as a value of a failed read", "0,2,1,1,3," + card, true, "0,2,... (6 fields, 26 bytes)");
    row("card as the status", "0,2,1," + card, true, "0,2,... (4 fields, 22 bytes)");
    row("card as the sequence", "0,1," + card + ",0", true, "0,1,... (4 fields, 22 bytes)");
    // Read as a number all the same, and then not the sequence in flight.
    row("sequence with a sign", "0,2,+31323334,0", true, "0,2,... (4 fields, 15 bytes)");
    // The blank makes the field read as a number all the same. That number is not the sequence in
    // flight, so the frame is masked.
    row("sequence with a blank", "0,2, 31323334,1", true, "0,2,... (4 fields, 15 bytes)");
    // Beyond any sequence the processor gives out.
    row("sequence over 65535", "0,2,31323334,1", true, "0,2,... (4 fields, 14 bytes)");

    // The card DEADBEEF cut into runs of four that no field-by-field mask
    // hides, or dressed as a reply's values.
    row("split over short fields", "0,99,0,15,4445,4144,4245,4546", false, "0,99,... (8 fields, 29 bytes)");
    // The letters keep the runs in one field, which would otherwise read as a register value.
    row("letters between runs, read as a register value", "0,2,0,15,1,4445g4144g4245g4546", false,
        "0,2,... (6 fields, 30 bytes)");
    // Each field holds two characters here, so no single field is as long as three.
    row("split in pairs", "0,99,0,15,44,45,41,44,42,45,45,46", false, "0,99,... (12 fields, 33 bytes)");
    row("letters between runs", "0,99,0,15,4445g4144g4245g4546", false, "0,99,... (5 fields, 29 bytes)");
    row("blanks between runs", "0,99,0,15,4445 4144 4245 4546", false, "0,99,... (5 fields, 29 bytes)");
    row("runs with signs", "0,99,0,15,+4445,-4144,+4245,-4546", false, "0,99,... (8 fields, 33 bytes)");
    row("dotted runs as a version, a read in flight", "0,2,1,0,8,4445.4144.4245.4546", true,
        "0,2,... (6 fields, 29 bytes)");
    // A type-4 frame with the dotted runs where a version string could stand is still masked.
    row("dotted runs as the board's version", "0,4,1,0,4445.4144.4245.4546", false, "0,4,... (5 fields, 27 bytes)");
    row("runs joined as a version text", "0,2,1,0,8,v4445_4144_4245_4546", true, "0,2,... (6 fields, 30 bytes)");
    row("runs as register values, a read in flight", "0,2,1,0,10,4445,4144,4245,4546", true,
        "0,2,... (9 fields, 30 bytes)");
    row("runs as the values of a failed read", "0,2,1,1,3,4445,4144,4245,4546", true, "0,2,... (9 fields, 29 bytes)");
    row("runs behind a write's reply", "0,1,1,0,4445,4144,4245,4546", true, "0,1,... (8 fields, 27 bytes)");
    row("runs from the sequence on", "0,2,4445,4144,4245,4546", true, "0,2,... (6 fields, 23 bytes)");
    row("frame type unknown", "0,9,0,15,4445,4144,4245,4546", false, "0,9,... (8 fields, 28 bytes)");
    row("version not 0", "1,99,0,15,4445,4144,4245,4546", false, "1,99,... (8 fields, 29 bytes)");
    row("unknown asynchronous type", "0,99,0,42,4445,4144,4245,4546", false, "0,99,... (8 fields, 29 bytes)");
    // A door event (type 100, subtype 10) is masked too when its fields carry the runs.
    row("door event with runs", "0,100,0,10,4445,4144,4245,4546", false, "0,100,... (8 fields, 30 bytes)");
    row("terminal card split", "0,99,0,18,0A02,4445,4144,4245,4546", false, "0,99,... (9 fields, 34 bytes)");
    row("lock-board reply split, a read in flight", "0,99,0,20,4445,4144,4245,4546", true,
        "0,99,... (8 fields, 29 bytes)");
    // When even the first field holds a run, both shown fields are masked.
    row("runs from the first field on", "4445,4144,4245,4546", false, "****,****,... (4 fields, 19 bytes)");
    // A version that reads as a short number all the same.
    row("version with a leading zero", "0445,4144,4245,4546", true, "****,****,... (4 fields, 19 bytes)");

    // A well-formed reply is shown whole, its sequence number too.
    row("well-formed reply", "0,2,1,0,3,1", true, "0,2,1,0,3,1");
    // Even though the sequence does not match the one in flight, this frame is shown whole because
    // it is well formed.
    row("well-formed reply, sequence out of step", "0,2,31323,1", true, "0,2,31323,1");
}

// A frame that is not a well-formed reply shows its first two fields, its
// field count and its length, nothing more: in the traffic log and in every
// line about it, whatever the processor makes of it. Nothing shows three
// characters of a card in a row.
void TestHmiCommandProcessor::cardsNeverLogged()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, reading);
    QFETCH(QByteArray, logged);
    LogCapture log;
    Fixture f;
    // The read's continuation does nothing. It only puts an entry on the line so that the frame is
    // also judged as a reply.
    if (reading)
        f.processor->readI2CRegister(0, 3, [](std::unique_ptr<Response>) {});
    f.transport->next(frame);
    // The frame must appear exactly once in the traffic log, and only in its masked or whole form.
    QCOMPARE(log.matching("PIC>RPI"), QStringList{"PIC>RPI  \"" + logged + "\""});
    // A frame shown whole has no card to hide, so the checks for card pieces are skipped.
    if (logged == frame)
        return;
    // Every log line is checked against every three-character window of both card strings, which
    // is 14 windows per 16-character card.
    for (const QString &line : log.lines())
        for (const QString &card : {QStringLiteral("3132333435363738"), QStringLiteral("4445414442454546")})
            for (int at = 0; at + 3 <= card.size(); ++at)
                QVERIFY2(!line.contains(card.mid(at, 3)), qPrintable(line));
    // A line about the frame names it as the traffic log does.
    for (const QString &line : log.withoutTraffic())
        if (line.contains(QLatin1String("bytes)")))
            QVERIFY2(line.contains(QLatin1String(logged)), qPrintable(line));
}

void TestHmiCommandProcessor::asyncSignals()
{
    LogCapture log;
    Fixture f;
    QList<qlonglong> cards;
    QList<QPair<int, int>> buttons;
    QList<QPair<int, int>> doors;
    QList<QPair<int, int>> keys;
    QList<QPair<int, qlonglong>> terminalCards;
    int resets = 0;
    CommandProcessor *p = f.processor.get();
    // Each signal is connected with the test as context and appends to its list, so the order of
    // the lists follows the order of the frames.
    connect(p, &CommandProcessor::incomingRFIDCard, this, [&](qlonglong card) { cards << card; });
    connect(p, &CommandProcessor::buttonStatusChanged, this,
            [&](int button, AsyncButtonResponse::Status status) { buttons << qMakePair(button, int(status)); });
    connect(p, &CommandProcessor::lockerAuxStateChanged, this,
            [&](uint8_t address, int state) { doors << qMakePair(int(address), state); });
    connect(p, &CommandProcessor::charTerminalKeyPressed, this,
            [&](int address, char key) { keys << qMakePair(address, int(key)); });
    connect(p, &CommandProcessor::charTerminalIncomingCard, this,
            [&](int address, qlonglong card) { terminalCards << qMakePair(address, card); });
    connect(p, &CommandProcessor::firmwareReset, this, [&] { ++resets; });

    // These frames arrive back to back with no request queued. Several of them carry bad or
    // missing fields to show what still reaches a signal.
    for (const char *frame : {"0,99,0,15,30304131", "0,99,0,17,0,1", "0,99,0,17,0,0", "0,100,0,10,5,1",
                              "0,100,0,10,x,1", "0,100,0,10,300,1", "0,100,0,10,5", "0,100,0,10,5,2",
                              "0,99,0,18,0A013132", "0,99,0,18,0B02ABCD", "0,99,0,18,zz02ABCD", "0,99,0,18,0A09FF",
                              "0,100,0,2,0"})
        f.transport->next(frame);

    // The single card frame gives one card signal with the value 161.
    QCOMPARE(cards, QList<qlonglong>{161});
    // Subtype 17 gives button 0 with status 1 and then 0.
    QCOMPARE(buttons, (QList<QPair<int, int>>{{0, 1}, {0, 0}}));
    // Door frames (type 100, subtype 10) arrive in order. "x" comes out as 255 and 300 as 44, that
    // is 300 − 256 in a uint8_t. A missing state and a state of 2 both arrive as 0.
    QCOMPARE(doors, (QList<QPair<int, int>>{{5, 1}, {255, 1}, {44, 1}, {5, 0}, {5, 0}}));
    // In these subtype-18 frames the leading hex pair gives the terminal address (0A is 10, 0B is
    // 11). The "zz" frame and the "0A09FF" frame emit nothing.
    QCOMPARE(keys, (QList<QPair<int, int>>{{10, '1'}, {10, '2'}}));
    QCOMPARE(terminalCards, (QList<QPair<int, qlonglong>>{{11, 0xABCD}}));
    // "0,100,0,2,0" emits firmwareReset exactly once.
    QCOMPARE(resets, 1);

    log.clear();
    // An unreadable asynchronous frame gives two lines: the parse error and the default handler's
    // count of the remaining arguments.
    f.transport->next("0,99,0,42,a,b");
    QCOMPARE(log.withoutTraffic(),
             (QStringList{":: error parsing message, type of frame for async message is not a valid integer",
                          "Default: async message handler (type = 99 ):  2 arguments"}));
}

void TestHmiCommandProcessor::firmwareResetMessageLeavesQueue()
{
    LogCapture log;
    Fixture f;
    int resets = 0;
    connect(f.processor.get(), &CommandProcessor::firmwareReset, this, [&] { ++resets; });
    auto calls = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 3, f.record(calls));
    f.processor->readI2CRegister(0, 4, f.record(calls));
    // The reset message only emits the signal. The read in flight and the queued read are
    // untouched.
    f.transport->next("0,100,0,2,0");
    QCOMPARE(resets, 1);
    f.answer(0);
    QCOMPARE(calls->count(), 1);
    // The queued read still goes out after the reply, as sequence 2.
    QCOMPARE(f.last(), QByteArray("$0,2,2,0,4#"));
}

void TestHmiCommandProcessor::firmwareResetSlotDropsQueue()
{
    LogCapture log;
    Fixture f;
    int resets = 0;
    connect(f.processor.get(), &CommandProcessor::firmwareReset, this, [&] { ++resets; });
    auto inFlight = std::make_shared<Calls>();
    auto queued = std::make_shared<Calls>();
    f.processor->readI2CRegister(0, 3, f.record(inFlight));
    f.processor->readI2CRegister(0, 4, f.record(queued));
    f.processor->readI2CRegister(0, 5, f.record(queued));
    // Calling the slot directly emits firmwareReset and drops the queued entries. The entry in
    // flight stays.
    f.processor->onFirmwareReset();
    QCOMPARE(resets, 1);
    f.answer(0);
    QCOMPARE(inFlight->count(), 1);
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(CommandProcessor::defaultTimeout)));
    // The dropped entries never reach their continuations and are never written, not even after a
    // full time-out.
    QCOMPARE(queued->count(), 0);
    QCOMPARE(f.writes(), 1);
}

void TestHmiCommandProcessor::destructionCallsNothing()
{
    LogCapture log;
    auto calls = std::make_shared<Calls>();
    // A QPointer is used so the test can see that destroying the fixture also deleted the
    // transport through the processor.
    QPointer<ITransport> transport;
    {
        Fixture f;
        transport = f.transport;
        f.processor->readI2CRegister(0, 3, f.record(calls));
        f.processor->readI2CRegister(0, 4, f.record(calls));
        // The stall is queued behind the two reads. Its timer must not fire after the processor is
        // gone.
        f.processor->stall(0);
    }
    QVERIFY(transport.isNull());
    // Waiting past the stall time-out shows that no timer left behind by the destroyed processor
    // calls any continuation.
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(CommandProcessor::stallTimeout)));
    QCOMPARE(calls->count(), 0);
}

// This macro runs the tests under a QCoreApplication, which is enough for the timers and the
// queued signals without a GUI.
QTEST_GUILESS_MAIN(TestHmiCommandProcessor)
#include "tst_hmi_commandprocessor.moc"

// Lock-board requests over a real command processor, answered by the
// lock-board fixture: accepted and refused replies, exactly one call of the
// continuation whatever happens, the five senders' bytes and priorities, and
// the fixture's own behaviour in front of the board simulator.

#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/lockersender.h"
#include "sim/simulator.h"
#include "tests/hardware/hmi/hmitestsupport.h"
#include "tests/support/timerorder.h"
#include "tests/support/lockerboardfixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace VT::HardwareInterface;
using namespace VT::HardwareInterface::HMI;
using namespace VT::HardwareInterface::Modbus::Locker;
using Answer = LockerBoardFixture::Answer;

// Registering Answer as a metatype is what lets QTest::addColumn<Answer> take it as a data column
// in refusedReplies_data and repliesThatEndByTimeout_data.
Q_DECLARE_METATYPE(LockerBoardFixture::Answer)

namespace {

// Every line the sender template logs when it refuses a reply or when its continuation throws
// starts with this prefix. senderLines filters the log by it, so a test that expects no refusal
// checks for an empty list.
const QString kPrefix = QStringLiteral("[CommandProcessor::setModbusLockerRequest]");

// Every call a continuation got.
template <typename Reply>
struct Got
{
    // The clock starts when the Got is made, which in each test is just before the request is
    // sent. So at is the time in ms from sending to the continuation's call.
    Got() { clock.start(); }

    // The callable holds this, so the Got must outlive every call of the continuation; the tests
    // keep it on the stack through waitPast. Each call counts itself, stamps the time and replaces
    // last, so a second completion shows as calls == 2.
    std::function<void(std::unique_ptr<Reply>)> record()
    {
        return [this](std::unique_ptr<Reply> reply) {
            ++calls;
            at = clock.elapsed();
            last = std::move(reply);
        };
    }

    // It stays 0 until the first call; last is null both before any call and after a call with an
    // empty pointer, so the tests check calls before last.
    int calls = 0;
    qint64 at = -1;
    std::unique_ptr<Reply> last;
    QElapsedTimer clock;
};

// A command processor whose line ends at the lock-board fixture.
struct Line
{
    // The fixture takes the raw transport pointer before ownership moves into the processor; after
    // the move the local unique_ptr is empty, so this order cannot be swapped.
    Line()
    {
        auto transport = std::make_unique<SimulatorTransport>();
        boards = std::make_unique<LockerBoardFixture>(transport.get());
        processor = std::make_unique<CommandProcessor>(std::move(transport));
    }

    std::unique_ptr<LockerBoardFixture> boards;
    std::unique_ptr<CommandProcessor> processor;
};

// Keeps what a sender hands to the processor instead of queueing it.
class RecordingProcessor : public CommandProcessor
{
public:
    // The base runs over a MemoryTransport, and the override below takes every request, so nothing
    // from a sender reaches a line.
    RecordingProcessor()
        : CommandProcessor(std::make_unique<MemoryTransport>())
    {
    }

    // Each argument of the latest call overwrites the previous one. The continuation is kept so a
    // test can call it by hand, any number of times and with any reply, in place of the processor.
    void sendModbusRequest(uint8_t address, uint8_t function, std::chrono::milliseconds timeout, QByteArray data,
                           ModbusContinuation continuation, uint8_t priority) override
    {
        this->address = address;
        this->function = function;
        this->timeout = timeout;
        this->data = data;
        this->priority = priority;
        handler = std::move(continuation);
    }

    // The -1 defaults and the empty handler make a sender that never called sendModbusRequest fail
    // every comparison in sendersHandOver.
    int address = -1;
    int function = -1;
    std::chrono::milliseconds timeout{-1};
    QByteArray data;
    int priority = -1;
    ModbusContinuation handler;
};

// A decoded lock-board reply as the processor hands it on.
std::unique_ptr<ModbusResponse> modbusReply(const QByteArray &adu)
{
    // The decoded address, function, exception code and data are passed on; the leading
    // constructor arguments are fixed values that no test here varies.
    const Modbus::Response decoded = Modbus::decode_response_application_data_unit(adu);
    return std::make_unique<ModbusResponse>(20, 0, 0, decoded.addr, decoded.func, decoded.e_code, decoded.data);
}

QStringList senderLines(const LogCapture &log)
{
    return log.matching(kPrefix);
}

} // namespace

class TestHmiLockerSender : public QObject
{
    Q_OBJECT

private slots:
    void goodReplyReachesContinuation();
    void refusedReplies_data();
    void refusedReplies();
    void repliesThatEndByTimeout_data();
    void repliesThatEndByTimeout();
    void failingContinuationIsCalledOnce();
    void lateReplyOfAnotherTypeIsRefused();
    void senders_data();
    void senders();
    void sendersHandOver_data();
    void sendersHandOver();
    void continuationIsCalledOnceWhateverTheProcessorDoes();
    void fixtureInFrontOfSimulator();
    void fixtureScripts();
    void fixtureDoorOpensOnUnlock();
    void fixtureGoneFirst();
};

// The continuation is not called during the send (calls is still 0 right after it), only once the
// asynchronous reply arrives. The plain acknowledgement frame is logged but does not complete the
// request.
void TestHmiLockerSender::goodReplyReachesContinuation()
{
    LogCapture log;
    Line line;
    // addBoard returns the board by reference; door index 1 is set to 1, and the request below
    // reads index 1, which comes back as OPEN.
    line.boards->addBoard(1, 2).doors[1] = 1;

    Got<ReadDoorResponse> got;
    auto request = std::make_unique<ReadDoorRequest>(1, 2, 1);
    // The arguments are a 700 ms time-out and priority 100. The request is reset right after, so
    // the sender must keep what it needs from it before returning.
    sendModbusLockerRequest(*line.processor, std::chrono::milliseconds(700), *request, got.record(), 100);
    request.reset(); // the request object is not needed after the call
    QCOMPARE(got.calls, 0);

    QTRY_COMPARE(got.calls, 1);
    QVERIFY(got.last);
    QCOMPARE(got.last->status, ReadDoorResponse::Status::OPEN);
    QCOMPARE(got.last->address_fl, uint16_t(1));
    QCOMPARE(got.last->address_sl, uint16_t(2));

    QCOMPARE(line.boards->requests().size(), 1);
    QCOMPARE(line.boards->requests().at(0).frame, QByteArray("$0,20,1,016400010230017618#"));
    // The direct acknowledgement was ignored; the asynchronous reply completed.
    QVERIFY(log.contains("PIC>RPI  \"0,20,1,0\""));
    // The asynchronous reply shows up in the log only in masked form, with its field count in
    // place of its contents.
    QVERIFY(!log.matching("PIC>RPI  \"0,99,... (5 fields, ").isEmpty());

    // Past the request's time-out: it does not end a second time.
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(700)));
    QCOMPARE(got.calls, 1);
    QVERIFY(senderLines(log).isEmpty());
    QVERIFY(log.matching("[CommandProcessor] command timeout").isEmpty());
}

// Each row scripts one reply to board 1-2 that the sender refuses, with the single line it must
// log. The lock column picks a WRITE_LOCK request, and false picks READ_DOOR.
void TestHmiLockerSender::refusedReplies_data()
{
    QTest::addColumn<bool>("lock");          // a WRITE_LOCK request, else READ_DOOR
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("expected");

    QTest::newRow("another board")
        << false << Answer::fromBoard(1, 3)
        << kPrefix + " response error: Invalid Modbus::Locker address received 0103";
    // The received address 0201 holds the same two bytes as the expected 0102, in the other order,
    // so only a check that keeps the byte order refuses it.
    QTest::newRow("another board, same first byte as another's second")
        << false << Answer::fromBoard(2, 1)
        << kPrefix + " response error: Invalid Modbus::Locker address received 0201";
    QTest::newRow("another type")
        << true << Answer::ofType(TOF::READ_DOOR)
        << kPrefix + " response error: received Modbus::Locker::Response is not the expected derived type, tof = 48";
    QTest::newRow("exception") << false << Answer::exception(2)
                               << kPrefix + " response error: received Modbus e_code: 2";
    // 0x83 is 131, so the log prints the function in decimal.
    QTest::newRow("exception of another function")
        << false << Answer::function(0x83) << kPrefix + " response error: invalid Modbus func received: 131";
    QTest::newRow("another function") << true << Answer::function(3)
                                      << kPrefix + " response error: invalid Modbus func received: 3";
}

// answerNext scripts only the next request of that type to board 1-2. Board 7-7 takes the queued
// firmware request, which shows whether the line is freed by the refusal.
void TestHmiLockerSender::refusedReplies()
{
    QFETCH(bool, lock);
    QFETCH(Answer, answer);
    QFETCH(QString, expected);

    LogCapture log;
    Line line;
    line.boards->addBoard(1, 2);
    line.boards->addBoard(7, 7);
    line.boards->answerNext(1, 2, lock ? TOF::WRITE_LOCK : TOF::READ_DOOR, answer);

    Got<WriteLockResponse> lockGot;
    Got<ReadDoorResponse> doorGot;
    if (lock)
        send_write_lock(*line.processor, 1, 2, 0, 10, lockGot.record());
    else
        send_read_door(*line.processor, 1, 2, 0, 100, doorGot.record());
    // Queued behind: must go out at the refused reply, not at the time-out.
    Got<GetFirmwareVersionResponse> next;
    send_get_firmware_version(*line.processor, 7, 7, next.record());

    // This picks the counter of whichever request the row sent.
    const auto calls = [&] { return lock ? lockGot.calls : doorGot.calls; };
    QTRY_COMPARE(calls(), 1);
    // A refused reply reaches the continuation as an empty pointer, exactly once.
    QVERIFY(lock ? !lockGot.last : !doorGot.last);
    // Ended by the refusal: no request of this line has timed out.
    QVERIFY2(log.matching("[CommandProcessor] command timeout").isEmpty(), "refused only at the time-out");
    QCOMPARE(senderLines(log), QStringList{expected});

    QTRY_COMPARE(next.calls, 1);
    QVERIFY(next.last);

    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(700)));
    QCOMPARE(calls(), 1);
    QCOMPARE(senderLines(log), QStringList{expected});
    QVERIFY(log.matching("[CommandProcessor] command timeout").isEmpty());
}

// None of these replies is refused by the sender; each request ends only at its time-out. expected
// is the processor's own line, and is empty for a silent board, where only the time-out line is
// checked.
void TestHmiLockerSender::repliesThatEndByTimeout_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("expected"); // a line of the processor's, or empty

    QTest::newRow("silent") << Answer::silent() << QString();
    QTest::newRow("bad CRC") << Answer::badCrc() << "[CommandProcessor::onNextMessage] exception: Invalid Modbus CRC value";
    // The handler throws on the reply and is called again, empty, at the
    // time-out: the continuation still gets one call.
    QTest::newRow("version 1") << Answer::version(1)
                               << "[CommandProcessor] continuation failed: Invalid Modbus Locker response message: "
                                  "version not supported";
    // A READ_DOOR reply with an empty payload is shorter than its type needs, so parsing throws.
    QTest::newRow("too short for its type")
        << Answer::raw(LockerBoardFixture::replyAdu(1, 2, TOF::READ_DOOR, QByteArray()))
        << "[CommandProcessor] continuation failed: Invalid Modbus Locker response message: modbus payload size less "
           "than required by TOF";
    // The type 0x40 is unknown, and it appears as 40 in the message.
    QTest::newRow("unknown type")
        << Answer::raw(LockerBoardFixture::replyAdu(1, 2, TOF(0x40), QByteArray(4, '\0')))
        << "[CommandProcessor] continuation failed: Invalid Modbus Locker response message: unknown TOF:40";
}

void TestHmiLockerSender::repliesThatEndByTimeout()
{
    QFETCH(Answer, answer);
    QFETCH(QString, expected);

    LogCapture log;
    Line line;
    line.boards->addBoard(1, 2);
    // setAnswer scripts every READ_DOOR answer from now on, unlike answerNext, which is used up by
    // one request.
    line.boards->setAnswer(TOF::READ_DOOR, answer);

    // What ends the request, not the senders' 700 ms (see senders): a
    // shorter time-out through the same template.
    const std::chrono::milliseconds timeout(300);
    Got<ReadDoorResponse> got;
    sendModbusLockerRequest(*line.processor, timeout, ReadDoorRequest(1, 2, 0), got.record(), 100);
    QTRY_COMPARE(got.calls, 1);
    QVERIFY(!got.last);
    // With a 300 ms time-out, at must be at least 270 ms. That shows the continuation ran at the
    // time-out and not at the reply, with 30 ms of slack for timer coarseness.
    QVERIFY2(got.at >= timeout.count() - 30, qPrintable(QString::number(got.at)));
    if (!expected.isEmpty())
        QVERIFY2(!log.matching(expected).isEmpty(), qPrintable(log.lines().join('\n')));
    // There is exactly one time-out line, even in rows where the handler already ran once on the
    // reply and threw.
    QCOMPARE(log.matching("[CommandProcessor] command timeout: ").size(), 1);

    QVERIFY(TimerOrder::waitPast(timeout));
    QCOMPARE(got.calls, 1);
    QVERIFY(senderLines(log).isEmpty());
}

// The continuation throws after it has got a good reply. The sender logs the exception under
// kPrefix and does not call it again, and the firmware request to the same board is still
// answered.
void TestHmiLockerSender::failingContinuationIsCalledOnce()
{
    LogCapture log;
    Line line;
    line.boards->addBoard(1, 2);

    int calls = 0;
    QElapsedTimer clock;
    clock.start();
    send_get_hardware_version(*line.processor, 1, 2, [&](std::unique_ptr<GetHardwareVersionResponse> reply) {
        ++calls;
        // On failure, QVERIFY returns only from the lambda, but it still marks the test failed.
        QVERIFY(reply);
        throw std::runtime_error("boom");
    });
    Got<GetFirmwareVersionResponse> next;
    send_get_firmware_version(*line.processor, 1, 2, next.record());

    QTRY_COMPARE(calls, 1);
    QVERIFY(log.contains(kPrefix + " continuation failed: boom"));
    // The line moves on at once, not at a time-out (none is logged below).
    QTRY_COMPARE(next.calls, 1);
    QVERIFY(next.last);

    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(700)));
    QCOMPARE(calls, 1);
    QVERIFY(log.matching("[CommandProcessor] command timeout").isEmpty());
}

// With a 900 ms reply delay, the door request ends at its 700 ms time-out, and the lock request
// goes out. The door's late reply then arrives while the lock request is in flight and is refused
// as the wrong type. The lock's own reply comes later still and finds no request waiting.
void TestHmiLockerSender::lateReplyOfAnotherTypeIsRefused()
{
    LogCapture log;
    Line line;
    line.boards->addBoard(1, 2).doors[0] = 1;
    line.boards->setReplyDelay(900); // every reply comes after the 700 ms time-out

    Got<ReadDoorResponse> door;
    Got<WriteLockResponse> lock;
    send_read_door(*line.processor, 1, 2, 0, 100, door.record());
    // The time-outs logged when the lock request ends: only the door's, if
    // the stray reply ended it rather than its own time-out.
    int timeoutsAtLockEnd = -1;
    // The wrapper counts the time-outs logged at the moment the lock request ends, then forwards
    // to the Got's recorder, which is moved in by init-capture.
    send_write_lock(*line.processor, 1, 2, 0, 10,
                    [&log, &timeoutsAtLockEnd, record = lock.record()](std::unique_ptr<WriteLockResponse> reply) {
                        timeoutsAtLockEnd = log.matching("[CommandProcessor] command timeout").size();
                        record(std::move(reply));
                    });

    QTRY_COMPARE(door.calls, 1);
    QVERIFY(!door.last);
    // The door reply arrives while the lock request is in flight.
    QTRY_COMPARE(lock.calls, 1);
    QVERIFY(!lock.last);
    // A count of 1 means only the door's time-out had happened, so the stray door reply, not a
    // time-out, ended the lock request.
    QCOMPARE(timeoutsAtLockEnd, 1);
    QCOMPARE(senderLines(log),
             QStringList{kPrefix
                         + " response error: received Modbus::Locker::Response is not the expected derived type, tof = 48"});
    // The lock request's own reply finds nothing in flight.
    QTRY_VERIFY(!log.lines(QtWarningMsg).isEmpty());
    QCOMPARE(log.lines(QtWarningMsg).first(),
             QString("[VT::HMI::ModbusAsyncHMI::process] Received async modbus response for missing request"));
    QCOMPARE(door.calls, 1);
    QCOMPARE(lock.calls, 1);
}

// sender picks a case of the switch in senders; priority is the one the request must travel with.
// It is fixed for firmware, hardware and write lock (0, 0, 20) and chosen by the caller for the
// reads. The two read-door rows share an ADU, so the priority is not in the frame's bytes.
void TestHmiLockerSender::senders_data()
{
    QTest::addColumn<int>("sender");
    QTest::addColumn<int>("priority");
    QTest::addColumn<QByteArray>("adu");

    QTest::newRow("firmware version") << 0 << 0 << QByteArray("016400010211E0AE");
    QTest::newRow("hardware version") << 1 << 0 << QByteArray("016400010210216E");
    QTest::newRow("write lock") << 2 << 20 << QByteArray("01640001022000030AF39D");
    QTest::newRow("read door") << 3 << 37 << QByteArray("016400010230017618");
    QTest::newRow("read door, poll") << 3 << 100 << QByteArray("016400010230017618");
    QTest::newRow("read temperature") << 4 << 37 << QByteArray("016400010231017788");
    QTest::newRow("read temperature, urgent") << 4 << 20 << QByteArray("016400010231017788");
}

// A read of board 9-0 at priority 0 first takes the line. Then markers for 9-1 at the tested
// priority and 9-2 at the next one are queued. The request under test must go out after the first
// marker and before the second: equal priorities keep queue order, and a lower number goes first.
void TestHmiLockerSender::senders()
{
    QFETCH(int, sender);
    QFETCH(int, priority);
    QFETCH(QByteArray, adu);

    LogCapture log;
    Line line;
    LockerBoardFixture::Board &board = line.boards->addBoard(1, 2);
    board.firmwareMajor = 1;
    board.firmwareMinor = 4;
    board.firmwareRevision = 12;
    board.hwType = 2;
    board.hwMajor = 3;
    board.hwMinor = 5;
    board.doors[1] = 1;
    // The sensor address and the value -2 are checked as t_addr and t_val in case 4.
    board.temperatures[1] = {0x0102030405060708ULL, -2};
    for (uint8_t sl : {0, 1, 2})
        line.boards->addBoard(9, sl);

    // One request in flight, then markers of the same priority and of the
    // next: a request of exactly that priority goes between them.
    int markers = 0;
    // A reply adds 1 and an empty completion adds 100, so markers reaches 3 only if all three
    // markers got replies.
    auto marker = [&](std::unique_ptr<ReadDoorResponse> reply) { markers += reply ? 1 : 100; };
    send_read_door(*line.processor, 9, 0, 0, 0, marker);
    send_read_door(*line.processor, 9, 1, 0, uint8_t(priority), marker);
    send_read_door(*line.processor, 9, 2, 0, uint8_t(priority + 1), marker);

    int calls = 0;
    bool good = false;
    switch (sender) {
    case 0:
        send_get_firmware_version(*line.processor, 1, 2, [&](std::unique_ptr<GetFirmwareVersionResponse> r) {
            ++calls;
            good = r && r->major == 1 && r->minor == 4 && r->revision == 12;
        });
        break;
    case 1:
        send_get_hardware_version(*line.processor, 1, 2, [&](std::unique_ptr<GetHardwareVersionResponse> r) {
            ++calls;
            good = r && r->hw_type == GetHardwareVersionResponse::HwType::MEGAKALMIA_PCB && r->major == 3
                && r->minor == 5;
        });
        break;
    case 2:
        send_write_lock(*line.processor, 1, 2, 0, 10, [&](std::unique_ptr<WriteLockResponse> r) {
            ++calls;
            good = bool(r);
        });
        break;
    case 3:
        send_read_door(*line.processor, 1, 2, 1, uint8_t(priority), [&](std::unique_ptr<ReadDoorResponse> r) {
            ++calls;
            good = r && r->status == ReadDoorResponse::Status::OPEN;
        });
        break;
    case 4:
        send_read_temperature(*line.processor, 1, 2, 1, uint8_t(priority),
                              [&](std::unique_ptr<ReadTemperatureResponse> r) {
                                  ++calls;
                                  good = r && r->t_index == 1 && r->t_addr == 0x0102030405060708ULL
                                      && r->t_val == -2;
                              });
        break;
    }

    QTRY_COMPARE(markers, 3);
    QTRY_COMPARE(calls, 1);
    QVERIFY(good);

    const QList<LockerBoardFixture::SeenRequest> seen = line.boards->requests();
    QCOMPARE(seen.size(), 4);
    QCOMPARE(int(seen.at(1).sl), 1);
    // It is the third lock-board frame on the line, and its third field is 3, matching its place
    // in the order.
    QCOMPARE(seen.at(2).frame, QByteArray("$0,20,3,") + adu + "#");
    QCOMPARE(int(seen.at(3).sl), 2);
    QVERIFY(senderLines(log).isEmpty());
}

// data is the payload handed to the processor; the ADUs in senders_data carry these bytes between
// their address and function bytes and their check bytes. priority is -1 where the sender takes
// none.
void TestHmiLockerSender::sendersHandOver_data()
{
    QTest::addColumn<int>("sender");
    QTest::addColumn<int>("priority"); // the caller's, where the sender takes one
    QTest::addColumn<int>("expectedPriority");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("firmware version") << 0 << -1 << 0 << QByteArray("00010211");
    QTest::newRow("hardware version") << 1 << -1 << 0 << QByteArray("00010210");
    QTest::newRow("write lock") << 2 << -1 << 20 << QByteArray("0001022000030a");
    QTest::newRow("read door") << 3 << 100 << 100 << QByteArray("0001023001");
    QTest::newRow("read door, urgent") << 3 << 20 << 20 << QByteArray("0001023001");
    QTest::newRow("read temperature") << 4 << 100 << 100 << QByteArray("0001023101");
    QTest::newRow("read temperature, 255") << 4 << 255 << 255 << QByteArray("0001023101");
}

// Every sender here uses address 1, function 100 and a 700 ms time-out. Only the payload and the
// priority differ.
void TestHmiLockerSender::sendersHandOver()
{
    QFETCH(int, sender);
    QFETCH(int, priority);
    QFETCH(int, expectedPriority);
    QFETCH(QByteArray, data);

    RecordingProcessor processor;
    // The generic parameter accepts any reply type, so one lambda serves all five senders.
    auto ignore = [](auto) {};
    switch (sender) {
    case 0: send_get_firmware_version(processor, 1, 2, ignore); break;
    case 1: send_get_hardware_version(processor, 1, 2, ignore); break;
    case 2: send_write_lock(processor, 1, 2, 0, 10, ignore); break;
    case 3: send_read_door(processor, 1, 2, 1, uint8_t(priority), ignore); break;
    case 4: send_read_temperature(processor, 1, 2, 1, uint8_t(priority), ignore); break;
    }
    QCOMPARE(processor.address, 1);
    QCOMPARE(processor.function, 100);
    QCOMPARE(int(processor.timeout.count()), 700);
    // Passing the column through fromHex and then toHex gives both sides in the same lower-case
    // form, and a failure prints readable hex.
    QCOMPARE(processor.data.toHex(), QByteArray::fromHex(data).toHex());
    QCOMPARE(processor.priority, expectedPriority);
    QVERIFY(bool(processor.handler));
}

// The kept handler is called by hand to play every order of completions a processor might produce.
// Only the first completion that gets through, whether a reply or an empty pointer, reaches the
// continuation.
void TestHmiLockerSender::continuationIsCalledOnceWhateverTheProcessorDoes()
{
    LogCapture log;
    RecordingProcessor processor;
    int calls = 0;
    bool gotReply = false;
    send_read_door(processor, 1, 2, 0, 100, [&](std::unique_ptr<ReadDoorResponse> reply) {
        ++calls;
        gotReply = bool(reply);
    });
    // This is a READ_DOOR reply from board 1-2 with a one-byte payload, which parses into a
    // response.
    const QByteArray door = LockerBoardFixture::replyAdu(1, 2, TOF::READ_DOOR, QByteArray(1, '\1'));

    // A reply that does not parse leaves the continuation uncalled...
    QVERIFY_EXCEPTION_THROWN(processor.handler(modbusReply(LockerBoardFixture::replyAdu(1, 2, TOF::READ_DOOR,
                                                                                        QByteArray(1, '\1'), 1))),
                             std::runtime_error);
    QCOMPARE(calls, 0);
    // ...the first completion counts, and nothing after it.
    processor.handler(modbusReply(door));
    QCOMPARE(calls, 1);
    QVERIFY(gotReply);
    processor.handler(nullptr);
    processor.handler(modbusReply(door));
    QCOMPARE(calls, 1);

    // The same for a first call with an empty pointer.
    calls = 0;
    // A new send replaces the kept handler, so the calls below go to this request's continuation.
    send_read_door(processor, 1, 2, 0, 100, [&](std::unique_ptr<ReadDoorResponse> reply) {
        ++calls;
        gotReply = bool(reply);
    });
    processor.handler(nullptr);
    processor.handler(modbusReply(door));
    QCOMPARE(calls, 1);
    QVERIFY(!gotReply);
    QVERIFY(senderLines(log).isEmpty());
}

// The fixture sits in front of the simulator. Lock-board frames go to the fixture, and the I2C
// register read goes on to the simulator, so requestSeen fires once, for the firmware request
// only.
void TestHmiLockerSender::fixtureInFrontOfSimulator()
{
    LogCapture log;
    CommandProcessorSimulator simulator;
    std::unique_ptr<ITransport> transport = simulator.get_transport();
    LockerBoardFixture boards(simulator);
    boards.addBoard(1, 2);
    CommandProcessor processor(std::move(transport));
    QSignalSpy seen(&boards, &LockerBoardFixture::requestSeen);

    // Auxiliary boards are the simulator's, lock boards the fixture's.
    std::unique_ptr<HMI::Response> count;
    bool counted = false;
    processor.readI2CRegister(0, 9, [&](std::unique_ptr<HMI::Response> reply) {
        counted = true;
        count = std::move(reply);
    });
    Got<GetFirmwareVersionResponse> firmware;
    send_get_firmware_version(processor, 1, 2, firmware.record());

    QTRY_COMPARE(firmware.calls, 1);
    QVERIFY(firmware.last);
    QVERIFY(counted);
    auto *get = dynamic_cast<GetResponse *>(count.get());
    QVERIFY(get);
    QCOMPARE(get->values(), QList<QByteArray>{"20"});
    QCOMPARE(seen.count(), 1);
    QCOMPARE(seen.at(0).at(0).toInt(), 0);
    // The DDDD pattern stays absent here, while fixtureGoneFirst counts it once after the fixture
    // is gone and lock-board frames reach the simulator.
    QVERIFY(log.matching("DDDD").isEmpty());
    QVERIFY(log.contains("PIC>RPI  \"0,20,2,0\""));

    const LockerBoardFixture::SeenRequest &request = boards.requests().at(0);
    QVERIFY(request.valid);
    // The firmware request is second on the line, after the I2C read, which also matches the
    // "0,20,2,0" acknowledgement.
    QCOMPARE(request.sequence, 2);
    QCOMPARE(int(request.modbus.addr), 1);
    QCOMPARE(int(request.modbus.func), 100);
    QCOMPARE(int(request.fl), 1);
    QCOMPARE(int(request.sl), 2);
    QCOMPARE(request.type, TOF::GET_FIRMWARE_VERSION);
    QVERIFY(request.payload.isEmpty());
    QCOMPARE(boards.count(TOF::GET_FIRMWARE_VERSION), 1);
    QCOMPARE(boards.count(TOF::READ_DOOR), 0);
}

// A one-shot for a type is used by the next request of that type to any board. A standing answer
// for a board applies to every later request to it. An unknown board is never answered.
void TestHmiLockerSender::fixtureScripts()
{
    LogCapture log;
    Line line;
    line.boards->addBoard(1, 2).doors[0] = 1;
    line.boards->addBoard(1, 3).doors[0] = 1;
    // Board 1-2 answers with an exception from now on; the next door read of
    // any board stays silent once; board 1-4 was never added.
    line.boards->setAnswer(1, 2, TOF::READ_DOOR, Answer::exception(4));
    line.boards->answerNext(TOF::READ_DOOR, Answer::silent());

    QList<int> outcomes; // 1 reply, 0 empty
    auto read = [&](uint8_t sl) {
        send_read_door(*line.processor, 1, sl, 0, 100,
                       [&](std::unique_ptr<ReadDoorResponse> r) { outcomes << (r ? 1 : 0); });
    };
    read(3); // silent, once
    read(3); // normal
    read(2); // exception
    read(2); // exception again
    read(4); // nobody there
    QTRY_COMPARE(outcomes.size(), 5);
    // The first read is silenced by the one-shot, the second is answered, board 1-2 answers both
    // reads with an exception, and board 1-4 does not exist. This gives two refusals and two
    // time-outs.
    QCOMPARE(outcomes, (QList<int>{0, 1, 0, 0, 0}));
    QCOMPARE(senderLines(log).size(), 2);
    QCOMPARE(log.matching("[CommandProcessor] command timeout").size(), 2);

    // Recorded with their index payload, a one-shot for a board before one
    // for the type.
    QCOMPARE(line.boards->requests(TOF::READ_DOOR).size(), 5);
    // The first READ_DOOR request carries index 0 as its only payload byte; payloadAt gives -1
    // past the end of the payload.
    QCOMPARE(line.boards->requests().at(0).payloadAt(0), 0);
    QCOMPARE(line.boards->requests().at(0).payloadAt(1), -1);
    line.boards->clearRequests();
    line.boards->clearAnswers();
    // Both one-shots match the next read of board 1-3. The board's own one-shot is used first, so
    // the first read gets a reply and the second gets the type's exception.
    line.boards->answerNext(TOF::READ_DOOR, Answer::exception(1));
    line.boards->answerNext(1, 3, TOF::READ_DOOR, Answer::normal());
    outcomes.clear();
    read(3);
    read(3);
    QTRY_COMPARE(outcomes.size(), 2);
    QCOMPARE(outcomes, (QList<int>{1, 0}));
    QCOMPARE(line.boards->requests().size(), 2);
}

// Unlocking index 1 opens only door 1 at once. After doorOpenTime, 400 ms, it closes again, well
// within QTRY_COMPARE's default wait.
void TestHmiLockerSender::fixtureDoorOpensOnUnlock()
{
    Line line;
    LockerBoardFixture::Board &board = line.boards->addBoard(1, 2);
    board.doorOpensOnUnlock = true;
    board.doorOpenTime = 400;

    Got<WriteLockResponse> lock;
    send_write_lock(*line.processor, 1, 2, 1, 10, lock.record());
    QTRY_COMPARE(lock.calls, 1);
    QVERIFY(lock.last);
    QCOMPARE(int(line.boards->board(1, 2)->doors.value(1)), 1);
    QCOMPARE(int(line.boards->board(1, 2)->doors.value(0)), 0);
    QTRY_COMPARE(int(line.boards->board(1, 2)->doors.value(1)), 0);
}

// The fixture is destroyed while the first reply is still pending, so that request ends only at
// its time-out. The second request goes to the simulator, which does not answer lock-board frames,
// so both continuations get empty pointers.
void TestHmiLockerSender::fixtureGoneFirst()
{
    LogCapture log;
    CommandProcessorSimulator simulator;
    std::unique_ptr<ITransport> transport = simulator.get_transport();
    auto boards = std::make_unique<LockerBoardFixture>(simulator);
    boards->addBoard(1, 2);
    CommandProcessor processor(std::move(transport));

    // A reply still on its way when the fixture goes is dropped with it.
    Got<ReadDoorResponse> first;
    send_read_door(processor, 1, 2, 0, 100, first.record());
    boards.reset();

    // Lock-board frames reach the simulator again, which does not answer them.
    Got<ReadDoorResponse> second;
    send_read_door(processor, 1, 2, 0, 100, second.record());
    QTRY_COMPARE(second.calls, 1);
    QCOMPARE(first.calls, 1);
    QVERIFY(!first.last);
    QVERIFY(!second.last);
    // The pattern is logged once across both requests.
    QCOMPARE(log.matching("DDDD").size(), 1);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The QTRY macros spin its event loop,
// which is what delivers the replies and fires the time-out timers.
QTEST_GUILESS_MAIN(TestHmiLockerSender)
#include "tst_hmi_lockersender.moc"

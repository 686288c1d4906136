// The board simulator: its answers, frame by frame and through a real command
// processor, the lock timing of its auxiliary boards, the injection of
// asynchronous frames, and the guards between the simulator and its transport.

#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/request.h"
#include "sim/simulator.h"
#include "tests/hardware/hmi/hmitestsupport.h"
#include "tests/support/timerorder.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace VT::HardwareInterface::HMI;

namespace {

// What the continuations of a processor got, in order.
struct Replies
{
    // Exercises CommandProcessorSimulator in two ways: by writing frames straight into the
    // transport it hands out and watching that transport's nextMessage signal, and by driving it
    // through a real CommandProcessor whose continuations land in Replies. Rig builds a simulator
    // and a processor that owns the simulator's single transport. Its read waits for one register
    // reply and turns the values into text. The tests check the answers and their delay, and the
    // state the simulated auxiliary boards keep: door, temperature, firmware and addresses. They
    // also cover frames injected as if a board had sent them, and what still happens when the
    // processor or the simulator is destroyed first.
    std::vector<std::unique_ptr<Response>> got;

    // The continuation captures this, so a Replies must outlive every request it was handed to.
    // Each ended request appends exactly one entry. A request that ended without a reply appends a
    // null pointer, so count() counts ended requests, not answers.
    CommandProcessor::Continuation record()
    {
        return [this](std::unique_ptr<Response> reply) { got.push_back(std::move(reply)); };
    }
    int count() const { return int(got.size()); }
    // Null both for a request that ended without a reply and for a reply of another Response type;
    // at() throws when i is past the end.
    const GetResponse *get(int i) const { return dynamic_cast<const GetResponse *>(got.at(std::size_t(i)).get()); }
};

// Each value is read as Latin-1 and kept in order, so replies compare directly with QStringList
// literals.
QStringList texts(const QList<QByteArray> &values)
{
    QStringList result;
    for (const QByteArray &value : values)
        result << QString::fromLatin1(value);
    return result;
}

// A simulator whose transport is owned by a real command processor.
struct Rig
{
    // The processor is built from the simulator's transport, so the simulator must exist first;
    // the member order below guarantees it.
    Rig()
        : simulator(std::make_unique<CommandProcessorSimulator>())
        , processor(std::make_unique<CommandProcessor>(simulator->get_transport()))
    {
    }

    // The values of the reply to a register read, or an empty list with
    // ok false when the read ended without a reply.
    QStringList read(int device, int reg, bool *ok = nullptr)
    {
        Replies replies;
        processor->readI2CRegister(device, reg, replies.record());
        // qFatal ends the whole run here. Returning instead would leave the pending continuation
        // pointing at the destroyed Replies.
        if (!StateWait::until([&] { return replies.count() == 1; }))
            qFatal("register read never completed");
        const GetResponse *reply = replies.get(0);
        // ok tells a request that ended without a reply apart from a reply that carries no values,
        // since both return an empty list.
        if (ok)
            *ok = reply != nullptr;
        return reply ? texts(reply->values()) : QStringList();
    }

    // Members are destroyed in reverse order, so the processor and the transport it owns go before
    // the simulator.
    std::unique_ptr<CommandProcessorSimulator> simulator;
    std::unique_ptr<CommandProcessor> processor;
};

} // namespace

class TestHmiSimulator : public QObject
{
    Q_OBJECT

private slots:
    void answersFrameByFrame_data();
    void answersFrameByFrame();
    void boardCountAndAddresses();
    void boardInfoThroughProcessor();
    void newAddressReadsDefaultTemperature();
    void temperatureEncoding_data();
    void temperatureEncoding();
    void openingFollowsLockTime();
    void unknownRegisterIsLoggedAndTimesOut();
    void modbusRequestEndsByTimeout();
    void secondTransportIsRefused();
    void injectedFramesReachTheProcessor();
    void injectionNeedsATransport();
    void frameBuilders();
    void transportGoneFirst();
    void simulatorGoneFirst();
};

// The fields of a written frame are 0, a type (1 for a write, 2 for a read), a sequence, an
// address, a register and then values. An answer drops "$" and "#", copies the type and the
// sequence text as written, and puts 0 where the address was. Reads then add the register and its
// value, while writes end at that 0: "$0,2,6,5,11#" gives "0,2,6,0,11,f9c0".
void TestHmiSimulator::answersFrameByFrame_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("expected"); // empty: no answer

    QTest::newRow("board info") << QByteArray("$0,4,7,0#") << QByteArray("0,4,7,0,0.0.0");
    QTest::newRow("sequence text copied") << QByteArray("$0,4,007,0#") << QByteArray("0,4,007,0,0.0.0");
    // Register 9 of address 0 gives the board count and register 10 every address, 1 to 20 in a
    // fresh simulator.
    QTest::newRow("count") << QByteArray("$0,2,3,0,9#") << QByteArray("0,2,3,0,9,20");
    QTest::newRow("addresses") << QByteArray("$0,2,3,0,10#")
                               << QByteArray("0,2,3,0,10,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20");
    QTest::newRow("firmware") << QByteArray("$0,2,4,5,8#") << QByteArray("0,2,4,0,8,0.0.0");
    QTest::newRow("door closed") << QByteArray("$0,2,5,5,3#") << QByteArray("0,2,5,0,3,0");
    QTest::newRow("temperature") << QByteArray("$0,2,6,5,11#") << QByteArray("0,2,6,0,11,f9c0");
    QTest::newRow("lock time") << QByteArray("$0,1,8,5,4,2#") << QByteArray("0,1,8,0");
    QTest::newRow("open") << QByteArray("$0,1,9,5,2,1#") << QByteArray("0,1,9,0");
    // From here on no row is answered: writes to address 0, reads and writes of registers other
    // than those above, reset, raw command, Modbus and malformed frames.
    QTest::newRow("write device 0") << QByteArray("$0,1,10,0,2,1#") << QByteArray();
    QTest::newRow("write other register") << QByteArray("$0,1,11,5,7,1#") << QByteArray();
    QTest::newRow("read device 0 other register") << QByteArray("$0,2,12,0,11#") << QByteArray();
    QTest::newRow("read other register") << QByteArray("$0,2,13,5,6#") << QByteArray();
    QTest::newRow("reset") << QByteArray("$0,5,14,0,100#") << QByteArray();
    QTest::newRow("raw command") << QByteArray("$0,7,9999,1#") << QByteArray();
    QTest::newRow("modbus") << QByteArray("$0,20,15,016400010211E0AE#") << QByteArray();
    QTest::newRow("garbage") << QByteArray("x") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestHmiSimulator::answersFrameByFrame()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, expected);

    LogCapture log;
    CommandProcessorSimulator simulator;
    std::unique_ptr<ITransport> transport = simulator.get_transport();
    QSignalSpy frames(transport.get(), &ITransport::nextMessage);

    QElapsedTimer clock;
    clock.start();
    // The clock starts before the write, so the lower bound below covers the whole delay before
    // the answer.
    transport->write(written);
    QCOMPARE(frames.count(), 0); // never inside the write

    if (expected.isEmpty()) {
        // For the silent rows, waiting past SimulatorTransport::replyDelay shows that no answer
        // arrives late either.
        QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(SimulatorTransport::replyDelay)));
        QCOMPARE(frames.count(), 0);
        return;
    }
    QVERIFY(frames.wait(StateWait::limitMs()));
    // The answer is delayed: at least 14 ms must pass between the write and its arrival.
    QVERIFY2(clock.elapsed() >= 14, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(frames.count(), 1);
    QCOMPARE(frames.at(0).at(0).toByteArray(), expected);
    // Delivered through next(), so the reply is in the traffic log.
    QVERIFY(log.matching("PIC>RPI").size() == 1);
}

void TestHmiSimulator::boardCountAndAddresses()
{
    Rig rig;
    // A fresh simulator knows 20 boards; reading an unknown address adds one, as the next test
    // shows.
    QCOMPARE(rig.read(0, 9), QStringList{"20"});
    QStringList addresses;
    for (int address = 1; address <= 20; ++address)
        addresses << QString::number(address);
    QCOMPARE(rig.read(0, 10), addresses);
}

void TestHmiSimulator::boardInfoThroughProcessor()
{
    Rig rig;
    std::unique_ptr<Response> got;
    bool called = false;
    rig.processor->sendRequest(std::make_unique<BoardInfoRequest>(),
                               [&](std::unique_ptr<Response> reply) {
                                   called = true;
                                   got = std::move(reply);
                               },
                               0, 500);
    QTRY_VERIFY(called);
    auto *info = dynamic_cast<BoardInfoResponse *>(got.get());
    QVERIFY(info);
    // The version and status come from the same "0.0.0" answer that the first table row shows for
    // address 0.
    QCOMPARE(info->version(), QString("0.0.0"));
    QCOMPARE(info->status(), 0);
}

void TestHmiSimulator::newAddressReadsDefaultTemperature()
{
    Rig rig;
    // Reading any register of address 42, outside 1..20, creates a board there with the defaults:
    // temperature f9c0, firmware 0.0.0 and door 0.
    QCOMPARE(rig.read(42, 11), QStringList{"f9c0"});
    QCOMPARE(rig.read(42, 8), QStringList{"0.0.0"});
    QCOMPARE(rig.read(42, 3), QStringList{"0"});
    // The board read is a board now.
    QCOMPARE(rig.read(0, 9), QStringList{"21"});
    // The new address is appended after the first twenty.
    QCOMPARE(rig.read(0, 10).last(), QString("42"));
}

void TestHmiSimulator::temperatureEncoding_data()
{
    QTest::addColumn<float>("temperature");
    QTest::addColumn<QString>("text");

    // The expected text is the temperature times 16, cut toward zero, as four hex digits of its
    // low 16 bits in two's complement. 25 gives 400, which is 0190; -100 gives -1600, which is
    // f9c0; 1.99 gives 31.84, cut to 31, which is 001f; 4096 gives 65536, whose low 16 bits are
    // 0000.
    QTest::newRow("default") << -100.0f << "f9c0";
    QTest::newRow("25") << 25.0f << "0190";
    QTest::newRow("zero") << 0.0f << "0000";
    QTest::newRow("minus half") << -0.5f << "fff8";
    QTest::newRow("cut, not rounded") << 1.99f << "001f";
    QTest::newRow("low 16 bits") << 4096.0f << "0000";
    QTest::newRow("far out of range") << 1e20f << "ffff";
}

void TestHmiSimulator::temperatureEncoding()
{
    QFETCH(float, temperature);
    QFETCH(QString, text);

    Rig rig;
    // The state is set directly on the simulator's board; only the read goes through the
    // processor.
    rig.simulator->aux_board(7).temperature = temperature;
    QCOMPARE(rig.read(7, 11), QStringList{text});
}

void TestHmiSimulator::openingFollowsLockTime()
{
    LogCapture log;
    log.keepTraffic = false;
    Rig rig;
    SimulatorTransport *transport = rig.simulator->transport();
    QVERIFY(transport);
    // A reference into the simulator, read by the probes while the simulator's own timers change
    // it.
    const SimulatedAuxBoard &board = rig.simulator->aux_board(3);
    constexpr std::chrono::milliseconds lockTime(1500);
    // The expected order below needs defaultDoorCloseDelay less 100 ms to fall after the 1500 ms
    // lock time.
    constexpr std::chrono::milliseconds closeDelay = CommandProcessorSimulator::defaultDoorCloseDelay;
    constexpr std::chrono::milliseconds early(100);

    // The door at four points around the two timers the opening arms, each
    // a timer of the test's own: armed before the simulator's and due a
    // little earlier, or armed after them and due later. Timers fire in the
    // order they are due, however late the machine runs them. Each point
    // also reads the door through the processor, which is idle then and so
    // writes the read at once.
    QStringList doorAt;
    Replies reads;
    QObject watch;
    // Each call makes a callable for one point. It records the door as the simulator holds it and
    // queues a register 3 read, whose answer is checked against that record at the end.
    const auto probe = [&](const QString &point) {
        return [&, point] {
            doorAt << point + (board.doorOpen ? ": open" : ": closed");
            rig.processor->readI2CRegister(3, 3, reads.record());
        };
    };
    // The simulator's own write hook is kept, called from the wrapper and restored at the end.
    const auto hook = transport->writeHook();
    transport->setWriteHook([&, hook](const QByteArray &frame) {
        // The first and last bytes ("$" and "#") are cut off and the rest is split on commas. A
        // write (type 1) to register 2 is the opening, as in the "open" table row.
        const QList<QByteArray> fields = frame.mid(1, frame.size() - 2).split(',');
        const bool opening = fields.value(1) == "1" && fields.value(4) == "2";
        if (opening) {
            QTimer::singleShot(lockTime - early, Qt::PreciseTimer, &watch, probe("before the lock time"));
            QTimer::singleShot(closeDelay - early, Qt::PreciseTimer, &watch, probe("before the closing"));
        }
        // hook hands the frame to the simulator, which arms its lock and closing timers here,
        // between the two pairs of probes.
        hook(frame);
        if (opening) {
            TimerOrder::at(lockTime, &watch, probe("after the lock time"));
            TimerOrder::at(closeDelay, &watch, probe("after the closing"));
        }
    });

    Replies writes;
    // The lock time goes to register 4 as decimal text matching lockTime; the opening then writes
    // 1 to register 2.
    rig.processor->writeI2CRegister(3, 4, {'1', '5', '0', '0'}, writes.record());
    QTRY_COMPARE(writes.count(), 1);
    rig.processor->writeI2CRegister(3, 2, {'1'}, writes.record());
    QTRY_COMPARE(writes.count(), 2);
    // Both writes were answered rather than timed out.
    QVERIFY(writes.got.at(0) && writes.got.at(1));

    QTRY_COMPARE(reads.count(), 4);
    QCOMPARE(doorAt, QStringList({"before the lock time: closed", "after the lock time: open",
                                  "before the closing: open", "after the closing: closed"}));
    QStringList read;
    for (int i = 0; i < reads.count(); ++i) {
        QVERIFY(reads.get(i));
        read << texts(reads.get(i)->values()).join(',');
    }
    // The reads were answered in the order they were written, and each shows the door state
    // recorded when it was sent.
    QCOMPARE(read, QStringList({"0", "1", "1", "0"}));
    transport->setWriteHook(hook);
}

void TestHmiSimulator::unknownRegisterIsLoggedAndTimesOut()
{
    LogCapture log;
    Rig rig;
    Replies replies;
    // Register 7 is not served, so the simulator logs the request's fields and sends nothing. The
    // processor then ends the request with a null reply after its time-out.
    rig.processor->readI2CRegister(2, 7, replies.record());
    QTRY_COMPARE(replies.count(), 1);
    QVERIFY(!replies.got.at(0));
    QVERIFY(log.contains(R"(=============================> [SIMULATOR] Msg ("0", "2", "1", "2", "7"))"));
}

void TestHmiSimulator::modbusRequestEndsByTimeout()
{
    LogCapture log;
    Rig rig;
    QElapsedTimer clock;
    clock.start();
    int calls = 0;
    qint64 calledAt = -1;
    bool empty = false;
    // In the logged frame, the arguments 1 and 100 appear as the hex bytes 01 and 64 ahead of the
    // payload 00010211.
    rig.processor->sendModbusRequest(
        1, 100, std::chrono::milliseconds(700), QByteArray::fromHex("00010211"),
        [&](std::unique_ptr<ModbusResponse> reply) {
            ++calls;
            calledAt = clock.elapsed();
            empty = !reply;
        },
        0);
    QVERIFY(log.contains(R"(DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD ("0", "20", "1", "016400010211E0AE"))"));
    QTRY_COMPARE(calls, 1);
    QVERIFY(empty);
    // The continuation ran once, empty, and not before 650 ms, so it ended by the 700 ms time-out
    // and not by an answer.
    QVERIFY2(calledAt >= 650, qPrintable(QString::number(calledAt)));
    QVERIFY(log.matching("PIC>RPI").isEmpty()); // not even an acknowledgement
}

void TestHmiSimulator::secondTransportIsRefused()
{
    Rig rig;
    try {
        // A second call throws std::runtime_error while the first transport still lives.
        rig.simulator->get_transport();
        QFAIL("a second transport was handed out");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), QString("cannot get multiple ITransport from a single simulator"));
    }
    // The first one is still the simulator's.
    QCOMPARE(rig.simulator->transport(), static_cast<SimulatorTransport *>(rig.processor->transport()));
    QCOMPARE(rig.read(0, 9), QStringList{"20"});

    // Also once the first one is gone: one simulator, one transport.
    rig.processor.reset();
    QVERIFY(!rig.simulator->transport());
    QVERIFY_EXCEPTION_THROWN(rig.simulator->get_transport(), std::runtime_error);
}

void TestHmiSimulator::injectedFramesReachTheProcessor()
{
    LogCapture log;
    Rig rig;
    QSignalSpy cards(rig.processor.get(), &CommandProcessor::incomingRFIDCard);
    QSignalSpy buttons(rig.processor.get(), &CommandProcessor::buttonStatusChanged);
    QSignalSpy doors(rig.processor.get(), &CommandProcessor::lockerAuxStateChanged);
    QSignalSpy resets(rig.processor.get(), &CommandProcessor::firmwareReset);

    // Injected frames reach the processor's asynchronous handlers and their signals, as a board's
    // own frames would.
    QVERIFY(rig.simulator->inject(CommandProcessorSimulator::card_frame(18)));
    QCOMPARE(cards.count(), 0); // never inside the call
    QTRY_COMPARE(cards.count(), 1);
    QCOMPARE(cards.at(0).at(0).toLongLong(), 18LL);

    QVERIFY(rig.simulator->inject(CommandProcessorSimulator::button_frame(0, true)));
    QVERIFY(rig.simulator->inject(CommandProcessorSimulator::button_frame(0, false)));
    QTRY_COMPARE(buttons.count(), 2);
    // The status is the signal's second argument: a last frame field of 1 is Pressed and 0 is
    // Released.
    QCOMPARE(buttons.at(0).at(1).value<AsyncButtonResponse::Status>(), AsyncButtonResponse::Pressed);
    QCOMPARE(buttons.at(1).at(1).value<AsyncButtonResponse::Status>(), AsyncButtonResponse::Released);

    // A door reported open stays open for the register reads.
    QVERIFY(rig.simulator->inject(CommandProcessorSimulator::door_state_frame(5, true)));
    QTRY_COMPARE(doors.count(), 1);
    // The signal carries the address and 1 for open, and the simulator's board 5 takes the same
    // state, so register 3 reads 1.
    QCOMPARE(doors.at(0).at(0).value<uint8_t>(), uint8_t(5));
    QCOMPARE(doors.at(0).at(1).toInt(), 1);
    QCOMPARE(rig.read(5, 3), QStringList{"1"});
    QVERIFY(rig.simulator->inject("$0,100,0,10,5,0#")); // with "$" and "#"
    QTRY_COMPARE(doors.count(), 2);
    QCOMPARE(doors.at(1).at(1).toInt(), 0);
    QCOMPARE(rig.read(5, 3), QStringList{"0"});

    QVERIFY(rig.simulator->inject(CommandProcessorSimulator::firmware_reset_frame()));
    QTRY_COMPARE(resets.count(), 1);

    // Anything else is decoded like a board's frame, malformed ones included.
    QVERIFY(rig.simulator->inject("0,99,0,42,a"));
    QVERIFY(rig.simulator->inject("nonsense"));
    QTRY_VERIFY(log.contains(":: got invalid message, guilty message:**** (1 field, 8 bytes)"));
    QVERIFY(log.contains("Default: async message handler (type = 99 ):  1 argument"));
}

void TestHmiSimulator::injectionNeedsATransport()
{
    CommandProcessorSimulator simulator;
    QVERIFY(!simulator.transport());
    // With no transport handed out there is nowhere to deliver, so inject returns false.
    QVERIFY(!simulator.inject(CommandProcessorSimulator::card_frame(18)));
    // Nothing was kept for later: the transport handed out now stays silent.
    std::unique_ptr<ITransport> transport = simulator.get_transport();
    QSignalSpy frames(transport.get(), &ITransport::nextMessage);
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(SimulatorTransport::replyDelay)));
    QCOMPARE(frames.count(), 0);
}

void TestHmiSimulator::frameBuilders()
{
    // The card payload is the card's upper-case hex digits, each written as its ASCII code in hex:
    // 18 is 0x12, giving 3132, and 161 is 0xA1, giving 4131.
    QCOMPARE(CommandProcessorSimulator::card_frame(18), QByteArray("0,99,0,15,3132"));
    QCOMPARE(CommandProcessorSimulator::card_frame(161), QByteArray("0,99,0,15,4131"));
    QCOMPARE(CommandProcessorSimulator::button_frame(0, true), QByteArray("0,99,0,17,0,1"));
    QCOMPARE(CommandProcessorSimulator::button_frame(3, false), QByteArray("0,99,0,17,3,0"));
    QCOMPARE(CommandProcessorSimulator::door_state_frame(12, true), QByteArray("0,100,0,10,12,1"));
    QCOMPARE(CommandProcessorSimulator::door_state_frame(12, false), QByteArray("0,100,0,10,12,0"));
    QCOMPARE(CommandProcessorSimulator::firmware_reset_frame(), QByteArray("0,100,0,2,0"));

    // The card frames decode to their card.
    for (qint64 card : {qint64(1), qint64(161), qint64(0x7FFFFFFFFFFFFFFFLL)}) {
        const QByteArray frame = CommandProcessorSimulator::card_frame(card);
        std::unique_ptr<Response> decoded = Response::decode(frame);
        auto *message = dynamic_cast<RFIDAsyncMessage *>(decoded.get());
        QVERIFY2(message, frame.constData());
        QCOMPARE(message->cardNumber(), card);
    }
}

void TestHmiSimulator::transportGoneFirst()
{
    LogCapture log;
    auto simulator = std::make_unique<CommandProcessorSimulator>();
    auto processor = std::make_unique<CommandProcessor>(simulator->get_transport());
    // The QPointer turns null when the transport is destroyed along with the processor that owns
    // it.
    QPointer<ITransport> transport = processor->transport();

    // The transport goes while its reply to the opening is on its way and the
    // opening's timers run.
    auto *simulated = simulator->transport();
    const auto hook = simulated->writeHook();
    simulated->setWriteHook([&, hook](const QByteArray &frame) {
        hook(frame);
        // Only the opening matches: it starts as a write and ends with register 2 and value 1. The
        // lock-time write ends ",4,0#" instead.
        if (frame.startsWith("$0,1,") && frame.endsWith(",2,1#"))
            QTimer::singleShot(0, [&] { processor.reset(); });
    });
    Replies replies;
    processor->writeI2CRegister(4, 4, {'0'}, replies.record());
    processor->writeI2CRegister(4, 2, {'1'}, replies.record());
    QTRY_VERIFY(!processor);
    QVERIFY(!transport);
    QCOMPARE(replies.count(), 1); // the lock-time write only

    QVERIFY(!simulator->transport());
    // With the transport gone, inject has nowhere to deliver and returns false.
    QVERIFY(!simulator->inject(CommandProcessorSimulator::firmware_reset_frame()));
    // The simulator's own state goes on.
    QTRY_VERIFY(simulator->aux_board(4).doorOpen);
    // Even past the reply delay nothing more is delivered: the opening's answer is never logged
    // and its continuation never runs.
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(SimulatorTransport::replyDelay)));
    QCOMPARE(replies.count(), 1);
    QCOMPARE(log.matching("PIC>RPI").size(), 1);
}

void TestHmiSimulator::simulatorGoneFirst()
{
    LogCapture log;
    auto simulator = std::make_unique<CommandProcessorSimulator>();
    auto processor = std::make_unique<CommandProcessor>(simulator->get_transport());
    // A raw pointer that outlives the simulator, since the processor, not the simulator, owns the
    // transport.
    auto *transport = static_cast<SimulatorTransport *>(processor->transport());

    // Door timers and an injected frame pending when the simulator goes.
    Replies replies;
    processor->writeI2CRegister(6, 2, {'1'}, replies.record());
    QTRY_COMPARE(replies.count(), 1);
    QVERIFY(simulator->inject(CommandProcessorSimulator::card_frame(18)));
    // Made after the inject and still sees the card, since injected frames are delivered later,
    // not during the call.
    QSignalSpy cards(processor.get(), &CommandProcessor::incomingRFIDCard);
    simulator.reset();
    // Destroying the simulator clears the write hook of the transport it handed out, so later
    // writes reach nobody.
    QVERIFY(!transport->writeHook());

    // A frame already on its way still arrives: it belongs to the transport.
    QTRY_COMPARE(cards.count(), 1);

    // Writes are dropped; requests end by their time-out.
    QElapsedTimer clock;
    clock.start();
    // Nothing answers now: the read ends with a null reply no sooner than 450 ms later.
    processor->readI2CRegister(0, 9, replies.record());
    QTRY_COMPARE(replies.count(), 2);
    QVERIFY(!replies.got.at(1));
    QVERIFY(clock.elapsed() >= 450);
    // Past the opening's timers, which went with the simulator.
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(100)));
}

QTEST_GUILESS_MAIN(TestHmiSimulator)
#include "tst_simulator.moc"

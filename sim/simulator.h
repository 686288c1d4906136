#pragma once

#include "hardware/hmi/itransport.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>

// An interface board held in memory, for running the locker without one
// attached and for tests. It answers the frames the command processor writes
// the way a board with twenty auxiliary boards (I2C addresses 1 to 20) does:
//
//   board info                 0,4,seq,0,0.0.0
//   write reg 2 (open)         the door opens after the board's open delay and
//                              closes 5000 ms after the write (settable);
//                              0,1,seq,0
//   write reg 4 (lock time)    the open delay becomes the written number; 0,1,seq,0
//   read dev 0 reg 9 / reg 10  the number of boards / their addresses
//   read reg 8 / 3 / 11        firmware "0.0.0" / door 1 or 0 / temperature x16
//                              as four lower-case hex digits (-100.0 is f9c0)
//
// Every answer arrives 15 ms after the write, through ITransport::next, so it
// is logged and decoded like a frame from the serial line. Lock-board (Modbus)
// frames, writes to device 0, resets and raw frames get no answer; a test
// that needs lock boards puts the lock-board fixture in front of the
// simulator's transport.
//
// Use, where the serial transport would be built (the "serial-port" option
// "simulator"):
//
//     auto simulator = std::make_unique<CommandProcessorSimulator>();
//     auto board = std::make_shared<BoardController>(simulator->get_transport());
//
// The board controller (through its command processor) owns the transport;
// the caller keeps the simulator. Either may be destroyed first: a transport
// whose simulator is gone drops what is written (requests then end by their
// time-out), and a simulator whose transport is gone answers nothing more.
namespace VT {
namespace HardwareInterface {
namespace HMI {

// One simulated auxiliary board.
struct SimulatedAuxBoard
{
    int64_t openDelay = 100;      // ms from an opening write until the door reads open
    bool doorOpen = false;
    float temperature = -100.0f;  // degrees Celsius
};

// The transport the simulator hands out. Written frames go to the write hook;
// enqueue() delivers a frame back 15 ms later.
class SimulatorTransport : public ITransport
{
    Q_OBJECT

public:
    using WriteHook = std::function<void(const QByteArray &frame)>;

    // Delay of every frame passed to enqueue().
    static constexpr int replyDelay = 15; // ms

    explicit SimulatorTransport(WriteHook hook = WriteHook());
    ~SimulatorTransport() override;

    // Hands the frame ("$" and "#" included) to the write hook, if there is
    // one; otherwise the frame is dropped.
    void write(const QByteArray &bytes) override;

    // Delivers the frame (without "$" and "#") through next() 15 ms from
    // now, as if the board had sent it. Nothing is delivered once the
    // transport is gone.
    void enqueue(QByteArray frame);
    void enqueue(const QString &frame);

    // The hook that receives written frames. A lock-board fixture puts its
    // own hook in front and passes on what it does not answer.
    WriteHook writeHook() const { return m_hook; }
    void setWriteHook(WriteHook hook) { m_hook = std::move(hook); }

private:
    WriteHook m_hook;
};

class CommandProcessorSimulator : public QObject
{
    Q_OBJECT

public:
    // From an opening write until the simulated door closes again.
    static constexpr std::chrono::milliseconds defaultDoorCloseDelay{5000};

    CommandProcessorSimulator();
    ~CommandProcessorSimulator() override;

    // Tests that show what follows a closing shorten the wait for it.
    void setDoorCloseDelay(std::chrono::milliseconds delay);

    // The transport to give to the board controller in place of the serial
    // transport; the caller owns it. Only one transport per simulator: a
    // second call throws std::runtime_error and leaves the first in use.
    std::unique_ptr<ITransport> get_transport();

    // The transport handed out, while it exists; null before get_transport()
    // and after its owner has destroyed it.
    SimulatorTransport *transport() const;

    // Development and test entry point: delivers a frame 15 ms from now as if
    // the board had sent it on its own (a card, a button, a door state, a
    // firmware reset, or any other frame). The frame may be given with or
    // without its "$" and "#". A door-state frame also sets the door of the
    // simulated board, so that later register reads agree with it. False,
    // and nothing happens, while no transport has been handed out or after
    // it is gone.
    bool inject(QByteArray frame);

    // Frames for inject().
    // Card read: the card's hexadecimal number, each character sent as its
    // two-digit character code (card 18 is "0,99,0,15,3132"). card > 0.
    static QByteArray card_frame(qint64 card);
    // Button pressed (true) or released: "0,99,0,17,button,1".
    static QByteArray button_frame(int button, bool pressed);
    // Door of an auxiliary board open (true) or closed: "0,100,0,10,address,1".
    static QByteArray door_state_frame(int address, bool open);
    // The interface board's firmware was reset: "0,100,0,2,0".
    static QByteArray firmware_reset_frame();

    // The simulated auxiliary board at the address, made with the default
    // values when it is not there yet (it then counts in registers 9 and 10,
    // as a board that the program opened, configured or read does).
    SimulatedAuxBoard &aux_board(int address);

    class Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT

/*
 * Simulates an interface board in memory behind an ITransport. The command processor's writes
 * reach SimulatorTransport::write, whose hook calls Impl::on_new_message. That parses the frame,
 * updates the per-address SimulatedAuxBoard records, and queues answers through enqueue(), which
 * delivers them via next() after replyDelay. inject() uses the same queue for frames the board
 * would send on its own. Simulator and transport reach each other only through a QPointer each way
 * and a hook that the simulator clears, so either may be destroyed first.
 */
#include "sim/simulator.h"

#include <QDebug>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <limits>
#include <map>
#include <stdexcept>

namespace VT {
namespace HardwareInterface {
namespace HMI {

namespace {


// An empty or non-numeric field reads as 0, so a short frame selects device 0 or a register that
// gets no answer.
int toNumber(const QString &field)
{
    bool ok = false;
    const int value = field.toInt(&ok, 10);
    return ok ? value : 0;
}

qint64 toLongNumber(const QString &field)
{
    bool ok = false;
    const qint64 value = field.toLongLong(&ok, 10);
    return ok ? value : 0;
}

// The temperature in sixteenths of a degree as the board writes it: four
// lower-case hex digits of the low 16 bits.
QString temperatureText(float temperature)
{
    // Example: 25.5 degrees is 408 sixteenths, 0x198, written "0198"; the quint16 cast keeps the
    // low 16 bits of negatives, so -1 gives "fff0". NaN fails the first comparison and is clamped
    // to the int minimum, giving "0000".
    double sixteenths = double(temperature) * 16.0;
    // Out of range values would make the conversion undefined.
    if (!(sixteenths > double(std::numeric_limits<int>::min())))
        sixteenths = std::numeric_limits<int>::min();
    else if (sixteenths > double(std::numeric_limits<int>::max()))
        sixteenths = std::numeric_limits<int>::max();
    return QStringLiteral("%1").arg(uint(quint16(int(sixteenths))), 4, 16, QLatin1Char('0'));
}

} // namespace

// ------------------------------------------------------------- transport

SimulatorTransport::SimulatorTransport(WriteHook hook)
    : ITransport(nullptr)
    , m_hook(std::move(hook))
{
}

SimulatorTransport::~SimulatorTransport() = default;

void SimulatorTransport::write(const QByteArray &bytes)
{
    if (m_hook) {
        // The hook may replace itself while it runs.
        const WriteHook hook = m_hook;
        // Calling the copy keeps the running callable alive if it assigns m_hook through
        // setWriteHook().
        hook(bytes);
    }
}

void SimulatorTransport::enqueue(QByteArray frame)
{
    // The transport is the timer's context: a frame still waiting when the
    // transport goes is dropped with it.
    QTimer::singleShot(replyDelay, Qt::PreciseTimer, this, [this, frame = std::move(frame)]() { next(frame); });
}

void SimulatorTransport::enqueue(const QString &frame)
{
    enqueue(frame.toUtf8());
}

// ------------------------------------------------------------- simulator

class CommandProcessorSimulator::Impl
{
public:
    explicit Impl(CommandProcessorSimulator *q)
        : q(q)
    {
        // Twenty boards, at addresses 1 to 20, exist from the start; other addresses join the map
        // the first time board() sees them.
        for (int address = 1; address <= 20; ++address)
            boards.emplace(address, SimulatedAuxBoard());
    }

    std::unique_ptr<ITransport> get_transport();
    void on_new_message(const QByteArray &frame);
    bool enqueue_message(const QByteArray &frame);
    bool enqueue_message(const QString &frame) { return enqueue_message(frame.toUtf8()); }

    // operator[] inserts a default SimulatedAuxBoard for an unknown address, which then counts in
    // the device 0 register 9 and 10 answers.
    SimulatedAuxBoard &board(int address) { return boards[address]; }
    void open(int address);

    CommandProcessorSimulator *q;
    // Guarded: the transport belongs to whoever took it.
    QPointer<SimulatorTransport> transport;
    // Stays true after the transport is destroyed, so a simulator hands out one transport in its
    // whole life.
    bool handedOut = false;
    std::map<int, SimulatedAuxBoard> boards;
    std::chrono::milliseconds doorCloseDelay = CommandProcessorSimulator::defaultDoorCloseDelay;
};

std::unique_ptr<ITransport> CommandProcessorSimulator::Impl::get_transport()
{
    if (handedOut)
        throw std::runtime_error("cannot get multiple ITransport from a single simulator");
    // The hook holds the simulator weakly: once it is gone, writes are dropped.
    QPointer<CommandProcessorSimulator> simulator(q);
    auto created = std::make_unique<SimulatorTransport>([simulator](const QByteArray &frame) {
        if (simulator)
            simulator->d->on_new_message(frame);
    });
    transport = created.get();
    handedOut = true;
    return created;
}

bool CommandProcessorSimulator::Impl::enqueue_message(const QByteArray &frame)
{
    // False before a transport exists or once it is destroyed; the answer is then dropped.
    if (!transport)
        return false;
    transport->enqueue(frame);
    return true;
}

void CommandProcessorSimulator::Impl::open(int address)
{
    SimulatedAuxBoard &record = board(address);
    // A negative open delay opens at once, and one above INT_MAX ms is capped so the int timer
    // interval stays valid.
    const int delay = int(qBound<int64_t>(0, record.openDelay, std::numeric_limits<int>::max()));
    // The simulator is the context: its timers die with it. The map only
    // grows, so the address is still there when they fire.
    QTimer::singleShot(delay, Qt::PreciseTimer, q, [this, address]() { board(address).doorOpen = true; });
    // Both timers start at the write, so the close time counts from the write, not from the
    // opening; a second opening write adds another pair of timers without cancelling the first.
    QTimer::singleShot(doorCloseDelay, Qt::PreciseTimer, q, [this, address]() { board(address).doorOpen = false; });
}

void CommandProcessorSimulator::Impl::on_new_message(const QByteArray &frame)
{
    const int zero = frame.indexOf('\0');
    QString text = QString::fromUtf8(zero >= 0 ? frame.left(zero) : frame);
    // Drops anything from a NUL on, then the first and last characters (the "$" and "#"). Example:
    // "$1,1,7,3,2#" gives type 1, sequence 7, device 3, register 2, so board 3 opens and "0,1,7,0"
    // is answered.
    text = text.size() >= 2 ? text.mid(1, text.size() - 2) : QString();
    const QStringList fields = text.split(QLatin1Char(','));

    const int tof = toNumber(fields.value(1));
    const QString seq = fields.value(2);
    const int device = toNumber(fields.value(3));
    const int reg = toNumber(fields.value(4));
    // Every answer but board info starts with this: 0, the request's type, its sequence text
    // unchanged, and 0.
    const QString head = QStringLiteral("0,%1,").arg(tof) + seq + QStringLiteral(",0");

    switch (tof) {
    case 4:
        enqueue_message(QStringLiteral("0,4,") + seq + QStringLiteral(",0,0.0.0"));
        return;

    case 1:
        if (device == 0)
            return;
        if (reg == 2) {
            open(device);
            enqueue_message(head);
        } else if (reg == 4) {
            // An unparsable value sets the open delay to 0.
            board(device).openDelay = toLongNumber(fields.value(5));
            enqueue_message(head);
        }
        return;

    case 2:
        if (device == 0) {
            if (reg == 9) {
                // Counts every record in the map, including boards added by reads of new
                // addresses.
                enqueue_message(head + QStringLiteral(",9,") + QString::number(boards.size()));
            } else if (reg == 10) {
                QStringList addresses;
                for (const auto &entry : boards)
                    addresses << QString::number(entry.first);
                enqueue_message(head + QStringLiteral(",10,") + addresses.join(QLatin1Char(',')));
            }
            return;
        }
        switch (reg) {
        case 8:
            // Called only for its side effect: a firmware read of a new address adds that board.
            board(device);
            enqueue_message(head + QStringLiteral(",8,0.0.0"));
            return;
        case 3:
            enqueue_message(head + (board(device).doorOpen ? QStringLiteral(",3,1") : QStringLiteral(",3,0")));
            return;
        case 11:
            enqueue_message(head + QStringLiteral(",11,") + temperatureText(board(device).temperature));
            return;
        default:
            qCritical() << "=============================> [SIMULATOR] Msg" << fields;
            return;
        }

    case 20:
        qCritical() << "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD" << fields;
        return;

    default:
        return;
    }
}

CommandProcessorSimulator::CommandProcessorSimulator()
    : QObject(nullptr)
    , d(std::make_unique<Impl>(this))
{
}

CommandProcessorSimulator::~CommandProcessorSimulator()
{
    // A transport that outlives the simulator drops what is written.
    if (d->transport)
        d->transport->setWriteHook(SimulatorTransport::WriteHook());
}

void CommandProcessorSimulator::setDoorCloseDelay(std::chrono::milliseconds delay)
{
    d->doorCloseDelay = delay;
}

std::unique_ptr<ITransport> CommandProcessorSimulator::get_transport()
{
    return d->get_transport();
}

SimulatorTransport *CommandProcessorSimulator::transport() const
{
    return d->transport.data();
}

bool CommandProcessorSimulator::inject(QByteArray frame)
{
    // Stripped here because the transport's enqueue() takes frames without "$" and "#".
    if (frame.startsWith('$'))
        frame.remove(0, 1);
    if (frame.endsWith('#'))
        frame.chop(1);
    if (!d->transport)
        return false;

    // A door reported open or closed stays so for the register reads.
    const QList<QByteArray> fields = frame.split(',');
    // A door-state frame has type 100 in field 1 and 10 in field 3, as door_state_frame() builds
    // it; field 4 is the address, accepted only from 1 to 255.
    if (fields.size() >= 5 && fields.at(1).trimmed() == "100" && fields.at(3).trimmed() == "10") {
        bool ok = false;
        const int address = fields.at(4).toInt(&ok, 10);
        if (ok && address > 0 && address < 256) {
            bool stateOk = false;
            const int state = fields.value(5).toInt(&stateOk, 10);
            // A missing or non-numeric state field, or any value but 1, marks the door closed.
            d->board(address).doorOpen = stateOk && state == 1;
        }
    }
    return d->enqueue_message(frame);
}

QByteArray CommandProcessorSimulator::card_frame(qint64 card)
{
    // Example: card 255 is "FF" in hex, whose character codes give "0,99,0,15,4646".
    return QByteArrayLiteral("0,99,0,15,") + QByteArray::number(card, 16).toUpper().toHex().toUpper();
}

QByteArray CommandProcessorSimulator::button_frame(int button, bool pressed)
{
    return QByteArrayLiteral("0,99,0,17,") + QByteArray::number(button) + (pressed ? ",1" : ",0");
}

QByteArray CommandProcessorSimulator::door_state_frame(int address, bool open)
{
    return QByteArrayLiteral("0,100,0,10,") + QByteArray::number(address) + (open ? ",1" : ",0");
}

QByteArray CommandProcessorSimulator::firmware_reset_frame()
{
    return QByteArrayLiteral("0,100,0,2,0");
}

SimulatedAuxBoard &CommandProcessorSimulator::aux_board(int address)
{
    return d->board(address);
}

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT

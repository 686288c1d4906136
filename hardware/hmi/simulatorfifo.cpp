/*
 * Lets the board simulator be driven by text written to a named pipe. The constructor makes or
 * reuses the pipe and watches it with a QSocketNotifier; onReadable drains it, splits the bytes
 * into lines and passes each to handleLine. frameForLine turns one command line into a frame, and
 * handleLine passes that frame to the simulator's inject(). Any setup failure is logged and leaves
 * m_fd at -1 with no notifier, so nothing is read.
 */
#include "hardware/hmi/simulatorfifo.h"

#include "hardware/hmi/simulator.h"

#include <QDebug>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VT {
namespace HardwareInterface {
namespace HMI {

const char SimulatorFifo::kDefaultName[] = "simulator.in";

namespace {

constexpr int kMaxFrame = 256;

// Whether char is signed or not, bytes from 0x80 up fall outside 0x20..0x7e and are refused.
bool isPrintableAscii(const QByteArray &text)
{
    for (const char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

} // namespace

SimulatorFifo::SimulatorFifo(CommandProcessorSimulator &simulator, QString path, QObject *parent)
    : QObject(parent)
    , m_simulator(simulator)
    , m_path(std::move(path))
{
    const QByteArray file = QFile::encodeName(m_path);
    struct stat info;
    // lstat does not follow a symbolic link, so a link at the path is not a FIFO and is refused.
    if (::lstat(file.constData(), &info) == 0) {
        // Only a pipe of our own is reused; anything else stays untouched.
        if (!S_ISFIFO(info.st_mode) || info.st_uid != ::geteuid()) {
            qCritical().noquote() << "[SimulatorFifo]" << m_path << "exists and is not a pipe of this user; not used";
            return;
        }
        ::chmod(file.constData(), 0600);
    } else if (::mkfifo(file.constData(), 0600) != 0) {
        qCritical().noquote() << "[SimulatorFifo] cannot make" << m_path << ":" << std::strerror(errno);
        return;
    }
    // O_NONBLOCK lets the read loop in onReadable stop once the pipe is empty; O_NOFOLLOW refuses
    // a link placed at the path after the check.
    m_fd = ::open(file.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0) {
        qCritical().noquote() << "[SimulatorFifo] cannot open" << m_path << ":" << std::strerror(errno);
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SimulatorFifo::onReadable);
    qCritical().noquote() << ":: simulator commands are read from" << m_path;
}

SimulatorFifo::~SimulatorFifo()
{
    // The notifier goes first so that it never watches a closed descriptor.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void SimulatorFifo::onReadable()
{
    char chunk[1024];
    // Reads until read returns 0 or fails, which on this non-blocking descriptor includes having
    // no more data.
    for (;;) {
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        m_buffer.append(chunk, int(got));
    }
    int end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        // Discards the rest of a line whose start was already dropped as overlong.
        if (m_overlong) {
            m_overlong = false;
            continue;
        }
        handleLine(line);
    }
    // A line without end that grows too long is dropped up to its newline.
    if (m_buffer.size() > kMaxLine) {
        qCritical() << "[SimulatorFifo] dropped a line longer than" << kMaxLine << "bytes";
        m_buffer.clear();
        m_overlong = true;
    }
}

void SimulatorFifo::handleLine(const QByteArray &raw)
{
    QByteArray line = raw;
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.trimmed().isEmpty())
        return;
    QString reason;
    const std::optional<QByteArray> frame = frameForLine(line, &reason);
    if (!frame) {
        qCritical().noquote() << "[SimulatorFifo] dropped a malformed line:" << reason;
        return;
    }
    if (!m_simulator.inject(*frame))
        qCritical() << "[SimulatorFifo] the simulator has no transport; line dropped";
}

std::optional<QByteArray> SimulatorFifo::frameForLine(const QByteArray &line, QString *reason)
{
    auto refuse = [reason](const char *why) -> std::optional<QByteArray> {
        if (reason)
            *reason = QString::fromLatin1(why);
        return std::nullopt;
    };
    // The length is checked here too, because frameForLine is public and can be called without
    // onReadable.
    if (line.size() > kMaxLine || !isPrintableAscii(line))
        return refuse("not a line of printable text");
    // simplified collapses runs of whitespace, so the words are separated by single spaces. An
    // empty line still gives one empty word, which falls through to the unknown-command refusal.
    const QList<QByteArray> words = line.simplified().split(' ');
    const QByteArray &command = words.at(0);

    if (command == "card") {
        // The number is never repeated in the log: it is a credential.
        bool ok = false;
        // A missing number gives an empty word, and the conversion fails.
        const qint64 number = words.value(1).toLongLong(&ok, 10);
        if (words.size() != 2 || !ok || number <= 0)
            return refuse("card: expected one positive decimal card number");
        return CommandProcessorSimulator::card_frame(number);
    }
    if (command == "button") {
        if (words.size() == 2 && words.at(1) == "down")
            return CommandProcessorSimulator::button_frame(0, true);
        if (words.size() == 2 && words.at(1) == "up")
            return CommandProcessorSimulator::button_frame(0, false);
        return refuse("button: expected \"down\" or \"up\"");
    }
    if (command == "door") {
        bool ok = false;
        const int address = words.value(1).toInt(&ok, 10);
        const QByteArray state = words.value(2);
        if (words.size() != 3 || !ok || address < 1 || address > 255 || (state != "open" && state != "closed"))
            return refuse("door: expected an address 1..255 and \"open\" or \"closed\"");
        return CommandProcessorSimulator::door_state_frame(address, state == "open");
    }
    if (command == "reset") {
        if (words.size() != 1)
            return refuse("reset: takes no arguments");
        return CommandProcessorSimulator::firmware_reset_frame();
    }
    if (command == "frame") {
        // The text is taken from the trimmed line rather than the words, so spaces inside the
        // frame are kept. "frame $0,99,0,17,0,1#" gives "0,99,0,17,0,1".
        QByteArray text = line.trimmed().mid(int(qstrlen("frame"))).trimmed();
        if (text.startsWith('$'))
            text.remove(0, 1);
        if (text.endsWith('#'))
            text.chop(1);
        // Only one leading "$" and one trailing "#" are stripped, so any other delimiter makes the
        // frame refused.
        if (text.isEmpty() || text.size() > kMaxFrame || text.contains('$') || text.contains('#'))
            return refuse("frame: expected one frame of at most 256 characters");
        return text;
    }
    return refuse("unknown command (card, button, door, reset, frame)");
}

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT

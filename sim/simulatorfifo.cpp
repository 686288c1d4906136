/*
 * Turns text lines written into a named pipe into simulator frames or screen signals, and can
 * report each line's outcome through a second pipe. The constructor makes or reuses the pipe and
 * watches its descriptor. onReadable collects bytes into m_buffer and cuts them into lines.
 * handleLine strips an "@name" prefix, carryOut parses the line with parseLine and then injects a
 * frame or emits a signal, and answer writes "ok" or the refusal. A receiver can refuse through
 * refuseCurrent only while carryOut's handOn has m_takingRefusal set.
 */
#include "sim/simulatorfifo.h"

#include "sim/simulator.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VT {
namespace HardwareInterface {
namespace HMI {

const char SimulatorFifo::kDefaultName[] = "simulator.in";

namespace {

// Applies to the frame text after one leading "$" and one trailing "#" are removed, and matches
// the 256 in the frame refusal.
constexpr int kMaxFrame = 256;

// Refuses control bytes such as tab as well as any byte above 0x7e; a byte of 0x80 or more fails
// whether char is signed (negative) or not. An empty text passes.
bool isPrintableAscii(const QByteArray &text)
{
    for (const char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

// A whole decimal number of at most six digits, no sign.
bool readCoordinate(const QByteArray &word, int *value)
{
    // Six digits keep the value at 999999 or less, so toInt cannot overflow; "100001" is then read
    // but refused by the range check, while "100000" is accepted.
    if (word.isEmpty() || word.size() > 6)
        return false;
    for (const char c : word)
        if (c < '0' || c > '9')
            return false;
    *value = word.toInt();
    return *value <= SimulatorFifo::kMaxCoordinate;
}

// The rule on the words of a screenshot's name alone; the file system is
// asked later. The reason never repeats the name.
bool screenshotNameAllowed(const QString &file, QString *reason)
{
    // Stores the reason only when the caller asked for one and always yields false, so each rule
    // can end in a single return.
    auto refuse = [reason](const char *why) {
        if (reason)
            *reason = QString::fromLatin1(why);
        return false;
    };
    if (file.isEmpty() || file.size() > SimulatorFifo::kMaxPath)
        return refuse("screenshot: expected a file name of at most 200 characters");
    for (const QChar c : file) {
        const ushort u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
                             || u == '_' || u == '-' || u == '/';
        if (!allowed)
            return refuse("screenshot: the file name may hold only letters, digits, '.', '_', '-' and '/'");
    }
    if (file.startsWith(QLatin1Char('/')))
        return refuse("screenshot: the file name must be relative to the working directory");
    // For example, "shots/a.png" splits into "shots" and "a.png" and passes; "a//b.png",
    // "../x.png", ".png" and a trailing "/" all give an empty part or one starting with '.', and
    // are refused.
    const QStringList parts = file.split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (part.isEmpty() || part.startsWith(QLatin1Char('.')))
            return refuse("screenshot: no part of the file name may be empty or start with '.'");
    if (!file.endsWith(QLatin1String(".png")))
        return refuse("screenshot: the file name must end in \".png\"");
    return true;
}

// A plain file name of the pipe's own folder.
bool answerNameAllowed(const QByteArray &name)
{
    // Because '/' is not allowed, the name cannot reach outside m_directory when answer joins the
    // two.
    if (name.isEmpty() || name.size() > 64 || name.startsWith('.'))
        return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                             || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

// m_directory and m_absolutePath are fixed from the working directory at construction, so a later
// change of directory moves neither the answer pipes nor the file the destructor removes. Each
// early return leaves m_fd at -1, so isOpen() is false and the destructor does nothing.
SimulatorFifo::SimulatorFifo(CommandProcessorSimulator &simulator, QString path, QObject *parent)
    : QObject(parent)
    , m_simulator(simulator)
    , m_path(std::move(path))
    , m_directory(QFileInfo(m_path).absolutePath())
    , m_absolutePath(QFileInfo(m_path).absoluteFilePath())
{
    const QByteArray file = QFile::encodeName(m_path);
    struct stat info;
    // lstat does not follow links, so a symbolic link at the path is not a FIFO and is refused
    // rather than followed.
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
    // Opening for reading and writing makes this process a writer too: open does not wait for one,
    // and read never reports end of file when outside writers close. O_NONBLOCK lets onReadable
    // drain the pipe, and O_NOFOLLOW refuses a link put in place after the lstat.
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
    // The notifier goes first, so it never watches a descriptor that has already been closed.
    m_notifier.reset();
    if (m_fd < 0)
        return;
    // Gone with the program, so that a writer finds no pipe nobody reads.
    // Only the pipe read here: a file put in its place is someone else's.
    const QByteArray file = QFile::encodeName(m_absolutePath);
    struct stat opened;
    struct stat named;
    // Compares device and inode of the open descriptor with whatever the name points at now; if
    // the name has been replaced, that file is left alone.
    if (::fstat(m_fd, &opened) == 0 && ::lstat(file.constData(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino)
        ::unlink(file.constData());
    ::close(m_fd);
}

void SimulatorFifo::refuseCurrent(const QString &reason)
{
    // Keeps only the first refusal made during one handOn; later calls, and any made outside it,
    // are ignored.
    if (m_takingRefusal && !m_refusal)
        m_refusal = reason;
}

void SimulatorFifo::onReadable()
{
    char chunk[1024];
    for (;;) {
        // Reads until read returns 0 or -1, which with O_NONBLOCK is normal once the pipe is
        // empty.
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        m_buffer.append(chunk, int(got));
    }
    int end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        // Set means the start of this line has already been discarded, so its tail is thrown away
        // instead of being run. For example, 600 bytes with no newline clear the buffer; the next
        // "...tail\n" is dropped, and the line after it is handled normally.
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
    QByteArray answerTo;
    if (line.trimmed().startsWith('@')) {
        const QByteArray trimmed = line.trimmed();
        const int space = trimmed.indexOf(' ');
        // For example, "@reply card 12" gives answerTo "reply" and line "card 12". "@reply" alone
        // gives an empty line, which is answered "refused: an empty line". "@ card" gives an empty
        // name and is dropped without any answer.
        answerTo = trimmed.mid(1, space < 0 ? -1 : space - 1);
        line = space < 0 ? QByteArray() : trimmed.mid(space + 1);
        if (!answerNameAllowed(answerTo)) {
            qCritical() << "[SimulatorFifo] dropped a line whose answer pipe is not a plain file name";
            return;
        }
    }
    if (line.trimmed().isEmpty()) {
        // An empty line that has no answer pipe is ignored without a log entry.
        if (!answerTo.isEmpty())
            answer(answerTo, QStringLiteral("an empty line"));
        return;
    }
    const std::optional<QString> refusal = carryOut(line);
    if (!answerTo.isEmpty())
        answer(answerTo, refusal);
}

std::optional<QString> SimulatorFifo::carryOut(const QByteArray &line)
{
    QString reason;
    const std::optional<Command> command = parseLine(line, &reason);
    if (!command) {
        qCritical().noquote() << "[SimulatorFifo] dropped a malformed line:" << reason;
        return reason;
    }
    // Hands a screen command on; what its receiver refused, if anything.
    const auto handOn = [this](const auto &emitSignal) {
        m_takingRefusal = true;
        m_refusal.reset();
        emitSignal();
        m_takingRefusal = false;
        // Returns the refusal and empties m_refusal for the next command.
        return std::exchange(m_refusal, std::nullopt);
    };
    switch (command->kind) {
    case Command::Frame:
        if (!m_simulator.inject(command->frame)) {
            qCritical() << "[SimulatorFifo] the simulator has no transport; line dropped";
            return QStringLiteral("the simulator has no transport");
        }
        return std::nullopt;
    case Command::Screenshot: {
        // With no receiver the emit would do nothing and be answered "ok", so the missing window
        // is reported instead.
        if (!isSignalConnected(QMetaMethod::fromSignal(&SimulatorFifo::screenshotRequested))) {
            qCritical() << "[SimulatorFifo] no window takes screenshots; line dropped";
            return QStringLiteral("no window takes screenshots");
        }
        // Relative to the working directory as it is now.
        const std::optional<QString> target = screenshotTarget(command->file, QDir::currentPath(), &reason);
        if (!target) {
            qCritical().noquote() << "[SimulatorFifo] screenshot refused:" << reason;
            return reason;
        }
        return handOn([&] { emit screenshotRequested(*target); });
    }
    case Command::Tap:
        if (!isSignalConnected(QMetaMethod::fromSignal(&SimulatorFifo::tapRequested))) {
            qCritical() << "[SimulatorFifo] no window takes taps; line dropped";
            return QStringLiteral("no window takes taps");
        }
        return handOn([&] { emit tapRequested(command->x, command->y); });
    }
    return std::nullopt;
}

void SimulatorFifo::answer(const QByteArray &name, const std::optional<QString> &refusal)
{
    // Only a pipe of this user, in this folder, that someone reads: never a
    // file, a link or a device, and never a wait.
    const QByteArray file = QFile::encodeName(m_directory) + '/' + name;
    struct stat named;
    if (::lstat(file.constData(), &named) != 0 || !S_ISFIFO(named.st_mode) || named.st_uid != ::geteuid()) {
        qCritical() << "[SimulatorFifo] no answer pipe" << name << "of this user beside the pipe; answer dropped";
        return;
    }
    // On a FIFO, a non-blocking write-only open fails at once with ENXIO when nobody reads, so an
    // absent reader never stalls the event loop.
    const int fd = ::open(file.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        qCritical() << "[SimulatorFifo] answer pipe" << name << "cannot be written:" << std::strerror(errno);
        return;
    }
    struct stat opened;
    // Writes only if the opened file is the one lstat examined; if the name was swapped in
    // between, nothing is written.
    if (::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
        QByteArray text = refusal ? "refused: " + refusal->toUtf8() : QByteArray("ok");
        // Line breaks in the reason are flattened so the answer stays exactly one line.
        text.replace('\n', ' ').replace('\r', ' ');
        text += '\n';
        if (::write(fd, text.constData(), size_t(text.size())) != text.size())
            qCritical() << "[SimulatorFifo] answer pipe" << name << "took only part of the answer";
    }
    ::close(fd);
}

std::optional<QString> SimulatorFifo::screenshotTarget(const QString &file, const QString &baseDirectory,
                                                       QString *reason)
{
    if (!screenshotNameAllowed(file, reason))
        return std::nullopt;
    auto refuse = [reason](const QString &why) -> std::optional<QString> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    // canonicalFilePath resolves links and is empty when the directory does not exist.
    const QString base = QFileInfo(baseDirectory).canonicalFilePath();
    if (base.isEmpty())
        return refuse(QStringLiteral("screenshot: the working directory cannot be resolved"));
    const QFileInfo wanted(QDir(base).absoluteFilePath(file));
    // Links in the folders are resolved: a folder that leads out is refused.
    const QFileInfo folder(wanted.absolutePath());
    const QString resolved = folder.canonicalFilePath();
    if (resolved.isEmpty() || !QFileInfo(resolved).isDir())
        return refuse(QStringLiteral("screenshot: no folder %1 in the working directory").arg(folder.filePath()));
    // The added '/' keeps a base of "/w" from accepting "/work/x.png"; the resolved folder equal
    // to the base is allowed.
    if (resolved != base && !resolved.startsWith(base + QLatin1Char('/')))
        return refuse(QStringLiteral("screenshot: %1 leads out of the working directory").arg(file));
    // Built from the resolved folder, so the returned path contains no links in its folders.
    const QString target = resolved + QLatin1Char('/') + wanted.fileName();
    // Only a regular file is replaced; never a link, a folder, a pipe or a device.
    struct stat info;
    // When lstat fails because no file exists yet, the target is accepted and a new file will be
    // made.
    if (::lstat(QFile::encodeName(target).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        return refuse(QStringLiteral("screenshot: %1 exists and is not a regular file").arg(file));
    return target;
}

std::optional<SimulatorFifo::Command> SimulatorFifo::parseLine(const QByteArray &line, QString *reason)
{
    auto refuse = [reason](const char *why) -> std::optional<Command> {
        if (reason)
            *reason = QString::fromLatin1(why);
        return std::nullopt;
    };
    // Checks the raw line before simplified(), so control bytes cannot be hidden as whitespace.
    if (line.size() > kMaxLine || !isPrintableAscii(line))
        return refuse("not a line of printable text");
    // simplified() collapses runs of spaces: "card   12" gives the words "card" and "12". An empty
    // line still yields one empty word, so at(0) is valid and the line ends as an unknown command.
    const QList<QByteArray> words = line.simplified().split(' ');
    const QByteArray &command = words.at(0);
    auto frameCommand = [](QByteArray frame) {
        Command result;
        result.frame = std::move(frame);
        return std::optional<Command>(std::move(result));
    };

    if (command == "card") {
        // The number is never repeated in the log: it is a credential.
        bool ok = false;
        // value(1) is empty when the word is missing, which makes ok false. "card 0", "card -5"
        // and "card 12x" are all refused.
        const qint64 number = words.value(1).toLongLong(&ok, 10);
        if (words.size() != 2 || !ok || number <= 0)
            return refuse("card: expected one positive decimal card number");
        return frameCommand(CommandProcessorSimulator::card_frame(number));
    }
    if (command == "button") {
        if (words.size() == 2 && words.at(1) == "down")
            return frameCommand(CommandProcessorSimulator::button_frame(0, true));
        if (words.size() == 2 && words.at(1) == "up")
            return frameCommand(CommandProcessorSimulator::button_frame(0, false));
        return refuse("button: expected \"down\" or \"up\"");
    }
    if (command == "door") {
        bool ok = false;
        const int address = words.value(1).toInt(&ok, 10);
        const QByteArray state = words.value(2);
        // For example, "door 3 open" becomes door_state_frame(3, true), and "door 0 open" is
        // refused.
        if (words.size() != 3 || !ok || address < 1 || address > 255 || (state != "open" && state != "closed"))
            return refuse("door: expected an address 1..255 and \"open\" or \"closed\"");
        return frameCommand(CommandProcessorSimulator::door_state_frame(address, state == "open"));
    }
    if (command == "reset") {
        if (words.size() != 1)
            return refuse("reset: takes no arguments");
        return frameCommand(CommandProcessorSimulator::firmware_reset_frame());
    }
    if (command == "frame") {
        // Taken from the trimmed raw line rather than the words, so spacing inside the frame is
        // kept: "frame $AB  C#" gives "AB  C".
        QByteArray text = line.trimmed().mid(int(qstrlen("frame"))).trimmed();
        if (text.startsWith('$'))
            text.remove(0, 1);
        if (text.endsWith('#'))
            text.chop(1);
        // A '$' or '#' still present would mean more than one frame in the line.
        if (text.isEmpty() || text.size() > kMaxFrame || text.contains('$') || text.contains('#'))
            return refuse("frame: expected one frame of at most 256 characters");
        return frameCommand(text);
    }
    if (command == "screenshot") {
        if (words.size() != 2)
            return refuse("screenshot: expected one file name");
        const QString file = QString::fromLatin1(words.at(1));
        // Only the name is checked here; its folder is checked by screenshotTarget when carryOut
        // runs.
        if (!screenshotNameAllowed(file, reason))
            return std::nullopt;
        Command result;
        result.kind = Command::Screenshot;
        result.file = file;
        return result;
    }
    if (command == "tap") {
        Command result;
        result.kind = Command::Tap;
        // For example, "tap 10 20" sets x 10 and y 20; "tap -1 5" is refused because '-' is not a
        // digit.
        if (words.size() != 3 || !readCoordinate(words.at(1), &result.x) || !readCoordinate(words.at(2), &result.y))
            return refuse("tap: expected two whole numbers x and y, from 0 to 100000");
        return result;
    }
    return refuse("unknown command (card, button, door, reset, frame, screenshot, tap)");
}

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT

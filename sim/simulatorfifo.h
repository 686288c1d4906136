#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace VT {
namespace HardwareInterface {
namespace HMI {

class CommandProcessorSimulator;

// A named pipe through which a person (or tools/simulate) plays the interface
// board's part while the program runs on the board simulator: one command per
// line, each turned into the frame the board would send and handed to the
// simulator's inject():
//
//     card <n>                    a card, its number in decimal
//     button down | button up     the board's button
//     door <address> open|closed  the door of an auxiliary board
//     reset                       a firmware reset of the interface board
//     frame <text>                any frame, with or without "$" and "#"
//     screenshot <file>           a PNG of the application window
//     tap <x> <y>                 a press and release at window coordinates
//
// The screen commands are not the board's: they are handed on by the signals
// below to whoever shows the screens (this library knows no window). The
// file of a screenshot is a relative path inside the working directory (see
// screenshotTarget()); the window's receiver checks the coordinates against
// its size.
//
// A malformed line is logged and dropped. The pipe is made with mode 0600 and
// opened for reading and writing, so that a writer closing it does not end
// the stream; it is removed when this object goes.
//
// A writer that wants to know whether its line was carried out puts
// "@<name> " before it: <name> is a pipe of the same user in the same folder
// (letters, digits, '.', '_', '-'; not starting with '.'), held open for
// reading by the writer, and gets one line once the command has been handled:
// "ok", or "refused: <reason>" with the reason the log gives.
class SimulatorFifo : public QObject
{
    Q_OBJECT

public:
    static const char kDefaultName[];
    // A line longer than this is dropped.
    static constexpr int kMaxLine = 512;
    // Longest screenshot path, and largest tap coordinate, taken at all.
    static constexpr int kMaxPath = 200;
    static constexpr int kMaxCoordinate = 100000;

    // One well-formed line.
    struct Command
    {
        enum Kind { Frame, Screenshot, Tap };
        Kind kind = Frame;
        QByteArray frame; // Frame
        QString file;     // Screenshot: the path as written
        int x = 0;        // Tap
        int y = 0;
    };

    SimulatorFifo(CommandProcessorSimulator &simulator, QString path, QObject *parent = nullptr);
    // Removes the pipe, unless another file has taken its name meanwhile.
    ~SimulatorFifo() override;

    // True when the pipe is open and read.
    bool isOpen() const { return m_fd >= 0; }
    const QString &path() const { return m_path; }

    // The command of one line, or nothing (with the reason) when malformed.
    static std::optional<Command> parseLine(const QByteArray &line, QString *reason = nullptr);

    // Where a screenshot named `file` may be written: the absolute path
    // inside `baseDirectory`, or nothing (with the reason). The name must be
    // relative, made of letters, digits, '.', '_', '-' and '/' between
    // folders, no part of it may start with a dot (so no "..") and it must
    // end in ".png". Its folder must exist and lie inside `baseDirectory`
    // once links are resolved; an existing file of that name must be a
    // regular file (never a link), and is then replaced.
    static std::optional<QString> screenshotTarget(const QString &file, const QString &baseDirectory,
                                                   QString *reason = nullptr);

    // For a receiver of the screen signals that does not carry the command
    // out, called while it handles the signal: the line's answer is then
    // this refusal. Outside a signal's handling it does nothing.
    void refuseCurrent(const QString &reason);

signals:
    // A screenshot to write to `filePath` (absolute, checked by
    // screenshotTarget() against the working directory).
    void screenshotRequested(const QString &filePath);
    // A press and release at (x, y) of the window, both >= 0.
    void tapRequested(int x, int y);

private:
    void onReadable();
    void handleLine(const QByteArray &line);
    // Carries out one line; the refusal (logged already), or nothing.
    std::optional<QString> carryOut(const QByteArray &line);
    void answer(const QByteArray &name, const std::optional<QString> &refusal);

    CommandProcessorSimulator &m_simulator;
    QString m_path;
    // The pipe's folder, where the answer pipes are, and the pipe's absolute
    // name, both as they were at the start.
    QString m_directory;
    QString m_absolutePath;
    // While a screen signal is being handled: whether a refusal may come in,
    // and the one that did.
    bool m_takingRefusal = false;
    std::optional<QString> m_refusal;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_buffer;
    bool m_overlong = false;
};

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT

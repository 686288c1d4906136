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
//
// A malformed line is logged and dropped. The pipe is made with mode 0600 and
// opened for reading and writing, so that a writer closing it does not end
// the stream.
class SimulatorFifo : public QObject
{
    Q_OBJECT

public:
    static const char kDefaultName[];
    // A line longer than this is dropped.
    static constexpr int kMaxLine = 512;

    SimulatorFifo(CommandProcessorSimulator &simulator, QString path, QObject *parent = nullptr);
    ~SimulatorFifo() override;

    // True when the pipe is open and read.
    bool isOpen() const { return m_fd >= 0; }
    const QString &path() const { return m_path; }

    // The frame for one line, or nothing (with the reason) when malformed.
    static std::optional<QByteArray> frameForLine(const QByteArray &line, QString *reason = nullptr);

private:
    void onReadable();
    void handleLine(const QByteArray &line);

    CommandProcessorSimulator &m_simulator;
    QString m_path;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_buffer;
    bool m_overlong = false;
};

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT

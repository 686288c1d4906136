#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QQuickWindow;

namespace VT {
namespace HardwareInterface {
namespace HMI {
class SimulatorFifo;
}
} // namespace HardwareInterface
} // namespace VT

// Carries out the simulator pipe's screen commands on the application
// window: "screenshot" writes a PNG of the window, "tap" presses and
// releases the left button at a point of it. A child of the window, so
// that the pipe's connections end when the window goes.
class ScreenCommandHandler : public QObject
{
    Q_OBJECT

public:
    explicit ScreenCommandHandler(QQuickWindow &window);

    // A handler on `window` that takes the pipe's screen commands; a command
    // it cannot carry out is the line's refusal.
    static ScreenCommandHandler *attach(VT::HardwareInterface::HMI::SimulatorFifo &fifo, QQuickWindow &window);

    // Writes the window as a PNG to `filePath`, replacing the file in one
    // step (a new file renamed over the old name). False, logged, when the
    // window cannot be grabbed or the file not written; `reason` then says why.
    bool screenshot(const QString &filePath, QString *reason = nullptr);
    // False, logged, when the point is outside the window.
    bool tap(int x, int y, QString *reason = nullptr);

private:
    QQuickWindow &m_window;
    // Event times, as a platform gives them: growing milliseconds.
    QElapsedTimer m_clock;
};

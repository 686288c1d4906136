/*
 * Runs the simulator pipe's screenshot and tap commands on one Quick window. attach() makes a
 * handler parented to the window and connects the pipe's two request signals to lambdas that call
 * screenshot() or tap(). When either returns false, the lambda passes its reason to the pipe's
 * refuseCurrent(). screenshot() grabs the window, falls back to the screen's grab, and replaces
 * the target through a temporary file and a rename. tap() sends a synthetic left press and
 * release, timed by the handler's own clock.
 */
#include "sim/screencommandhandler.h"

#include "sim/simulatorfifo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

using VT::HardwareInterface::HMI::SimulatorFifo;

ScreenCommandHandler::ScreenCommandHandler(QQuickWindow &window)
    : QObject(&window)
    , m_window(window)
{
    // Started once here, so every event timestamp in tap() counts milliseconds from the handler's
    // creation.
    m_clock.start();
}

ScreenCommandHandler *ScreenCommandHandler::attach(SimulatorFifo &fifo, QQuickWindow &window)
{
    // Owned by the window through the QObject parent, not by the caller.
    auto *handler = new ScreenCommandHandler(window);
    // Both end with the handler or the pipe, whichever goes first.
    SimulatorFifo *pipe = &fifo;
    connect(&fifo, &SimulatorFifo::screenshotRequested, handler, [handler, pipe](const QString &filePath) {
        QString reason;
        // A refusal is sent only on failure; on success the lambda tells the pipe nothing.
        if (!handler->screenshot(filePath, &reason))
            pipe->refuseCurrent(reason);
    });
    connect(&fifo, &SimulatorFifo::tapRequested, handler, [handler, pipe](int x, int y) {
        QString reason;
        if (!handler->tap(x, y, &reason))
            pipe->refuseCurrent(reason);
    });
    return handler;
}

bool ScreenCommandHandler::screenshot(const QString &filePath, QString *reason)
{
    auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    QImage image = m_window.grabWindow();
    // Offscreen with the software renderer the window's own grab is empty;
    // the screen then holds the last frame drawn.
    if (image.isNull() && m_window.screen())
        image = m_window.screen()->grabWindow(m_window.winId()).toImage();
    if (image.isNull()) {
        qCritical() << "[Screen] the window cannot be grabbed; no screenshot written";
        return fail(QStringLiteral("the window cannot be grabbed"));
    }

    // Written beside the target and renamed over it: a reader never sees half
    // a file, and a link put in its place is replaced, never followed.
    const QFileInfo target(filePath);
    // The temporary file sits in the target's own directory so the rename stays on one file
    // system, where it replaces the name in one step; a rename across file systems fails.
    QTemporaryFile file(target.absolutePath() + QStringLiteral("/.screenshot-XXXXXX"));
    if (!file.open()) {
        qCritical().noquote() << "[Screen] cannot write a screenshot in" << target.absolutePath() << ":"
                              << file.errorString();
        return fail(QStringLiteral("cannot write a screenshot there: %1").arg(file.errorString()));
    }
    // The flush makes a write error show here, while the file's error string can still say why.
    if (!image.save(&file, "PNG") || !file.flush()) {
        qCritical().noquote() << "[Screen] failed to write the screenshot" << filePath << ":" << file.errorString();
        return fail(QStringLiteral("failed to write the screenshot: %1").arg(file.errorString()));
    }
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(filePath).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        qCritical().noquote() << "[Screen] failed to write the screenshot" << filePath << ":" << why;
        return fail(QStringLiteral("failed to write the screenshot: %1").arg(why));
    }
    // Only after a successful rename: on every failure return above, the temporary file still
    // removes itself when it goes out of scope.
    file.setAutoRemove(false);
    qCritical().noquote().nospace() << "[Screen] screenshot " << image.width() << "x" << image.height()
                                    << " written to " << filePath;
    return true;
}

bool ScreenCommandHandler::tap(int x, int y, QString *reason)
{
    // Coordinates are window pixels from the top-left corner; in an 800x480 window, 799,479 is
    // accepted and 800,0 refused.
    if (x < 0 || y < 0 || x >= m_window.width() || y >= m_window.height()) {
        qCritical().nospace() << "[Screen] tap at " << x << "," << y << " is outside the window (" << m_window.width()
                              << "x" << m_window.height() << "); ignored";
        if (reason)
            *reason = QStringLiteral("tap at %1,%2 is outside the window (%3x%4)")
                          .arg(x)
                          .arg(y)
                          .arg(m_window.width())
                          .arg(m_window.height());
        return false;
    }
    qCritical().nospace() << "[Screen] tap at " << x << "," << y;
    const QPointF local(x, y);
    const QPointF global = m_window.mapToGlobal(QPoint(x, y));
    // The press carries LeftButton as the held buttons and the release NoButton, matching the
    // button state after each event.
    QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    press.setTimestamp(ulong(m_clock.elapsed()));
    QCoreApplication::sendEvent(&m_window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // One millisecond past the clock, so the release's timestamp is always later than the press's,
    // even within the same millisecond.
    release.setTimestamp(ulong(m_clock.elapsed()) + 1);
    QCoreApplication::sendEvent(&m_window, &release);
    return true;
}

/*
 * Turns SIGTERM and SIGINT into an orderly exit from the Qt event loop. The handler only writes
 * the signal number as one byte into a non-blocking socket pair. A QSocketNotifier on the read end
 * wakes the loop, and onReadable() restores the previous actions and calls
 * QCoreApplication::exit(0). The atomic write descriptor is the only state the handler shares with
 * the object. It is -1 outside an active instance, which also stops a second instance from taking
 * the signals.
 */
#include "app/quitonsignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The write end for the handler, which can reach nothing else; -1 while no
// QuitOnSignals is active.
std::atomic<int> gSignalWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free descriptor");

extern "C" void onTerminationSignal(int signalNumber)
{
    // The write may change errno, so errno is kept for the code the signal interrupted.
    const int saved = errno;
    const int fd = gSignalWriteEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // Non-blocking: with the pair full, a quit is under way already.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

const char *signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "a signal";
    }
}

} // namespace

QuitOnSignals::QuitOnSignals(QObject *parent)
    : QObject(parent)
{
    int pair[2];
    if (gSignalWriteEnd.load() >= 0) {
        qCritical() << "[App] SIGTERM and SIGINT are taken already; they keep their action";
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
        qCritical() << "[App] cannot take SIGTERM and SIGINT:" << std::strerror(errno);
        return;
    }
    m_read = pair[0];
    m_write = pair[1];
    // Published before sigaction, so a signal arriving just after installation finds the
    // descriptor.
    gSignalWriteEnd.store(m_write);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Reset on delivery, so that a second one of the same kind is not caught.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGTERM, &action, &m_previousTerm);
    ::sigaction(SIGINT, &action, &m_previousInt);
    m_installed = true;

    m_notifier = std::make_unique<QSocketNotifier>(m_read, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitOnSignals::onReadable);
}

QuitOnSignals::~QuitOnSignals()
{
    restore();
    m_notifier.reset();
    // Cleared before the descriptors close, so a handler still running cannot write to a closed or
    // reused descriptor number.
    gSignalWriteEnd.store(-1);
    if (m_write >= 0)
        ::close(m_write);
    if (m_read >= 0)
        ::close(m_read);
}

void QuitOnSignals::restore()
{
    if (!m_installed)
        return;
    ::sigaction(SIGTERM, &m_previousTerm, nullptr);
    ::sigaction(SIGINT, &m_previousInt, nullptr);
    m_installed = false;
}

void QuitOnSignals::onReadable()
{
    unsigned char byte = 0;
    // A failed read leaves the notifier armed and nothing happens.
    if (::read(m_read, &byte, 1) != 1)
        return;
    // Disabled so that bytes from repeated signals do not log and exit again.
    m_notifier->setEnabled(false);
    restore();
    qCritical().noquote() << "[App]" << signalName(byte) << "received: quitting";
    QCoreApplication::exit(0);
}

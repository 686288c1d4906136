#pragma once

#include "tests/support/statewait.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A private system bus for one test process: a dbus-daemon with the system
// bus's default-deny rules plus the service's own policy file, exported as
// DBUS_SYSTEM_BUS_ADDRESS. Start it before anything touches
// QDBusConnection::systemBus(): Qt caches that connection per process.
class PrivateBus
{
public:
    struct Reply
    {
        int exitCode = -1;
        QString out;
        QString err;
        bool ok() const { return exitCode == 0; }
    };

    // `file` and `line`: the caller's, where a daemon that has to be killed at
    // the end is said.
    explicit PrivateBus(const char *file = __builtin_FILE(), int line = __builtin_LINE());
    // Asks the daemon to end; one that has not within StateWait::endMs() is
    // killed, which fails the running test function (or is said on standard
    // error outside one).
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    QString error() const { return m_error; }

    // Runs dbus-send --system --print-reply with `args` while this process's
    // event loop keeps serving (the service usually lives in the test
    // process). With `asNobody` the call is made as uid/gid 65534.
    Reply send(const QStringList &args, bool asNobody = false, int timeoutMs = StateWait::limitMs()) const;

    // Takes the locker service's name for this process's system bus
    // connection, as the program does at start. False, with error() telling
    // why, when it cannot.
    bool ownService();

    // Calls `method` of `interface` on `path` of the locker service.
    Reply call(const QString &path, const QString &method, const QStringList &typedArgs = {},
               bool asNobody = false) const;

    // Runs any program with the bus in its environment, serving events meanwhile.
    static Reply run(const QString &program, const QStringList &args, int timeoutMs = StateWait::limitMs());

    static bool canSwitchUser();

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    QByteArray m_previousAddress;
    bool m_hadPreviousAddress = false;
    const char *m_file;
    int m_line;
};

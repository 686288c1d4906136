/*
 * Starts a private dbus-daemon, points DBUS_SYSTEM_BUS_ADDRESS at it and runs dbus-send against
 * it, optionally as an unprivileged user. The constructor writes a configuration into a temporary
 * directory, starts the daemon and exports the address it prints. Any failure leaves an error and
 * an empty address, so isRunning() is false. The destructor stops the daemon and restores the
 * variable only if it was exported. Calls go through run(), whose nested event loop lets a service
 * in this process answer meanwhile.
 */
#include "privatebus.h"

#include "testpaths.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <unistd.h>

namespace {

const char kService[] = "pt.norvale.Deskwarden";

// The socket lies in the temporary directory (%1). Method calls are denied by default, while
// signals, requested replies and calls to the bus itself pass. The included policy file (%2) is
// what may allow owning the service name and calling it.
const char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <include>%2</include>
</busconfig>
)";

} // namespace

PrivateBus::PrivateBus(const char *file, int line)
    : m_file(file)
    , m_line(line)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return;
    }
    // Callers running as another user must reach the socket.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                            | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                            | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                            | QFileDevice::ExeGroup);
    const QString policy = TestPaths::binary(QStringLiteral("dbus/pt.norvale.Deskwarden.conf"));
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return;
    }
    config.write(QString::fromLatin1(kBusConfig).arg(m_dir.path(), policy).toUtf8());
    config.close();

    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // --nofork keeps the daemon as this child so terminate() reaches it, and --print-address=1
    // writes the address to standard output, which the loop below reads.
    m_daemon.setArguments({QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start();
    if (!m_daemon.waitForStarted(StateWait::limitMs())) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray printed;
    // Reads until a whole line has come or the wait limit passes, in steps of up to 200 ms. A
    // daemon that has exited with nothing more to read ends the loop early.
    while (!printed.contains('\n') && timer.elapsed() < StateWait::limitMs()) {
        if (!m_daemon.waitForReadyRead(200) && m_daemon.state() != QProcess::Running)
            break;
        printed += m_daemon.readAllStandardOutput();
    }
    const QString address = QString::fromUtf8(printed).trimmed();
    if (address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon printed no address: ")
                  + QString::fromUtf8(m_daemon.readAllStandardError());
        return;
    }
    // The old value is saved, and the new one is set only once an address exists, so the
    // destructor puts back exactly what was there, including its absence.
    m_hadPreviousAddress = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
    m_previousAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    m_address = address;
}

PrivateBus::~PrivateBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // waitForFinished can fail only because the process ended meanwhile, hence the state check
        // before killing.
        if (!m_daemon.waitForFinished(StateWait::endMs()) && m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(StateWait::endMs());
            StateWait::failInCleanUp("the private bus's dbus-daemon did not end within "
                                         + QByteArray::number(StateWait::endMs() / 1000.0)
                                         + " s of being asked and was killed",
                                     m_file, m_line);
        }
    }
    if (!m_address.isEmpty()) {
        if (m_hadPreviousAddress)
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_previousAddress);
        else
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

bool PrivateBus::canSwitchUser()
{
    return ::geteuid() == 0;
}

PrivateBus::Reply PrivateBus::run(const QString &program, const QStringList &args, int timeoutMs)
{
    Reply reply;
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    // Only a failed start ends the wait early; a crash is followed by finished anyway.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    process.start(program, args);
    // The service may live in this very process: keep serving while waiting.
    if (process.state() != QProcess::NotRunning || process.error() != QProcess::FailedToStart)
        loop.exec();
    // Still running after the loop means the timer ended it: the process is killed and exitCode
    // stays -1.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
        reply.err = QStringLiteral("timed out");
        return reply;
    }
    reply.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    reply.out = QString::fromUtf8(process.readAllStandardOutput());
    reply.err += QString::fromUtf8(process.readAllStandardError());
    return reply;
}

PrivateBus::Reply PrivateBus::send(const QStringList &args, bool asNobody, int timeoutMs) const
{
    QStringList full{QStringLiteral("--system"), QStringLiteral("--print-reply")};
    full += args;
    if (asNobody) {
        // Example: with asNobody the command becomes setpriv --reuid=65534 --regid=65534
        // --clear-groups dbus-send --system --print-reply followed by args, dropping supplementary
        // groups too.
        QStringList wrapped{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups"), QStringLiteral("dbus-send")};
        return run(QStringLiteral("setpriv"), wrapped + full, timeoutMs);
    }
    return run(QStringLiteral("dbus-send"), full, timeoutMs);
}

bool PrivateBus::ownService()
{
    // The first use of systemBus() reads the address, so this must follow the constructor. A
    // failed connection or name request leaves its reason in m_error.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        m_error = QStringLiteral("no system bus connection: ") + bus.lastError().message();
        return false;
    }
    if (!bus.registerService(QString::fromLatin1(kService))) {
        m_error = bus.lastError().message();
        return false;
    }
    return true;
}

PrivateBus::Reply PrivateBus::call(const QString &path, const QString &method,
                                   const QStringList &typedArgs, bool asNobody) const
{
    // The interface is the service name plus ".manager1", joined to the member by a dot as
    // dbus-send expects. typedArgs follow unchanged, so each must already be in dbus-send's
    // type:value form.
    QStringList args{QStringLiteral("--dest=") + QString::fromLatin1(kService), path,
                     QString::fromLatin1(kService) + QStringLiteral(".manager1.") + method};
    args += typedArgs;
    return send(args, asNobody);
}

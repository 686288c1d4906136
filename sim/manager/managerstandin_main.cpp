// bk-manager-standin: a manager node for the run command and the soak. It
// listens on 127.0.0.1 over TLS and prints one line per thing it receives.
//
//   --certificate FILE   its certificate (the one the locker pins), PEM
//   --key FILE           its RSA key, PEM
//   --port N             the port (default: a free one)
//   --port-file FILE     written with the port the locker is to use
//   --state FILE         keeps what it acknowledged between runs
//   --locker-database FILE  the locker's database, read for the cards it
//                        holds (a card registered as a maintenance card
//                        keeps its user)
//   --proxy              a freezable proxy in front, for dropping the link
//   --control FIFO       reads "freeze", "stall", "thaw" and "cut" lines
//   --reservation-doors A-B   the doors new reservations are made on
// The locker's PIN salt comes in the environment, BK_PIN_SALT, never on the
// command line where every user could read it.

#include "sim/manager/managerstandin.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT end the event loop through this pipe, so that the
// stand-in ends as a program does: its objects destroyed, its leaks checked
// in a sanitized build.
int s_stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(s_stopPipe[1], &byte, 1);
}

void print(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool parseDoors(const QString &text, std::vector<int> *doors)
{
    const QStringList range = text.split('-');
    bool okFirst = false;
    bool okLast = false;
    const int first = range.value(0).toInt(&okFirst);
    const int last = range.size() == 2 ? range.value(1).toInt(&okLast) : (okLast = okFirst, first);
    if (!okFirst || !okLast || range.size() > 2 || first < 1 || last < first || last - first > 1000)
        return false;
    doors->clear();
    for (int door = first; door <= last; ++door)
        doors->push_back(door);
    return true;
}

// Reads control lines from a FIFO, held open for writing too so that it
// never reads an end.
class ControlFifo : public QObject
{
public:
    ControlFifo(int fd, ManagerStandIn &standIn)
        : m_fd(fd)
        , m_notifier(fd, QSocketNotifier::Read)
        , m_standIn(standIn)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { onReadable(); });
    }
    ~ControlFifo() override { ::close(m_fd); }

private:
    void onReadable()
    {
        char buffer[256];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        m_buffer.append(buffer, int(n));
        int end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QString word = QString::fromUtf8(m_buffer.left(end)).trimmed();
            m_buffer.remove(0, end + 1);
            if (!word.isEmpty())
                m_standIn.control(word);
        }
        if (m_buffer.size() > 1024)
            m_buffer.clear();
    }

    int m_fd;
    QSocketNotifier m_notifier;
    ManagerStandIn &m_standIn;
    QByteArray m_buffer;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("A manager node for the run command and the soak.");
    parser.addHelpOption();
    parser.addOptions({{"certificate", "Its certificate, PEM.", "file"},
                       {"key", "Its RSA key, PEM.", "file"},
                       {"port", "The port; default a free one.", "n", "0"},
                       {"port-file", "Written with the port the locker is to use.", "file"},
                       {"state", "Keeps what was acknowledged between runs.", "file"},
                       {"locker-database", "The locker's database, read for the cards it holds.", "file"},
                       {"proxy", "A freezable proxy in front, for dropping the link."},
                       {"control", "A FIFO of control words: freeze, stall, thaw, cut.", "fifo"},
                       {"reservation-doors", "The doors of new reservations, A-B.", "range", "13-20"}});
    parser.process(app);

    ManagerStandIn::Options options;
    options.certificatePath = parser.value("certificate");
    options.keyPath = parser.value("key");
    bool ok = false;
    const uint port = parser.value("port").toUInt(&ok);
    if (!ok || port > 65535 || options.certificatePath.isEmpty() || options.keyPath.isEmpty()) {
        std::fprintf(stderr, "bk-manager-standin: --certificate and --key are needed, --port must be 0-65535\n");
        return 2;
    }
    if (!parseDoors(parser.value("reservation-doors"), &options.reservationDoors)) {
        std::fprintf(stderr, "bk-manager-standin: --reservation-doors takes A-B, 1 <= A <= B\n");
        return 2;
    }
    options.port = quint16(port);
    options.statePath = parser.value("state");
    options.lockerDatabasePath = parser.value("locker-database");
    options.proxy = parser.isSet("proxy");
    options.pinSalt = qEnvironmentVariable("BK_PIN_SALT");

    if (::pipe2(s_stopPipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "bk-manager-standin: no pipe for the stop signals\n");
        return 1;
    }
    QSocketNotifier stopNotifier(s_stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    ManagerStandIn standIn(options, print);
    QString error;
    if (!standIn.start(&error)) {
        std::fprintf(stderr, "bk-manager-standin: %s\n", error.toUtf8().constData());
        return 1;
    }

    std::unique_ptr<ControlFifo> control;
    if (parser.isSet("control")) {
        const QByteArray path = QFile::encodeName(parser.value("control"));
        struct stat info;
        if (::stat(path.constData(), &info) != 0 && ::mkfifo(path.constData(), 0600) != 0) {
            std::fprintf(stderr, "bk-manager-standin: cannot make the FIFO %s\n", path.constData());
            return 1;
        }
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            std::fprintf(stderr, "bk-manager-standin: %s is no FIFO\n", path.constData());
            return 1;
        }
        control = std::make_unique<ControlFifo>(fd, standIn);
    }

    if (parser.isSet("port-file")) {
        QSaveFile file(parser.value("port-file"));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(standIn.lockerPort()) + '\n') < 0
            || !file.commit()) {
            std::fprintf(stderr, "bk-manager-standin: cannot write the port file\n");
            return 1;
        }
    }
    return app.exec();
}

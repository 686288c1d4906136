// The upstream journal push of a backlog through the real link: the
// locker's cluster manager, link component and journal push in this process,
// on a database file with the program's own connection settings, talking
// WebSocket over TLS on loopback to the manager stand-in (bk-manager-standin,
// a process of its own) with certificates made at the start with openssl.
// Each round pushes the same 10^4 entries (one access-log row each) three
// ways:
//   in-process    to a node answering in this process on the next turn of
//                 the event loop, no link (the push of bench_dbpasses): the
//                 baseline;
//   link, saving  to the stand-in keeping what it acknowledged in a state
//                 file, as the run command starts it;
//   link, memory  to the stand-in keeping it in memory only.
// One entry per round trip, as the locker sends them. A push is timed from
// the link component's AUTHENTICATED (the TLS and application handshakes
// are done before it, timed apart) to the stand-in's line that it holds the
// last entry. Where the time goes: the CPU of this process (the locker's
// side), the stand-in's CPU (from /proc), the round trips the stand-in
// answered, and the wall time neither process spent on a CPU (waits for the
// disk, wake-ups). The stand-in's output goes to a file, not through this
// process.
//
// Goal: a round trip through the link costs at most 6 times an entry of the
// in-process push (the request and its answer framed, encrypted, sent and
// parsed, and the stand-in's own work, in a second process), with the
// stand-in as the run command starts it and without its state file.
//
// Run it from a Release build (--rounds=N, default 3; BENCH_DIR for the
// database's directory; BENCH_LOG=1 shows the locker's log lines;
// BENCH_STANDIN=FILE runs another stand-in); it is not a test and takes
// ten to twenty seconds a round.

#include "cluster/baykeeper.h"
#include "cluster/clusternetwork.h"
#include "cluster/databasesynchronization.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "bench/benchenvironment.h"
#include "bench/benchjournal.h"
#include "bench/benchsupport.h"

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kEntries = 10000;
constexpr double kGoal = 6.0;
const char kSerialCode[] = "BENCH-0001";

// The locker's last log lines, shown when a push fails.
std::deque<QString> s_lastLines;

void keepLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_lastLines.push_back(message);
    if (s_lastLines.size() > 20)
        s_lastLines.pop_front();
}

double ownCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// User and system time of a process, from /proc/<pid>/stat (clock ticks);
// -1 when it cannot be read.
double cpuMsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis, from the state on.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The built stand-in, or the one BENCH_STANDIN names (another build's, to
// compare them).
QString standInPath()
{
    return qEnvironmentVariable("BENCH_STANDIN", QStringLiteral(STANDIN_PATH));
}

// The stand-in, ended with this process however it ends.
class StandInProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

bool openssl(const QString &dir, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    std::fprintf(stderr, "openssl %s failed: %s\n", qPrintable(arguments.join(' ')), process.readAll().constData());
    return false;
}

// The stand-in's pair (the certificate the locker pins) and the locker's own.
bool makeCertificates(const QString &dir)
{
    const auto selfSigned = [&dir](const QString &base, const QString &subject, const QStringList &extra) {
        return openssl(dir, QStringList{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", subject}
                                + extra + QStringList{"-keyout", base + ".key", "-out", base + ".crt"});
    };
    return selfSigned("server", "/CN=bench manager stand-in", {"-addext", "subjectAltName=IP:127.0.0.1"})
           && selfSigned("client", QStringLiteral("/CN=%1").arg(kSerialCode), {});
}

// The end of the file: where the stand-in's last lines are.
QByteArray tailOf(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    file.seek(std::max<qint64>(0, file.size() - bytes));
    return file.readAll();
}

// Runs `loop` until `done` holds or `limitMs` have passed; whatever may make
// it hold quits the loop. True when it held.
bool waitUntil(QEventLoop &loop, const std::function<bool()> &done, int limitMs)
{
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(limitMs);
    while (!done() && limit.isActive())
        loop.exec();
    return done();
}

struct Push
{
    bool ok = false;
    double linkUpMs = 0;
    double wallMs = 0;
    double lockerCpuMs = 0;
    double standInCpuMs = 0;
    int journalTrips = 0; // "DatabaseSynchronization::sync_journal" answered
    int idTrips = 0;      // "DatabaseSynchronization::get_sync_journal_id" answered

    int trips() const { return journalTrips + idTrips; }
    // The wall time neither process spent on a CPU.
    double waitsMs() const { return std::max(0.0, wallMs - lockerCpuMs - standInCpuMs); }
    // A figure per round trip, in us.
    double perTrip(double ms) const { return 1e3 * ms / trips(); }
};

// One push of the whole journal through the link to a new stand-in, with a
// state file or without; the locker's components are made for it and
// dropped after it.
Push linkPush(const QString &dir, const QString &name, bool saving)
{
    Push push;
    const QString log = dir + QStringLiteral("/standin-%1.log").arg(name);
    const QString state = dir + QStringLiteral("/standin-%1.json").arg(name);
    const QString portFile = dir + QStringLiteral("/standin.port");
    QFile::remove(state);
    QFile::remove(portFile);
    const QString lastLine = QStringLiteral("journal %1 acknowledged").arg(kEntries);

    StandInProcess standIn;
    QEventLoop loop;
    QObject::connect(&standIn, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    standIn.setProcessChannelMode(QProcess::MergedChannels);
    standIn.setStandardOutputFile(log);
    QStringList arguments{"--certificate", dir + "/server.crt", "--key", dir + "/server.key", "--port-file", portFile};
    if (saving)
        arguments << "--state" << state;
    standIn.start(standInPath(), arguments);
    const auto failed = [&](const char *what) {
        std::fprintf(stderr, "%s: %s\n--- the stand-in's last lines:\n%s\n--- the locker's:\n", qPrintable(name),
                     what, tailOf(log, 2000).constData());
        for (const QString &line : s_lastLines)
            std::fprintf(stderr, "%s\n", qPrintable(line));
        return push;
    };
    if (!standIn.waitForStarted())
        return failed("the stand-in did not start");
    QFile port(portFile);
    if (!Bench::runUntil([&] { return port.size() > 0 || standIn.state() == QProcess::NotRunning; }, 60000)
        || !port.open(QIODevice::ReadOnly))
        return failed("the stand-in gave no port");
    const int portNumber = port.readAll().trimmed().toInt();

    QElapsedTimer clock;
    clock.start();
    bool authenticated = false;
    bool acknowledged = false;
    double start = 0;
    double lockerCpu = 0;
    double standInCpu = 0;
    {
        ClusterNetwork::Manager cluster(QString::fromLatin1(kSerialCode), QStringLiteral("127.0.0.1"), portNumber, true);
        Baykeeper::LockerComponent link(cluster);
        // Before the journal push's own hook, which starts the push.
        QObject::connect(&link, &Baykeeper::LockerComponent::stateUpdate, &link,
                         [&](Baykeeper::LockerComponent::State, Baykeeper::LockerComponent::State state) {
                             if (state != Baykeeper::LockerComponent::AUTHENTICATED || authenticated)
                                 return;
                             authenticated = true;
                             loop.quit();
                             start = clock.nsecsElapsed() / 1e6;
                             lockerCpu = ownCpuMs();
                             standInCpu = cpuMsOf(standIn.processId());
                             // Once the push's Device is there.
                             QTimer::singleShot(0, &link, [&] {
                                 DatabaseSynchronization::wait_for_master_is_synced([&](bool ok) {
                                     acknowledged = ok;
                                     loop.quit();
                                 });
                             });
                         });
        DatabaseSynchronization::LockerComponent sync(link, Bench::quietSyncTimings());
        cluster.enable_master_connect();

        const auto standInEnded = [&] { return standIn.state() == QProcess::NotRunning; };
        if (!waitUntil(loop, [&] { return authenticated || standInEnded(); }, 120000) || !authenticated)
            return failed("the link did not come up");
        push.linkUpMs = start;
        if (!waitUntil(loop, [&] { return acknowledged || standInEnded(); }, 1800000) || !acknowledged)
            return failed("the push did not end");
        // The stand-in tells that it holds an entry after it answered: the
        // push ends with that line.
        if (!Bench::runUntil([&] { return tailOf(log, 400).contains(lastLine.toUtf8()) || standInEnded(); }, 60000)
            || standInEnded())
            return failed("the stand-in did not tell that it holds the last entry");
        push.wallMs = clock.nsecsElapsed() / 1e6 - start;
        push.lockerCpuMs = ownCpuMs() - lockerCpu;
        push.standInCpuMs = cpuMsOf(standIn.processId()) - standInCpu;
    }
    standIn.terminate();
    if (!standIn.waitForFinished(30000)) {
        standIn.kill();
        standIn.waitForFinished();
    }

    QFile lines(log);
    if (!lines.open(QIODevice::ReadOnly))
        return failed("the stand-in's output is gone");
    while (!lines.atEnd()) {
        const QByteArray line = lines.readLine();
        if (line.startsWith("journal ") && line.trimmed().endsWith(" acknowledged"))
            ++push.journalTrips;
        else if (line.startsWith("upstream journal: holding the locker's entries up to"))
            ++push.idTrips;
    }
    if (saving) {
        QFile file(state);
        const QJsonObject kept = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                                                : QJsonObject();
        if (kept.size() != 1 || kept.begin().value().toInt() != kEntries)
            return failed("the stand-in's state file does not hold the last entry");
    }
    push.ok = push.journalTrips >= kEntries;
    if (!push.ok)
        return failed("the stand-in answered fewer entries than were pushed");
    return push;
}

void printPush(const char *name, const Push &push)
{
    std::printf("%s: %.0f ms for %d round trips (%d entries, %d position), %.1f us each: locker CPU %.1f us, stand-in "
                "CPU %.1f us, neither on a CPU %.1f us; link up in %.0f ms\n",
                name, push.wallMs, push.trips(), push.journalTrips, push.idTrips, push.perTrip(push.wallMs),
                push.perTrip(push.lockerCpuMs), push.perTrip(push.standInCpuMs), push.perTrip(push.waitsMs()),
                push.linkUpMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const Bench::ProgramTimeZone timeZone;
    QCoreApplication app(argc, argv);
    const int rounds = Bench::takeRounds(argc, argv, 3);
    // Door 1 of the access-log rows; the stand-in's users are there already
    // (its journal position 1), so nothing comes down during the push.
    const Bench::BenchDatabase database("bench_push", BK_DB_SCHEMA_FILE,
                                        "INSERT INTO Door (Id, Number, Type, Temperature, Size) VALUES (1, '1', 1, 1, 1);"
                                        "INSERT INTO SyncJournal (Id, LastJournalId) VALUES (1, 1)");
    const QString dir = database.directory();
    if (!makeCertificates(dir))
        return 1;
    // The locker reads its TLS files from its working directory.
    QDir::setCurrent(dir);
    sqlite3 *const raw = database.raw();
    if (!qEnvironmentVariableIsSet("BENCH_LOG"))
        qInstallMessageHandler(keepLine);

    Bench::printEnvironment(timeZone, database.statement() + "; the stand-in "
                                          + QFile::encodeName(standInPath()).toStdString());

    // Per round: the time of an entry in-process and of a round trip through
    // the link, for the ratios; the CPU of both processes for the CPU ratio.
    Bench::RatioReporter figures;
    std::vector<Push> saving, memory;
    for (int round = 0; round < rounds; ++round) {
        Bench::fillJournal(raw, kEntries, QDateTime::currentDateTimeUtc());
        const double cpuBefore = ownCpuMs();
        const double inProcess = Bench::inProcessPush(kEntries);
        const double inProcessCpu = ownCpuMs() - cpuBefore;
        if (inProcess < 0) {
            std::fprintf(stderr, "the in-process push did not end\n");
            return 1;
        }
        std::printf("in-process/%d: %.0f ms for %d entries, %.1f us each (CPU %.1f us)\n", round, inProcess, kEntries,
                    1e3 * inProcess / kEntries, 1e3 * inProcessCpu / kEntries);
        std::fflush(stdout);
        for (const bool keeps : {true, false}) {
            const std::string side = keeps ? "link, saving" : "link, memory";
            const Push push = linkPush(dir, QStringLiteral("%1-%2").arg(keeps ? "saving" : "memory").arg(round),
                                       keeps);
            if (!push.ok)
                return 1;
            (keeps ? saving : memory).push_back(push);
            printPush((side + "/" + std::to_string(round)).c_str(), push);
            const std::string pair = "push " + side;
            figures.times[Bench::roundName(pair, "link", round)] = push.perTrip(push.wallMs);
            figures.cpu[Bench::roundName(pair, "link", round)] = push.perTrip(push.lockerCpuMs + push.standInCpuMs);
            figures.times[Bench::roundName(pair, "in-process", round)] = 1e3 * inProcess / kEntries;
            figures.cpu[Bench::roundName(pair, "in-process", round)] = 1e3 * inProcessCpu / kEntries;
        }
    }
    qInstallMessageHandler(nullptr);

    // Where the time of a round trip goes, the median of the rounds; then
    // what the stand-in's state file adds to it.
    std::printf("\n%-22s %10s %12s %12s %12s %12s %8s\n", "push (median)", "wall (s)", "trip (us)", "locker CPU",
                "stand-in CPU", "neither", "trips");
    double trip[2] = {0, 0};
    for (const bool keeps : {true, false}) {
        std::vector<double> wall, trips, locker, standIn, neither;
        int count = 0;
        for (const Push &push : keeps ? saving : memory) {
            count = push.trips();
            wall.push_back(push.wallMs / 1e3);
            trips.push_back(push.perTrip(push.wallMs));
            locker.push_back(push.perTrip(push.lockerCpuMs));
            standIn.push_back(push.perTrip(push.standInCpuMs));
            neither.push_back(push.perTrip(push.waitsMs()));
        }
        trip[keeps] = Bench::median(trips);
        std::printf("%-22s %10.1f %12.1f %12.1f %12.1f %12.1f %8d\n", keeps ? "link, saving" : "link, memory",
                    Bench::median(wall), trip[keeps], Bench::median(locker), Bench::median(standIn),
                    Bench::median(neither), count);
    }
    std::printf("the stand-in's state file: %+.1f us a round trip (%.0f%% of one)\n", trip[1] - trip[0],
                100.0 * (trip[1] - trip[0]) / trip[1]);

    struct Pair
    {
        const char *name;
        double target;
    };
    const Pair pairs[] = {{"push link, saving", kGoal}, {"push link, memory", kGoal}};
    Bench::PairTable table{20, 12, 1};
    table.printHeader("link (us)", "in-proc (us)");
    Bench::printPairs(figures, pairs, "link", "in-process", rounds, table);

    return 0;
}

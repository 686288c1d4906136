// The locker's TLS identity files (client.key, client.crt, the pinned
// server.crt): read again only when changed, whatever the change, files that
// cannot be opened or read said once and tried again, never a named pipe
// opened nor a file above the bound read, a server.crt that is there but
// unusable accepting no server, and a new identity used at the next attempt.

#include "tests/cluster/linkfixture.h"

#include "sim/manager/fakemanagernode.h"
#include "tests/support/filemodes.h"
#include "tests/support/nodewaits.h"

#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using ClusterNetwork::Manager;
using namespace std::chrono_literals;

namespace {

// Writes over the file in place, so that it keeps its inode.
bool writeInPlace(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A key's or certificate's PEM text as parsed and written again: texts
// compare by what they hold.
QByteArray parsedPem(const QString &name, const QByteArray &bytes)
{
    if (name.endsWith(".key"))
        return QSslKey(bytes, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey).toPem();
    return QSslCertificate(bytes, QSsl::Pem).toPem();
}

// Opens the write end of a named pipe once `after` has passed, and again
// until it ends, whenever a reader has it open: a use that opens the pipe,
// and would wait for a writer for good, goes on and the test fails instead
// of hanging.
class PipeRelease
{
public:
    PipeRelease(QByteArray path, std::chrono::milliseconds after) : m_path(std::move(path))
    {
        m_thread = std::thread([this, after] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_ended.wait_for(lock, after, [this] { return m_end; }))
                return;
            while (!m_end) {
                // Without a reader the open fails at once (ENXIO).
                const int descriptor = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                struct stat info{};
                if (descriptor >= 0) {
                    if (::fstat(descriptor, &info) == 0 && S_ISFIFO(info.st_mode))
                        ++m_releases;
                    ::close(descriptor);
                }
                m_ended.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_end; });
            }
        });
    }
    ~PipeRelease()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_end = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }
    PipeRelease(const PipeRelease &) = delete;
    PipeRelease &operator=(const PipeRelease &) = delete;

    // How often a reader held the pipe open.
    int releases() const { return m_releases; }

private:
    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_end = false;
    std::atomic<int> m_releases{0};
    std::thread m_thread;
};

// What one use of the identity gives: the locker's key and certificate
// (both or neither), the pinned certificate, and whether a server.crt is
// there.
struct Held
{
    bool identity = false;
    bool pinned = false;
    bool present = false;
};

Held use(ClusterNetwork::TlsIdentity &identity)
{
    Held held;
    const QSslConfiguration configuration = identity.clientConfiguration();
    held.identity = !configuration.privateKey().isNull() && !configuration.localCertificate().isNull();
    held.pinned = !identity.pinnedCertificate(&held.present).isNull();
    return held;
}

// Uses the identity until a use reads no file: the three files are usable
// and have settled.
bool untilSettled(ClusterNetwork::TlsIdentity &identity, const char *file = __builtin_FILE(),
                  int line = __builtin_LINE())
{
    Held held;
    bool read = false;
    return StateWait::until(
        [&] {
            const int reads = identity.fileReads();
            held = use(identity);
            read = identity.fileReads() != reads;
            return held.identity && held.pinned && !read;
        },
        [&] {
            return QStringLiteral("the last use: identity %1, pinned certificate %2, files read %3")
                .arg(held.identity ? "usable" : "unusable", held.pinned ? "usable" : "unusable",
                     read ? "again" : "not again");
        },
        file, line);
}

} // namespace

class TestTlsIdentity : public LinkFixture
{
    Q_OBJECT

private slots:
    void unreadableClientKeyIsReportedOnce_data();
    void unreadableClientKeyIsReportedOnce();
    void identityFileIsReadAgainOnlyWhenChanged_data();
    void identityFileIsReadAgainOnlyWhenChanged();
    void identityFileThatIsAPipeIsNeverOpened_data();
    void identityFileThatIsAPipeIsNeverOpened();
    void fileWhoseReadFailsIsTriedAgain_data();
    void fileWhoseReadFailsIsTriedAgain();
    void fileAboveTheBoundIsNotRead_data();
    void fileAboveTheBoundIsNotRead();
    void recentlyChangedIdentityIsReadAtEachUse();
    void unusablePinAcceptsNoServer_data();
    void unusablePinAcceptsNoServer();
    void pinOfAnotherCertificateAcceptsNoServer_data();
    void pinOfAnotherCertificateAcceptsNoServer();
    void changedIdentityIsUsedAtTheNextAttempt();

private:
    // The node listening over TLS with the test pair `pair`, and a link to
    // it that tries again at once; none when the node cannot listen.
    std::unique_ptr<Manager> linkTo(FakeManagerNode &fake, const QString &pair)
    {
        const TestCertificates &certificates = TestCertificates::instance();
        fake.runTransportHandshake(kMasterKey);
        fake.useTls(certificates.certificate(pair), certificates.key(pair));
        if (!fake.listen())
            return nullptr;
        ClusterNetwork::LinkTimings timings;
        timings.backoffBase = 1ms;
        auto manager = makeManager(fake.port(), true, timings);
        manager->enable_master_connect();
        return manager;
    }
};

void TestTlsIdentity::unreadableClientKeyIsReportedOnce_data()
{
    QTest::addColumn<bool>("pipe"); // a named pipe takes its place
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << false << "No such file or directory";
    // Opening it would wait for a writer: the link, and the program, would
    // stand still.
    QTest::newRow("named pipe") << true << "not a regular file";
}

void TestTlsIdentity::unreadableClientKeyIsReportedOnce()
{
    QFETCH(bool, pipe);
    QFETCH(QString, reason);
    const QByteArray path = QFile::encodeName(QDir::current().filePath("client.key"));
    const auto takeAway = [&] {
        return QFile::remove("client.key") && (!pipe || ::mkfifo(path.constData(), 0600) == 0);
    };
    QVERIFY(takeAway());
    std::optional<PipeRelease> release;
    if (pipe)
        release.emplace(path, 5s);
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    const TestCertificates &certificates = TestCertificates::instance();
    fake.useTls(certificates.certificate("server"), certificates.key("server"));
    QVERIFY(fake.listen());
    LogCapture log;
    auto manager = makeManager(fake.port(), true);
    manager->enable_master_connect();
    // The attempt is made, without a client certificate.
    QVERIFY(waitForConnections(fake, 1));
    QVERIFY(fake.clientCertificate().isNull());
    fake.closeConnection();
    QVERIFY(waitForConnections(fake, 2));
    QCOMPARE(log.matching("[ClusterNetwork] Can not read client.key").size(), 1);
    QCOMPARE(log.matching("[ClusterNetwork] Can not read client.key")[0],
             "[ClusterNetwork] Can not read client.key: " + reason);
    QCOMPARE(log.lines(QtWarningMsg).size(), 1);

    // Readable again, then gone again: reported again.
    QVERIFY(certificates.copyTo("client.key", QDir::currentPath(), "client.key"));
    fake.closeConnection();
    QVERIFY(waitForConnections(fake, 3));
    QCOMPARE(fake.clientCertificate(), certificates.certificate("client"));
    QVERIFY(takeAway());
    fake.closeConnection();
    QVERIFY(waitForConnections(fake, 4));
    QCOMPARE(log.matching("[ClusterNetwork] Can not read client.key").size(), 2);
    if (release)
        QCOMPARE(release->releases(), 0);
}

void TestTlsIdentity::identityFileIsReadAgainOnlyWhenChanged_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("source");  // the test file it holds after the change
    QTest::addColumn<bool>("usable");     // what the source holds is used
    QTest::addColumn<QString>("warning"); // said once after the change

    QTest::newRow("unchanged") << "server.crt" << "none" << "server.crt" << true << QString();
    // The same size and inode: only the file's times tell.
    QTest::newRow("client.key rewritten") << "client.key" << "in place" << "other.key" << true << QString();
    QTest::newRow("client.crt rewritten") << "client.crt" << "in place" << "other.crt" << true << QString();
    QTest::newRow("server.crt rewritten") << "server.crt" << "in place" << "other.crt" << true << QString();
    // Rewritten right after its first reading, without waiting for it to
    // settle: within a clock tick of the write before, its times may stay.
    QTest::newRow("server.crt rewritten at once") << "server.crt" << "at once" << "other.crt" << true << QString();
    QTest::newRow("client.crt replaced") << "client.crt" << "renamed" << "other.crt" << true << QString();
    // The first is pinned, and that is said.
    QTest::newRow("server.crt holds two certificates")
        << "server.crt" << "in place" << "other.crt+server.crt" << true
        << "[ClusterNetwork] server.crt holds 2 certificates: the first is pinned";
    QTest::newRow("client.crt holds no certificate")
        << "client.crt" << "in place" << "client.key" << false
        << "[ClusterNetwork] client.crt holds no certificate (PEM)";
    // No bytes at all: no identity either, and said as such.
    QTest::newRow("client.key emptied") << "client.key" << "emptied" << QString() << false
                                        << "[ClusterNetwork] client.key holds no RSA private key (PEM, no pass phrase)";
    QTest::newRow("client.crt emptied") << "client.crt" << "emptied" << QString() << false
                                        << "[ClusterNetwork] client.crt holds no certificate (PEM)";
    QTest::newRow("client.key unreadable") << "client.key" << "unreadable" << QString() << false
                                           << "[ClusterNetwork] Can not read client.key: Permission denied";
    QTest::newRow("server.crt unreadable")
        << "server.crt" << "unreadable" << QString() << false
        << "[ClusterNetwork] Can not read server.crt (Permission denied): no server is accepted";
    QTest::newRow("server.crt removed")
        << "server.crt" << "removed" << QString() << false
        << "[ClusterNetwork] Can not read server.crt (No such file or directory): the server certificate is not pinned";
}

// The link's TLS files are parsed once, and again when one changes, however
// it changes. A change that leaves a file unusable is said once, and again
// after the file was usable in between.
void TestTlsIdentity::identityFileIsReadAgainOnlyWhenChanged()
{
    QFETCH(QString, file);
    QFETCH(QString, change);
    QFETCH(QString, source);
    QFETCH(bool, usable);
    QFETCH(QString, warning);
    const TestCertificates &certificates = TestCertificates::instance();
    const QByteArray before = certificates.file(file);
    QByteArray after;
    for (const QString &part : source.split('+', Qt::SkipEmptyParts))
        after += certificates.file(part);
    // As long as each other: the size does not tell the change either.
    const int width = std::max(before.size(), after.size());
    const auto padded = [width](QByteArray bytes) { return bytes.append(QByteArray(width - bytes.size(), '\n')); };
    QVERIFY(writeInPlace(file, padded(before)));

    // Files settle at once here: only a change within a clock tick is not.
    ClusterNetwork::TlsIdentity identity(0ms);
    const auto held = [&] {
        const QSslConfiguration configuration = identity.clientConfiguration();
        bool present = false;
        const QSslCertificate pinned = identity.pinnedCertificate(&present);
        if (file == "client.key")
            return configuration.privateKey().toPem();
        return (file == "client.crt" ? configuration.localCertificate() : pinned).toPem();
    };
    LogCapture log;
    const QByteArray original = held();
    QCOMPARE(original, parsedPem(file, before));
    if (change != "at once") {
        QVERIFY(StateWait::until([&] {
            const int reads = identity.fileReads();
            held();
            return identity.fileReads() == reads;
        }));
    }

    std::optional<FileModes::ModesBindThisProcess> modesBind;
    const QByteArray path = QFile::encodeName(file);
    const auto apply = [&] {
        if (change == "in place" || change == "at once")
            return writeInPlace(file, padded(after));
        if (change == "emptied")
            return writeInPlace(file, QByteArray());
        if (change == "renamed")
            return writeInPlace(file + ".new", padded(after)) && ::rename((path + ".new").constData(), path.constData()) == 0;
        if (change == "unreadable") {
            modesBind.emplace();
            return ::chmod(path.constData(), 0) == 0;
        }
        if (change == "removed")
            return QFile::remove(file);
        return true;
    };
    const int reads = identity.fileReads();
    QVERIFY(apply());
    if (change == "unreadable" && QFile(file).open(QIODevice::ReadOnly))
        QSKIP("file modes do not bind this process");
    const QByteArray expected = change == "none" ? original : usable ? parsedPem(file, after) : QByteArray();
    for (int use = 0; use < 3; ++use)
        QCOMPARE(held(), expected);
    if (change == "none")
        QCOMPARE(identity.fileReads(), reads);
    else if (usable)
        QVERIFY(identity.fileReads() > reads);
    QCOMPARE(log.lines(QtWarningMsg), warning.isEmpty() ? QStringList() : QStringList{warning});
    if (warning.isEmpty())
        return;

    // Usable again, then not: said again.
    QVERIFY(::chmod(path.constData(), 0600) == 0 || change == "removed");
    QVERIFY(writeInPlace(file, before));
    QCOMPARE(held(), original);
    QVERIFY(apply());
    QCOMPARE(held(), expected);
    QCOMPARE(log.lines(QtWarningMsg), QStringList({warning, warning}));
}

void TestTlsIdentity::identityFileThatIsAPipeIsNeverOpened_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("warning");
    QTest::newRow("client.key") << "client.key" << "[ClusterNetwork] Can not read client.key: not a regular file";
    QTest::newRow("client.crt") << "client.crt" << "[ClusterNetwork] Can not read client.crt: not a regular file";
    QTest::newRow("server.crt") << "server.crt"
                                << "[ClusterNetwork] Can not read server.crt (not a regular file): no server is"
                                   " accepted";
}

// A named pipe in place of a TLS file is never opened: the open would wait
// for a writer, on the event loop. It is a file that cannot be read, said
// once, and a regular file in its place is used again.
void TestTlsIdentity::identityFileThatIsAPipeIsNeverOpened()
{
    QFETCH(QString, file);
    QFETCH(QString, warning);
    const QByteArray path = QFile::encodeName(QDir::current().filePath(file));
    QVERIFY(QFile::remove(file));
    QVERIFY(::mkfifo(path.constData(), 0600) == 0);
    PipeRelease release(path, 5s);
    ClusterNetwork::TlsIdentity identity(0ms);
    const bool identityFile = file != "server.crt";
    LogCapture log;
    for (int use = 0; use < 3; ++use) {
        const QSslConfiguration configuration = identity.clientConfiguration();
        bool present = false;
        const QSslCertificate pinned = identity.pinnedCertificate(&present);
        QCOMPARE(configuration.privateKey().isNull(), identityFile);
        QCOMPARE(configuration.localCertificate().isNull(), identityFile);
        QVERIFY(present);
        QCOMPARE(pinned.isNull(), !identityFile);
    }
    QCOMPARE(release.releases(), 0);
    QCOMPARE(log.lines(QtWarningMsg), QStringList{warning});

    QVERIFY(TestCertificates::instance().copyTo(file, QDir::currentPath(), file));
    bool present = false;
    QVERIFY(!identity.clientConfiguration().localCertificate().isNull());
    QVERIFY(!identity.pinnedCertificate(&present).isNull());
}

void TestTlsIdentity::fileWhoseReadFailsIsTriedAgain_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("warning");
    QTest::newRow("client.key") << "client.key" << "[ClusterNetwork] Can not read client.key: Input/output error";
    QTest::newRow("client.crt") << "client.crt" << "[ClusterNetwork] Can not read client.crt: Input/output error";
    QTest::newRow("server.crt") << "server.crt"
                                << "[ClusterNetwork] Can not read server.crt (Input/output error): no server is"
                                   " accepted";
}

// A read that fails (EIO on a worn card) yields no content: the file is
// refused as one that cannot be opened is, said once, and read again at
// every use, not kept as an empty file until it changes. A link to
// /proc/self/mem is such a file: a regular, empty file to stat, whose read
// at offset 0 fails with EIO.
void TestTlsIdentity::fileWhoseReadFailsIsTriedAgain()
{
    QFETCH(QString, file);
    QFETCH(QString, warning);
    ClusterNetwork::TlsIdentity identity(0ms);
    QVERIFY(untilSettled(identity));

    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::link("/proc/self/mem", file));
    // Its times are those of the moment the link was first followed: once
    // the clock has passed them, the file counts as settled.
    struct stat info{};
    QVERIFY(::stat(QFile::encodeName(file).constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0);
    QVERIFY(StateWait::until([&info] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec > info.st_ctim.tv_sec
               || (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec);
    }));
    LogCapture log;
    const bool identityFile = file != "server.crt";
    for (int round = 0; round < 3; ++round) {
        const int reads = identity.fileReads();
        const Held held = use(identity);
        QCOMPARE(identity.fileReads(), reads + 1);
        QCOMPARE(held.identity, !identityFile);
        QCOMPARE(held.pinned, identityFile);
        QVERIFY(held.present);
    }
    QCOMPARE(log.lines(QtWarningMsg), QStringList{warning});

    QVERIFY(QFile::remove(file));
    QVERIFY(TestCertificates::instance().copyTo(file, QDir::currentPath(), file));
    const Held held = use(identity);
    QVERIFY(held.identity && held.pinned);
}

void TestTlsIdentity::fileAboveTheBoundIsNotRead_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("warning"); // none: the file is used

    const qint64 bound = ClusterNetwork::TlsIdentity::kMaxFileSize;
    const qint64 gib = qint64(1) << 30;
    QTest::newRow("client.key of 1 GiB") << "client.key" << gib
                                         << "[ClusterNetwork] client.key holds 1073741824 bytes, more than 1048576";
    QTest::newRow("client.crt of 1 GiB") << "client.crt" << gib
                                         << "[ClusterNetwork] client.crt holds 1073741824 bytes, more than 1048576";
    // No server is accepted, as with any unusable pin.
    QTest::newRow("server.crt of 1 GiB")
        << "server.crt" << gib
        << "[ClusterNetwork] server.crt holds 1073741824 bytes, more than 1048576: no server is accepted";
    // Its PEM text padded with blank lines: only the size decides.
    QTest::newRow("client.crt a byte above the bound")
        << "client.crt" << bound + 1 << "[ClusterNetwork] client.crt holds 1048577 bytes, more than 1048576";
    QTest::newRow("client.crt at the bound") << "client.crt" << bound << QString();
}

// Keys and certificates take a few KiB. A file above the bound is refused
// from its size, never read, and said with its size: read whole, a sparse
// file of 1 GiB would hold the event loop for half a minute and take its
// size in memory.
void TestTlsIdentity::fileAboveTheBoundIsNotRead()
{
    QFETCH(QString, file);
    QFETCH(qint64, size);
    QFETCH(QString, warning);
    ClusterNetwork::TlsIdentity identity(0ms);
    QVERIFY(untilSettled(identity));

    // Its PEM text, then blank lines, which parse as nothing, or zero bytes
    // when large: a sparse file, as truncate makes.
    QFile grown(file);
    QVERIFY(grown.open(QIODevice::ReadWrite));
    const qint64 text = grown.size();
    if (size <= 2 * ClusterNetwork::TlsIdentity::kMaxFileSize) {
        QVERIFY(grown.seek(text));
        QCOMPARE(grown.write(QByteArray(int(size - text), '\n')), size - text);
    } else {
        QVERIFY(grown.resize(size));
    }
    grown.close();
    QCOMPARE(QFileInfo(file).size(), size);
    const bool usable = warning.isEmpty();
    LogCapture log;
    const int reads = identity.fileReads();
    for (int round = 0; round < 3; ++round) {
        const Held held = use(identity);
        QCOMPARE(file == "server.crt" ? held.pinned : held.identity, usable);
        QVERIFY(held.present);
    }
    if (usable)
        QVERIFY(identity.fileReads() > reads);
    else
        QCOMPARE(identity.fileReads(), reads);
    QCOMPARE(log.lines(QtWarningMsg), usable ? QStringList() : QStringList{warning});
}

// A file may change again within its file system's time granularity and
// keep its times: one changed within the settling time is read at each use.
void TestTlsIdentity::recentlyChangedIdentityIsReadAtEachUse()
{
    ClusterNetwork::TlsIdentity identity(std::chrono::hours(1));
    bool present = false;
    for (int use = 1; use <= 3; ++use) {
        QVERIFY(!identity.clientConfiguration().localCertificate().isNull());
        QVERIFY(!identity.pinnedCertificate(&present).isNull());
        QCOMPARE(identity.fileReads(), 3 * use);
    }
}

void TestTlsIdentity::unusablePinAcceptsNoServer_data()
{
    QTest::addColumn<QString>("pin");  // what server.crt is
    QTest::addColumn<QString>("line"); // the one line said of it
    QTest::addColumn<QString>("node"); // "vouched" by an authority the locker trusts, or "self-signed"

    const QString none = QStringLiteral(": no server is accepted");
    const QList<QPair<QString, QString>> unusable{
        {"read fails", "[ClusterNetwork] Can not read server.crt (Input/output error)" + none},
        {"folder", "[ClusterNetwork] Can not read server.crt (not a regular file)" + none},
        {"named pipe", "[ClusterNetwork] Can not read server.crt (not a regular file)" + none},
        {"link to nothing", "[ClusterNetwork] Can not read server.crt (a link to a file that is not there)" + none},
        {"above the bound", "[ClusterNetwork] server.crt holds 2097152 bytes, more than 1048576" + none},
        {"holds no certificate", "[ClusterNetwork] server.crt holds no certificate (PEM)" + none},
    };
    // A self-signed node, the usual one, fails in the TLS handshake; one an
    // authority vouches for gets through it and is closed after.
    for (const QString node : {"vouched", "self-signed"}) {
        for (const auto &[pin, line] : unusable)
            QTest::addRow("%s, %s", qPrintable(pin), qPrintable(node)) << pin << line << node;
    }
    // Only then is the server certificate not pinned: an authority's word
    // is enough.
    QTest::newRow("not there, vouched")
        << "not there"
        << "[ClusterNetwork] Can not read server.crt (No such file or directory): the server certificate is not pinned"
        << "vouched";
}

// A server.crt that is there but cannot be used, however it fails, accepts
// no server, not even one that an authority the locker trusts vouches for:
// no login happens, the file is said once over the attempts and each
// attempt says the pin refused it, also one that a self-signed node's
// handshake ends; once the pinned certificate is back the next attempt logs
// in, without a restart.
void TestTlsIdentity::unusablePinAcceptsNoServer()
{
    QFETCH(QString, pin);
    QFETCH(QString, line);
    QFETCH(QString, node);
    const QString base = node == "vouched" ? QStringLiteral("ipleaf") : QStringLiteral("server");
    const TestCertificates &certificates = TestCertificates::instance();
    const QByteArray path = QFile::encodeName(QDir::current().filePath("server.crt"));
    QVERIFY(QFile::remove("server.crt"));
    std::optional<PipeRelease> release;
    if (pin == "read fails") {
        QVERIFY(QFile::link("/proc/self/mem", "server.crt"));
    } else if (pin == "folder") {
        QVERIFY(QDir::current().mkdir("server.crt"));
    } else if (pin == "named pipe") {
        QVERIFY(::mkfifo(path.constData(), 0600) == 0);
        release.emplace(path, 5s);
    } else if (pin == "link to nothing") {
        QVERIFY(QFile::link(QDir::current().filePath("gone.crt"), "server.crt"));
    } else if (pin == "above the bound") {
        QVERIFY(certificates.copyTo("ipleaf.crt", QDir::currentPath(), "server.crt"));
        QVERIFY(QFile::resize("server.crt", 2 * ClusterNetwork::TlsIdentity::kMaxFileSize));
    } else if (pin == "holds no certificate") {
        QVERIFY(certificates.copyTo("client.key", QDir::currentPath(), "server.crt"));
    }

    std::optional<TrustedTestAuthority> trusted;
    if (node == "vouched")
        trusted.emplace();

    FakeManagerNode fake;
    LogCapture log;
    const auto manager = linkTo(fake, base);
    QVERIFY(manager);
    const auto saidOfThePin = [&log] { return log.lines(QtWarningMsg).filter("server.crt"); };
    if (pin == "not there") {
        QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
        QCOMPARE(saidOfThePin(), QStringList{line});
        return;
    }

    QTRY_VERIFY(manager->getState() == Manager::AUTHENTICATED
                || log.matching("[ClusterNetwork::Connection] socket->open()").size() >= 3);
    QVERIFY2(manager->getState() != Manager::AUTHENTICATED, "a server logged in past the pin");
    QVERIFY2(!log.contains("[ClusterNetwork::Connection] Connected"), qPrintable(log.text()));
    QVERIFY(fake.lines().empty());
    // Every attempt that ended says why; the last one may still be on.
    const int attempts = log.matching("[ClusterNetwork::Connection] socket->open()").size();
    const int refused = log.matching("[ClusterNetwork::Connection] server.crt pins no usable certificate: no server is"
                                     " accepted; closing")
                            .size();
    QVERIFY2(refused >= 2 && refused >= attempts - 1 && refused <= attempts, qPrintable(log.text()));
    QCOMPARE(saidOfThePin(), QStringList{line});
    if (release)
        QCOMPARE(release->releases(), 0);

    // The node's own certificate pinned: the next attempt logs in.
    release.reset();
    if (pin == "folder")
        QVERIFY(QDir::current().rmdir("server.crt"));
    else
        QVERIFY(QFile::remove("server.crt"));
    QVERIFY(certificates.copyTo(base + ".crt", QDir::currentPath(), "server.crt"));
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    QCOMPARE(fake.clientCertificate(), certificates.certificate("client"));
    QVERIFY(!fake.lines().empty());
}

void TestTlsIdentity::pinOfAnotherCertificateAcceptsNoServer_data()
{
    QTest::addColumn<QString>("node"); // the node's pair
    QTest::addColumn<QStringList>("pin"); // the certificates server.crt holds, in order

    // A node whose certificate was renewed: the handshake fails, and the
    // errors alone would point at the node.
    QTest::newRow("self-signed node, another pinned") << "server" << QStringList{"other"};
    QTest::newRow("self-signed node, another pinned first") << "server" << QStringList{"other", "server"};
    // The handshake succeeds; the link closes after it.
    QTest::newRow("vouched node, another pinned") << "ipleaf" << QStringList{"server"};
}

// A server.crt that pins another certificate than the node presents accepts
// no server, and every attempt says that the node's certificate is not the
// pinned one, after the handshake's errors where there are any; with the
// node's own certificate pinned first, the next attempt logs in.
void TestTlsIdentity::pinOfAnotherCertificateAcceptsNoServer()
{
    QFETCH(QString, node);
    QFETCH(QStringList, pin);
    const TestCertificates &certificates = TestCertificates::instance();
    const auto pinFile = [&certificates](const QStringList &pairs) {
        QByteArray bytes;
        for (const QString &pair : pairs)
            bytes += certificates.file(pair + ".crt");
        return bytes;
    };
    QVERIFY(writeInPlace("server.crt", pinFile(pin)));
    std::optional<TrustedTestAuthority> trusted;
    if (node == "ipleaf")
        trusted.emplace();

    FakeManagerNode fake;
    LogCapture log;
    const auto manager = linkTo(fake, node);
    QVERIFY(manager);
    const QString opened = "[ClusterNetwork::Connection] socket->open()";
    QTRY_VERIFY(manager->getState() == Manager::AUTHENTICATED || log.matching(opened).size() >= 3);
    QVERIFY2(manager->getState() != Manager::AUTHENTICATED, "a server logged in past the pin");
    QVERIFY2(!log.contains("[ClusterNetwork::Connection] Connected"), qPrintable(log.text()));
    QVERIFY(fake.lines().empty());

    // Every attempt that ended says why; the last one may still be on.
    const QString notPinned = "[ClusterNetwork::Connection] The server's certificate is not the pinned server.crt;"
                              " closing";
    const QStringList lines = log.lines();
    const int attempts = lines.filter(opened).size();
    const int refused = lines.filter(notPinned).size();
    QVERIFY2(refused >= 2 && refused >= attempts - 1 && refused <= attempts, qPrintable(log.text()));
    QVERIFY2(lines.filter("server.crt pins no usable certificate").isEmpty(), qPrintable(log.text()));
    // The handshake's errors stay as they are, the line right after them.
    const QString errors = "[ClusterNetwork::Manager::onSslErros] errors: ";
    const QString selfSigned = errors + "9 \"The certificate is self-signed, and untrusted\"";
    int start = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(opened))
            start = i;
        if (lines.at(i) != notPinned)
            continue;
        QVERIFY2(start >= 0, qPrintable(log.text()));
        const QStringList attempt = lines.mid(start + 1, i - start - 1);
        if (node == "server") {
            QVERIFY2(attempt.contains(selfSigned), qPrintable(log.text()));
            QVERIFY2(attempt.last().startsWith(errors), qPrintable(log.text()));
        } else {
            QVERIFY2(attempt.filter(errors).isEmpty(), qPrintable(log.text()));
        }
    }

    // The node's own certificate pinned first: the next attempt logs in.
    QVERIFY(writeInPlace("server.crt", pinFile(QStringList{node} + pin)));
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    QVERIFY(!fake.lines().empty());
}

// A new identity and a new pinned certificate, put in place of the files
// while the link is up, are what the next attempt uses.
void TestTlsIdentity::changedIdentityIsUsedAtTheNextAttempt()
{
    const TestCertificates &certificates = TestCertificates::instance();
    FakeManagerNode fake;
    ClusterNetwork::LinkTimings timings;
    timings.backoffBase = 1ms;
    auto manager = authenticatedLink(fake, true, timings);
    QVERIFY(manager);
    QCOMPARE(fake.clientCertificate(), certificates.certificate("client"));

    QVERIFY(writeInPlace("client.key", certificates.file("ipleaf.key")));
    QVERIFY(writeInPlace("client.crt", certificates.file("ipleaf.crt")));
    QVERIFY(writeInPlace("server.crt", certificates.file("other.crt")));
    LogCapture log;
    fake.useTls(certificates.certificate("other"), certificates.key("other"));
    QVERIFY(fake.listen());
    QVERIFY(waitForConnections(fake, 2));
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    QCOMPARE(fake.clientCertificate(), certificates.certificate("ipleaf"));
    QVERIFY2(log.matching("[ClusterNetwork::Connection] The server's certificate is not").isEmpty(),
             qPrintable(log.text()));
}

BK_CATCHING_TEST_MAIN(TestTlsIdentity)
#include "tst_tlsidentity.moc"

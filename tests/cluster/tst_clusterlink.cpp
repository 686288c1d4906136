// The link to the manager node against a stand-in node on 127.0.0.1: URLs,
// framing and routing, reconnection, liveness, TLS pinning, and answers that
// must not cross from one connection to the next.

#include "cluster/baykeeper.h"
#include "cluster/clusternetwork_p.h"
#include "sim/manager/fakemanagernode.h"
#include "sim/manager/freezableproxy.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/filemodes.h"
#include "tests/support/logcapture.h"
#include "tests/support/rawpeer.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testdb.h"
#include "tests/support/timerorder.h"
#include "tests/support/nodewaits.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using ClusterNetwork::Manager;
using namespace std::chrono_literals;

namespace {

const char kSerial[] = "T-0001";
const char kMasterKey[] = "{11111111-2222-3333-4444-555555555555}";

class Recorder : public RpcEngine::Client::MethodResponseHandler
{
public:
    explicit Recorder(QStringList &events, QString tag) : m_events(events), m_tag(std::move(tag)) {}
    void on_result(QJsonValue value) override
    {
        m_events << m_tag + ":" + QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    }
    void on_error(qint64 code, QString message) override { m_events << QString("%1:error %2 %3").arg(m_tag).arg(code).arg(message); }

private:
    QStringList &m_events;
    QString m_tag;
};

// The delays that the log line "Connecting in <d> ms" reports, in order.
QList<int> loggedDelays(const LogCapture &log)
{
    QList<int> delays;
    static const QRegularExpression pattern("^\\[ClusterNetwork::Connection\\] Connecting in (\\d+) ms$");
    for (const QString &line : log.lines()) {
        const auto match = pattern.match(line);
        if (match.hasMatch())
            delays << match.captured(1).toInt();
    }
    return delays;
}

QString sequencesText(const QList<QList<int>> &sequences)
{
    QStringList out;
    for (const QList<int> &sequence : sequences) {
        QStringList numbers;
        for (int delay : sequence)
            numbers << QString::number(delay);
        out << numbers.join(' ');
    }
    return out.join(" | ");
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// The back-off exponent of the one connection chain.
int backOffExponent()
{
    return ClusterNetwork::g_private->backOffExponent();
}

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

// What an aborted attempt may leave resident. A sanitizer holds freed memory
// back for a while (its quarantine), so there the bound is looser; one
// unbounded attempt takes hundreds of MiB either way.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kLeftResidentKiB = 64 * 1024;
#else
constexpr qint64 kLeftResidentKiB = 8 * 1024;
#endif

// The process's resident memory in KiB, from /proc/self/status.
qint64 residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression line("^VmRSS:\\s+(\\d+) kB", QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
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

} // namespace

class TestClusterLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensTheUrl_data();
    void opensTheUrl();
    void startNeedsASerialCode();
    void linesAreRoutedInOrderAfterTheSocketEvent();
    void repeatedKeysAreRefusedAndTheLinkGoesOn_data();
    void repeatedKeysAreRefusedAndTheLinkGoesOn();
    void reconnectsSoonAfterAClose();
    void backOffGrowsOverRefusedAttempts();
    void dropBeforeBothHandshakesIsAFailedAttempt_data();
    void dropBeforeBothHandshakesIsAFailedAttempt();
    void nodeRefusingTheHandshakeSeesAHandfulOfConnections();
    void nodeClosingAfterTheHandshakesSeesAHandfulOfConnections();
    void upgradeAnswerIsBoundedAndReleased_data();
    void upgradeAnswerIsBoundedAndReleased();
    void lockersStartingAlikeSpreadTheirRetries();
    void attemptThatNeverOpensIsAbortedAndRetried_data();
    void attemptThatNeverOpensIsAbortedAndRetried();
    void failedAttemptSaysWhy_data();
    void failedAttemptSaysWhy();
    void oversizedMessageClosesTheLink_data();
    void oversizedMessageClosesTheLink();
    void silentServerIsPingedThenClosed_data();
    void silentServerIsPingedThenClosed();
    void deadPeerIsCutOffAfterTheClose();
    void tlsShutdownEndsTheLinkAtOnce();
    void tls_data();
    void tls();
    void unreadableClientKeyIsReportedOnce_data();
    void unreadableClientKeyIsReportedOnce();
    void identityFileIsReadAgainOnlyWhenChanged_data();
    void identityFileIsReadAgainOnlyWhenChanged();
    void identityFileThatIsAPipeIsNeverOpened_data();
    void identityFileThatIsAPipeIsNeverOpened();
    void recentlyChangedIdentityIsReadAtEachUse();
    void changedIdentityIsUsedAtTheNextAttempt();
    void answersNeverCrossToANewConnection();
    void rawLinesHideSecrets();
    void malformedAnswerShowsNoSecretWhateverItsKey_data();
    void malformedAnswerShowsNoSecretWhateverItsKey();

private:
    std::unique_ptr<Manager> makeManager(quint16 port, bool ssl, const ClusterNetwork::LinkTimings &timings = {});
    void startWithCallAndEcho(FakeManagerNode &fake, std::unique_ptr<Manager> &manager, QStringList &events,
                              int &callId);
    void useDirectory();

    TestDebugEngine m_debug;
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};

void TestClusterLink::initTestCase()
{
    qRegisterMetaType<Manager::State>("ClusterNetwork::Manager::State");
    QVERIFY2(TestCertificates::instance().ok(), qPrintable(TestCertificates::instance().error()));
    m_previousDir = QDir::currentPath();
}

// The locker reads its identity files from the working directory.
void TestClusterLink::init()
{
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const TestCertificates &certificates = TestCertificates::instance();
    QVERIFY(certificates.copyTo("server.crt", m_dir->path(), "server.crt"));
    QVERIFY(certificates.copyTo("client.crt", m_dir->path(), "client.crt"));
    QVERIFY(certificates.copyTo("client.key", m_dir->path(), "client.key"));
}

void TestClusterLink::cleanup()
{
    QVERIFY(QDir::setCurrent(m_previousDir));
    m_dir.reset();
    m_db.reset();
    m_debug.setRules(QByteArray());
}

std::unique_ptr<Manager> TestClusterLink::makeManager(quint16 port, bool ssl,
                                                      const ClusterNetwork::LinkTimings &timings)
{
    auto manager = std::make_unique<Manager>(kSerial, "127.0.0.1", port, ssl);
    manager->setLinkTimings(timings);
    return manager;
}

void TestClusterLink::opensTheUrl_data()
{
    QTest::addColumn<bool>("ssl");
    QTest::newRow("ws") << false;
    QTest::newRow("wss") << true;
}

void TestClusterLink::opensTheUrl()
{
    QFETCH(bool, ssl);
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    if (ssl)
        fake.useTls(TestCertificates::instance().certificate("server"), TestCertificates::instance().key("server"));
    QVERIFY(fake.listen());
    LogCapture log;
    auto manager = std::make_unique<Manager>(kSerial, "127.0.0.1", fake.port(), ssl);
    QSignalSpy states(manager.get(), &Manager::stateUpdate);
    QSignalSpy connected(manager.get(), &Manager::connected);
    QCOMPARE(manager->getState(), Manager::DISCONNECTED);
    manager->enable_master_connect();
    QCOMPARE(manager->getState(), Manager::CONNECTING);
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(fake.connectionCount(), 1);
    QVERIFY(manager->isConnected());

    const QString open = QString("[ClusterNetwork::Connection] socket->open() %1://127.0.0.1:%2 ...")
                             .arg(ssl ? "wss" : "ws")
                             .arg(fake.port());
    QVERIFY2(log.contains(open), qPrintable(log.text()));
    QVERIFY(log.contains("[ClusterNetwork::Connection] Connected"));
    QVERIFY(log.contains("[ClusterNetwork::State] Connected"));
    // Without TLS the link says so at the start.
    QCOMPARE(log.matching("[ClusterNetwork] TLS is off").size(), ssl ? 0 : 1);
    QCOMPARE(states.count(), 3);
    QCOMPARE(states[0][1].value<Manager::State>(), Manager::CONNECTING);
    QCOMPARE(states[1][0].value<Manager::State>(), Manager::CONNECTING);
    QCOMPARE(states[1][1].value<Manager::State>(), Manager::CONNECTED);
    QCOMPARE(states[2][1].value<Manager::State>(), Manager::AUTHENTICATED);
    if (ssl)
        QCOMPARE(fake.clientCertificate(), TestCertificates::instance().certificate("client"));

    // The locker's own intervals, as armed.
    QVERIFY(ClusterNetwork::g_private->chain());
    const ClusterNetwork::Private::Connection &connection = *ClusterNetwork::g_private->chain();
    QCOMPARE(connection.pingTimer.interval(), 60000);
    QCOMPARE(connection.timeoutTimer.interval(), 120000);
    QVERIFY(connection.pingTimer.isActive() && connection.timeoutTimer.isActive());
    QVERIFY(!connection.reconnectTimer.isActive());
    const ClusterNetwork::LinkTimings defaults;
    QCOMPARE(defaults.backoffBase.count(), 100);
    QCOMPARE(defaults.remoteReconnect.count(), 1000);
    QCOMPARE(defaults.abortAfterClose.count(), 5000);
    QCOMPARE(defaults.connectLimit.count(), 30000);
    QCOMPARE(defaults.handshakeLimit.count(), 60000);
    QCOMPARE(defaults.settledAfter.count(), 60000);
    QCOMPARE(ClusterNetwork::g_private->maxUpgradeBytes, qint64(256) << 10);
    QVERIFY(!connection.connectTimer.isActive());
    QCOMPARE(ClusterNetwork::g_private->maxMessageSize, qint64(64) << 20);

    // Gone with the manager: the free-standing record and the instance.
    manager.reset();
    QVERIFY(!ClusterNetwork::g_private);
    QVERIFY(!Manager::instance());
    QTRY_VERIFY(!fake.isConnected());
}

void TestClusterLink::startNeedsASerialCode()
{
    {
        Manager manager(QString(), "127.0.0.1", 1, false);
        QVERIFY_EXCEPTION_THROWN(manager.enable_master_connect(), std::runtime_error);
        try {
            manager.enable_master_connect();
        } catch (const std::runtime_error &error) {
            QCOMPARE(QByteArray(error.what()),
                     QByteArray("[ClusterNetwork] Can not connect to the master server because SerialCode is not set"));
        }
        QCOMPARE(manager.getState(), Manager::DISCONNECTED);
        QVERIFY(!ClusterNetwork::g_private->chain());
        QVERIFY_EXCEPTION_THROWN(Manager(kSerial, "127.0.0.1", 1, false), std::logic_error);
        QCOMPARE(Manager::instance(), &manager);
    }
    // An empty code is a code.
    Manager manager("", "127.0.0.1", freePort(), false);
    LogCapture log;
    manager.enable_master_connect();
    QCOMPARE(manager.getState(), Manager::CONNECTING);
}

// An authenticated link, a call of the locker pending at the node (its
// outcome goes to `events` as "C:...") and "Locker.echo" served (its params
// as "S:...").
void TestClusterLink::startWithCallAndEcho(FakeManagerNode &fake, std::unique_ptr<Manager> &manager,
                                           QStringList &events, int &callId)
{
    fake.runTransportHandshake(kMasterKey);
    QVERIFY(fake.listen());
    manager = makeManager(fake.port(), false);
    manager->enable_master_connect();
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);

    ClusterNetwork::Private &link = *ClusterNetwork::g_private;
    fake.answerNone("Manager.method");
    link.client->send_method_message("Manager.method", QJsonValue(QJsonValue::Null), 10000ms,
                                     std::make_unique<Recorder>(events, "C"));
    QVERIFY(waitForRequests(fake, "Manager.method"));
    callId = fake.requests("Manager.method")[0].value("id").toInt();
    const QString request = R"({"id":%1,"method":"Manager.method","params":null}S)";
    QCOMPARE(fake.lines().back().text, request.arg(callId).toUtf8());
    link.server->register_method("Locker.echo",
                                 [&events](std::shared_ptr<RpcEngine::Server::RequestHandler> request) {
                                     events << "S:"
                                                   + QJsonDocument(QJsonArray{request->get_params()})
                                                         .toJson(QJsonDocument::Compact);
                                     request->send_result(request->get_params());
                                 });
}

void TestClusterLink::linesAreRoutedInOrderAfterTheSocketEvent()
{
    FakeManagerNode fake;
    QStringList events;
    std::unique_ptr<Manager> manager;
    int callId = 0;
    startWithCallAndEcho(fake, manager, events, callId);
    if (QTest::currentTestFailed())
        return;
    ClusterNetwork::Private &link = *ClusterNetwork::g_private;
    // Runs after the link's own handler of the same socket event.
    QObject::connect(link.chain()->socket.get(), &QWebSocket::binaryMessageReceived, this,
                     [&] { events << "socket event done"; });

    LogCapture log;
    fake.sendRaw(QString(R"({"id":%1,"result":"r"}C)").arg(callId).toUtf8() + "\n"
                 R"({"id":"x","method":"Locker.echo","params":2}x)"
                 "\n\n"
                 R"({"id":7,"method":"Locker.echo","params":3}S)");
    QTRY_COMPARE(events.size(), 3);
    QCOMPARE(events.join("|"), QStringList({"socket event done", R"(C:["r"])", "S:[3]"}).join("|"));
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList{R"([ClusterNetwork::Manager::onBinaryMessage] channel not supported: 45 bytes "{\"id\":\"*\",\"method\":\"***********\",\"params\":*}*")"});
    const QByteArray answer = R"({"id":7,"result":3}C)";
    QTRY_COMPARE(fake.lines().back().text, answer);
}

void TestClusterLink::repeatedKeysAreRefusedAndTheLinkGoesOn_data()
{
    // Two spellings of one key: the same code points.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("why");
    const QString twice = QStringLiteral("(an object names a key twice)");
    QTest::newRow("same spelling") << QByteArray(R"("a")") << QByteArray(R"("a")") << twice;
    QTest::newRow("escaped letter") << QByteArray(R"("\u0061")") << QByteArray(R"("a")") << twice;
    // An escaped lone surrogate is U+FFFD against a raw key.
    QTest::newRow("lone surrogate and raw U+FFFD") << QByteArray(R"("\ud800")") << QByteArray("\"\xEF\xBF\xBD\"")
                                                   << twice;
    QTest::newRow("raw U+FFFD and lone low surrogate") << QByteArray("\"\xEF\xBF\xBD\"") << QByteArray(R"("\udfff")")
                                                       << twice;
    QTest::newRow("escaped and raw e acute") << QByteArray(R"("\u00e9")") << QByteArray("\"\xC3\xA9\"") << twice;
    // Qt's reader compares raw keys with strncmp, which stops at a NUL byte:
    // such a key is refused for what it holds.
    QTest::newRow("equal up to a NUL byte")
        << QByteArray("\"a\0b\"", 5) << QByteArray("\"a\0c\"", 5)
        << QStringLiteral("(a key holds U+0000, bytes that are no UTF-8, a broken \\u escape or a backslash before a "
                          "byte above 0x7F)");
}

// A message whose object names a key twice is refused as malformed, either
// way, and the link goes on: Qt's reader would leak with every such message.
void TestClusterLink::repeatedKeysAreRefusedAndTheLinkGoesOn()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, why);
    FakeManagerNode fake;
    QStringList events;
    std::unique_ptr<Manager> manager;
    int pendingId = 0;
    startWithCallAndEcho(fake, manager, events, pendingId);
    if (QTest::currentTestFailed())
        return;
    const QByteArray callId = QByteArray::number(pendingId);

    LogCapture log;
    const QByteArray answerTwice =
        R"({"id":)" + callId + R"(,"result":{)" + first + R"(:{"a":[1]},)" + second + R"(:{"a":[2]}}})";
    const QByteArray requestTwice =
        R"({"id":7,"method":"Locker.echo","params":{)" + first + R"(:{"b":1},)" + second + R"(:2}})";
    fake.sendRaw(answerTwice + "C\n" + requestTwice + "S\n" + R"({"id":)" + callId + R"(,"result":"r"}C)" + "\n"
                 + R"({"id":8,"method":"Locker.echo","params":3}S)");
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events, QStringList({R"(C:["r"])", "S:[3]"}));
    const QStringList warnings = log.lines(QtWarningMsg);
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings[0].startsWith("[RpcEngine::Client::Manager::recved_message] Parse error, doc: QJsonDocument() data: "
                                    + QString::number(answerTwice.size()) + " bytes \""),
             qPrintable(warnings[0]));
    QVERIFY2(warnings[1].startsWith("[RpcEngine::Server::Manager::received_message] Parse error, data: "
                                    + QString::number(requestTwice.size()) + " bytes \""),
             qPrintable(warnings[1]));
    for (const QString &warning : warnings)
        QVERIFY2(warning.endsWith("\" " + why), qPrintable(warning));
    QTRY_COMPARE(fake.lines().back().text, QByteArray(R"({"id":8,"result":3}C)"));
    const QByteArray refused = R"({"error":{"code":-32700,"message":"Parse error"}}C)";
    QCOMPARE(fake.lines()[fake.lines().size() - 2].text, refused);
    QCOMPARE(manager->getState(), Manager::AUTHENTICATED);
}

void TestClusterLink::reconnectsSoonAfterAClose()
{
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    fake.runAppHandshake();
    QVERIFY(fake.listen());
    // Every established link counts as settled here.
    ClusterNetwork::LinkTimings timings;
    timings.settledAfter = 0ms;
    auto manager = makeManager(fake.port(), false, timings);
    Baykeeper::LockerComponent component(*manager);
    QSignalSpy states(manager.get(), &Manager::stateUpdate);
    QSignalSpy changes(manager.get(), &Manager::connectionStateChanged);
    QSignalSpy disconnected(manager.get(), &Manager::disconnected);
    manager->enable_master_connect();
    QVERIFY(waitForConnections(fake, 1));
    QTRY_COMPARE(component.getState(), Baykeeper::LockerComponent::AUTHENTICATED);

    LogCapture log;
    fake.closeConnection(QWebSocketProtocol::CloseCodeGoingAway);
    QVERIFY(waitForConnections(fake, 2));
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    QVERIFY2(log.contains("[ClusterNetwork::Connection] Closed!! 1001"), qPrintable(log.text()));
    QVERIFY(log.contains("[ClusterNetwork::State] Disconnected"));
    const QList<int> delays = loggedDelays(log);
    QCOMPARE(delays.size(), 1);
    QVERIFY2(delays[0] < 200, qPrintable(log.text()));
    // The drop passes through DISCONNECTED only; CONNECTING was the start.
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(states.count(), 6);
    QCOMPARE(states[3][0].value<Manager::State>(), Manager::AUTHENTICATED);
    QCOMPARE(states[3][1].value<Manager::State>(), Manager::DISCONNECTED);
    QCOMPARE(states[4][1].value<Manager::State>(), Manager::CONNECTED);
    QCOMPARE(states[5][1].value<Manager::State>(), Manager::AUTHENTICATED);
    QCOMPARE(changes.count(), 6);
}

void TestClusterLink::backOffGrowsOverRefusedAttempts()
{
    const quint16 port = freePort();
    ClusterNetwork::LinkTimings timings;
    timings.backoffBase = 1ms;
    timings.settledAfter = 0ms;
    LogCapture log;
    auto manager = makeManager(port, false, timings);
    manager->enable_master_connect();
    QTRY_VERIFY_WITH_TIMEOUT(loggedDelays(log).size() >= 12, 20000);
    const QList<int> delays = loggedDelays(log);
    for (int k = 1; k <= 12; ++k) {
        const int bound = 1 << std::min(k, 9);
        QVERIFY2(delays[k - 1] < bound, qPrintable(QString("attempt %1: %2 ms").arg(k).arg(delays[k - 1])));
    }
    QCOMPARE(manager->getState(), Manager::CONNECTING);
    QCOMPARE(log.matching("[ClusterNetwork::State]").size(), 0);

    // Once both handshakes were done and the link dropped when settled, the
    // exponent starts again at 1.
    Baykeeper::LockerComponent component(*manager);
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    fake.runAppHandshake();
    QVERIFY(fake.listen(port));
    QVERIFY(waitForConnections(fake, 1, 20000));
    QTRY_COMPARE(component.getState(), Baykeeper::LockerComponent::AUTHENTICATED);
    log.clear();
    fake.closeConnection();
    QTRY_COMPARE(loggedDelays(log).size(), 1);
    QVERIFY(loggedDelays(log)[0] < 2);
    QCOMPARE(backOffExponent(), 1);
}

void TestClusterLink::dropBeforeBothHandshakesIsAFailedAttempt_data()
{
    QTest::addColumn<QString>("stage"); // how far each connection gets
    QTest::addColumn<int>("holdMs");    // how long the node keeps it then
    QTest::addColumn<bool>("remoteReconnect"); // the node asks for the close
    QTest::addColumn<bool>("grows");
    // The node answers the locker's first call with an error.
    QTest::newRow("key refused") << "refused" << 0 << false << true;
    // The node closes each connection once the acceptance handshake is done.
    QTest::newRow("acceptance only") << "acceptance" << 0 << false << true;
    // The node closes each connection once the link component is
    // authenticated too, at once: the locker's own 60 s are not over.
    QTest::newRow("both handshakes, closed at once") << "both" << 0 << false << true;
    // ... or after the connection settled (100 ms here).
    QTest::newRow("both handshakes, closed when settled") << "both" << 300 << false << false;
    // ... or asks the locker to reconnect, at once.
    QTest::newRow("both handshakes, reconnect asked") << "both" << 0 << true << false;
}

// A node that lets the locker in only half-way, or all the way and then
// closes at once, must see it back later and later, not at once: only a link
// with both handshakes done that stayed up counts as made, or one the node
// itself asked to reconnect.
void TestClusterLink::dropBeforeBothHandshakesIsAFailedAttempt()
{
    QFETCH(QString, stage);
    QFETCH(int, holdMs);
    QFETCH(bool, remoteReconnect);
    QFETCH(bool, grows);
    FakeManagerNode fake;
    if (stage == "refused") {
        fake.answerError("ClusterNetwork.get_database_key", -32000, "not this locker");
    } else {
        fake.runTransportHandshake(kMasterKey);
        if (stage == "both")
            fake.runAppHandshake();
    }
    connect(&fake, stage == "both" ? &FakeManagerNode::appHandshakeFinished
                                   : &FakeManagerNode::transportHandshakeFinished,
            &fake, [&fake, holdMs, remoteReconnect] {
                if (remoteReconnect)
                    fake.call("ClusterNetwork::reconnect");
                else
                    QTimer::singleShot(holdMs, &fake, [&fake] { fake.closeConnection(); });
            });
    QVERIFY(fake.listen());
    ClusterNetwork::LinkTimings timings;
    timings.backoffBase = 1ms;
    timings.remoteReconnect = 1ms;
    if (holdMs > 0)
        timings.settledAfter = 100ms;
    LogCapture log;
    auto manager = makeManager(fake.port(), false, timings);
    Baykeeper::LockerComponent component(*manager);
    QSignalSpy authenticated(&component, &Baykeeper::LockerComponent::authenticated);
    // The exponent as each connection reaches the node, before it can fail.
    QList<int> exponents;
    connect(&fake, &FakeManagerNode::connectionAccepted, &fake, [&exponents] { exponents << backOffExponent(); });
    manager->enable_master_connect();

    QTRY_VERIFY_WITH_TIMEOUT(exponents.size() >= 6, 20000);
    const QList<int> expected = grows ? QList<int>{0, 1, 2, 3, 4, 5} : QList<int>{0, 1, 1, 1, 1, 1};
    QCOMPARE(exponents.mid(0, 6), expected);
    const QList<int> delays = loggedDelays(log);
    for (int k = 1; k <= 5; ++k)
        QVERIFY2(delays[k - 1] < (1 << expected[k]), qPrintable(log.text()));
    if (stage == "refused")
        QVERIFY2(log.contains("[ClusterNetwork] Handshake failed: not this locker"), qPrintable(log.text()));
    if (remoteReconnect)
        QVERIFY2(log.matching("[ClusterNetwork::Connection] Starting remote reconnect").size() >= 5,
                 qPrintable(log.text()));
    QCOMPARE(authenticated.count() > 0, stage == "both");
}

// With the locker's own delays: a node that refuses every handshake sees the
// locker back later and later, not once every 100 ms.
void TestClusterLink::nodeRefusingTheHandshakeSeesAHandfulOfConnections()
{
    FakeManagerNode fake;
    fake.answerError("ClusterNetwork.get_database_key", -32000, "not this locker");
    QVERIFY(fake.listen());
    auto manager = makeManager(fake.port(), false);
    QList<int> exponents;
    connect(&fake, &FakeManagerNode::connectionAccepted, &fake, [&exponents] { exponents << backOffExponent(); });
    manager->enable_master_connect();
    // Each connection comes after a delay below 100 ms * 2^exponent, so a
    // growing exponent is what keeps them few.
    QTRY_VERIFY_WITH_TIMEOUT(exponents.size() >= 4, 20000);
    QCOMPARE(exponents.mid(0, 4), QList<int>({0, 1, 2, 3}));
}

// The same with a node that lets the locker all the way in and closes at
// once, with the locker's own delays and settling time: later and later,
// where each used to come back within 200 ms.
void TestClusterLink::nodeClosingAfterTheHandshakesSeesAHandfulOfConnections()
{
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    fake.runAppHandshake();
    connect(&fake, &FakeManagerNode::appHandshakeFinished, &fake, [&fake] { fake.closeConnection(); });
    QVERIFY(fake.listen());
    auto manager = makeManager(fake.port(), false);
    Baykeeper::LockerComponent component(*manager);
    QSignalSpy authenticated(&component, &Baykeeper::LockerComponent::authenticated);
    QList<int> exponents;
    connect(&fake, &FakeManagerNode::connectionAccepted, &fake, [&exponents] { exponents << backOffExponent(); });
    manager->enable_master_connect();
    // Let in and closed more than once, each time one step further back.
    QTRY_VERIFY_WITH_TIMEOUT(authenticated.count() >= 2 && exponents.size() >= 4, 20000);
    QCOMPARE(exponents.mid(0, 4), QList<int>({0, 1, 2, 3}));
}

void TestClusterLink::upgradeAnswerIsBoundedAndReleased_data()
{
    QTest::addColumn<QByteArray>("bytes"); // repeated after the status line
    QTest::addColumn<bool>("ssl");
    QTest::newRow("header lines") << QByteArray("X-Flood: 0123456789abcdef\r\n") << false;
    QTest::newRow("header lines over TLS") << QByteArray("X-Flood: 0123456789abcdef\r\n") << true;
    QTest::newRow("one endless line") << QByteArray(4096, 'x') << false;
}

// A peer that answers the upgrade with header lines without end: the attempt
// stops at its bound, and what it read is given back when it ends.
void TestClusterLink::upgradeAnswerIsBoundedAndReleased()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ssl);
    RawPeer peer(RawPeer::Mode::Flood, bytes);
    if (ssl)
        peer.useTls(TestCertificates::instance().certificate("server"), TestCertificates::instance().key("server"));
    QVERIFY(peer.listen());
    ClusterNetwork::LinkTimings timings;
    timings.backoffBase = 1ms;
    LogCapture log;
    auto manager = makeManager(peer.port(), ssl, timings);
    // One attempt first, so that what the first of its kind sets up for good
    // (TLS, the socket classes) is in the reference.
    manager->enable_master_connect();
    const QString aborted = "[ClusterNetwork::Connection] Received ";
    QTRY_VERIFY_WITH_TIMEOUT(log.matching(aborted).size() >= 1, 20000);
    QVERIFY(peer.waitForConnections(2));
    QTest::qWait(0);
    const qint64 before = residentKiB();
    QVERIFY(before > 0);

    QTRY_VERIFY_WITH_TIMEOUT(log.matching(aborted).size() >= 3, 20000);
    const QString line = log.matching(aborted).back();
    static const QRegularExpression pattern(
        "^\\[ClusterNetwork::Connection\\] Received (\\d+) bytes and not open yet \\(at most 262144\\); aborting the attempt$");
    const auto match = pattern.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QVERIFY(match.captured(1).toLongLong() >= 262144);
    QVERIFY2(peer.floodSent() < RawPeer::kFloodLimit, qPrintable(QString::number(peer.floodSent())));
    // Each abort is followed by the back-off and a new attempt.
    QVERIFY(peer.waitForConnections(4));
    QVERIFY2(!log.matching("[ClusterNetwork::Connection] Connecting in").isEmpty(), qPrintable(log.text()));
    QCOMPARE(manager->getState(), Manager::CONNECTING);
    // The sockets of the aborted attempts are gone, with what they read.
    QTest::qWait(0);
    const qint64 after = residentKiB();
    QVERIFY2(after - before < kLeftResidentKiB,
             qPrintable(QString("resident %1 KiB before, %2 KiB after two more floods").arg(before).arg(after)));
    QVERIFY(ClusterNetwork::g_private->findChildren<QWebSocket *>().size() <= 1);
}

// Two lockers that start alike and lose the node together: the process-wide
// generator in the same state for both must not give them the same delays.
void TestClusterLink::lockersStartingAlikeSpreadTheirRetries()
{
    const quint16 port = freePort();
    ClusterNetwork::LinkTimings timings;
    timings.backoffBase = 1ms;
    QList<QList<int>> sequences;
    for (int locker = 0; locker < 2; ++locker) {
        std::srand(1);
        LogCapture log;
        auto manager = makeManager(port, false, timings);
        manager->enable_master_connect();
        QTRY_VERIFY_WITH_TIMEOUT(loggedDelays(log).size() >= 8, 20000);
        sequences << loggedDelays(log).mid(0, 8);
    }
    QVERIFY2(sequences[0] != sequences[1], qPrintable(sequencesText(sequences)));
}

void TestClusterLink::attemptThatNeverOpensIsAbortedAndRetried_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("ssl");
    // The TCP connection is never completed.
    QTest::newRow("no TCP answer") << "full" << false;
    // TCP taken, then nothing: the upgrade request goes unanswered.
    QTest::newRow("silent after TCP") << "silent" << false;
    // TLS completed with the pinned certificate, then nothing.
    QTest::newRow("silent after TLS") << "silent tls" << true;
}

void TestClusterLink::attemptThatNeverOpensIsAbortedAndRetried()
{
    QFETCH(QString, peer);
    QFETCH(bool, ssl);
    FullListener full;
    RawPeer silent(RawPeer::Mode::Silent);
    quint16 port = 0;
    if (peer == "full") {
        QVERIFY(full.isValid());
        port = full.port();
    } else {
        if (ssl)
            silent.useTls(TestCertificates::instance().certificate("server"), TestCertificates::instance().key("server"));
        QVERIFY(silent.listen());
        port = silent.port();
    }
    ClusterNetwork::LinkTimings timings;
    timings.connectLimit = 300ms;
    timings.backoffBase = 1ms;
    LogCapture log;
    auto manager = makeManager(port, ssl, timings);
    QElapsedTimer clock;
    clock.start();
    manager->enable_master_connect();

    const QString aborted = "[ClusterNetwork::Connection] Not open after 300 ms; aborting the attempt";
    QTRY_VERIFY_WITH_TIMEOUT(log.matching(aborted).size() >= 2, 20000);
    QVERIFY(clock.elapsed() >= 600);
    // Each abort is followed by a delay and a new attempt.
    const QStringList lines = log.lines();
    const int firstAbort = lines.indexOf(aborted);
    QVERIFY2(firstAbort > 0 && lines.mid(0, firstAbort).filter("socket->open()").size() == 1, qPrintable(log.text()));
    const QStringList after = lines.mid(firstAbort + 1);
    QVERIFY2(!after.filter("[ClusterNetwork::Connection] Connecting in").isEmpty(), qPrintable(log.text()));
    QVERIFY2(!after.filter("socket->open()").isEmpty(), qPrintable(log.text()));
    if (peer != "full")
        QVERIFY(silent.connectionCount() >= 2);
    QCOMPARE(manager->getState(), Manager::CONNECTING);
    QVERIFY(!log.contains("[ClusterNetwork::Connection] Connected"));
}

void TestClusterLink::failedAttemptSaysWhy_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("ssl");
    QTest::addColumn<QString>("error"); // what the attempt's error line holds

    QTest::newRow("refused") << "none" << false << "Connection refused (0)";
    QTest::newRow("plain TCP for TLS") << "plain" << true << "Error during SSL handshake";
    QTest::newRow("certificate not pinned") << "other tls" << true
                                            << "The host name did not match any of the valid hosts for this certificate (13)";
    QTest::newRow("upgrade refused") << "http 404" << false << "404";
}

// Each failed attempt, before the next one, says why.
void TestClusterLink::failedAttemptSaysWhy()
{
    QFETCH(QString, peer);
    QFETCH(bool, ssl);
    QFETCH(QString, error);
    const TestCertificates &certificates = TestCertificates::instance();
    std::unique_ptr<RawPeer> raw;
    std::unique_ptr<FakeManagerNode> fake;
    quint16 port = 0;
    if (peer == "none") {
        port = freePort();
    } else if (peer == "other tls") {
        fake = std::make_unique<FakeManagerNode>();
        fake->useTls(certificates.certificate("other"), certificates.key("other"));
        QVERIFY(fake->listen());
        port = fake->port();
    } else {
        raw = std::make_unique<RawPeer>(RawPeer::Mode::Answer,
                                        peer == "plain" ? QByteArray("hello\r\n")
                                                        : QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
        QVERIFY(raw->listen());
        port = raw->port();
    }
    ClusterNetwork::LinkTimings timings;
    timings.backoffBase = 1ms;
    LogCapture log;
    auto manager = makeManager(port, ssl, timings);
    manager->enable_master_connect();
    const QString open = "[ClusterNetwork::Connection] socket->open()";
    QTRY_VERIFY_WITH_TIMEOUT(log.matching(open).size() >= 3, 10000);
    QStringList lines = log.lines();
    lines = lines.mid(lines.indexOf(QRegularExpression("^" + QRegularExpression::escape(open) + ".*")));
    const int next = lines.indexOf(QRegularExpression("^" + QRegularExpression::escape(open) + ".*"), 1);
    const QStringList first = lines.mid(0, next);
    const QStringList errors = first.filter("[ClusterNetwork] Error!! ");
    QVERIFY2(!errors.isEmpty() && errors[0].contains(error), qPrintable(log.text()));
    QVERIFY2(!first.filter("[ClusterNetwork::Connection] Closed!! ").isEmpty(), qPrintable(log.text()));
    QCOMPARE(manager->getState(), Manager::CONNECTING);
}

void TestClusterLink::oversizedMessageClosesTheLink_data()
{
    QTest::addColumn<bool>("rawFrame");
    QTest::addColumn<QString>("reason");
    // A frame that announces one byte more than the locker's own limit,
    // refused from its header: the peer sends only a little of it.
    QTest::newRow("frame over the limit") << true << "Maximum framesize exceeded.";
    // Under a lowered limit: a message of several frames, one byte too long.
    QTest::newRow("message over the limit") << false << "Received message is too big.";
}

void TestClusterLink::oversizedMessageClosesTheLink()
{
    QFETCH(bool, rawFrame);
    QFETCH(QString, reason);
    ClusterNetwork::LinkTimings timings;
    timings.abortAfterClose = 300ms;
    timings.backoffBase = 1ms;
    LogCapture log;
    if (rawFrame) {
        RawPeer peer(RawPeer::Mode::Upgrade, RawPeer::binaryFrameHeader(quint64(ClusterNetwork::kMaxMessageSize) + 1)
                                                 + QByteArray(1000, 'x'));
        QVERIFY(peer.listen());
        auto manager = makeManager(peer.port(), false, timings);
        manager->enable_master_connect();
        QVERIFY(peer.waitForConnections(2));
        QVERIFY2(log.contains("[ClusterNetwork::Connection] Closed!! 1009"), qPrintable(log.text()));
        QVERIFY2(log.contains("[ClusterNetwork::Connection] Close reason: " + reason), qPrintable(log.text()));
        return;
    }

    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    QVERIFY(fake.listen());
    auto manager = makeManager(fake.port(), false, timings);
    const int limit = 1 << 20;
    ClusterNetwork::g_private->maxMessageSize = limit;
    manager->enable_master_connect();
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    // A line padded to a given message size, "\n" included.
    auto line = [](int size) {
        const QByteArray head = R"({"id":99999,"result":")";
        const QByteArray tail = "\"}C\n";
        return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
    };
    fake.sendRaw(line(limit));
    QTRY_VERIFY(log.contains("[RpcEngine::Client::Manager::recved_message] Handler[ id => 99999 ] does not exist"));
    QCOMPARE(manager->getState(), Manager::AUTHENTICATED);

    fake.sendRaw(line(limit + 1));
    QVERIFY(waitForConnections(fake, 2));
    QVERIFY2(log.contains("[ClusterNetwork::Connection] Closed!! 1009"), qPrintable(log.text()));
    QVERIFY2(log.contains("[ClusterNetwork::Connection] Close reason: " + reason), qPrintable(log.text()));
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
}

void TestClusterLink::silentServerIsPingedThenClosed_data()
{
    QTest::addColumn<bool>("afterMessage"); // the node's last sign of life
    QTest::newRow("after a message") << true;
    QTest::newRow("after a pong") << false;
}

// From the node's last sign of life, a message or the answer to a ping, the
// link pings after `ping` and closes after `timeout`, neither sooner: so
// traffic keeps a link alive as pongs do. The node goes silent at once after
// it, and only the order of the link's timers and the test's own is checked,
// which a loaded machine does not change. The intervals are long enough that
// a stall does not end the live link before that.
void TestClusterLink::silentServerIsPingedThenClosed()
{
    QFETCH(bool, afterMessage);
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    QVERIFY(fake.listen());
    FreezableProxy proxy(fake.port());
    QVERIFY(proxy.listen());
    ClusterNetwork::LinkTimings timings;
    timings.ping = 1000ms;
    timings.timeout = 3000ms;
    auto manager = makeManager(proxy.port(), false, timings);
    manager->enable_master_connect();
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    QVERIFY(ClusterNetwork::g_private->chain());
    const ClusterNetwork::Private::Connection &c = *ClusterNetwork::g_private->chain();
    QWebSocket *socket = c.socket.get();
    LogCapture log;

    QStringList events;
    int pings = 0;
    int pongs = 0;
    bool frozen = false;
    bool timedOut = false;
    // Two messages, the second late enough after the first that a time-out
    // still running from the first would come before the test's mark; taken
    // only with no ping under way and none since the first.
    const QByteArray probe = QByteArray(R"({"id":99999,"result":1}C)") + '\n';
    int markPings = -1;
    int markPongs = -1;
    // Ends the test's handlers and timers first.
    QObject watch;
    // The test's marks due before the link's timers are armed before the
    // link takes the sign of life in (at the message's frame, at the ping the
    // pong answers), those due after once it has: however late the machine
    // runs either, neither can move the wrong way.
    std::unique_ptr<QObject> early;
    auto armEarly = [&] {
        early = std::make_unique<QObject>();
        QTimer::singleShot(TimerOrder::before(timings.ping), Qt::PreciseTimer, early.get(),
                           [&events] { events << "<ping"; });
        QTimer::singleShot(TimerOrder::before(timings.timeout), Qt::PreciseTimer, early.get(),
                           [&events] { events << "<time-out"; });
    };
    connect(&c.pingTimer, &QTimer::timeout, &watch, [&] {
        ++pings;
        if (frozen && !timedOut)
            events << "ping";
        if (!afterMessage && !frozen)
            armEarly();
    });
    connect(&c.timeoutTimer, &QTimer::timeout, &watch, [&] {
        if (frozen && !timedOut)
            events << "time-out";
        timedOut = true;
    });
    // Called right after the link took the sign of life in.
    auto freeze = [&] {
        proxy.freeze();
        frozen = true;
        QTimer::singleShot(TimerOrder::after(timings.ping), Qt::PreciseTimer, &watch, [&events] { events << ">ping"; });
        QTimer::singleShot(TimerOrder::after(timings.timeout), Qt::PreciseTimer, &watch,
                           [&events] { events << ">time-out"; });
    };
    connect(socket, &QWebSocket::pong, &watch, [&] {
        ++pongs;
        if (!afterMessage && !frozen && pings == pongs)
            freeze();
    });
    if (afterMessage) {
        connect(socket, &QWebSocket::binaryFrameReceived, &watch, [&] {
            if (!frozen)
                armEarly();
        });
        connect(socket, &QWebSocket::binaryMessageReceived, &watch, [&](const QByteArray &message) {
            if (frozen)
                return;
            if (message.startsWith(R"({"id":99999,)") && pings == markPings && pongs == markPongs) {
                freeze();
                return;
            }
            early.reset();
            if (!message.startsWith(R"({"id":99999,)"))
                return;
            markPings = pings == pongs ? pings : -1;
            markPongs = pongs;
            QTimer::singleShot(timings.timeout / 10 + 2ms, Qt::PreciseTimer, &watch,
                               [&fake, &probe] { fake.sendRaw(probe); });
        });
        fake.sendRaw(probe);
    }

    QTRY_VERIFY_WITH_TIMEOUT(events.contains(">time-out") || (timedOut && !frozen), 60000);
    QVERIFY2(frozen, "the link timed out before its sign of life");
    const QStringList expected{"<ping", "ping", ">ping", "<time-out", "time-out", ">time-out"};
    QVERIFY2(events == expected, qPrintable(events.join(", ")));
    QVERIFY(log.contains("[ClusterNetwork::Connection] Connection timeout detected! Forcibly restarting connection."));
    QTRY_VERIFY(log.contains("[ClusterNetwork::Connection] Closed!! 1006"));
    QVERIFY(waitForConnections(fake, 2));
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    QCOMPARE(proxy.connectionCount(), 2);
}

void TestClusterLink::deadPeerIsCutOffAfterTheClose()
{
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    QVERIFY(fake.listen());
    FreezableProxy proxy(fake.port());
    QVERIFY(proxy.listen());
    ClusterNetwork::LinkTimings timings;
    timings.ping = 60000ms;
    timings.timeout = 60000ms;
    timings.abortAfterClose = 300ms;
    auto manager = makeManager(proxy.port(), false, timings);
    manager->enable_master_connect();
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);

    // The peer reads nothing any more: the locker's send buffer fills up and
    // a close can never be written.
    proxy.stall();
    ClusterNetwork::Private &link = *ClusterNetwork::g_private;
    QStringList events;
    const QString big(1 << 20, QLatin1Char('x'));
    QWebSocket *socket = link.chain()->socket.get();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            link.client->send_method_message("Manager.big", big, 60000ms, std::make_unique<Recorder>(events, "b"));
            return socket->bytesToWrite() > (8 << 20);
        }(),
        20000);

    LogCapture log;
    link.forceReconnect();
    QVERIFY(log.contains("[ClusterNetwork::Connection] Connection timeout detected! Forcibly restarting connection."));
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains("[ClusterNetwork::Connection] The closed connection did not end; cutting it off"), 5000);
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    QVERIFY(waitForConnections(fake, 2));
}

// A node that ends TLS (close_notify) and leaves the TCP connection open has
// ended the link: the pending call fails and the link reconnects at once, as
// after a drop. Nothing else can end this link within the test: the liveness
// delays and the call's time-out are an hour.
void TestClusterLink::tlsShutdownEndsTheLinkAtOnce()
{
    const TestCertificates &certificates = TestCertificates::instance();
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    fake.useTls(certificates.certificate("server"), certificates.key("server"));
    QVERIFY(fake.listen());
    ClusterNetwork::LinkTimings timings;
    timings.ping = 1h;
    timings.timeout = 1h;
    auto manager = makeManager(fake.port(), true, timings);
    manager->enable_master_connect();
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    ClusterNetwork::Private &link = *ClusterNetwork::g_private;
    QStringList events;
    fake.answerNone("Manager.method");
    link.client->send_method_message("Manager.method", QJsonValue(QJsonValue::Null), 1h,
                                     std::make_unique<Recorder>(events, "C"));
    QVERIFY(waitForRequests(fake, "Manager.method"));

    LogCapture log;
    QVERIFY(fake.endTlsKeepingTcp());
    QVERIFY2(QTest::qWaitFor([&] { return !events.isEmpty(); }, 30000), qPrintable(log.text()));
    QCOMPARE(events, QStringList{"C:error -1 Disconnected"});
    QVERIFY2(log.contains("[ClusterNetwork] Error!! The TLS/SSL connection has been closed (1)"), qPrintable(log.text()));
    QVERIFY2(log.contains("[ClusterNetwork::Connection] The manager node closed the connection; ending it"),
             qPrintable(log.text()));
    QVERIFY(waitForConnections(fake, 2, 30000));
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
}

void TestClusterLink::tls_data()
{
    QTest::addColumn<QString>("serverPair");
    QTest::addColumn<QString>("pin");      // file copied as server.crt; empty: none
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("logged"); // a line that must be there

    const QString sslErrors = "[ClusterNetwork::Manager::onSslErros] errors: ";
    const QString notPinned = "[ClusterNetwork::Connection] The server's certificate is not the pinned server.crt; closing";
    QTest::newRow("pinned self-signed, wrong name") << "server" << "server.crt" << false << true << QString();
    QTest::newRow("other self-signed") << "other" << "server.crt" << false << false << sslErrors + "9 \"The certificate is self-signed, and untrusted\"";
    QTest::newRow("trusted leaf, wrong name") << "wrongname" << "server.crt" << true << false << sslErrors + "22 \"The host name did not match any of the valid hosts for this certificate\"";
    QTest::newRow("no pin, self-signed") << "server" << "" << false << false << sslErrors + "9 \"The certificate is self-signed, and untrusted\"";
    QTest::newRow("trusted leaf, pin is another") << "ipleaf" << "server.crt" << true << false << notPinned;
    QTest::newRow("trusted leaf, pin is its authority") << "ipleaf" << "ca.crt" << true << false << notPinned;
    QTest::newRow("trusted leaf, no pin") << "ipleaf" << "" << true << true << QString();
    QTest::newRow("pin file holds no certificate") << "server" << "client.key" << false << false
                                                   << "[ClusterNetwork] server.crt holds no certificate: no server is accepted";
}

void TestClusterLink::tls()
{
    QFETCH(QString, serverPair);
    QFETCH(QString, pin);
    QFETCH(bool, trustCa);
    QFETCH(bool, accepted);
    QFETCH(QString, logged);
    const TestCertificates &certificates = TestCertificates::instance();
    QFile::remove("server.crt");
    if (!pin.isEmpty())
        QVERIFY(certificates.copyTo(pin, QDir::currentPath(), "server.crt"));

    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    if (trustCa) {
        QSslConfiguration trusting = before;
        trusting.addCaCertificate(certificates.certificate("ca"));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    struct Restore
    {
        QSslConfiguration configuration;
        ~Restore() { QSslConfiguration::setDefaultConfiguration(configuration); }
    } restore{before};

    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    fake.useTls(certificates.certificate(serverPair), certificates.key(serverPair));
    QVERIFY(fake.listen());
    LogCapture log;
    auto manager = makeManager(fake.port(), true);
    manager->enable_master_connect();
    if (accepted) {
        QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
        QCOMPARE(fake.clientCertificate(), certificates.certificate("client"));
        QVERIFY2(log.lines(QtCriticalMsg).filter("onSslErros").isEmpty(), qPrintable(log.text()));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(log.matching("[ClusterNetwork::Connection] socket->open()").size() >= 2, 10000);
        QCOMPARE(manager->getState(), Manager::CONNECTING);
        QVERIFY2(!log.contains("[ClusterNetwork::Connection] Connected"), qPrintable(log.text()));
        QVERIFY(fake.lines().empty());
    }
    if (!logged.isEmpty())
        QVERIFY2(log.contains(logged), qPrintable(log.text()));
    // Without a pin the link says so, once.
    if (pin.isEmpty())
        QCOMPARE(log.matching("[ClusterNetwork] Can not read server.crt").size(), 1);
}

void TestClusterLink::unreadableClientKeyIsReportedOnce_data()
{
    QTest::addColumn<bool>("pipe"); // a named pipe takes its place
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << false << "No such file or directory";
    // Opening it would wait for a writer: the link, and the program, would
    // stand still.
    QTest::newRow("named pipe") << true << "not a regular file";
}

void TestClusterLink::unreadableClientKeyIsReportedOnce()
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

void TestClusterLink::identityFileIsReadAgainOnlyWhenChanged_data()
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
        << "[ClusterNetwork] Can not read server.crt (Permission denied): the server certificate is not pinned";
    QTest::newRow("server.crt removed")
        << "server.crt" << "removed" << QString() << false
        << "[ClusterNetwork] Can not read server.crt (No such file or directory): the server certificate is not pinned";
}

// The link's TLS files are parsed once, and again when one changes, however
// it changes. A change that leaves a file unusable is said once, and again
// after the file was usable in between.
void TestClusterLink::identityFileIsReadAgainOnlyWhenChanged()
{
    QFETCH(QString, file);
    QFETCH(QString, change);
    QFETCH(QString, source);
    QFETCH(bool, usable);
    QFETCH(QString, warning);
    const TestCertificates &certificates = TestCertificates::instance();
    const QByteArray before = certificates.file(file);
    const QByteArray after = source.isEmpty() ? QByteArray() : certificates.file(source);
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
        QVERIFY(QTest::qWaitFor([&] {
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

void TestClusterLink::identityFileThatIsAPipeIsNeverOpened_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("warning");
    QTest::newRow("client.key") << "client.key" << "[ClusterNetwork] Can not read client.key: not a regular file";
    QTest::newRow("client.crt") << "client.crt" << "[ClusterNetwork] Can not read client.crt: not a regular file";
    QTest::newRow("server.crt") << "server.crt"
                                << "[ClusterNetwork] Can not read server.crt (not a regular file): the server"
                                   " certificate is not pinned";
}

// A named pipe in place of a TLS file is never opened: the open would wait
// for a writer, on the event loop. It is a file that cannot be read, said
// once, and a regular file in its place is used again.
void TestClusterLink::identityFileThatIsAPipeIsNeverOpened()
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
        QCOMPARE(present, identityFile);
        QCOMPARE(pinned.isNull(), !identityFile);
    }
    QCOMPARE(release.releases(), 0);
    QCOMPARE(log.lines(QtWarningMsg), QStringList{warning});

    QVERIFY(TestCertificates::instance().copyTo(file, QDir::currentPath(), file));
    bool present = false;
    QVERIFY(!identity.clientConfiguration().localCertificate().isNull());
    QVERIFY(!identity.pinnedCertificate(&present).isNull());
}

// A file may change again within its file system's time granularity and
// keep its times: one changed within the settling time is read at each use.
void TestClusterLink::recentlyChangedIdentityIsReadAtEachUse()
{
    ClusterNetwork::TlsIdentity identity(std::chrono::hours(1));
    bool present = false;
    for (int use = 1; use <= 3; ++use) {
        QVERIFY(!identity.clientConfiguration().localCertificate().isNull());
        QVERIFY(!identity.pinnedCertificate(&present).isNull());
        QCOMPARE(identity.fileReads(), 3 * use);
    }
}

// A new identity and a new pinned certificate, put in place of the files
// while the link is up, are what the next attempt uses.
void TestClusterLink::changedIdentityIsUsedAtTheNextAttempt()
{
    const TestCertificates &certificates = TestCertificates::instance();
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    fake.useTls(certificates.certificate("server"), certificates.key("server"));
    QVERIFY(fake.listen());
    ClusterNetwork::LinkTimings timings;
    timings.backoffBase = 1ms;
    auto manager = makeManager(fake.port(), true, timings);
    manager->enable_master_connect();
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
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

void TestClusterLink::answersNeverCrossToANewConnection()
{
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    QVERIFY(fake.listen());
    auto manager = makeManager(fake.port(), false);
    manager->enable_master_connect();
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    ClusterNetwork::Private &link = *ClusterNetwork::g_private;
    std::vector<std::shared_ptr<RpcEngine::Server::RequestHandler>> held;
    link.server->register_method("Locker.hold",
                                 [&](std::shared_ptr<RpcEngine::Server::RequestHandler> r) { held.push_back(r); });

    auto first = fake.call("Locker.hold", 1);
    const qint64 firstId = first->id;
    QTRY_COMPARE(int(held.size()), 1);
    fake.closeConnection();
    QVERIFY(waitForConnections(fake, 2));
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);

    // The same id means another request of the node's by now.
    auto second = fake.call("Locker.hold", 2);
    QTRY_COMPARE(int(held.size()), 2);
    LogCapture log;
    held[0]->send_result("stale");
    held[1]->send_result("fresh");
    QVERIFY(waitForAnswer(second));
    QCOMPARE(second->result(), QJsonValue("fresh"));
    // The stale answer, sent first, would have come before the fresh one.
    QVERIFY(!first->arrived);
    QCOMPARE(int(std::count_if(fake.lines().begin(), fake.lines().end(),
                               [](const FakeManagerNode::Line &l) { return l.text.contains("stale"); })),
             0);
    QCOMPARE(log.matching("[ClusterNetwork] Dropping an answer for an earlier connection:").size(), 1);
    const QString dropped = R"([ClusterNetwork] Dropping an answer for an earlier connection: "{\"id\":%1,\"result\":\"stale\"}")";
    QVERIFY2(log.contains(dropped.arg(firstId)), qPrintable(log.text()));
}

void TestClusterLink::rawLinesHideSecrets()
{
    m_debug.setRules("*\n");
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    QVERIFY(fake.listen());
    auto manager = makeManager(fake.port(), false);
    manager->enable_master_connect();
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    ClusterNetwork::Private &link = *ClusterNetwork::g_private;
    link.server->register_method("DatabaseSynchronization::create_access_pin",
                                 [](std::shared_ptr<RpcEngine::Server::RequestHandler> r) { r->send_result(r->get_params().toObject().value("Id")); });
    LogCapture log;
    auto answer = fake.call("DatabaseSynchronization::create_access_pin", QJsonObject{{"Id", 5}, {"Value", "$2y$06$SECRETHASH"}});
    QVERIFY(waitForAnswer(answer));
    QStringList events;
    link.client->send_method_message("DatabaseSynchronization::sync_journal",
                                     QJsonObject{{"id", 3}, {"AccessCard", QJsonArray{QJsonObject{{"Id", 1}, {"Number", "04111122223333"}}}}},
                                     1000ms, std::make_unique<Recorder>(events, "j"));
    QVERIFY(waitForRequests(fake, "DatabaseSynchronization::sync_journal"));
    // The wire carries the values; the log does not.
    QVERIFY(fake.lines().back().text.contains("04111122223333"));
    QCOMPARE(answer->result(), QJsonValue(5));
    const QString text = log.text();
    QVERIFY2(log.matching("[ClusterNetwork::BinaryMsg] Recv:").size() == 1, qPrintable(text));
    QVERIFY2(log.matching("[ClusterNetwork::BinaryMsg] Send:").size() == 2, qPrintable(text));
    QVERIFY2(!text.contains("SECRETHASH") && !text.contains("04111122223333"), qPrintable(text));
    QVERIFY2(text.contains("<redacted>"), qPrintable(text));
}

void TestClusterLink::malformedAnswerShowsNoSecretWhateverItsKey_data()
{
    QTest::addColumn<QByteArray>("line"); // as sent, its channel letter included
    QTest::addColumn<QString>("warning"); // the one warning it gives
    QTest::addColumn<QByteArray>("secret"); // no part of it may be logged

    const QString parse = "[RpcEngine::Client::Manager::recved_message] Parse error, doc: QJsonDocument() data: ";
    // A text cut short (the trailing comma) does not parse: no key of it can
    // be trusted, and a secret may take any form.
    const auto row = [&](const char *name, const QByteArray &answer, const QByteArray &shown, const QByteArray &secret) {
        QString expected;
        QDebug(&expected) << answer.size() << "bytes" << shown;
        QTest::newRow(name) << answer + "C" << parse + expected.trimmed() << secret;
    };
    const QByteArray card = "4445414442454546";
    const QByteArray stars(card.size(), '*');
    row("PIN under an escaped key", R"({"id":3,"result":{"AccessPin":[{"Id":1,"Pi\u006e":"2468"}]},)",
        R"({"id":*,"result":{"*********":[{"**":*,"********":"****"}]},)", "2468");
    row("PIN under an envelope name", R"({"id":3,"result":{"code":"2468"},)", R"({"id":*,"result":{"code":"****"},)",
        "2468");
    row("card in groups", R"({"id":3,"result":{"Number":"4445 4144 4245 4546"},)",
        R"({"id":*,"result":{"******":"*******************"},)", "4445 4144");
    row("card in groups, dashes", R"({"id":3,"result":["4445-4144-4245-4546"],)",
        R"({"id":*,"result":["*******************"],)", "4445-4144");
    row("card in base64", R"({"id":3,"result":{"card":"NDQ0NTQxNDQ0MjQ1NDU0Ng=="},)",
        R"({"id":*,"result":{"****":"************************"},)", "NDQ0NTQxNDQ0MjQ1NDU0Ng");
    row("card one digit an element", R"({"id":3,"result":[4,4,4,5,4,1,4,4,4,2,4,5,4,5,4,6],)",
        R"({"id":*,"result":[*,*,*,*,*,*,*,*,*,*,*,*,*,*,*,*],)", "4,4,4,5");
    row("card under an escaped key", R"({"id":3,"result":{"AccessCard":[{"Id":1,"Nu\u006dber":")" + card + R"("}]},)",
        R"({"id":*,"result":{"**********":[{"**":*,"***********":")" + stars + R"("}]},)", card);
    row("card under an unknown key", R"({"id":3,"result":{"door":12,"cards":[")" + card + R"(",)" + card + "]",
        R"({"id":*,"result":{"****":**,"*****":[")" + stars + R"(",)" + stars + "]", card);
    const QByteArray escaped = R"(\u0034\u0034\u0034\u0035\u0061\u0041\u0034\u0036)";
    row("digits escaped", R"({"id":3,"result":{"cards":[")" + escaped + R"(","2024"],)",
        R"({"id":*,"result":{"*****":[")" + QByteArray(escaped.size(), '*') + R"(","****"],)", escaped);
    const QByteArray hash = "$2b$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy";
    row("hash under another key", R"({"id":3,"result":{"V\u0061lue":")" + hash + R"("})",
        R"({"id":*,"result":{"**********":")" + QByteArray(hash.size(), '*') + R"("})", hash.mid(7));
    // The envelope stands, also of an error answer, and the literals.
    row("error answer", R"({"jsonrpc":"2.0","id":3,"error":{"code":-5,"message":"card 4445414442454546","data":null},)",
        R"({"jsonrpc":"***","id":*,"error":{"code":**,"message":"*********************","****":null},)", card);
    // Long: the first 200 characters, cut inside the card.
    const QByteArray head = R"({"id":3,"result":{"note":")" + QByteArray(171, 'x');
    const QByteArray tail = R"(","cards":[1]})" + QByteArray(100000, 'y');
    row("cut inside a card", head + card + tail,
        R"({"id":*,"result":{"****":")" + QByteArray(200 - 26, '*') + "...", card);

    // Well-formed, but its id names no call: its type and size only.
    QTest::newRow("card as the id") << R"({"id":")" + card + R"(","result":{"AccessCard":[{"Number":")" + card + R"("}]}}C)"
                                    << "[RpcEngine::Client::Manager::recved_message] Message 'id' field isn't integer:"
                                       " a string of 18 bytes"
                                    << card;
    QTest::newRow("record as the id") << R"({"id":{"Number":")" + card + R"("},"result":1}C)"
                                      << "[RpcEngine::Client::Manager::recved_message] Message 'id' field isn't integer:"
                                         " an object of 29 bytes"
                                      << card;

    // A line on no known channel is shown by its shape too, well-formed or
    // not, and bounded as an odd answer is.
    const QString channel = "[ClusterNetwork::Manager::onBinaryMessage] channel not supported: ";
    const auto unknown = [&](const char *name, const QByteArray &line, const QByteArray &shown, const QByteArray &secret) {
        QString expected;
        QDebug(&expected) << line.size() << "bytes" << shown;
        QTest::newRow(name) << line << channel + expected.trimmed() << secret;
    };
    unknown("card on channel X", R"({"id":1,"result":{"c":")" + card + R"("}}X)",
            R"({"id":*,"result":{"*":")" + stars + R"("}}*)", card);
    unknown("card without a letter", R"({"id":1,"result":{"c":")" + card + R"("}})",
            R"({"id":*,"result":{"*":")" + stars + R"("}})", card);
    unknown("PIN on channel Z", R"([{"pin":"918273"}]Z)", R"([{"***":"******"}]*)", "918273");
    unknown("broken, on channel X", R"({"id":1,"result":{"c":")" + card + R"("},X)",
            R"({"id":*,"result":{"*":")" + stars + R"("},*)", card);
    unknown("long, on channel X", head + card + tail + "X",
            R"({"id":*,"result":{"****":")" + QByteArray(200 - 26, '*') + "...", card);
}

// An odd answer from the node, or a line on no known channel, is logged with
// its size and what it shows of its shape: no form of a secret shows,
// neither in the warning nor in the raw line of the message, and the link
// goes on.
void TestClusterLink::malformedAnswerShowsNoSecretWhateverItsKey()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, warning);
    QFETCH(QByteArray, secret);
    m_debug.setRules("*\n");
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    QVERIFY(fake.listen());
    auto manager = makeManager(fake.port(), false);
    manager->enable_master_connect();
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);

    LogCapture log;
    fake.sendRaw(line + "\n");
    QTRY_COMPARE(log.lines(QtWarningMsg), QStringList{warning});
    QCOMPARE(log.matching("[ClusterNetwork::BinaryMsg] Recv:").size(), 1);
    const int part = std::min(5, int(secret.size()));
    for (const QString &line : log.lines()) {
        for (int i = 0; i + part <= secret.size(); ++i)
            QVERIFY2(!line.contains(QString::fromLatin1(secret.mid(i, part))), qPrintable(line.left(400)));
    }
    QCOMPARE(manager->getState(), Manager::AUTHENTICATED);
}

BK_CATCHING_TEST_MAIN(TestClusterLink)
#include "tst_clusterlink.moc"

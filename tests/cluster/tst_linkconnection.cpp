// The link's connection to a stand-in manager node on 127.0.0.1: the URL and
// states, the back-off over failed attempts, the bounds on an attempt and on
// a message, liveness, and the pinning of the node's certificate.

#include "tests/cluster/linkfixture.h"

#include "cluster/baykeeper.h"
#include "sim/manager/fakemanagernode.h"
#include "sim/manager/freezableproxy.h"
#include "tests/support/nodewaits.h"
#include "tests/support/rawpeer.h"
#include "tests/support/timerorder.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>

#include <optional>

using ClusterNetwork::Manager;
using namespace std::chrono_literals;

namespace {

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

} // namespace

class TestLinkConnection : public LinkFixture
{
    Q_OBJECT

private slots:
    void opensTheUrl_data();
    void opensTheUrl();
    void startNeedsASerialCode();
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
    void tls_data();
    void tls();
};

void TestLinkConnection::opensTheUrl_data()
{
    QTest::addColumn<bool>("ssl");
    QTest::newRow("ws") << false;
    QTest::newRow("wss") << true;
}

void TestLinkConnection::opensTheUrl()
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

void TestLinkConnection::startNeedsASerialCode()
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

void TestLinkConnection::backOffGrowsOverRefusedAttempts()
{
    const quint16 port = freePort();
    ClusterNetwork::LinkTimings timings;
    timings.backoffBase = 1ms;
    timings.settledAfter = 0ms;
    LogCapture log;
    auto manager = makeManager(port, false, timings);
    manager->enable_master_connect();
    QTRY_VERIFY(loggedDelays(log).size() >= 12);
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
    QVERIFY(waitForConnections(fake, 1));
    QTRY_COMPARE(component.getState(), Baykeeper::LockerComponent::AUTHENTICATED);
    log.clear();
    fake.closeConnection();
    QTRY_COMPARE(loggedDelays(log).size(), 1);
    QVERIFY(loggedDelays(log)[0] < 2);
    QCOMPARE(backOffExponent(), 1);
}

void TestLinkConnection::dropBeforeBothHandshakesIsAFailedAttempt_data()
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
    // authenticated too, at once: long before the link counts as settled.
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
void TestLinkConnection::dropBeforeBothHandshakesIsAFailedAttempt()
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
    // Held links settle; the others never do within the test, however slow
    // the machine.
    timings.settledAfter = holdMs > 0 ? 100ms : std::chrono::milliseconds(1h);
    LogCapture log;
    auto manager = makeManager(fake.port(), false, timings);
    Baykeeper::LockerComponent component(*manager);
    QSignalSpy authenticated(&component, &Baykeeper::LockerComponent::authenticated);
    // The exponent as each connection reaches the node, before it can fail.
    QList<int> exponents;
    connect(&fake, &FakeManagerNode::connectionAccepted, &fake, [&exponents] { exponents << backOffExponent(); });
    manager->enable_master_connect();

    QTRY_VERIFY(exponents.size() >= 6);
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
void TestLinkConnection::nodeRefusingTheHandshakeSeesAHandfulOfConnections()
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
    QTRY_VERIFY(exponents.size() >= 4);
    QCOMPARE(exponents.mid(0, 4), QList<int>({0, 1, 2, 3}));
}

// The same with a node that lets the locker all the way in and closes at
// once, with the locker's own delays and settling time: a link that never
// settles comes back later and later, not within 200 ms each time.
void TestLinkConnection::nodeClosingAfterTheHandshakesSeesAHandfulOfConnections()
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
    QTRY_VERIFY(authenticated.count() >= 2 && exponents.size() >= 4);
    QCOMPARE(exponents.mid(0, 4), QList<int>({0, 1, 2, 3}));
}

void TestLinkConnection::upgradeAnswerIsBoundedAndReleased_data()
{
    QTest::addColumn<QByteArray>("bytes"); // repeated after the status line
    QTest::addColumn<bool>("ssl");
    QTest::newRow("header lines") << QByteArray("X-Flood: 0123456789abcdef\r\n") << false;
    QTest::newRow("header lines over TLS") << QByteArray("X-Flood: 0123456789abcdef\r\n") << true;
    QTest::newRow("one endless line") << QByteArray(4096, 'x') << false;
}

// A peer that answers the upgrade with header lines without end: the attempt
// stops at its bound, and what it read is given back when it ends.
void TestLinkConnection::upgradeAnswerIsBoundedAndReleased()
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
    QTRY_VERIFY(log.matching(aborted).size() >= 1);
    QVERIFY(peer.waitForConnections(2));
    QTest::qWait(0);
    const qint64 before = residentKiB();
    QVERIFY(before > 0);

    QTRY_VERIFY(log.matching(aborted).size() >= 3);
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
void TestLinkConnection::lockersStartingAlikeSpreadTheirRetries()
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
        QTRY_VERIFY(loggedDelays(log).size() >= 8);
        sequences << loggedDelays(log).mid(0, 8);
    }
    QVERIFY2(sequences[0] != sequences[1], qPrintable(sequencesText(sequences)));
}

void TestLinkConnection::attemptThatNeverOpensIsAbortedAndRetried_data()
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

void TestLinkConnection::attemptThatNeverOpensIsAbortedAndRetried()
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
    QTRY_VERIFY(log.matching(aborted).size() >= 2);
    // Each attempt waited its limit, on a coarse timer (up to 5 % early),
    // the second armed once the first had fired.
    QVERIFY2(clock.elapsed() >= 2 * TimerOrder::before(timings.connectLimit).count(),
             qPrintable(QString::number(clock.elapsed())));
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

void TestLinkConnection::failedAttemptSaysWhy_data()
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
void TestLinkConnection::failedAttemptSaysWhy()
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
    QTRY_VERIFY(log.matching(open).size() >= 3);
    QStringList lines = log.lines();
    lines = lines.mid(lines.indexOf(QRegularExpression("^" + QRegularExpression::escape(open) + ".*")));
    const int next = lines.indexOf(QRegularExpression("^" + QRegularExpression::escape(open) + ".*"), 1);
    const QStringList first = lines.mid(0, next);
    const QStringList errors = first.filter("[ClusterNetwork] Error!! ");
    QVERIFY2(!errors.isEmpty() && errors[0].contains(error), qPrintable(log.text()));
    QVERIFY2(!first.filter("[ClusterNetwork::Connection] Closed!! ").isEmpty(), qPrintable(log.text()));
    QCOMPARE(manager->getState(), Manager::CONNECTING);
}

void TestLinkConnection::oversizedMessageClosesTheLink_data()
{
    QTest::addColumn<bool>("rawFrame");
    QTest::addColumn<QString>("reason");
    // A frame that announces one byte more than the locker's own limit,
    // refused from its header: the peer sends only a little of it.
    QTest::newRow("frame over the limit") << true << "Maximum framesize exceeded.";
    // Under a lowered limit: a message of several frames, one byte too long.
    QTest::newRow("message over the limit") << false << "Received message is too big.";
}

void TestLinkConnection::oversizedMessageClosesTheLink()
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

void TestLinkConnection::silentServerIsPingedThenClosed_data()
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
void TestLinkConnection::silentServerIsPingedThenClosed()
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

    QTRY_VERIFY(events.contains(">time-out") || (timedOut && !frozen));
    QVERIFY2(frozen, "the link timed out before its sign of life");
    const QStringList expected{"<ping", "ping", ">ping", "<time-out", "time-out", ">time-out"};
    QVERIFY2(events == expected, qPrintable(events.join(", ")));
    QVERIFY(log.contains("[ClusterNetwork::Connection] Connection timeout detected! Forcibly restarting connection."));
    QTRY_VERIFY(log.contains("[ClusterNetwork::Connection] Closed!! 1006"));
    QVERIFY(waitForConnections(fake, 2));
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    QCOMPARE(proxy.connectionCount(), 2);
}

void TestLinkConnection::tls_data()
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
                                                   << "[ClusterNetwork] server.crt holds no certificate (PEM): no server is accepted";
}

void TestLinkConnection::tls()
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

    std::optional<TrustedTestAuthority> trusted;
    if (trustCa)
        trusted.emplace();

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
        QTRY_VERIFY(log.matching("[ClusterNetwork::Connection] socket->open()").size() >= 2);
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

BK_CATCHING_TEST_MAIN(TestLinkConnection)
#include "tst_linkconnection.moc"

// Calls over the link to a stand-in manager node on 127.0.0.1: routing and
// framing of the lines, malformed messages, and what a drop does to the
// link and to the calls under way, which never cross to the next connection.

#include "tests/cluster/linkfixture.h"

#include "cluster/baykeeper.h"
#include "sim/manager/fakemanagernode.h"
#include "sim/manager/freezableproxy.h"
#include "tests/support/nodewaits.h"
#include "tests/support/rawpeer.h"

#include <QFile>
#include <QSignalSpy>

#include <algorithm>
#include <vector>

using ClusterNetwork::Manager;
using namespace std::chrono_literals;

namespace {

// The most the kernel holds of a loopback TCP connection's bytes under way:
// the sender's buffer and the receiver's, each at the largest its tuning
// gives it.
qint64 kernelBuffersOfAConnection()
{
    qint64 total = 0;
    for (const char *limits : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"}) {
        QFile file(QString::fromLatin1(limits));
        const QList<QByteArray> sizes =
            file.open(QIODevice::ReadOnly) ? file.readAll().simplified().split(' ') : QList<QByteArray>();
        total += sizes.size() == 3 ? sizes[2].toLongLong() : qint64(64) << 20;
    }
    return total;
}

} // namespace

class TestLinkCalls : public LinkFixture
{
    Q_OBJECT

private slots:
    void linesAreRoutedInOrderAfterTheSocketEvent();
    void repeatedKeysAreRefusedAndTheLinkGoesOn_data();
    void repeatedKeysAreRefusedAndTheLinkGoesOn();
    void reconnectsSoonAfterAClose();
    void deadPeerIsCutOffAfterTheClose();
    void tlsSessionEndEndsTheLinkAtOnce_data();
    void tlsSessionEndEndsTheLinkAtOnce();
    void dropDuringTheUpgradeCountsOnce();
    void answersNeverCrossToANewConnection();

private:
    void startWithCallAndEcho(FakeManagerNode &fake, std::unique_ptr<Manager> &manager, QStringList &events,
                              int &callId, const char *file = __builtin_FILE(), int line = __builtin_LINE());
};

// An authenticated link, a call of the locker pending at the node (its
// outcome goes to `events` as "C:...") and "Locker.echo" served (its params
// as "S:..."). What fails, fails at the caller's line.
void TestLinkCalls::startWithCallAndEcho(FakeManagerNode &fake, std::unique_ptr<Manager> &manager,
                                         QStringList &events, int &callId, const char *file, int line)
{
    manager = authenticatedLink(fake, false, {}, file, line);
    if (!QTest::qVerify(manager != nullptr, "authenticatedLink(fake, false)", "", file, line))
        return;

    ClusterNetwork::Private &link = *ClusterNetwork::g_private;
    fake.answerNone("Manager.method");
    link.client->send_method_message("Manager.method", QJsonValue(QJsonValue::Null), 1h,
                                     std::make_unique<Recorder>(events, "C"));
    if (!QTest::qVerify(waitForRequests(fake, "Manager.method", 1, file, line),
                        "waitForRequests(fake, \"Manager.method\")", "", file, line))
        return;
    callId = fake.requests("Manager.method")[0].value("id").toInt();
    const QString request = R"({"id":%1,"method":"Manager.method","params":null}S)";
    if (!QTest::qCompare(fake.lines().back().text, request.arg(callId).toUtf8(), "fake.lines().back().text",
                         "request", file, line))
        return;
    link.server->register_method("Locker.echo",
                                 [&events](std::shared_ptr<RpcEngine::Server::RequestHandler> request) {
                                     events << "S:"
                                                   + QJsonDocument(QJsonArray{request->get_params()})
                                                         .toJson(QJsonDocument::Compact);
                                     request->send_result(request->get_params());
                                 });
}

void TestLinkCalls::linesAreRoutedInOrderAfterTheSocketEvent()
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

void TestLinkCalls::repeatedKeysAreRefusedAndTheLinkGoesOn_data()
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
void TestLinkCalls::repeatedKeysAreRefusedAndTheLinkGoesOn()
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

void TestLinkCalls::reconnectsSoonAfterAClose()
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

void TestLinkCalls::deadPeerIsCutOffAfterTheClose()
{
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    QVERIFY(fake.listen());
    FreezableProxy proxy(fake.port());
    QVERIFY(proxy.listen());
    // Only the close ends this link: the liveness delays and the calls'
    // time-outs are an hour.
    ClusterNetwork::LinkTimings timings;
    timings.ping = 1h;
    timings.timeout = 1h;
    timings.abortAfterClose = 300ms;
    auto manager = makeManager(proxy.port(), false, timings);
    manager->enable_master_connect();
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);

    // The peer reads nothing any more: the locker's send buffer fills up and
    // a close can never be written. Queued at once: more than the kernel
    // holds of the connection at both ends, so that 8 MiB stay in the
    // socket's own buffer however much the kernel takes.
    proxy.stall();
    ClusterNetwork::Private &link = *ClusterNetwork::g_private;
    QStringList events;
    const QString big(1 << 20, QLatin1Char('x'));
    const qint64 stuck = 8 << 20;
    const qint64 enough = kernelBuffersOfAConnection() + stuck;
    for (qint64 queued = 0; queued < enough; queued += big.size())
        link.client->send_method_message("Manager.big", big, 1h, std::make_unique<Recorder>(events, "b"));
    QWebSocket *socket = link.chain()->socket.get();
    QTRY_VERIFY2(socket->bytesToWrite() > stuck, qPrintable(QString::number(socket->bytesToWrite())));

    LogCapture log;
    link.forceReconnect();
    QVERIFY(log.contains("[ClusterNetwork::Connection] Connection timeout detected! Forcibly restarting connection."));
    QTRY_VERIFY(log.contains("[ClusterNetwork::Connection] The closed connection did not end; cutting it off"));
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    QVERIFY(waitForConnections(fake, 2));
}

void TestLinkCalls::tlsSessionEndEndsTheLinkAtOnce_data()
{
    QTest::addColumn<QByteArray>("beneathTls"); // written beneath TLS; none: the node ends TLS
    QTest::addColumn<QString>("error");         // the error line; "*": its reason
    QTest::addColumn<QString>("ending");

    QTest::newRow("TLS shutdown") << QByteArray() << "[ClusterNetwork] Error!! The TLS/SSL connection has been closed (1)"
                                  << "[ClusterNetwork::Connection] The manager node closed the connection; ending it";
    const QString failed = "[ClusterNetwork::Connection] The connection failed; ending it";
    // An application-data record whose authentication fails, as a record
    // with a byte changed on the path does.
    QTest::newRow("record that fails to decrypt") << QByteArray("\x17\x03\x03\x00\x20", 5) + QByteArray(32, '\x5a')
                                                  << "[ClusterNetwork] Error!! Error while reading: * (20)" << failed;
    // A plaintext record (a fatal alert, handshake_failure) where the
    // session has only encrypted ones: refused as a bad record type.
    QTest::newRow("plaintext record") << QByteArray("\x15\x03\x03\x00\x02\x02\x28", 7)
                                      << "[ClusterNetwork] Error!! Error while reading: * (20)" << failed;
}

// A node that ends TLS (close_notify), or a TLS session that fails (a record
// that does not decrypt, a plaintext record: a failed session can carry
// nothing), with the TCP connection left open, has ended the link: the
// pending call fails and the link reconnects at once, as after a drop.
// Nothing else can end this link within the test: the liveness delays and
// the call's time-out are an hour.
void TestLinkCalls::tlsSessionEndEndsTheLinkAtOnce()
{
    QFETCH(QByteArray, beneathTls);
    QFETCH(QString, error);
    QFETCH(QString, ending);
    FakeManagerNode fake;
    ClusterNetwork::LinkTimings timings;
    timings.ping = 1h;
    timings.timeout = 1h;
    auto manager = authenticatedLink(fake, true, timings);
    QVERIFY(manager);
    ClusterNetwork::Private &link = *ClusterNetwork::g_private;
    QStringList events;
    fake.answerNone("Manager.method");
    link.client->send_method_message("Manager.method", QJsonValue(QJsonValue::Null), 1h,
                                     std::make_unique<Recorder>(events, "C"));
    QVERIFY(waitForRequests(fake, "Manager.method"));

    LogCapture log;
    QVERIFY(beneathTls.isEmpty() ? fake.endTlsKeepingTcp() : fake.writeBeneathTls(beneathTls));
    QVERIFY2(StateWait::until([&] { return !events.isEmpty(); }), qPrintable(log.text()));
    QCOMPARE(events, QStringList{"C:error -1 Disconnected"});
    const QRegularExpression errorLine(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(error).replace("\\*", ".+")));
    QVERIFY2(log.lines(QtCriticalMsg).indexOf(errorLine) >= 0, qPrintable(log.text()));
    QVERIFY2(log.contains(ending), qPrintable(log.text()));
    QVERIFY(waitForConnections(fake, 2));
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    // Ended once.
    QCOMPARE(log.matching(ending).size(), 1);
    QCOMPARE(loggedDelays(log).size(), 1);
}

// A peer that closes TCP during the upgrade, again and again: each drop ends
// its attempt, and the error that comes with it, of a socket replaced by
// then, ends nothing more. Each drop counts once in the back-off.
void TestLinkCalls::dropDuringTheUpgradeCountsOnce()
{
    RawPeer peer(RawPeer::Mode::Answer);
    QVERIFY(peer.listen());
    // The exponent at the start of each attempt.
    QList<int> exponents;
    ClusterNetwork::LinkTimings timings;
    timings.backoffBase = 1ms;
    LogCapture log;
    auto manager = makeManager(peer.port(), false, timings);
    manager->enable_master_connect();
    connect(&ClusterNetwork::g_private->chain()->reconnectTimer, &QTimer::timeout, this,
            [&exponents] { exponents << ClusterNetwork::g_private->backOffExponent(); });
    QTRY_VERIFY(exponents.size() >= 6);
    QCOMPARE(exponents.mid(0, 6), QList<int>({0, 1, 2, 3, 4, 5}));
    QVERIFY(peer.connectionCount() >= 5);
    QVERIFY2(log.matching("[ClusterNetwork::Connection] The manager node closed the connection").isEmpty(),
             qPrintable(log.text()));
    QVERIFY2(log.matching("[ClusterNetwork::Connection] The connection failed").isEmpty(), qPrintable(log.text()));
}

void TestLinkCalls::answersNeverCrossToANewConnection()
{
    FakeManagerNode fake;
    auto manager = authenticatedLink(fake, false);
    QVERIFY(manager);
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

BK_CATCHING_TEST_MAIN(TestLinkCalls)
#include "tst_linkcalls.moc"

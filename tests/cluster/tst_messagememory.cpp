// What a large message of the manager node costs the locker, over the real
// link from a raw peer that streams it (so that the peer itself holds only a
// little of it): resident memory at the peak and afterwards against idle, in
// a process of its own. The peak of the whole process is the locker's: the
// peer keeps at most 64 KiB of a message.

#include "cluster/clusternetwork_p.h"
#include "cluster/rpcmessage.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodewaits.h"
#include "tests/support/rawpeer.h"
#include "tests/support/testdb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <malloc.h>

#include <algorithm>
#include <memory>

using ClusterNetwork::Manager;

namespace {

// A figure of /proc/self/status in KiB.
qint64 statusKiB(const char *name)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QString("^%1:\\s+(\\d+) kB").arg(name), QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

qint64 residentKiB()
{
    return statusKiB("VmRSS");
}

// The most the process held resident since the last reset.
qint64 peakResidentKiB()
{
    return statusKiB("VmHWM");
}

// Starts the peak afresh from what is resident now.
bool resetPeakResident()
{
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

class TestMessageMemory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void largeMessagesAreBoundedAndGiveMemoryBack_data();
    void largeMessagesAreBoundedAndGiveMemoryBack();
    void aRunOfSmallerMessagesGivesMemoryBack();

private:
    std::unique_ptr<Manager> makeManager(quint16 port);
    void connectAtIdle(RawPeer &peer, std::unique_ptr<Manager> &manager, qint64 &idle,
                       const char *file = __builtin_FILE(), int line = __builtin_LINE());

    TestDebugEngine m_debug;
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};

// The locker reads its identity files from the working directory.
void TestMessageMemory::init()
{
    m_previousDir = QDir::currentPath();
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestMessageMemory::cleanup()
{
    QVERIFY(QDir::setCurrent(m_previousDir));
    m_dir.reset();
    m_db.reset();
}

// The peer never answers the handshake's first call, never completes the
// acceptance handshake and never answers a ping: every limit of the link
// that would end it (the attempt's, the handshake's, the liveness time-out
// and the call's own time-out) is put out of the way of a long run of
// messages on a slow machine.
std::unique_ptr<Manager> TestMessageMemory::makeManager(quint16 port)
{
    const std::chrono::milliseconds never = std::chrono::hours(24);
    auto manager = std::make_unique<Manager>("T-0001", "127.0.0.1", port, false);
    ClusterNetwork::LinkTimings timings;
    timings.connectLimit = never;
    timings.handshakeLimit = never;
    timings.ping = never;
    timings.timeout = never;
    manager->setLinkTimings(timings);
    ClusterNetwork::g_private->defaultRpcTimeout = never.count();
    return manager;
}

// A locker connected to the peer, its first handshake call left unanswered,
// and the idle reference: resident memory as the locker leaves the heap
// after a large message. From here on the peak of this process is the
// locker's. What fails, fails at the caller's line.
void TestMessageMemory::connectAtIdle(RawPeer &peer, std::unique_ptr<Manager> &manager, qint64 &idle,
                                      const char *file, int line)
{
    if (!QTest::qVerify(peer.listen(), "peer.listen()", "", file, line))
        return;
    manager = makeManager(peer.port());
    manager->enable_master_connect();
    const bool called = peer.waitForUpgrade(file, line) && waitForState(*manager, Manager::CONNECTED, file, line)
                        && peer.waitForMessages(1, file, line);
    if (!QTest::qVerify(called, "the locker connected and sent its first call", "", file, line))
        return;
    QTest::qWait(0);
    malloc_trim(0);
    idle = residentKiB();
    QTest::qVerify(resetPeakResident(), "resetPeakResident()", "", file, line);
}

void TestMessageMemory::largeMessagesAreBoundedAndGiveMemoryBack_data()
{
    // A request of `head`, `count` times `unit` and `tail`, and the locker's
    // answer: refused past the entry bound, or read and answered that the
    // method is not served.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<int>("code");

    const QByteArray request = R"({"id":7,"method":"Locker.unserved","params":)";
    // 2.8 MB of small objects, within the 2,000,000 entries that were once
    // the only bound: what took 49 MB.
    QTest::newRow("small objects, 2.8 MB") << request + "[" << QByteArray(R"({"a":1,"b":2},)") << qint64(199990)
                                           << QByteArray(R"({"a":1,"b":2}]})") << -32700;
    // As dense as the bound for their size lets them be, spaces between.
    QTest::newRow("small objects at the bound, 4 MB")
        << request + "[" << QByteArray(R"({"a":1},)") + QByteArray(43, ' ') << qint64(80000)
        << QByteArray(R"({"a":1}]})") << -32601;
    // Below 1 MiB too, the heap is given back.
    QTest::newRow("small objects at the bound, 0.9 MB")
        << request + "[" << QByteArray(R"({"a":1},)") + QByteArray(43, ' ') << qint64(18000)
        << QByteArray(R"({"a":1}]})") << -32601;
    QTest::newRow("numbers at the bound, 4 MB") << request + "[" << QByteArray("0,") + QByteArray(14, ' ')
                                                << qint64(250000) << QByteArray("0]}") << -32601;
    // A message that holds no more than the largest real one is read,
    // however dense: real ones are dense too.
    QTest::newRow("small objects within the least bound")
        << request + "[" << QByteArray(R"({"a":1},)") << qint64(1900) << QByteArray(R"({"a":1}]})") << -32601;
    QTest::newRow("journal entry deleting 40,000 rows")
        << request + R"({"id":1234,"AccessCard":[)" << QByteArray(R"({"_deleted":true,"Id":123456},)")
        << qint64(39999) << QByteArray(R"({"_deleted":true,"Id":1}]}})") << -32601;
    // The costliest shape for its entries, at the least bound.
    QTest::newRow("arrays of empty strings at the least bound")
        << request + "[" << "[" + QByteArray(R"("",)").repeated(63) + R"(""],)" << qint64(6900)
        << QByteArray("[]]}") << -32601;
    // 40 MiB of three million small objects: what took 900 MB.
    QTest::newRow("small objects, 40 MiB") << request + "[" << QByteArray(R"({"a":1,"b":2},)") << qint64(3000000)
                                           << QByteArray(R"({"a":1,"b":2}]})") << -32700;
    QTest::newRow("one string, 40 MiB") << request + "\"" << QByteArray(1024, 'x') << qint64(40 * 1024)
                                        << QByteArray("\"}") << -32601;
    // The largest real message: a journal entry of 20,000 cards.
    QTest::newRow("journal entry of 20,000 cards")
        << request + R"({"id":1234,"AccessCard":[)"
        << QByteArray(R"({"Id":123456,"Type":4,"UserId":23456,"Number":"0004477322","Pin":null,)"
                      R"("CreatedAt":"2026-12-01 08:00:00","UpdatedAt":"2026-12-01 08:00:00"},)")
        << qint64(20000) << QByteArray(R"({"Id":1}]}})") << -32601;
    // Within the bound in entries, at the byte limit's scale.
    QTest::newRow("cards with long notes, 40 MiB")
        << request + R"({"id":1234,"AccessCard":[)"
        << QByteArray(R"({"Id":123456,"Type":4,"UserId":23456,"Number":"0004477322","Pin":null,"Note":")")
               + QByteArray(1000, 'n') + R"("},)"
        << qint64(38000) << QByteArray(R"({"Id":1}]}})") << -32601;
}

// Whatever a message within the byte limit holds, the locker holds at most
// eight times its size while handling it (32 MiB for a small dense one),
// and gives it back afterwards:
// past the entry bound for its size the message is refused before Qt's
// reader builds anything, and the link goes on.
void TestMessageMemory::largeMessagesAreBoundedAndGiveMemoryBack()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, unit);
    QFETCH(qint64, count);
    QFETCH(QByteArray, tail);
    QFETCH(int, code);
    RawPeer peer(RawPeer::Mode::Upgrade);
    auto log = std::make_unique<LogCapture>();
    std::unique_ptr<Manager> manager;
    qint64 idle = 0;
    connectAtIdle(peer, manager, idle);
    if (QTest::currentTestFailed())
        return;
    const int before = peer.messages().size();
    QElapsedTimer clock;
    qint64 longestTurn = 0;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] {
        longestTurn = std::max(longestTurn, clock.restart());
    });
    clock.start();
    turns.start(5);

    const qint64 size = head.size() + unit.size() * count + tail.size() + 1;
    peer.sendMessage(head, unit, count, tail + "S");
    QVERIFY(peer.waitForMessages(before + 1));
    const qint64 peak = peakResidentKiB();
    QCOMPARE(peer.messages().back().right(2), QByteArray("C\n"));
    const QJsonObject answer = QJsonDocument::fromJson(peer.messages().back().chopped(2)).object();
    QCOMPARE(answer.value("error").toObject().value("code").toInt(), code);
    const QStringList refusals = log->matching("[RpcEngine::Server::Manager::received_message] Parse error");
    if (code == -32700) {
        QCOMPARE(refusals.size(), 1);
        QVERIFY2(refusals[0].startsWith("[RpcEngine::Server::Manager::received_message] Parse error, data: "
                                        + QString::number(size - 1) + " bytes"),
                 qPrintable(refusals[0]));
        const QString bound = QString::number(RpcEngine::entryBound(size - 1));
        QVERIFY2(refusals[0].endsWith("(more than " + bound + " values and keys for " + QString::number(size - 1)
                                      + " bytes; a container counts 6, and a value or key past the 1024th of its"
                                        " container 2 more; a journal entry this large must be split)"),
                 qPrintable(refusals[0]));
    } else {
        QVERIFY2(refusals.isEmpty(), qPrintable(log->text()));
    }

    // The link goes on.
    peer.sendMessage(R"({"id":8,"method":"Locker.unserved"}S)");
    QVERIFY(peer.waitForMessages(before + 2));
    QCOMPARE(peer.messages().back(),
             QByteArray(R"({"error":{"code":-32601,"message":"Method 'Locker.unserved' not found"},"id":8}C)" "\n"));
    QCOMPARE(manager->getState(), Manager::CONNECTED);
    turns.stop();
    log.reset();

#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator keeps freed memory in quarantine and adds
    // its own shadow: resident memory says nothing of the locker's.
    qInfo("%lld bytes: answered %d; memory not measured under AddressSanitizer", size, code);
#else
    // The heap is given back once the message is handled, before its answer
    // goes out.
    QTRY_VERIFY2(residentKiB() <= idle + idle / 10,
                 qPrintable(QString("resident %1 KiB, idle %2 KiB").arg(residentKiB()).arg(idle)));
    const qint64 settled = residentKiB();
    qInfo("%lld bytes: answered %d; resident %lld KiB idle, peak +%lld KiB (%.1f x the size), settled +%lld KiB;"
          " longest turn of the event loop %lld ms",
          size, code, idle, peak - idle, double(peak - idle) * 1024 / double(size), settled - idle, longestTurn);
    // A dense message within the least bound may take more than eight
    // times its size, never more than 32 MiB.
    QVERIFY2((peak - idle) * 1024 <= std::max<qint64>(8 * size, qint64(32) << 20),
             qPrintable(QString("peak %1 KiB above idle").arg(peak - idle)));
#endif
}

// Messages each a little smaller than what gives the heap back by itself,
// one after another: what their handling freed goes back all the same.
void TestMessageMemory::aRunOfSmallerMessagesGivesMemoryBack()
{
    RawPeer peer(RawPeer::Mode::Upgrade);
    std::unique_ptr<Manager> manager;
    qint64 idle = 0;
    connectAtIdle(peer, manager, idle);
    if (QTest::currentTestFailed())
        return;
    const int before = peer.messages().size();

    // 250 KiB each, as dense as a message within the least bound may be.
    const QByteArray head = R"({"id":7,"method":"Locker.unserved","params":[)";
    const QByteArray unit = R"({"a":1},)";
    const QByteArray tail = R"({"a":1}]}S)";
    const qint64 count = (250 * 1024 - head.size() - tail.size()) / unit.size();
#if defined(__SANITIZE_ADDRESS__)
    // Memory is not measured there: a few show that the link goes on.
    const int messages = 5;
#else
    const int messages = 201;
#endif
    for (int i = 0; i < messages; ++i) {
        peer.sendMessage(head, unit, count, tail);
        QVERIFY(peer.waitForMessages(before + i + 1));
    }
    QCOMPARE(peer.messages().size(), before + messages);
    QVERIFY(peer.messages().back().startsWith(R"({"error":{"code":-32601)"));
    QCOMPARE(manager->getState(), Manager::CONNECTED);

#if defined(__SANITIZE_ADDRESS__)
    qInfo("%d messages answered; memory not measured under AddressSanitizer", messages);
#else
    const qint64 size = head.size() + unit.size() * count + tail.size();
    const qint64 limit = idle + (2 << 10);
    QTRY_VERIFY2(residentKiB() <= limit,
                 qPrintable(QString("resident %1 KiB, idle %2 KiB").arg(residentKiB()).arg(idle)));
    qInfo("%d messages of %lld bytes: resident %lld KiB idle, peak +%lld KiB, settled +%lld KiB", messages, size,
          idle, peakResidentKiB() - idle, residentKiB() - idle);
#endif
}

BK_CATCHING_TEST_MAIN(TestMessageMemory)
#include "tst_messagememory.moc"

// The manager node's stand-in itself, driven by a bare web socket that plays
// the locker's part line by line.

#include "sim/manager/fakemanagernode.h"
#include "tests/support/nodewaits.h"

#include <QJsonDocument>
#include <QWebSocket>
#include <QtTest>

namespace {

// The locker's side written out by hand.
struct Peer
{
    // The bare client socket; it connects to the fake's URL and carries the frames both ways.
    QWebSocket socket;
    QList<QJsonObject> received; // in order, with "letter" added
    // Called for every incoming request line after it has been recorded, so a test can answer the
    // fake's calls.
    std::function<void(const QJsonObject &)> onRequest;

    // Each binary message may carry several lines, and a line is compact JSON, one letter and
    // '\n', with S marking a request and C an answer. The split drops the newlines and chopped(1)
    // drops the letter before parsing, and the letter is kept under "letter" in the stored object.
    Peer()
    {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray &message) {
            for (const QByteArray &line : message.split('\n')) {
                if (line.isEmpty())
                    continue;
                QJsonObject object = QJsonDocument::fromJson(line.chopped(1)).object();
                object.insert("letter", QString(QChar(line.back())));
                received << object;
                if (line.back() == 'S' && onRequest)
                    onRequest(object);
            }
        });
    }
    // Builds the same frame the peer reads: compact JSON, then the letter, then a newline.
    void send(const QJsonObject &message, char letter)
    {
        socket.sendBinaryMessage(QJsonDocument(message).toJson(QJsonDocument::Compact) + letter + '\n');
    }
    void request(int id, const QString &method) { send({{"id", id}, {"method", method}, {"params", QJsonValue()}}, 'S'); }
    void answer(const QJsonObject &request, const QJsonValue &result)
    {
        // The answer reuses the request's id, which is how the fake matches it to its call.
        send({{"id", request.value("id")}, {"result", result}}, 'C');
    }
    // Returns the first answer line carrying this id, or an empty object, which lets a test assert
    // that no answer came.
    QJsonObject answerTo(int id) const
    {
        for (const QJsonObject &line : received)
            if (line.value("letter") == "C" && line.value("id") == id)
                return line;
        return {};
    }
    // Gives the position in arrival order, or -1 if nothing matches, so tests can compare the
    // order of events.
    int indexOf(const std::function<bool(const QJsonObject &)> &match) const
    {
        for (int i = 0; i < received.size(); ++i)
            if (match(received[i]))
                return i;
        return -1;
    }
};

} // namespace

class TestFakeManagerNode : public QObject
{
    Q_OBJECT

private slots:
    void scriptsAnswerRequests();
    void samePortAfterStop();
    void handshakes_data();
    void handshakes();
};

// Six requests go out, but five answers are awaited: "c" is scripted to get no answer, and the
// unscripted "f" gets the JSON-RPC method-not-found code -32601. The answerWith handler for "e"
// replies with the request's own id, hence a result of 5.
void TestFakeManagerNode::scriptsAnswerRequests()
{
    FakeManagerNode fake;
    QVERIFY(fake.listen());
    fake.answerResult("a", QJsonObject{{"x", 1}});
    fake.answerError("b", 4, "refused");
    fake.answerNone("c");
    fake.answerDelayed("d", 200, "later");
    fake.answerWith("e", [&](const QJsonObject &request) { fake.reply(request, request.value("id")); });
    Peer peer;
    peer.socket.open(QUrl(fake.url()));
    QVERIFY(waitForConnections(fake, 1));
    QTRY_COMPARE(peer.socket.state(), QAbstractSocket::ConnectedState);
    int id = 1;
    for (const char *method : {"a", "b", "c", "d", "e", "f"})
        peer.request(id++, method);
    QTRY_COMPARE(peer.received.size(), 5);
    QCOMPARE(peer.answerTo(1).value("result").toObject().value("x"), QJsonValue(1));
    QCOMPARE(peer.answerTo(2).value("error").toObject().value("message"), QJsonValue("refused"));
    QVERIFY(peer.answerTo(3).isEmpty());
    QCOMPARE(peer.answerTo(4).value("result"), QJsonValue("later"));
    QCOMPARE(peer.answerTo(5).value("result"), QJsonValue(5));
    QCOMPARE(peer.answerTo(6).value("error").toObject().value("code"), QJsonValue(-32601));
    // The delayed answer comes last.
    QCOMPARE(peer.received.back().value("id"), QJsonValue(4));
    QCOMPARE(int(fake.requests("d").size()), 1);

    // The fake's own call and its answer.
    peer.onRequest = [&](const QJsonObject &request) { peer.answer(request, "pong"); };
    auto answer = fake.call("Locker.ping", 3);
    QVERIFY(waitForAnswer(answer));
    QCOMPARE(answer->result(), QJsonValue("pong"));
    QCOMPARE(peer.received.back().value("method"), QJsonValue("Locker.ping"));

    QSignalSpy closed(&peer.socket, &QWebSocket::disconnected);
    fake.closeConnection(QWebSocketProtocol::CloseCodePolicyViolated, "bye");
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(peer.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
}

// The fake listens again on the same port after stop, and waitForConnections counts every
// connection since creation: 1, then 2, then 3.
void TestFakeManagerNode::samePortAfterStop()
{
    FakeManagerNode fake;
    QVERIFY(fake.listen());
    const quint16 port = fake.port();
    Peer first;
    first.socket.open(QUrl(fake.url()));
    QVERIFY(waitForConnections(fake, 1));
    fake.stop();
    QTRY_COMPARE(first.socket.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(fake.listen());
    QCOMPARE(fake.port(), port);
    Peer second;
    second.socket.open(QUrl(fake.url()));
    QVERIFY(waitForConnections(fake, 2));
    // A newer connection replaces the one before.
    Peer third;
    third.socket.open(QUrl(fake.url()));
    QVERIFY(waitForConnections(fake, 3));
    QTRY_COMPARE(second.socket.state(), QAbstractSocket::UnconnectedState);
    // The fake counts a connection once it has answered the upgrade; the
    // peer is connected only when it has read that answer.
    QTRY_COMPARE(third.socket.state(), QAbstractSocket::ConnectedState);
}

// callFirst decides whether the fake sends its own acceptance call before answering the peer's
// acceptance, or after it.
void TestFakeManagerNode::handshakes_data()
{
    QTest::addColumn<bool>("callFirst");
    QTest::newRow("answer first") << false;
    QTest::newRow("call first") << true;
}

// The peer plays the locker. On connecting it asks for the database key (id 1), and once that is
// answered it sends its acceptance (id 2). It answers each of the fake's requests with null, and
// after the manager-ready signal it sends its own ready signal (id 3).
void TestFakeManagerNode::handshakes()
{
    QFETCH(bool, callFirst);
    FakeManagerNode fake;
    fake.runTransportHandshake("{key}", callFirst ? FakeManagerNode::AcceptOrder::CallFirst
                                                  : FakeManagerNode::AcceptOrder::AnswerFirst);
    fake.runAppHandshake();
    QVERIFY(fake.listen());
    Peer peer;
    peer.onRequest = [&](const QJsonObject &request) {
        const QString method = request.value("method").toString();
        peer.answer(request, QJsonValue());
        if (method == "Baykeeper::signal_manager_is_ready")
            peer.request(3, "Baykeeper::signal_locker_is_ready");
    };
    QObject::connect(&peer.socket, &QWebSocket::connected, [&] { peer.request(1, "ClusterNetwork.get_database_key"); });
    // The handler runs for every message, and the flag makes it send the acceptance only once. It
    // runs after the Peer's own handler, which was connected earlier in the constructor, so the
    // key's answer is already in received.
    bool accepting = false;
    QObject::connect(&peer.socket, &QWebSocket::binaryMessageReceived, [&] {
        if (!accepting && !peer.answerTo(1).isEmpty()) {
            accepting = true;
            peer.request(2, "ClusterNetwork.notify_is_accepted");
        }
    });
    peer.socket.open(QUrl(fake.url()));
    QTRY_VERIFY(fake.appHandshakeDone());
    QVERIFY(fake.transportHandshakeDone());
    // The key given to runTransportHandshake is what the fake returns for get_database_key.
    QCOMPARE(peer.answerTo(1).value("result"), QJsonValue("{key}"));

    const int answered = peer.indexOf([](const QJsonObject &o) { return o.value("letter") == "C" && o.value("id") == 2; });
    const int called = peer.indexOf([](const QJsonObject &o) { return o.value("method") == "ClusterNetwork.notify_is_accepted"; });
    const int ready = peer.indexOf([](const QJsonObject &o) { return o.value("method") == "Baykeeper::signal_manager_is_ready"; });
    const int authenticated = peer.indexOf([](const QJsonObject &o) { return o.value("method") == "Baykeeper::signal_locker_is_authenticated"; });
    QVERIFY(answered >= 0 && called >= 0);
    // The fake's answer to the peer's acceptance comes before its own acceptance call exactly when
    // the order is AnswerFirst.
    QCOMPARE(answered < called, !callFirst);
    // The application handshake only after both halves, in its order.
    QVERIFY(ready > std::max(answered, called));
    QVERIFY(authenticated > ready);
    QCOMPARE(peer.answerTo(3).value("result"), QJsonValue());
}

QTEST_GUILESS_MAIN(TestFakeManagerNode)
#include "tst_fakemanagernode.moc"

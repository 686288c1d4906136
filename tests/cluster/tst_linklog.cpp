// What the log shows of the messages on the link to a stand-in manager node
// on 127.0.0.1: the raw lines and the warnings about malformed answers keep
// the shape of a message and never a secret it holds.

#include "tests/cluster/linkfixture.h"

#include "sim/manager/fakemanagernode.h"
#include "tests/support/nodewaits.h"

#include <QJsonObject>

using ClusterNetwork::Manager;
using namespace std::chrono_literals;

class TestLinkLog : public LinkFixture
{
    Q_OBJECT

private slots:
    void rawLinesHideSecrets();
    void malformedAnswerShowsNoSecretWhateverItsKey_data();
    void malformedAnswerShowsNoSecretWhateverItsKey();
};

void TestLinkLog::rawLinesHideSecrets()
{
    m_debug.setRules("*\n");
    FakeManagerNode fake;
    auto manager = authenticatedLink(fake, false);
    QVERIFY(manager);
    ClusterNetwork::Private &link = *ClusterNetwork::g_private;
    link.server->register_method("DatabaseSynchronization::create_access_pin",
                                 [](std::shared_ptr<RpcEngine::Server::RequestHandler> r) { r->send_result(r->get_params().toObject().value("Id")); });
    LogCapture log;
    auto answer = fake.call("DatabaseSynchronization::create_access_pin", QJsonObject{{"Id", 5}, {"Value", "$2y$06$SECRETHASH"}});
    QVERIFY(waitForAnswer(answer));
    QStringList events;
    link.client->send_method_message("DatabaseSynchronization::sync_journal",
                                     QJsonObject{{"id", 3}, {"AccessCard", QJsonArray{QJsonObject{{"Id", 1}, {"Number", "04111122223333"}}}}},
                                     1h, std::make_unique<Recorder>(events, "j"));
    QVERIFY(waitForRequests(fake, "DatabaseSynchronization::sync_journal"));
    // The wire carries the values; the log does not.
    QVERIFY(fake.lines().back().text.contains("04111122223333"));
    QCOMPARE(answer->result(), QJsonValue(5));
    // The node knows no such method: its error answer is the second line
    // received.
    QTRY_COMPARE(events.size(), 1);
    QVERIFY2(events.front().startsWith("j:error -32601 "), qPrintable(events.front()));
    const QString text = log.text();
    QVERIFY2(log.matching("[ClusterNetwork::BinaryMsg] Recv:").size() == 2, qPrintable(text));
    QVERIFY2(log.matching("[ClusterNetwork::BinaryMsg] Send:").size() == 2, qPrintable(text));
    QVERIFY2(!text.contains("SECRETHASH") && !text.contains("04111122223333"), qPrintable(text));
    QVERIFY2(text.contains("<redacted>"), qPrintable(text));
}

void TestLinkLog::malformedAnswerShowsNoSecretWhateverItsKey_data()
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
void TestLinkLog::malformedAnswerShowsNoSecretWhateverItsKey()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, warning);
    QFETCH(QByteArray, secret);
    m_debug.setRules("*\n");
    FakeManagerNode fake;
    auto manager = authenticatedLink(fake, false);
    QVERIFY(manager);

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

BK_CATCHING_TEST_MAIN(TestLinkLog)
#include "tst_linklog.moc"

// Card and PIN lookups on a database made from the schema. The PIN hashes
// are fixed bcrypt texts made outside this code (salt "abcdefghijklmnopqrstuu",
// cost 06).

#include "cluster/baykeeper.h"
#include "cluster/useraccounts.h"
#include "db/core/settings.h"
#include "db/models/access.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"

#include <QtTest>

namespace {

const char kSalt[] = "abcdefghijklmnopqrstuu";
const char kHash1234[] = "$2y$06$abcdefghijklmnopqrstuu895h.Cu9ZHsuTSD35gvquNRBvhEEh7.";
const char kHash9876[] = "$2y$06$abcdefghijklmnopqrstuunWVGN/etBrd.9Jpv94KFjxcgFEJpYYO";
const char kHashEmpty[] = "$2y$06$abcdefghijklmnopqrstuuDqVCX9YSxXQXEJE1On1Ptib/W28qLxG";
// "1234" under another salt.
const char kHash1234OtherSalt[] = "$2y$06$ABCDEFGHIJKLMNOPQRSTUuKjo5IhpAtD.qzZoza7vnPtqHVegGk5a";

// Type goes first through the dispatching factory, which picks the concrete credential class. The
// record then fills the other columns, and save() writes the rows with their callbacks.
void addCredential(const QString &type, const QJsonObject &record)
{
    auto object = DB::Access::createFromJson({{"Type", type}});
    object->setPropertiesFromJson(record);
    object->save();
}

// A missing PIN maps to user 0, so the data rows can use 0 to mean "no match".
int userOf(const std::unique_ptr<DB::AccessPin> &pin)
{
    return pin ? pin->getUserId() : 0;
}

} // namespace

class TestUserAccounts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cards_data();
    void cards();
    void pins_data();
    void pins();
    void saltSetting_data();
    void saltSetting();
    void secretsStayOutOfTheLog();
    void singleton();

private:
    TestDebugEngine m_debug;
    std::unique_ptr<TestDatabase> m_db;
};

// Each test gets a fresh database holding cards of users 11 and 12 and PINs of users 21, 22 and
// 23. User 23's hash only matches when the salt setting is switched to the other salt, as the
// "other salt" row of saltSetting does.
void TestUserAccounts::init()
{
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    // The salt must be stored before the first lookup. saltSetting changes it per row and expects
    // the very next lookup to use the new value.
    DB::Settings::setValue(UserAccounts::kPinSaltKey, kSalt);
    addCredential("AccessCard", {{"UserId", 11}, {"Number", "12345678"}});
    addCredential("AccessCard", {{"UserId", 12}, {"Number", "0099"}});
    addCredential("AccessPin", {{"UserId", 21}, {"Value", kHash1234}});
    addCredential("AccessPin", {{"UserId", 22}, {"Value", kHash9876}});
    addCredential("AccessPin", {{"UserId", 23}, {"Value", kHash1234OtherSalt}});
}

void TestUserAccounts::cleanup()
{
    // The debug rules are reset so the all-categories rule of secretsStayOutOfTheLog does not stay
    // on for later tests.
    m_db.reset();
    m_debug.setRules(QByteArray());
}

void TestUserAccounts::cards_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<int>("user");
    QTest::newRow("exact") << QByteArray("12345678") << 11;
    QTest::newRow("leading zeros kept") << QByteArray("0099") << 12;
    // Numbers match as text. "012345678" and "99" find nothing, although as integers they equal
    // the stored "12345678" and "0099".
    QTest::newRow("leading zeros added") << QByteArray("012345678") << 0;
    QTest::newRow("leading zeros dropped") << QByteArray("99") << 0;
    // The explicit size 11 keeps all of "12345678", the NUL and "77". Expecting user 11 shows that
    // the bytes after the NUL take no part in the match.
    QTest::newRow("bytes after a NUL") << QByteArray("12345678\0" "77", 11) << 11;
    QTest::newRow("unknown") << QByteArray("87654321") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
}

void TestUserAccounts::cards()
{
    QFETCH(QByteArray, number);
    QFETCH(int, user);
    // The std::string is built with an explicit length so an embedded NUL reaches the lookup
    // instead of ending the text.
    auto card = UserAccounts::authenticateByAccessCard(std::string(number.constData(), size_t(number.size())));
    QCOMPARE(card ? card->getUserId() : 0, user);
}

void TestUserAccounts::pins_data()
{
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<int>("user");
    QTest::addColumn<QString>("hash");
    // An empty hash column means only the length of hashPin's result is checked, not its text.
    QTest::newRow("match") << QByteArray("1234") << 21 << kHash1234;
    QTest::newRow("another") << QByteArray("9876") << 22 << kHash9876;
    QTest::newRow("other pin") << QByteArray("1235") << 0 << QString();
    QTest::newRow("empty pin") << QByteArray() << 0 << kHashEmpty;
    // "1234", NUL, "5" is 6 bytes, yet it gives user 21 and the same hash as "1234". Hashing
    // therefore ignores the bytes after the NUL as well.
    QTest::newRow("bytes after a NUL") << QByteArray("1234\0" "5", 6) << 21 << kHash1234;
}

void TestUserAccounts::pins()
{
    QFETCH(QByteArray, pin);
    QFETCH(int, user);
    QFETCH(QString, hash);
    const std::string text(pin.constData(), size_t(pin.size()));
    LogCapture log;
    QCOMPARE(userOf(UserAccounts::authenticateByAccessPin(text)), user);
    const QString computed = UserAccounts::hashPin(text);
    // A bcrypt text is 60 characters: "$2y$06$" is 7, the salt is 22 and the hash is 31.
    QCOMPARE(computed.size(), 60);
    if (!hash.isEmpty())
        QCOMPARE(computed, hash);
    // With a valid salt, neither the lookup nor hashPin may write a warning.
    QVERIFY2(log.lines(QtWarningMsg).isEmpty(), qPrintable(log.text()));
}

void TestUserAccounts::saltSetting_data()
{
    QTest::addColumn<QString>("salt"); // "<none>": not set
    QTest::addColumn<QString>("line");
    QTest::newRow("missing") << "<none>" << "[UserAccounts] The setting \"UserAccounts::pin_salt\" is missing";
    const QString malformed = "[UserAccounts] The setting \"UserAccounts::pin_salt\" is not 22 characters of the bcrypt alphabet";
    QTest::newRow("short") << "abcdefghijklmnopqrstu" << malformed;
    QTest::newRow("long") << "abcdefghijklmnopqrstuuu" << malformed;
    QTest::newRow("not the alphabet") << "abcdefghijklmnopqrst$u" << malformed;
    QTest::newRow("empty") << "" << malformed;
    // The manager node's hashes under another salt are never found.
    QTest::newRow("other salt") << "ABCDEFGHIJKLMNOPQRSTUu" << QString();
}

void TestUserAccounts::saltSetting()
{
    QFETCH(QString, salt);
    QFETCH(QString, line);
    if (salt == "<none>")
        DB::Settings::resetValue(UserAccounts::kPinSaltKey);
    else
        DB::Settings::setValue(UserAccounts::kPinSaltKey, salt);
    LogCapture log;
    const int user = userOf(UserAccounts::authenticateByAccessPin("1234"));
    // An empty expected line marks a valid salt. Only user 23's hash was made with this one, so
    // the lookup of "1234" finds user 23.
    if (line.isEmpty()) {
        QCOMPARE(user, 23);
        QVERIFY(log.lines(QtWarningMsg).isEmpty());
        return;
    }
    QCOMPARE(user, 0);
    // The salt complaint comes first, followed by the lookup's own failure line. No further
    // warning may appear.
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList({line, "[UserAccounts::authenticateByAccessPin] Could not calculate hash given AccessPin code"}));
    // With an unusable salt, hashPin returns a null QString rather than a hash.
    QVERIFY(UserAccounts::hashPin("1234").isNull());
    // A rejected salt must not be echoed into the log. The check is skipped where there is no salt
    // text to search for.
    if (!salt.isEmpty() && salt != "<none>")
        QVERIFY(!log.text().contains(salt));
}

void TestUserAccounts::secretsStayOutOfTheLog()
{
    // "*" turns on every debug category, so the statements are logged. The check below that the
    // log mentions "AccessPin" proves the absence checks are not vacuous.
    m_debug.setRules("*\n");
    LogCapture log;
    QCOMPARE(userOf(UserAccounts::authenticateByAccessPin("1234")), 21);
    QVERIFY(!UserAccounts::authenticateByAccessPin("5555"));
    QVERIFY(UserAccounts::authenticateByAccessCard("12345678"));
    const QString text = log.text();
    QVERIFY2(text.contains("AccessPin"), qPrintable(text)); // the statements were logged
    for (const QString &secret : {QString(kHash1234), QString(kSalt), QString("1234"), QString("5555"),
                                 QString("12345678")})
        QVERIFY2(!text.contains(secret), qPrintable(secret + " in:\n" + text));
}

void TestUserAccounts::singleton()
{
    // The first LockerComponent is still alive when the second is constructed on the same link.
    // The constructor must throw std::logic_error with exactly this message.
    ClusterNetwork::Manager cluster("T-1", "127.0.0.1", 1, true);
    Baykeeper::LockerComponent link(cluster);
    UserAccounts::LockerComponent accounts(link);
    try {
        UserAccounts::LockerComponent second(link);
        QFAIL("no exception");
    } catch (const std::logic_error &error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("Reconstructing singleton UserAccounts::LockerComponent"));
    }
}

BK_CATCHING_TEST_MAIN(TestUserAccounts)
#include "tst_useraccounts.moc"

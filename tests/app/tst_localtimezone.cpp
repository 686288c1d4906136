#include "app/localtimezone.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <ctime>

namespace {

// A zone file (TZif, version 2) of Central European time: one period from
// 1970 at +1, and after it the rule of its footer, +2 in summer.
bool writeCentralEuropeanZone(const QString &path)
{
    const auto number = [](qint64 value, int bytes) {
        QByteArray out;
        for (int i = bytes - 1; i >= 0; --i)
            out.append(char((value >> (8 * i)) & 0xff));
        return out;
    };
    // No UT/local or standard/wall indicators, no leap seconds; one
    // transition, one local time type, "CET" and its terminating zero.
    const auto header = [&] {
        QByteArray out("TZif2");
        out.append(QByteArray(15, '\0'));
        for (const int count : {0, 0, 0, 1, 1, 4})
            out.append(number(count, 4));
        return out;
    };
    const auto body = [&](int timeBytes) {
        return number(0, timeBytes) + QByteArray(1, '\0') + number(3600, 4) + QByteArray(2, '\0')
               + QByteArray("CET", 4);
    };
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
           && file.write(header() + body(4) + header() + body(8) + "\nCET-1CEST,M3.5.0,M10.5.0/3\n") > 0;
}

} // namespace

// Each case starts from the environment its row gives; the process's own TZ
// is put back afterwards.
class TestLocalTimeZone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pins_data();
    void pins();
    void pinnedZoneConvertsAsItsFile();

private:
    QByteArray m_tz;
    bool m_tzSet = false;
};

void TestLocalTimeZone::initTestCase()
{
    m_tzSet = qEnvironmentVariableIsSet("TZ");
    m_tz = qgetenv("TZ");
}

void TestLocalTimeZone::cleanupTestCase()
{
    if (m_tzSet)
        qputenv("TZ", m_tz);
    else
        qunsetenv("TZ");
    ::tzset();
}

void TestLocalTimeZone::pins_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("unset: the system's zone file") << false << QByteArray() << true << QByteArray(":/etc/localtime");
    QTest::newRow("a zone name is kept") << true << QByteArray("Europe/Lisbon") << false << QByteArray("Europe/Lisbon");
    QTest::newRow("a rule is kept") << true << QByteArray("WET0WEST,M3.5.0/1,M10.5.0") << false
                                    << QByteArray("WET0WEST,M3.5.0/1,M10.5.0");
    // Empty means UTC to the C library: still a choice someone made.
    QTest::newRow("empty is kept") << true << QByteArray("") << false << QByteArray("");
}

void TestLocalTimeZone::pins()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, before);
    QFETCH(bool, pinned);
    QFETCH(QByteArray, after);

    if (set)
        qputenv("TZ", before);
    else
        qunsetenv("TZ");
    QCOMPARE(pinLocalTimeZone(), pinned);
    QVERIFY(qEnvironmentVariableIsSet("TZ"));
    QCOMPARE(qgetenv("TZ"), after);
    // A second call changes nothing.
    QCOMPARE(pinLocalTimeZone(), false);
    QCOMPARE(qgetenv("TZ"), after);
}

// The pinned value makes the C library read the zone file it names, as it
// reads /etc/localtime while TZ is unset: local times come out as the
// file's, summer and winter. The zone is the test's own and has an offset,
// so that a value the C library would take for UTC shows on any machine.
void TestLocalTimeZone::pinnedZoneConvertsAsItsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString zone = dir.filePath("zone");
    QVERIFY(writeCentralEuropeanZone(zone));

    qunsetenv("TZ");
    QVERIFY(pinLocalTimeZone(QFile::encodeName(zone).constData()));
    QCOMPARE(qgetenv("TZ"), ":" + QFile::encodeName(zone));
    const QDateTime winter(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC);
    const QDateTime summer(QDate(2026, 7, 15), QTime(12, 0), Qt::UTC);
    QCOMPARE(winter.toLocalTime().toString(Qt::ISODate), QString("2026-01-15T13:00:00"));
    QCOMPARE(summer.toLocalTime().toString(Qt::ISODate), QString("2026-07-15T14:00:00"));
    QCOMPARE(winter.toLocalTime().offsetFromUtc(), 3600);
    QCOMPARE(summer.toLocalTime().offsetFromUtc(), 7200);
}

QTEST_GUILESS_MAIN(TestLocalTimeZone)
#include "tst_localtimezone.moc"

#include "app/localtimezone.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>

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
    void pinnedZoneConvertsAsTheUnsetOne();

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

// The pinned value names the very file the C library reads while TZ is
// unset: local times come out the same, summer and winter.
void TestLocalTimeZone::pinnedZoneConvertsAsTheUnsetOne()
{
    const QVector<QDateTime> instants = {QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC),
                                         QDateTime(QDate(2026, 7, 15), QTime(12, 0), Qt::UTC)};
    qunsetenv("TZ");
    ::tzset();
    QVector<QString> unset;
    for (const QDateTime &instant : instants)
        unset << instant.toLocalTime().toString(Qt::ISODate);

    QVERIFY(pinLocalTimeZone());
    for (int i = 0; i < instants.size(); ++i)
        QCOMPARE(instants.at(i).toLocalTime().toString(Qt::ISODate), unset.at(i));
}

QTEST_GUILESS_MAIN(TestLocalTimeZone)
#include "tst_localtimezone.moc"

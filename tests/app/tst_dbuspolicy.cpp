// The shipped system-bus policy: only root and the service user may own the
// locker's name, call its objects or hear its signals.
#include "tests/support/privatebus.h"

#include <QtDBus>
#include <QtTest>

class Probe : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "pt.norvale.Deskwarden.manager1")
public slots:
    // Returns the fixed text that rootMayCall looks for in the reply's output, so a passing call
    // shows that the request reached this object and was answered.
    QString ping() { return QStringLiteral("pong"); }
};

class TestDbusPolicy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rootMayCall();
    void othersAreRefused_data();
    void othersAreRefused();

private:
    // Created once in initTestCase and kept for every test, so the bus and the name it owns stay
    // up across all rows.
    std::unique_ptr<PrivateBus> m_bus;
    // A member rather than a local, so the object stays alive for as long as it is registered at
    // "/probe".
    Probe m_probe;
};

void TestDbusPolicy::initTestCase()
{
    m_bus = std::make_unique<PrivateBus>(__FILE__, __LINE__);
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
    // The name is owned before the object is registered, so the method-call row's destination
    // resolves to this process.
    QVERIFY2(m_bus->ownService(), qPrintable(m_bus->error()));
    auto bus = QDBusConnection::systemBus();
    QVERIFY(bus.registerObject("/probe", &m_probe, QDBusConnection::ExportAllSlots));
    QCoreApplication::processEvents();
}

void TestDbusPolicy::rootMayCall()
{
    // The policy is written for root, so both tests skip unless the private bus can make calls as
    // another user.
    if (!PrivateBus::canSwitchUser())
        QSKIP("the policy is written for root; this test runs as another user");
    const auto reply = m_bus->call("/probe", "ping");
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    QVERIFY(reply.out.contains("pong"));
}

void TestDbusPolicy::othersAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    // Each row is a list of arguments handed to send: one calls the probe's method through the
    // owned name, the other asks the bus daemon to give the same name away with flags 0.
    QTest::newRow("method call") << QStringList{"--dest=pt.norvale.Deskwarden", "/probe",
                                                "pt.norvale.Deskwarden.manager1.ping"};
    QTest::newRow("own the name") << QStringList{"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.RequestName",
                                                 "string:pt.norvale.Deskwarden", "uint32:0"};
}

void TestDbusPolicy::othersAreRefused()
{
    if (!PrivateBus::canSwitchUser())
        QSKIP("needs root to call as another user");
    QFETCH(QStringList, args);
    const auto reply = m_bus->send(args, true);
    // An unexpected success prints the standard output, where a reply would appear.
    QVERIFY2(!reply.ok(), qPrintable(reply.out));
    // Only an AccessDenied error counts as a pass, so a call that fails for some other reason,
    // such as an unknown object, still fails the test.
    QVERIFY2(reply.err.contains("AccessDenied"), qPrintable(reply.err));
}

QTEST_GUILESS_MAIN(TestDbusPolicy)
#include "tst_dbuspolicy.moc"

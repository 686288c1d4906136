// The "/hmi" object and the per-device objects on a private system bus, over
// a board controller that talks to the board simulator.
#include "app/dbusboardcontroller.h"
#include "app/dbuslockeraux.h"
#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/idevice.h"
#include "tests/hardware/devices/boardrig.h"
#include "tests/hardware/hmi/hmitestsupport.h"
#include "tests/support/privatebus.h"
#include "tests/support/timerorder.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

using namespace VT::HardwareInterface;
using VT::HardwareInterface::Devices::IDevice;

namespace {

// The well-known name the private bus lets the service own, and the interface name that
// introspection parsing and the listener's signal subscriptions filter on.
const QString kService = QStringLiteral("pt.norvale.Deskwarden");
const QString kInterface = QStringLiteral("pt.norvale.Deskwarden.manager1");

// Object path of an auxiliary board's object. For example, 17 gives
// "/hmi/device/i2c/lockeraux_17", which the discovery test compares with each object's
// dbus_path().
QString auxPath(int address)
{
    return QStringLiteral("/hmi/device/i2c/lockeraux_%1").arg(address);
}

// The value line of a dbus-send reply ("int64 20", "boolean true", ...).
QString valueOf(const PrivateBus::Reply &reply)
{
    // A dbus-send reply prints a header line before the value, so the second non-empty line is the
    // value.
    const QStringList lines = reply.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A reply with no value line, such as a void method's or a failed call's, gives an empty
    // string, so a value comparison then fails visibly instead of crashing.
    return lines.size() >= 2 ? lines.at(1).trimmed() : QString();
}

// The members of our interface in an introspection text, one line each:
// "method buzzerTone(i tone)", "method devicesCount() -> x",
// "signal deviceStatusChanged(s address)".
QStringList membersOf(const QString &introspection)
{
    // Only the text from "<node" through the end of "</node>" goes to the XML reader, so anything
    // printed before the root element is dropped; the 7 is the length of "</node>".
    const int from = introspection.indexOf(QLatin1String("<node"));
    const int to = introspection.lastIndexOf(QLatin1String("</node>"));
    if (from < 0 || to < 0)
        return {QStringLiteral("no introspection data")};
    // If either tag was missing, the function has already returned one marker line, which makes
    // the member comparison fail with a readable difference.
    QXmlStreamReader xml(introspection.mid(from, to + 7 - from));
    QStringList members;
    // True only between the start and end of the interface named kInterface, so members of the
    // other interfaces on the same node are ignored.
    bool inOurs = false;
    QString kind;
    QString name;
    // Argument texts of the method or signal being read; both are cleared at its start tag and
    // joined at its end tag.
    QStringList in;
    QStringList out;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto attributes = xml.attributes();
            if (xml.name() == QLatin1String("interface")) {
                inOurs = attributes.value("name") == kInterface;
            } else if (inOurs && (xml.name() == QLatin1String("method") || xml.name() == QLatin1String("signal"))) {
                kind = xml.name().toString();
                name = attributes.value("name").toString();
                in.clear();
                out.clear();
            } else if (inOurs && xml.name() == QLatin1String("arg")) {
                // "type name", trimmed so an unnamed argument such as "i " becomes just "i".
                const QString arg = attributes.value("type") + QLatin1Char(' ') + attributes.value("name");
                // A signal's arguments are all "out"; they are its parameters.
                if (kind == QLatin1String("method") && attributes.value("direction") == QLatin1String("out"))
                    out << attributes.value("type").toString();
                else
                    in << arg.trimmed();
            } else if (inOurs && xml.name() == QLatin1String("property")) {
                // Properties are listed by name alone, with no type or access, so a type change
                // would not show here.
                members << QStringLiteral("property ") + attributes.value("name");
            }
        } else if (xml.isEndElement() && inOurs
                   && (xml.name() == QLatin1String("method") || xml.name() == QLatin1String("signal"))) {
            // Built at the end tag, once all arguments are known. For example, add_modbus_locker
            // with two int arguments gives "method add_modbus_locker(i address_fl, i address_sl)".
            QString line = kind + QLatin1Char(' ') + name + QLatin1Char('(') + in.join(QStringLiteral(", "))
                           + QLatin1Char(')');
            // Only methods with out arguments get a result part, e.g. "method version() -> s";
            // signals never collect out arguments, so they never get one.
            if (!out.isEmpty())
                line += QStringLiteral(" -> ") + out.join(QStringLiteral(", "));
            members << line;
        } else if (xml.isEndElement() && xml.name() == QLatin1String("interface")) {
            inOurs = false;
        }
    }
    // A parse error becomes an extra member line, so the comparison shows it instead of passing on
    // a partial list.
    if (xml.hasError())
        members << QStringLiteral("XML error: ") + xml.errorString();
    // Sorting makes the result independent of the order the service lists its members in; the
    // expected lists in the data function are sorted the same way.
    members.sort();
    return members;
}

// Every signal of the service's interface as another client of the bus
// receives it.
class SignalListener : public QObject
{
    Q_OBJECT

public:
    // One received signal, copied from the message when it arrived.
    struct Entry
    {
        QString path;
        QString member;
        QVariantList arguments;
    };

    // An empty service and path subscribe to these members from any sender and any object, so both
    // "/hmi" and the per-device paths are recorded.
    explicit SignalListener(QDBusConnection connection)
        : m_connection(connection)
    {
        // Every connect result is ANDed into m_ok, so ok() is false if any one of the three
        // subscriptions failed.
        for (const char *name : {"incomingCardNumber", "deviceStatusChanged", "statusChanged"})
            m_ok &= m_connection.connect(QString(), QString(), kInterface, QString::fromLatin1(name), this,
                                         SLOT(onSignal(QDBusMessage)));
    }

    bool ok() const { return m_ok; }
    // Signals of that path and name; with `argument`, only those carrying it
    // first.
    int count(const QString &path, const QString &member, const QVariant &argument = QVariant()) const
    {
        // Each matching entry adds 1, because a bool converts to 0 or 1.
        int n = 0;
        for (const Entry &entry : entries)
            n += entry.path == path && entry.member == member
                 && (!argument.isValid() || entry.arguments.value(0) == argument);
        return n;
    }

    // Public so that tests can clear it just before the frame whose signals they count, leaving
    // counts from earlier tests out.
    QList<Entry> entries;

public slots:
    void onSignal(const QDBusMessage &message)
    {
        entries << Entry{message.path(), message.member(), message.arguments()};
    }

private:
    // The listener's own named connection. cleanupTestCase destroys the listener before it
    // disconnects that name.
    QDBusConnection m_connection;
    bool m_ok = true;
};

} // namespace

// The test functions run in declaration order and share the objects below. The first test creates
// m_hmi and the second runs the discovery, so later tests start with QVERIFY(m_hmi) to fail
// cleanly if an earlier step failed.
class TestDbusBoard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void registersOneSecondAfterConstruction();
    void discoveryBuildsOneObjectPerDevice();
    void introspectedMembers_data();
    void introspectedMembers();
    void deviceAnswers();
    void temperatureText_data();
    void temperatureText();
    void doorSwitchAnswersFromCacheAndStartsARead();
    void activateOpensTheLock();
    void rawFrames_data();
    void rawFrames();
    void showControlPanel();
    void cardNumbersAreRelayed();
    void oneSignalPerChangeAfterRebuilds();
    void auxiliaryBoardAddedAndDeleted();
    void lockBoardAddedAndDeleted();
    void callerOutsideThePolicyIsRefused_data();
    void callerOutsideThePolicyIsRefused();
    void secondObjectForAPathIsRefused();

private:
    // Linear search of the controller's current device list by address text such as "lockeraux:7";
    // returns null when no device has that address.
    IDevice *device(const QString &address) const;
    // Runs a method of the service's interface on the private bus; the reply carries the printed
    // output in out and the error text in err.
    PrivateBus::Reply call(const QString &path, const QString &method, const QStringList &args = {}) const;
    // Announces a change of the device set the way the controller does,
    // without a discovery that would find removed boards again.
    void rebuild();

    // Torn down explicitly in cleanupTestCase, except m_bus, which goes last with the test object,
    // so the bus outlives every object registered on it.
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<BoardTest::Rig> m_rig;
    std::unique_ptr<DbusBoardController> m_hmi;
    std::unique_ptr<SignalListener> m_listener;
};

void TestDbusBoard::initTestCase()
{
    // Before anything opens the system bus: Qt keeps the first connection.
    m_bus = std::make_unique<PrivateBus>(__FILE__, __LINE__);
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
    // A skip in initTestCase skips every test of the class.
    if (!PrivateBus::canSwitchUser())
        QSKIP("the service's bus policy lets only root own and call it");
    QVERIFY2(m_bus->ownService(), qPrintable(m_bus->error()));

    // A second, named connection receives the service's signals as an outside client does, instead
    // of through the service's own connection.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SystemBus, "listener");
    QVERIFY(other.isConnected());
    m_listener = std::make_unique<SignalListener>(other);
    QVERIFY(m_listener->ok());

    // The polls read every board ten times a second: keep the traffic lines
    // out of the output.
    m_log = std::make_unique<LogCapture>();
    m_log->keepTraffic = false;
    m_rig = std::make_unique<BoardTest::Rig>();
    // Every device made arms a delayed start of the polls; a short delay
    // keeps a late one from restarting a poll a test has stopped.
    BoardController::Timings timings;
    // The default delay is longer; see the wait in doorSwitchAnswersFromCacheAndStartsARead.
    timings.pollStart = std::chrono::milliseconds(50);
    m_rig->controller->setTimings(timings);
    // Set before any read, so the temperature rows find these values. Board 12 is left at the
    // simulator's default.
    m_rig->simulator->aux_board(3).temperature = 123.4375f;
    m_rig->simulator->aux_board(4).temperature = 21.5f;
    m_rig->simulator->aux_board(9).temperature = -0.0625f;
}

void TestDbusBoard::cleanupTestCase()
{
    // The D-Bus objects go first, because they stand for devices that the rig's controller holds.
    m_hmi.reset();
    m_rig.reset();
    m_log.reset();
    m_listener.reset();
    QDBusConnection::disconnectFromBus("listener");
}

IDevice *TestDbusBoard::device(const QString &address) const
{
    for (IDevice *candidate : m_rig->controller->devices())
        if (candidate->address() == address)
            return candidate;
    return nullptr;
}

PrivateBus::Reply TestDbusBoard::call(const QString &path, const QString &method, const QStringList &args) const
{
    return m_bus->call(path, method, args);
}

void TestDbusBoard::rebuild()
{
    // The checks right after rebuild() rely on the controller handling devicesChanged before the
    // emit returns; they do not wait.
    emit m_rig->controller->devicesChanged();
}

void TestDbusBoard::registersOneSecondAfterConstruction()
{
    QElapsedTimer clock;
    clock.start();
    // Construction starts the delayed registration of "/hmi" and the board-info request whose
    // reply is checked at the end.
    m_hmi = std::make_unique<DbusBoardController>(*m_rig->controller);

    QDBusConnection bus = QDBusConnection::systemBus();
    // Right after construction, nothing is registered yet.
    QCOMPARE(bus.objectRegisteredAt("/hmi"), nullptr);
    // QTRY_COMPARE keeps processing events, which lets the delayed registration fire, for up to
    // its default five seconds.
    QTRY_COMPARE(bus.objectRegisteredAt("/hmi"), m_hmi.get());
    // Coarse timers may fire up to 5 % early.
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    // No discovery has run yet, so there are no device objects, and devicesCount below is 0.
    QVERIFY(m_hmi->deviceObjects().empty());

    const auto count = call("/hmi", "devicesCount");
    QVERIFY2(count.ok(), qPrintable(count.err));
    QCOMPARE(valueOf(count), QStringLiteral("int64 0"));

    // The board-info reply asked for at construction has arrived by now.
    QCOMPARE(m_rig->controller->version(), QStringLiteral("0.0.0"));
    const auto version = call("/hmi", "version");
    QVERIFY2(version.ok(), qPrintable(version.err));
    QCOMPARE(valueOf(version), QStringLiteral("string \"0.0.0\""));
}

void TestDbusBoard::discoveryBuildsOneObjectPerDevice()
{
    QVERIFY(m_hmi);
    QSignalSpy started(m_rig->controller.get(), &BoardController::started);
    // Discovery is asynchronous; the controller's started signal marks its end, and only then is
    // the count checked.
    const auto reply = call("/hmi", "reloadDevices");
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    QTRY_COMPARE(started.count(), 1);

    const auto count = call("/hmi", "devicesCount");
    QVERIFY2(count.ok(), qPrintable(count.err));
    // The simulator has twenty auxiliary boards, at addresses 1 to 20, as the expected path list
    // below shows.
    QCOMPARE(valueOf(count), QStringLiteral("int64 20"));

    QDBusConnection bus = QDBusConnection::systemBus();
    QStringList paths;
    for (const auto &object : m_hmi->deviceObjects()) {
        paths << object->dbus_path();
        // Each object is registered at its own path, and the object at that path is the same one
        // the controller keeps.
        QCOMPARE(bus.objectRegisteredAt(object->dbus_path()), object.get());
    }
    QStringList expected;
    for (int address = 1; address <= 20; ++address)
        expected << auxPath(address);
    // Both lists are sorted because deviceObjects() has no guaranteed address order.
    paths.sort();
    expected.sort();
    QCOMPARE(paths, expected);

    // The objects are reached by their bus path, one per device.
    const auto address = call(auxPath(17), "address");
    QVERIFY2(address.ok(), qPrintable(address.err));
    QCOMPARE(valueOf(address), QStringLiteral("string \"lockeraux:17\""));
}

void TestDbusBoard::introspectedMembers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("members");

    // Expected members of "/hmi"; the letters after "->" and before argument names are D-Bus type
    // codes, e.g. x for int64.
    QStringList hmi{
        "method devicesCount() -> x",
        "method version() -> s",
        "method showControlPanel()",
        "method buzzerTone(i tone)",
        "method sendDebug(s message)",
        "method reloadDevices()",
        "method add_i2c_lockeraux(i address)",
        "method del_i2c_lockeraux(i address)",
        "method add_modbus_locker(i address_fl, i address_sl)",
        "method del_modbus_locker(i address_fl, i address_sl)",
        "signal incomingCardNumber(x cardNumber)",
        "signal deviceStatusChanged(s address)",
    };
    hmi.sort();
    QTest::newRow("/hmi") << "/hmi" << hmi;

    // Expected members of any one device object; board 5 stands for all of them.
    QStringList device{
        "method reload_async()",
        "method activate(i index)",
        "method opened(i index) -> b",
        "method closed(i index) -> b",
        "method address() -> s",
        "method version() -> s",
        "method get_temp_value(i index) -> s",
        "signal statusChanged()",
    };
    device.sort();
    QTest::newRow("device") << auxPath(5) << device;
}

void TestDbusBoard::introspectedMembers()
{
    QFETCH(QString, path);
    QFETCH(QStringList, members);
    QVERIFY(m_hmi);
    // send() takes raw dbus-send arguments, so the destination and the standard introspection
    // method are given in full.
    const auto reply = m_bus->send({"--dest=" + kService, path, "org.freedesktop.DBus.Introspectable.Introspect"});
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    QCOMPARE(membersOf(reply.out), members);
}

void TestDbusBoard::deviceAnswers()
{
    QVERIFY(m_hmi);
    IDevice *board = device("lockeraux:7");
    QVERIFY(board);
    // The firmware version is read asynchronously after discovery; the bus answer is checked only
    // once it has arrived.
    QTRY_COMPARE(board->firmwareVersion(), QStringLiteral("0.0.0"));

    const auto version = call(auxPath(7), "version");
    QVERIFY2(version.ok(), qPrintable(version.err));
    QCOMPARE(valueOf(version), QStringLiteral("string \"0.0.0\""));

    // The simulated door starts closed, so opened is false and closed is true.
    const auto opened = call(auxPath(7), "opened", {"int32:0"});
    QVERIFY2(opened.ok(), qPrintable(opened.err));
    QCOMPARE(valueOf(opened), QStringLiteral("boolean false"));
    const auto closed = call(auxPath(7), "closed", {"int32:0"});
    QVERIFY2(closed.ok(), qPrintable(closed.err));
    QCOMPARE(valueOf(closed), QStringLiteral("boolean true"));

    // Cleared so that only frames sent after reload_async count as its read.
    m_rig->tap->frames.clear();
    const auto reload = call(auxPath(7), "reload_async");
    QVERIFY2(reload.ok(), qPrintable(reload.err));
    QTRY_VERIFY(!m_rig->tap->matching([](const BoardTest::Tap::Frame &frame) {
        return BoardTest::Tap::isRead(frame, 7, 8);
    }).isEmpty());
}

void TestDbusBoard::temperatureText_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<double>("celsius");
    QTest::addColumn<QString>("text");
    // Six significant digits, shortest form.
    QTest::newRow("rounded to six digits") << 3 << 123.4375 << "123.438";
    QTest::newRow("fraction") << 4 << 21.5 << "21.5";
    QTest::newRow("small negative") << 9 << -0.0625 << "-0.0625";
    QTest::newRow("simulator default") << 12 << -100.0 << "-100";
}

void TestDbusBoard::temperatureText()
{
    QFETCH(int, address);
    QFETCH(double, celsius);
    QFETCH(QString, text);
    QVERIFY(m_hmi);
    IDevice *board = device(QStringLiteral("lockeraux:%1").arg(address));
    QVERIFY(board);
    // The answer comes from the cache, which the controller's temperature
    // poll fills every ten seconds; read once here instead of waiting.
    board->get_temp_async(0, 100);
    // An exact comparison works because 123.4375, 21.5 and -0.0625 are sums of powers of two, so
    // the simulator's float converts to the same double.
    QTRY_COMPARE(board->get_temp_value(0), celsius);

    const auto reply = call(auxPath(address), "get_temp_value", {"int32:0"});
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    QCOMPARE(valueOf(reply), QStringLiteral("string \"%1\"").arg(text));
}

void TestDbusBoard::doorSwitchAnswersFromCacheAndStartsARead()
{
    QVERIFY(m_hmi);
    IDevice *board = device("lockeraux:5");
    QVERIFY(board);
    // Only the reads this test asks for: the periodic reed poll would
    // refresh the cache on its own, so it is stopped. A stop does not cancel
    // a delayed start: first every one armed so far has fired. The longest
    // is the controller's own, armed when it was made with the default
    // delay (the short one came later); the discovery and each device it
    // made armed theirs before it said it started.
    QVERIFY(TimerOrder::waitPast(BoardController::pollStartDelay));
    // The poll must have started, or the stop below would not show that a running poll was
    // stopped.
    QVERIFY(m_rig->board().reedPoll.is_running());
    m_rig->board().reedPoll.stop();
    // Waits for reads already in flight, so none of them refreshes the cache after the door is
    // opened.
    QTRY_COMPARE(m_rig->board().reedPoll.outstanding(), 0);
    QCOMPARE(board->get_reed_value(0), false);

    // Only the simulator's door changes; the cache still says closed.
    m_rig->simulator->aux_board(5).doorOpen = true;
    m_rig->tap->frames.clear();
    const auto first = call(auxPath(5), "opened", {"int32:0"});
    QVERIFY2(first.ok(), qPrintable(first.err));
    // The answer is the cache as it was; the read it started comes later.
    QCOMPARE(valueOf(first), QStringLiteral("boolean false"));
    const auto isDoorRead = [](const BoardTest::Tap::Frame &frame) { return BoardTest::Tap::isRead(frame, 5, 3); };
    // Exactly one door read follows the first call, so each call starts one read.
    QTRY_COMPARE(m_rig->tap->matching(isDoorRead).size(), 1);
    QTRY_COMPARE(board->get_reed_value(0), true);

    const auto second = call(auxPath(5), "opened", {"int32:0"});
    QVERIFY2(second.ok(), qPrintable(second.err));
    QCOMPARE(valueOf(second), QStringLiteral("boolean true"));
    const auto closed = call(auxPath(5), "closed", {"int32:0"});
    QVERIFY2(closed.ok(), qPrintable(closed.err));
    QCOMPARE(valueOf(closed), QStringLiteral("boolean false"));
    // Three reads in all: one per opened or closed call made since the frames were cleared.
    QTRY_COMPARE(m_rig->tap->matching(isDoorRead).size(), 3);

    // Restores the closed door and the cache, then restarts the poll that the next test relies on
    // to see the lock open the door.
    m_rig->simulator->aux_board(5).doorOpen = false;
    board->get_reed_async(0, 100);
    QTRY_COMPARE(board->get_reed_value(0), false);
    m_rig->board().reedPoll.start();
}

void TestDbusBoard::activateOpensTheLock()
{
    QVERIFY(m_hmi);
    m_rig->tap->frames.clear();
    const auto reply = call(auxPath(6), "activate", {"int32:0"});
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    // Lock time 100 ms, written as whole seconds plus one, then the opening.
    QTRY_COMPARE(m_rig->tap->matching([](const BoardTest::Tap::Frame &frame) {
        return BoardTest::Tap::isWrite(frame, 6, 2);
    }).size(), 1);
    const auto lockTime = m_rig->tap->matching([](const BoardTest::Tap::Frame &frame) {
        return BoardTest::Tap::isWrite(frame, 6, 4);
    });
    QCOMPARE(lockTime.size(), 1);
    // Fields after the first five hold the value. 100 ms in whole seconds is 0, plus one gives
    // "1".
    QCOMPARE(lockTime.first().fields.mid(5), QList<QByteArray>{"1"});
    // The simulated door opens; the polls see it.
    QTRY_COMPARE(device("lockeraux:6")->get_reed_value(0), true);
}

void TestDbusBoard::rawFrames_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("frame");
    // The expected frame text is compared exactly: the tone passes through with its sign, and
    // sendDebug sends its string unchanged.
    QTest::newRow("tone 3") << "buzzerTone" << QStringList{"int32:3"} << QByteArray("$0,7,9999,3#");
    QTest::newRow("tone -1") << "buzzerTone" << QStringList{"int32:-1"} << QByteArray("$0,7,9999,-1#");
    QTest::newRow("debug frame unchanged") << "sendDebug" << QStringList{"string:$0,7,9999,1#"}
                                           << QByteArray("$0,7,9999,1#");
}

void TestDbusBoard::rawFrames()
{
    QFETCH(QString, method);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, frame);
    QVERIFY(m_hmi);
    m_rig->tap->frames.clear();
    const auto reply = call("/hmi", method, args);
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    // The test first waits for the frame, then requires exactly one copy, so a frame sent twice
    // fails.
    QTRY_VERIFY(!m_rig->tap->withText(frame).isEmpty());
    QCOMPARE(m_rig->tap->withText(frame).size(), 1);
}

void TestDbusBoard::showControlPanel()
{
    QVERIFY(m_hmi);
    QSignalSpy menu(m_rig->controller.get(), &BoardController::installationMenu);
    const auto reply = call("/hmi", "showControlPanel");
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    // No wait is needed: by the time the call has returned, the signal has already been emitted.
    QCOMPARE(menu.count(), 1);
}

void TestDbusBoard::cardNumbersAreRelayed()
{
    QVERIFY(m_hmi);
    m_listener->entries.clear();
    // 4023456789 is above 2147483647, the largest 32-bit int, so it survives only as the 64-bit
    // type checked below.
    QVERIFY(m_rig->inject(HMI::CommandProcessorSimulator::card_frame(4023456789LL)));
    QTRY_COMPARE(m_listener->count("/hmi", "incomingCardNumber"), 1);
    const SignalListener::Entry &entry = m_listener->entries.first();
    QCOMPARE(entry.arguments.size(), 1);
    QCOMPARE(entry.arguments.first().userType(), int(QMetaType::LongLong));
    QCOMPARE(entry.arguments.first().toLongLong(), 4023456789LL);
}

void TestDbusBoard::oneSignalPerChangeAfterRebuilds()
{
    QVERIFY(m_hmi);
    QDBusConnection bus = QDBusConnection::systemBus();
    // QPointer becomes null when its object is deleted, which shows that a rebuild deleted every
    // old object.
    QList<QPointer<DbusLockerAux>> before;
    for (const auto &object : m_hmi->deviceObjects())
        before << object.get();
    // Three rebuilds. If connections from earlier object sets survived, each door change would
    // produce more than one signal below.
    for (int i = 0; i < 3; ++i)
        rebuild();
    // Replaced as a whole, each new object on its path.
    for (const QPointer<DbusLockerAux> &old : before)
        QVERIFY(!old);
    QCOMPARE(m_hmi->deviceObjects().size(), size_t(20));
    for (const auto &object : m_hmi->deviceObjects())
        QCOMPARE(bus.objectRegisteredAt(object->dbus_path()), object.get());

    // Other doors may move meanwhile (the one opened earlier closes on its
    // own): count the signals of this board only.
    const QVariant board8 = QStringLiteral("lockeraux:8");
    QSignalSpy relayed(m_hmi.get(), &DbusBoardController::deviceStatusChanged);
    m_listener->entries.clear();
    // Each change of board 8's door should give one deviceStatusChanged carrying "lockeraux:8" on
    // "/hmi" and one statusChanged on board 8's path.
    QVERIFY(m_rig->inject(HMI::CommandProcessorSimulator::door_state_frame(8, true)));
    QTRY_COMPARE(m_listener->count("/hmi", "deviceStatusChanged", board8), 1);
    QTRY_COMPARE(m_listener->count(auxPath(8), "statusChanged"), 1);
    QVERIFY(m_rig->inject(HMI::CommandProcessorSimulator::door_state_frame(8, false)));
    QTRY_COMPARE(m_listener->count("/hmi", "deviceStatusChanged", board8), 2);
    // A duplicate would reach the listener before the signals of a later
    // change of another board.
    const QVariant board9 = QStringLiteral("lockeraux:9");
    QVERIFY(m_rig->inject(HMI::CommandProcessorSimulator::door_state_frame(9, true)));
    QTRY_COMPARE(m_listener->count("/hmi", "deviceStatusChanged", board9), 1);
    QTRY_COMPARE(m_listener->count(auxPath(9), "statusChanged"), 1);
    QVERIFY(m_rig->inject(HMI::CommandProcessorSimulator::door_state_frame(9, false)));
    QTRY_COMPARE(m_listener->count("/hmi", "deviceStatusChanged", board9), 2);
    QTRY_COMPARE(m_listener->count(auxPath(9), "statusChanged"), 2);
    // By the time all of board 9's signals have arrived, board 8's counts must still be 2, so no
    // late duplicate exists.
    QCOMPARE(m_listener->count("/hmi", "deviceStatusChanged", board8), 2);
    QCOMPARE(m_listener->count(auxPath(8), "statusChanged"), 2);
    int relayedFor8 = 0;
    // Each spy entry holds one emission's argument list; the first argument is the board address.
    for (const QList<QVariant> &arguments : relayed)
        relayedFor8 += arguments.value(0) == board8;
    QCOMPARE(relayedFor8, 2);
    // statusChanged is sent with no arguments.
    for (const SignalListener::Entry &entry : m_listener->entries) {
        if (entry.member == QLatin1String("statusChanged"))
            QVERIFY(entry.arguments.isEmpty());
    }
}

void TestDbusBoard::auxiliaryBoardAddedAndDeleted()
{
    QVERIFY(m_hmi);
    QDBusConnection bus = QDBusConnection::systemBus();
    QVERIFY(!device("lockeraux:44"));

    // Only the low eight bits of the number name the board.
    const auto add = call("/hmi", "add_i2c_lockeraux", {"int32:300"});
    QVERIFY2(add.ok(), qPrintable(add.err));
    QVERIFY(device("lockeraux:44"));
    // The board-side list of auxiliary boards changes at once, while the D-Bus objects do not.
    QCOMPARE(m_rig->board().auxBoards.count(44), size_t(1));
    // The objects follow at the controller's next devicesChanged.
    QCOMPARE(bus.objectRegisteredAt(auxPath(44)), nullptr);
    QSignalSpy started(m_rig->controller.get(), &BoardController::started);
    // The discovery ends in devicesChanged, which rebuilds the objects and adds one for board 44.
    const auto reload = call("/hmi", "reloadDevices");
    QVERIFY2(reload.ok(), qPrintable(reload.err));
    QTRY_COMPARE(started.count(), 1);
    QVERIFY(bus.objectRegisteredAt(auxPath(44)));
    // 21 is the twenty simulated boards plus board 44.
    QCOMPARE(valueOf(call("/hmi", "devicesCount")), QStringLiteral("int64 21"));
    QTRY_COMPARE(device("lockeraux:44")->firmwareVersion(), QStringLiteral("0.0.0"));
    QCOMPARE(valueOf(call(auxPath(44), "version")), QStringLiteral("string \"0.0.0\""));

    // The same masking applies on deletion: 300 removes board 44.
    const auto del = call("/hmi", "del_i2c_lockeraux", {"int32:300"});
    QVERIFY2(del.ok(), qPrintable(del.err));
    QCOMPARE(m_rig->board().auxBoards.count(44), size_t(0));
    // The board-side list updates at once, while the controller's device list follows
    // asynchronously.
    QTRY_VERIFY(!device("lockeraux:44"));

    // Until the next rebuild the object stays and answers with defaults.
    QVERIFY(bus.objectRegisteredAt(auxPath(44)));
    QCOMPARE(valueOf(call(auxPath(44), "address")), QStringLiteral("string \"lockeraux:44\""));
    // With no device behind it, the object answers with an empty version, "?" for the temperature,
    // and false for both opened and closed.
    QCOMPARE(valueOf(call(auxPath(44), "version")), QStringLiteral("string \"\""));
    QCOMPARE(valueOf(call(auxPath(44), "get_temp_value", {"int32:0"})), QStringLiteral("string \"?\""));
    QCOMPARE(valueOf(call(auxPath(44), "opened", {"int32:0"})), QStringLiteral("boolean false"));
    QCOMPARE(valueOf(call(auxPath(44), "closed", {"int32:0"})), QStringLiteral("boolean false"));
    const auto activate = call(auxPath(44), "activate", {"int32:0"});
    // activate and reload_async still succeed with no device behind the object.
    QVERIFY2(activate.ok(), qPrintable(activate.err));
    const auto reloadGone = call(auxPath(44), "reload_async");
    QVERIFY2(reloadGone.ok(), qPrintable(reloadGone.err));
    QVERIFY(!device("lockeraux:44"));

    // The rebuild unregisters the stale object, so calls on its path fail with one of the two
    // errors checked below.
    rebuild();
    QCOMPARE(bus.objectRegisteredAt(auxPath(44)), nullptr);
    const auto gone = call(auxPath(44), "address");
    QVERIFY(!gone.ok());
    QVERIFY2(gone.err.contains("UnknownObject") || gone.err.contains("UnknownMethod"), qPrintable(gone.err));
    // The other boards' objects are untouched by the removal.
    QCOMPARE(valueOf(call(auxPath(20), "address")), QStringLiteral("string \"lockeraux:20\""));
    // Back to twenty objects, one per simulated board.
    QCOMPARE(m_hmi->deviceObjects().size(), size_t(20));
}

void TestDbusBoard::lockBoardAddedAndDeleted()
{
    QVERIFY(m_hmi);
    QDBusConnection bus = QDBusConnection::systemBus();
    // Modbus lockers get their own path form, built from both addresses.
    const QString path = QStringLiteral("/hmi/device/modbus/locker_3_1");

    // 259 is 256 + 3, so this adds the locker "locker:3-1".
    const auto add = call("/hmi", "add_modbus_locker", {"int32:259", "int32:1"});
    QVERIFY2(add.ok(), qPrintable(add.err));
    QVERIFY(device("locker:3-1"));
    // The object follows only after devicesChanged, as with the auxiliary boards.
    rebuild();
    QVERIFY(bus.objectRegisteredAt(path));
    QCOMPARE(valueOf(call(path, "address")), QStringLiteral("string \"locker:3-1\""));

    // The arguments are given the other way round, 3 and 257 (256 + 1), and still remove
    // "locker:3-1".
    const auto del = call("/hmi", "del_modbus_locker", {"int32:3", "int32:257"});
    QVERIFY2(del.ok(), qPrintable(del.err));
    QTRY_VERIFY(!device("locker:3-1"));
    rebuild();
    QCOMPARE(bus.objectRegisteredAt(path), nullptr);
}

void TestDbusBoard::callerOutsideThePolicyIsRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("args");
    // The rows cover read-only calls and calls with side effects, on both "/hmi" and a device
    // path.
    QTest::newRow("count") << "/hmi" << "devicesCount" << QStringList{};
    QTest::newRow("buzzer") << "/hmi" << "buzzerTone" << QStringList{"int32:3"};
    QTest::newRow("raw frame") << "/hmi" << "sendDebug" << QStringList{"string:$0,7,9999,3#"};
    QTest::newRow("add board") << "/hmi" << "add_i2c_lockeraux" << QStringList{"int32:45"};
    QTest::newRow("open a lock") << auxPath(2) << "activate" << QStringList{"int32:0"};
    QTest::newRow("door switch") << auxPath(2) << "opened" << QStringList{"int32:0"};
}

void TestDbusBoard::callerOutsideThePolicyIsRefused()
{
    QFETCH(QString, path);
    QFETCH(QString, method);
    QFETCH(QStringList, args);
    QVERIFY(m_hmi);
    m_rig->tap->frames.clear();
    QSignalSpy menu(m_rig->controller.get(), &BoardController::installationMenu);
    // The extra true makes the call as a caller outside the service's bus policy; the reply must
    // be an error, and its output is shown if it is not.
    const auto reply = m_bus->call(path, method, args, true);
    QVERIFY2(!reply.ok(), qPrintable(reply.out));
    QVERIFY2(reply.err.contains("AccessDenied"), qPrintable(reply.err));
    // Nothing reached the board or the controller: a refused call that the
    // bus let through would have been handled before a later allowed one.
    const auto later = call("/hmi", "version");
    QVERIFY2(later.ok(), qPrintable(later.err));
    // None of the effects the refused rows would cause appear: the buzzer and raw frame text, the
    // write to board 2, and board 45.
    QVERIFY(m_rig->tap->withText("$0,7,9999,3#").isEmpty());
    QVERIFY(m_rig->tap->matching([](const BoardTest::Tap::Frame &frame) {
        return BoardTest::Tap::isWrite(frame, 2, 2);
    }).isEmpty());
    QVERIFY(!device("lockeraux:45"));
}

void TestDbusBoard::secondObjectForAPathIsRefused()
{
    QVERIFY(m_hmi);
    QDBusConnection bus = QDBusConnection::systemBus();
    IDevice *board = device("lockeraux:2");
    QVERIFY(board);
    QObject *original = bus.objectRegisteredAt(auxPath(2));
    QVERIFY(original);

    // The log is cleared so that only this constructor's failure line is counted.
    m_log->clear();
    {
        // The second object gets the same path as the existing one; its registration fails and is
        // logged once.
        DbusLockerAux second(QStringLiteral("/hmi/device"), board->weak_from_this().lock());
        QCOMPARE(second.dbus_path(), auxPath(2));
        const QStringList lines = m_log->matching("Failed to expose object in the system bus. ");
        QCOMPARE(lines.size(), 1);
    }
    // The first object keeps its path and answers.
    QCOMPARE(bus.objectRegisteredAt(auxPath(2)), original);
    QCOMPARE(valueOf(call(auxPath(2), "address")), QStringLiteral("string \"lockeraux:2\""));
}

QTEST_GUILESS_MAIN(TestDbusBoard)
#include "tst_dbusboard.moc"

/*
 * Tests one LockerGuiApplication, built in initTestCase and shared by every slot, which QtTest
 * runs in declaration order; later slots rely on what earlier ones set. A private bus is started
 * before the application exists. The application's argument parsing, debug rules and event-loop
 * exception logging are then checked on that one object. The log object's bus methods are called
 * through the private bus, and those slots are skipped where the test cannot switch users. The
 * last slot destroys the application and checks that no further one can be built.
 */
#include "app/lockerguiapplication.h"
#include "app/logmanager.h"
#include "app/serialcodewrapper.h"
#include "tests/app/stderrcapture.h"
#include "tests/support/privatebus.h"

#include <QtTest>

#include <stdexcept>

namespace Fixture {
// An exception type of the test's own, in a named namespace, so the logged line has to carry the
// qualified name "Fixture::Refused".
struct Refused : std::logic_error
{
    using std::logic_error::logic_error;
};
} // namespace Fixture

namespace {

// The application's own command line, apart from the test runner's.
int gArgc = 3;
// The arguments are globals because QCoreApplication needs argc and argv to stay valid for as long
// as the application lives.
char gArg0[] = "baykeeper";
char gArg1[] = "--serial-code";
char gArg2[] = "T-0042";
// The array ends in a null pointer, as argv does; gArgc counts only the three strings before it.
char *gArgv[] = {gArg0, gArg1, gArg2, nullptr};

// Truncate matters: parseArguments rewrites the rules file with shorter text, and leftover bytes
// would add rules. A failed QVERIFY records the failure but returns only from this helper.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A file that cannot be opened reads as empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Asks the evaluation installed in DebugEngine, so the answer reflects whatever rules and switches
// the application has at that moment.
bool enabled(const char *category)
{
    return DebugEngine::is_debug_enabled_for(category).enabled();
}

} // namespace

class TestLockerApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void constructed();
    void secondApplicationRefused();
    void parseArguments();
    void exceptionsInEventHandlersAreLogged();
    void logObjectFile();
    void logObjectSwitches_data();
    void logObjectSwitches();
    void logObjectInterface();
    void logObjectRefusesOtherUsers();
    void laterApplicationRefused();

private:
    // Declared before m_app, so on destruction the application goes before the bus it was
    // connected to.
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<LockerGuiApplication> m_app;
    // One directory for the whole run: the traffic log set in logObjectFile is still expected as
    // the current file in logObjectRefusesOtherUsers.
    QTemporaryDir m_dir;
    QString m_previousDirectory;
};

void TestLockerApplication::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Before anything opens the system bus: Qt keeps that connection.
    m_bus = std::make_unique<PrivateBus>(__FILE__, __LINE__);
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));

    // Neither singleton may exist yet, so the refusal slots later test a second construction
    // against this one.
    QVERIFY(!LockerApplication::instance());
    QVERIFY(!QCoreApplication::instance());
    {
        StderrToFile capture;
        // Built under capture so that everything the constructor prints to standard error can be
        // checked below.
        m_app = std::make_unique<LockerGuiApplication>(gArgc, gArgv);
        const QByteArray err = capture.text();
        // The traffic log's directory does not exist on a test machine.
        if (!QFileInfo::exists(QString::fromLatin1(LockerApplication::kTrafficLogDirectory)))
            QVERIFY2(err.contains("[LogManager] failed to open log file "
                                  "'/var/log/Deskwarden/hardware_comm.log'"),
                     err.constData());
        // Only where the bus policy lets this process own the name does construction have to
        // finish with no bus error printed.
        if (PrivateBus::canSwitchUser())
            QVERIFY2(!err.contains("D-Bus") && !err.contains("dbus") && !err.contains("Failed"),
                     err.constData());
    }
    // Set after construction; parseArguments prints them in its banner and puts them in the
    // parser's description.
    m_app->setEditionName(QStringLiteral("Quayside"));
    QCoreApplication::setApplicationName(QStringLiteral("Baykeeper"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.2.4-dev"));
}

void TestLockerApplication::constructed()
{
    QCOMPARE(LockerApplication::instance(), m_app.get());
    QVERIFY(qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
    QCOMPARE(m_app->application(), QCoreApplication::instance());
    QVERIFY(m_app->qmlEngine().rootContext());
    QCOMPARE(m_app->editionName(), QString("Quayside"));
    // The serial code stays empty until parseArguments reads the command line.
    QVERIFY(m_app->getSerialCode().isEmpty());
    QVERIFY(LogManager::instance());
    // Nothing is on before the command line has been processed.
    QVERIFY(!enabled("log"));

    // The options are already registered at construction, before any parsing.
    QVERIFY(m_app->parser().helpText().contains("--serial-code <serial-code>"));
    QVERIFY(m_app->parser().helpText().contains("Locker's serial code"));
    QVERIFY(m_app->parser().helpText().contains("--version"));
}

void TestLockerApplication::secondApplicationRefused()
{
    QCoreApplication *const qtApp = QCoreApplication::instance();
    LogManager *const logManager = LogManager::instance();
    // Taken before the second construction, to prove afterwards that the failed attempt registered
    // no options.
    const QString help = m_app->parser().helpText();
    try {
        LockerGuiApplication second(gArgc, gArgv);
        QFAIL("second application accepted");
    } catch (const std::logic_error &e) {
        // The DebugEngine check fires first, before anything replaces the Qt application or the
        // log manager.
        QCOMPARE(QString(e.what()), QString("Reconstructing singleton DebugEngine"));
    }
    // The first application, its log manager and its options are untouched.
    QCOMPARE(QCoreApplication::instance(), qtApp);
    QCOMPARE(LockerApplication::instance(), m_app.get());
    QCOMPARE(LogManager::instance(), logManager);
    QCOMPARE(DebugEngine::instance() != nullptr, true);
    QCOMPARE(m_app->parser().helpText(), help);
}

void TestLockerApplication::parseArguments()
{
    // Restored at the end of the slot; the rules and serial code files are read from the current
    // directory.
    m_previousDirectory = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    // CRLF endings, a blank line and one section header: one global rule, "raw_msg", and one
    // section are expected.
    writeFile("debug_rules.txt", "raw_msg\r\n\r\n[DatabaseSynchronization]\r\nDB::SqlQuery::stmt\r\n");
    // A serial code in a file loses to the command-line value T-0042, as the comparison below
    // shows.
    writeFile("serial_code", "FROM-FILE\n");
    qputenv("DEBUG_SQL", "0");

    QByteArray err;
    {
        StderrToFile capture;
        m_app->parseArguments();
        err = capture.text();
    }
    // The banner uses the names set in initTestCase and quotes the serial code.
    QCOMPARE(err, QByteArray(" ::\n :: Baykeeper - Quayside - v3.2.4-dev\n ::\n"
                             " :: serial code: \"T-0042\"\n"));
    QCOMPARE(m_app->getSerialCode(), QString("T-0042"));
    QCOMPARE(m_app->parser().applicationDescription(), QString("Baykeeper - Quayside"));
    // The wrapper exposes the same serial code as a Qt property.
    QCOMPARE(SerialCodeWrapper(*m_app).property("serialCode").toString(), QString("T-0042"));

    QCOMPARE(m_app->globalDebugRules(), DebugRules::RuleList{"raw_msg"});
    QCOMPARE(m_app->sectionedDebugRules().size(), size_t(1));
    QVERIFY(LockerApplication::debugSwitches().transaction);
    QVERIFY(LockerApplication::debugSwitches().statement);
    QVERIFY(!LockerApplication::debugSwitches().object);

    // The installed evaluation reads the application's rules and switches.
    QVERIFY(enabled("log"));
    QVERIFY(enabled("raw_msg"));
    QVERIFY(enabled("DB::Transaction"));
    QVERIFY(!enabled("DB::Object::life_cycle"));
    QVERIFY(!enabled("rpc_method_call"));

    // Reloading replaces the rules; a missing file keeps them.
    writeFile("debug_rules.txt", "rpc_method_\n");
    // The new file has one global rule and no section, so raw_msg goes and the sections are
    // emptied.
    m_app->reloadDebugRules();
    QVERIFY(enabled("rpc_method_call"));
    QVERIFY(!enabled("raw_msg"));
    QVERIFY(m_app->sectionedDebugRules().empty());
    QVERIFY(QFile::remove("debug_rules.txt"));
    // With the file gone, reloading leaves the previous rules in place.
    m_app->reloadDebugRules();
    QCOMPARE(m_app->globalDebugRules(), DebugRules::RuleList{"rpc_method_"});

    QVERIFY(QDir::setCurrent(m_previousDirectory));
    qunsetenv("DEBUG_SQL");
}

void TestLockerApplication::exceptionsInEventHandlersAreLogged()
{
    int after = 0;
    // Both zero-delay timers throw, yet the timers at 10 and 20 ms still fire, so the loop
    // survives both exceptions; exec returns the 7 given to exit.
    QTimer::singleShot(0, [] { throw std::runtime_error("boom"); });
    QTimer::singleShot(0, [] { throw Fixture::Refused("not now"); });
    QTimer::singleShot(10, [&] { ++after; });
    QTimer::singleShot(20, [&] {
        ++after;
        QCoreApplication::exit(7);
    });
    int result = -1;
    QByteArray err;
    {
        StderrToFile capture;
        result = m_app->exec();
        err = capture.text();
    }
    QCOMPARE(result, 7);
    QCOMPARE(after, 2);
    // Each exception is logged as its type name followed by its what() text in parentheses.
    QVERIFY2(err.contains(" EXCEPTION Oops: std::runtime_error ( boom )\n"), err.constData());
    QVERIFY2(err.contains(" EXCEPTION Oops: Fixture::Refused ( not now )\n"), err.constData());

    // Events sent directly count as not handled.
    struct Thrower : QObject
    {
        // Throws from event() itself, outside any timer, to reach the same catch through
        // sendEvent.
        bool event(QEvent *) override { throw std::out_of_range("index 3"); }
    } thrower;
    QEvent event(QEvent::User);
    {
        StderrToFile capture;
        QVERIFY(!QCoreApplication::sendEvent(&thrower, &event));
        err = capture.text();
    }
    QCOMPARE(err, QByteArray(" EXCEPTION Oops: std::out_of_range ( index 3 )\n"));
}

void TestLockerApplication::logObjectFile()
{
    if (!PrivateBus::canSwitchUser())
        QSKIP("the bus policy lets only root and the service user own the name");
    // The first query returns the default traffic log path.
    auto reply = m_bus->call("/log", "getHardwareLogFile");
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    QVERIFY2(reply.out.contains("string \"/var/log/Deskwarden/hardware_comm.log\""), qPrintable(reply.out));

    const QString path = m_dir.filePath("traffic.log");
    reply = m_bus->call("/log", "setHardwareLogFile", {"string:" + path});
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    reply = m_bus->call("/log", "getHardwareLogFile");
    QVERIFY2(reply.out.contains("string \"" + path + "\""), qPrintable(reply.out));
    // A line with the traffic prefix goes to the newly set file after a time stamp closing with "]
    // ".
    qCritical().noquote() << "RPI>PIC $0,1#";
    QVERIFY(readFile(path).endsWith("] RPI>PIC $0,1#\n"));

    // A file that cannot be opened leaves the previous one in place.
    {
        StderrToFile capture;
        // The bus call itself still succeeds; only standard error shows the failure.
        reply = m_bus->call("/log", "setHardwareLogFile", {"string:" + m_dir.filePath("none/x.log")});
        QVERIFY2(capture.text().contains("Failed to change log file"), "no failure line");
    }
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    reply = m_bus->call("/log", "getHardwareLogFile");
    QVERIFY2(reply.out.contains("string \"" + path + "\""), qPrintable(reply.out));
    qCritical().noquote() << "PIC>RPI $1#";
    QVERIFY(readFile(path).endsWith("] PIC>RPI $1#\n"));
}

void TestLockerApplication::logObjectSwitches_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<QString>("getter");
    QTest::newRow("logging") << "enableHardwareLogging" << "isHardwareLoggingActive";
    QTest::newRow("flush") << "enableHardwareLogFlush" << "isHardwareLogFlushActive";
}

void TestLockerApplication::logObjectSwitches()
{
    if (!PrivateBus::canSwitchUser())
        QSKIP("the bus policy lets only root and the service user own the name");
    QFETCH(QString, setter);
    QFETCH(QString, getter);
    // Each switch starts on, is turned off and then on again, so it ends as it began for the next
    // row.
    auto reply = m_bus->call("/log", getter);
    QVERIFY2(reply.out.contains("boolean true"), qPrintable(reply.out + reply.err));
    for (const char *value : {"false", "true"}) {
        reply = m_bus->call("/log", setter, {QStringLiteral("boolean:") + value});
        QVERIFY2(reply.ok(), qPrintable(reply.err));
        reply = m_bus->call("/log", getter);
        QVERIFY2(reply.out.contains(QStringLiteral("boolean ") + value), qPrintable(reply.out));
    }
}

void TestLockerApplication::logObjectInterface()
{
    if (!PrivateBus::canSwitchUser())
        QSKIP("the bus policy lets only root and the service user own the name");
    const auto reply = m_bus->send({"--dest=pt.norvale.Deskwarden", "/log",
                                    "org.freedesktop.DBus.Introspectable.Introspect"});
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    QString xml = reply.out;
    // Whitespace is stripped so that the matches do not depend on how the XML is indented.
    xml.remove(QRegularExpression("\\s+"));
    QVERIFY2(xml.contains("<interfacename=\"pt.norvale.Deskwarden.manager1\">"), qPrintable(reply.out));
    const QStringList methods{
        "<methodname=\"setHardwareLogFile\"><argname=\"filename\"type=\"s\"direction=\"in\"/></method>",
        "<methodname=\"getHardwareLogFile\"><argtype=\"s\"direction=\"out\"/></method>",
        "<methodname=\"enableHardwareLogging\"><argname=\"active\"type=\"b\"direction=\"in\"/></method>",
        "<methodname=\"isHardwareLoggingActive\"><argtype=\"b\"direction=\"out\"/></method>",
        "<methodname=\"enableHardwareLogFlush\"><argname=\"active\"type=\"b\"direction=\"in\"/></method>",
        "<methodname=\"isHardwareLogFlushActive\"><argtype=\"b\"direction=\"out\"/></method>",
    };
    for (const QString &method : methods)
        QVERIFY2(xml.contains(method), qPrintable(method + "\n" + reply.out));
    // Counts methods only inside the interface's element, so exactly the six above are published
    // and no others.
    const int start = xml.indexOf("<interfacename=\"pt.norvale.Deskwarden.manager1\">");
    const int end = xml.indexOf("</interface>", start);
    QCOMPARE(xml.mid(start, end - start).count("<method"), 6);
}

void TestLockerApplication::logObjectRefusesOtherUsers()
{
    if (!PrivateBus::canSwitchUser())
        QSKIP("needs root to call as another user");
    // The file set by logObjectFile, which must still be in use after the refused calls.
    const QString path = m_dir.filePath("traffic.log");
    // The final true makes the call as another user; both setting and reading are refused with
    // AccessDenied.
    auto reply = m_bus->call("/log", "setHardwareLogFile", {"string:" + m_dir.filePath("evil.log")}, true);
    QVERIFY(!reply.ok());
    QVERIFY2(reply.err.contains("AccessDenied"), qPrintable(reply.err));
    reply = m_bus->call("/log", "getHardwareLogFile", {}, true);
    QVERIFY2(reply.err.contains("AccessDenied"), qPrintable(reply.err));
    QCOMPARE(LogManager::instance()->getHardwareLogFile(), path);
    // A refused set creates no file either.
    QVERIFY(!QFile::exists(m_dir.filePath("evil.log")));
}

void TestLockerApplication::laterApplicationRefused()
{
    LockerApplication *const first = m_app.get();
    // Destroys the shared application; no slot may come after this one.
    m_app.reset();
    QVERIFY(!QCoreApplication::instance());
    // The holder keeps pointing at the first application object.
    QCOMPARE(LockerApplication::instance(), first);
    try {
        LockerGuiApplication again(gArgc, gArgv);
        QFAIL("a later application accepted");
    } catch (const std::logic_error &e) {
        // With the first application gone the refusal now comes from the LockerApplication check,
        // not from DebugEngine.
        QCOMPARE(QString(e.what()), QString("Reconstructing singleton LockerApplication"));
    }
    // The failed construction leaves no Qt application behind.
    QVERIFY(!QCoreApplication::instance());
}

// A main of its own, because the test must build the application in initTestCase; the QtTest main
// macros create one first. The runner's arguments go to qExec, while the application gets gArgv.
int main(int argc, char *argv[])
{
    TestLockerApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lockerapplication.moc"

#pragma once

// The screens over the program's own wiring: one composition root per test
// process (CommonApplication on the board simulator and a database made from
// the schema, the link pointed at a closed port or at the fake manager node
// over TLS), and per test a window "qrc:///qml/main.qml" with main's context
// objects set through QmlWiring. Helpers read the page stack, touch the
// screen, drive the named timers, act through the simulated board and save a
// screenshot per step under the build tree.
//
// The process runs in a temporary directory (certificates, the simulator's
// pipe, the door layout) with a stand-in "sudo" first on PATH, so that no
// page reaches the real one.

#include "app/commonapplication.h"
#include "app/lockerapplication.h"
#include "app/lockerguiapplication.h"
#include "app/qmlsettings.h"
#include "app/qmlwiring.h"
#include "app/serialcodewrapper.h"
#include "app/softwareupdater.h"
#include "app/themefonts.h"
#include "app/uithemespec.h"
#include "app/videoplaylist.h"
#include "cluster/baykeeper.h"
#include "cluster/useraccounts.h"
#include "db/core/settings.h"
#include "db/core/transaction.h"
#include "db/models/access.h"
#include "db/models/door.h"
#include "db/models/dooraccesslog.h"
#include "db/models/doorassignment.h"
#include "db/models/maintenanceprofile.h"
#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/boardcontrollerimpl.h"
#include "sim/manager/fakemanagernode.h"
#include "sim/simulator.h"
#include "tests/support/qmlwarnings.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testdb.h"
#include "tests/ui/pagewindow.h"
#include "ui/authenticator.h"
#include "ui/door.h"
#include "ui/doormanager.h"
#include "ui/languagechooser.h"
#include "ui/lockerlayout.h"
#include "ui/qmllistmodelwrapper.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QResource>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace RealScreens {

namespace HI = VT::HardwareInterface;

// What QML writes to the log (console output of warning level or worse,
// binding and script errors), so that a window's teardown is heard too.
// Installed over the test framework's own handler, hence only while the
// tests run (from the first window to cleanupTestCase); every line still
// reaches the output.
class QmlLog
{
public:
    QmlLog() : m_previous(qInstallMessageHandler(&QmlLog::handler)) { s_current = this; }
    ~QmlLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QmlLog(const QmlLog &) = delete;
    QmlLog &operator=(const QmlLog &) = delete;

    // The lines since the last call, but for those starting with one of `expected`.
    QStringList take(const QStringList &expected = QStringList())
    {
        QStringList seen;
        seen.swap(m_lines);
        seen.erase(std::remove_if(seen.begin(), seen.end(),
                                  [&](const QString &line) {
                                      return std::any_of(expected.begin(), expected.end(), [&](const QString &start) {
                                          return line.startsWith(start);
                                      });
                                  }),
                   seen.end());
        return seen;
    }

private:
    static bool fromQml(const QMessageLogContext &context, const QString &message)
    {
        const QByteArray file(context.file ? context.file : "");
        const QByteArray category(context.category ? context.category : "");
        return file.startsWith("qrc:") || file.startsWith("file:") || category == "qml" || category == "js"
               || message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String(".qml:"));
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_current) {
            if (type != QtDebugMsg && type != QtInfoMsg && fromQml(context, message))
                s_current->m_lines << message;
            if (s_current->m_previous) {
                s_current->m_previous(type, context, message);
                return;
            }
        }
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }

    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
    static inline QmlLog *s_current = nullptr;
};

// The composition root of the test process, built as main builds it.
class Root
{
public:
    // The database key the fake manager node reports.
    static constexpr const char *kDatabaseKey = "{6a1b2c3d-0000-4000-8000-00000000002a}";

    explicit Root(bool managerNode)
    {
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary directory");
            return;
        }
        const QString database = m_dir.filePath(QStringLiteral("locker.db"));
        if (!TestDatabase::createDatabaseFile(database, &m_error))
            return;
        if (managerNode) {
            const TestCertificates &certificates = TestCertificates::instance();
            if (!certificates.ok()) {
                m_error = certificates.error();
                return;
            }
            for (const char *file : {"server.crt", "client.crt", "client.key"})
                certificates.copyTo(QString::fromLatin1(file), m_dir.path(), QString::fromLatin1(file));
        }
        if (!writeStandInSudo(0))
            return;
        qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ":" + qgetenv("PATH"));
        QDir::setCurrent(m_dir.path());

        // A free loopback port: the fake listens there, or nobody does (link down).
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            m_port = probe.serverPort();
        }
        for (const QByteArray &argument :
             {QByteArray("baykeeper"), QByteArray("--serial-port"), QByteArray("simulator"), QByteArray("--database"),
              QFile::encodeName(database), QByteArray("--serial-code"), QByteArray("TEST-0029"),
              QByteArray("--master-host"), QByteArray("127.0.0.1"), QByteArray("--master-port"),
              QByteArray::number(m_port), QByteArray("--master-ssl"), QByteArray("yes")})
            m_arguments.push_back(argument);
        for (QByteArray &argument : m_arguments)
            m_argv.push_back(argument.data());
        m_argv.push_back(nullptr);
        m_argc = int(m_arguments.size());

        m_application =
            std::make_unique<LockerApplication>(std::make_unique<LockerGuiApplication::App>(m_argc, m_argv.data()));
        m_application->setEditionName(QStringLiteral("Quayside"));
        QCoreApplication::setApplicationName(QStringLiteral("Baykeeper"));
        QCoreApplication::setApplicationVersion(QStringLiteral("3.2.4-dev"));
        QResource::registerResource(QStringLiteral(BK_ICONS_WHITE_FILE));
        installThemeFontSubstitutions();
        QmlWiring::registerTypes();

        if (managerNode) {
            m_fake = std::make_unique<FakeManagerNode>();
            m_fake->useTls(TestCertificates::instance().certificate(QStringLiteral("server")),
                           TestCertificates::instance().key(QStringLiteral("server")));
            m_fake->runTransportHandshake(QString::fromLatin1(kDatabaseKey));
            m_fake->runAppHandshake();
            m_fake->answerResult(QStringLiteral("DatabaseSynchronization::get_sync_journal_id"), 0);
            m_fake->answerResult(QStringLiteral("DatabaseSynchronization::sync_journal"), QJsonValue(QJsonValue::Null));
            if (!m_fake->listen(m_port)) {
                m_error = QStringLiteral("the fake manager node cannot listen");
                return;
            }
        }
        m_common = std::make_unique<CommonApplication>(*m_application);
        // The simulated doors stay as the test sets them.
        simulator().setDoorCloseDelay(std::chrono::hours(1));
        // The door's open check and debounce are shorter than on site (1500
        // and 1600 ms) but keep their order: the check comes first, so that
        // a door the test shuts once it reads open is not opened again.
        DB::Settings::setValue(QStringLiteral("door.assumed_closed_time"), QStringLiteral("700"));
    }

    ~Root()
    {
        m_qmlLog.reset();
        m_common.reset();
        m_fake.reset();
        m_application.reset();
        QDir::setCurrent(QDir::tempPath());
    }

    Root(const Root &) = delete;
    Root &operator=(const Root &) = delete;

    bool isValid() const { return m_error.isEmpty() && m_common; }
    QString error() const { return m_error; }
    QString directory() const { return m_dir.path(); }

    CommonApplication &common() { return *m_common; }
    LockerApplication &application() { return *m_application; }
    Authenticator &authenticator() { return *m_common->authenticator(); }
    DoorManager &doors() { return *m_common->doorManager(); }
    HI::BoardController &board() { return *m_common->boardController(); }
    HI::HMI::CommandProcessorSimulator &simulator() { return *m_common->simulator(); }
    FakeManagerNode *fake() { return m_fake.get(); }
    QmlLog &qmlLog()
    {
        if (!m_qmlLog)
            m_qmlLog = std::make_unique<QmlLog>();
        return *m_qmlLog;
    }
    // Before the test framework takes its handler back (cleanupTestCase).
    void stopQmlLog() { m_qmlLog.reset(); }

    // The stand-in's calls, one line of arguments each.
    QStringList sudoCalls() const
    {
        QFile file(QDir(m_dir.filePath(QStringLiteral("bin"))).filePath(QStringLiteral("calls")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Starts the board (its reed polls follow two seconds later) and waits
    // until the door manager holds every door of the table; the doors then
    // settle quickly.
    bool startBoard(const QStringList &doorNumbers, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        QSignalSpy started(&board(), &HI::BoardController::started);
        board().reloadDevices();
        if (!StateWait::forSignals(started, 1, file, line))
            return false;
        QStringList missing;
        const bool loaded = StateWait::until(
            [&] {
                missing.clear();
                for (const QString &number : doorNumbers)
                    if (!doors().getDoor(number))
                        missing << number;
                return missing.isEmpty();
            },
            [&] { return QStringLiteral("the door manager lacks doors %1").arg(missing.join(QLatin1String(", "))); },
            file, line);
        if (!loaded)
            return false;
        settleDoors(doorNumbers);
        // The reed poll's first cycle has read every door once the second
        // begins (a cycle waits for the reads of the one before).
        QSignalSpy cycles(&HI::g_board->reedPoll, &PollingTask::make_poll);
        return StateWait::forSignals(cycles, 2, file, line);
    }

    // The doors' debounce, shorter than on site but longer than the open check.
    void settleDoors(const QStringList &doorNumbers)
    {
        for (const QString &number : doorNumbers)
            if (Door *door = doors().getDoor(number))
                door->setStabilityInterval(800);
    }

    // A card on the reader, a door switch, the board's button.
    bool card(qint64 number) { return simulator().inject(HI::HMI::CommandProcessorSimulator::card_frame(number)); }
    bool doorSwitch(int board, bool open)
    {
        return simulator().inject(HI::HMI::CommandProcessorSimulator::door_state_frame(board, open));
    }
    // The board's button held for `hold`, then let go; returns once the
    // board has taken the release. The release is sent by a timer armed
    // when the board has taken the press (and armed its long-press timer):
    // timers fire in the order they are due, so a hold shorter than the
    // long-press time stays short and a longer one long on a loaded machine.
    bool press(std::chrono::milliseconds hold, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        using Status = HI::HMI::AsyncButtonResponse::Status;
        if (!HI::g_board || !HI::g_board->processor)
            return false;
        QObject watch;
        bool pressed = false;
        bool sent = false;
        bool released = false;
        QObject::connect(HI::g_board->processor.get(), &HI::HMI::CommandProcessor::buttonStatusChanged, &watch,
                         [&](int button, Status status) {
                             if (button == 0 && status == Status::Pressed) {
                                 pressed = true;
                                 QTimer::singleShot(hold, Qt::PreciseTimer, &watch, [&] {
                                     sent = simulator().inject(
                                         HI::HMI::CommandProcessorSimulator::button_frame(0, false));
                                 });
                             }
                             if (button == 0 && status == Status::Released)
                                 released = true;
                         });
        return simulator().inject(HI::HMI::CommandProcessorSimulator::button_frame(0, true))
               && StateWait::until([&] { return released; },
                                   [&] {
                                       return pressed ? QStringLiteral("the board has not taken the button's release")
                                                      : QStringLiteral("the board has not taken the button's press");
                                   },
                                   file, line)
               && sent;
    }
    // The time a press must last to count as long: 2000 ms on the board;
    // tests that are not about the button shorten it.
    bool setLongPressTime(std::chrono::milliseconds time)
    {
        if (!HI::g_board)
            return false;
        HI::g_board->button.set_timeout(time);
        return true;
    }
    // A long press in a test that is not about the button.
    bool longPress(const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return setLongPressTime(std::chrono::milliseconds(60)) && press(std::chrono::milliseconds(250), file, line);
    }

    // What the stand-in "sudo" ends with from now on (it always records its call).
    bool setSudoExit(int status) { return writeStandInSudo(status); }

private:
    bool writeStandInSudo(int status)
    {
        // Only shell built-ins: it records its arguments and ends with `status`.
        const QString bin = m_dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        QFile stub(QDir(bin).filePath(QStringLiteral("sudo")));
        const QByteArray script =
            "#!/bin/sh\necho \"$*\" >> \"${0%/sudo}/calls\"\nexit " + QByteArray::number(status) + "\n";
        if (!stub.open(QIODevice::WriteOnly | QIODevice::Truncate) || stub.write(script) < 0) {
            m_error = QStringLiteral("cannot write the stand-in sudo");
            return false;
        }
        stub.close();
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return true;
    }

    QTemporaryDir m_dir;
    QString m_error;
    quint16 m_port = 0;
    std::vector<QByteArray> m_arguments;
    std::vector<char *> m_argv;
    int m_argc = 0;
    std::unique_ptr<QmlLog> m_qmlLog;
    // Released in reverse order: the root, the fake, the application.
    std::unique_ptr<LockerApplication> m_application;
    std::unique_ptr<FakeManagerNode> m_fake;
    std::unique_ptr<CommonApplication> m_common;
};

// Rows as the manager node delivers them (no journal rows of their own).
namespace Rows {

inline int door(const QString &number, int board)
{
    DB::DBSync sync(true);
    auto row = DB::Door::create();
    row->setNumber(number);
    row->setType(DB::DoorType::Internal);
    row->setTemperature(DB::TemperatureType::Ambient);
    row->setSize(DB::DoorSize::Small);
    row->save();
    auto lock = DB::DoorLock::create();
    lock->setDoorId(row->getId());
    lock->setPhysicalAddress(QStringLiteral("/i2c/lockeraux:%1/0").arg(board));
    lock->save();
    return row->getId();
}

// `pin` empty: none; else hashed with the locker's salt, as the manager node stores it.
inline void card(int userId, const QString &number, const QString &pin = QString())
{
    DB::DBSync sync(true);
    auto row = DB::AccessCard::create();
    row->setUserId(userId);
    row->setNumber(number);
    if (!pin.isEmpty())
        row->setPin(UserAccounts::hashPin(pin.toStdString()));
    row->save();
}

inline void pin(int userId, const QString &value)
{
    DB::DBSync sync(true);
    auto row = DB::AccessPin::create();
    row->setUserId(userId);
    row->setValue(UserAccounts::hashPin(value.toStdString()));
    row->save();
}

inline void administrator(int userId)
{
    DB::DBSync sync(true);
    auto profile = DB::MaintenanceProfile::create();
    profile->setId(1);
    profile->save(DB::SaveType::INSERT_OR_IGNORE);
    auto member = DB::MaintenanceProfileUser::create();
    member->setProfileId(1);
    member->setUserId(userId);
    member->save();
}

inline int permanent(int doorId, int userId)
{
    DB::DBSync sync(true);
    auto row = DB::PermanentDoorAssignment::create();
    row->setDoorId(doorId);
    row->setUserId(userId);
    row->save();
    return row->getId();
}

inline int dynamic(int doorId, int userId, bool expired = false)
{
    DB::DBSync sync(true);
    auto row = DB::DynamicDoorAssignment::create();
    row->setDoorId(doorId);
    row->setUserId(userId);
    row->setRuleId(9);
    row->setAllowTerminateByUser(true);
    row->setExpired(expired);
    // An expired assignment is listed while its user may still clear it.
    row->setAllowRemovalByUserAfterExpiration(expired);
    row->save();
    return row->getId();
}

// The assignment is gone (deleted rows included in the search).
inline bool assignmentDeleted(int id)
{
    auto row = DB::OfficeDoorAssignmentPk{id}.findByPk(DB::Flags(DB::Flag::IncludeDeleted));
    return row && row->getIsDeleted();
}

struct AccessRow
{
    int doorId = 0;
    bool wasRequested = false;
    bool didOpen = false;
    DB::optional<int> assignmentId;
};

inline std::vector<AccessRow> accessRows(int doorId)
{
    std::vector<AccessRow> rows;
    DB::DoorAccessLog::getAll([&](std::unique_ptr<DB::DoorAccessLog> log) {
        if (log->getDoorId() == doorId)
            rows.push_back({log->getDoorId(), log->getWasRequested(), log->getDidOpen(), log->getDoorAssignmentId()});
    });
    return rows;
}

} // namespace Rows

// The names of the pages the stack shows, in order, and when each came.
class PageTrail : public QObject
{
    Q_OBJECT

public:
    explicit PageTrail(QQuickItem &stack) : QObject(&stack)
    {
        clock.start();
        connect(&stack, SIGNAL(currentItemChanged()), this, SLOT(note()));
    }
    QStringList pages;
    // Milliseconds of `clock`, one per page.
    QList<qint64> times;
    QElapsedTimer clock;

private slots:
    void note()
    {
        if (auto *page = qvariant_cast<QQuickItem *>(parent()->property("currentItem"))) {
            pages << page->objectName();
            times << clock.elapsed();
        }
    }
};

// One window over the root's objects, with main's other context objects.
class Rig : public PageWindow
{
public:
    // `layoutFile`: the door layout's path; a missing file means lists.
    explicit Rig(Root &root, const QString &layoutFile = QString())
        : m_root(root)
        , layout(layoutFile.isEmpty() ? dir.filePath(LockerLayoutSpecification::defaultFileName()) : layoutFile)
        , serialCode(root.application())
    {
        root.qmlLog();
        languages = std::make_unique<LanguageChooser>(QCoreApplication::instance(),
                                                      std::make_unique<QmlListModelWrapper>());
        warnings = std::make_unique<QmlWarnings>(engine, QmlWarnings::CaptureLater);

        QmlWiring::ContextObjects objects;
        objects.appStyle = &theme;
        objects.langChooser = languages.get();
        objects.bayKeeper = root.common().lockerComponent();
        objects.authenticator = root.common().authenticator();
        objects.doorManager = root.common().doorManager().get();
        objects.boardController = root.common().boardController().get();
        objects.lockerSpecs = &layout;
        objects.softwareUpdater = &updater;
        objects.qtApp = &serialCode;
        objects.settings = &settings;
        objects.videoPlaylist = &playlist;
        QmlWiring::setContextProperties(*engine.rootContext(), objects);
    }

    ~Rig()
    {
        // The window goes before the objects its bindings read.
        delete window;
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    bool load(const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        if (!open(engine))
            return false;
        trail = new PageTrail(*stack);
        return waitExposed(file, line) && waitPage(QStringLiteral("greeting"), file, line);
    }

    // Digits on the PIN page's keypad.
    bool type(const QString &digits, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        for (const QChar digit : digits)
            if (!tap(item(QStringLiteral("key_") + digit), file, line))
                return false;
        return true;
    }

    static bool shown(QQuickItem *item) { return item && item->isVisible() && item->opacity() > 0; }

    // A screenshot in screens/ of the test's build directory, one per step.
    void shot(const QString &name) const
    {
        const QString screens = QStringLiteral(BK_SCREENSHOT_DIR);
        QDir().mkpath(screens);
        saveShot(QStringLiteral("%1/%2.png").arg(screens, name));
    }

    // The engine's warnings and QML's log lines since the last call, but
    // for the lines the step expects (by their start).
    QStringList problems(const QStringList &expected = QStringList())
    {
        QStringList seen = warnings->take() + m_root.qmlLog().take(expected);
        seen.erase(std::remove_if(seen.begin(), seen.end(),
                                  [&](const QString &line) {
                                      return std::any_of(expected.begin(), expected.end(), [&](const QString &start) {
                                          return line.contains(start);
                                      });
                                  }),
                   seen.end());
        seen.removeDuplicates();
        return seen;
    }

private:
    Root &m_root;

public:
    QTemporaryDir dir;
    UIThemeSpec theme{UIThemeSpec::Orange};
    std::unique_ptr<LanguageChooser> languages;
    LockerLayoutSpecification layout;
    SoftwareUpdater updater;
    SerialCodeWrapper serialCode;
    QmlSettings settings;
    VideoPlaylist playlist;
    QQmlApplicationEngine engine;
    std::unique_ptr<QmlWarnings> warnings;
    PageTrail *trail = nullptr;
};

} // namespace RealScreens

// A test class constructed with the root; the root is built before it and
// released after it.
#define BK_REAL_SCREENS_MAIN(TestClass, managerNode)                                                         \
    int main(int argc, char *argv[])                                                                           \
    {                                                                                                          \
        RealScreens::Root root(managerNode);                                                                   \
        if (!root.isValid()) {                                                                                 \
            std::fprintf(stderr, "cannot build the composition root: %s\n", qPrintable(root.error()));       \
            return 1;                                                                                          \
        }                                                                                                      \
        int status = 0;                                                                                        \
        {                                                                                                      \
            TestClass test(root);                                                                              \
            status = QTest::qExec(&test, argc, argv);                                                          \
        }                                                                                                      \
        return status;                                                                                         \
    }

#define REAL_LOAD(rig) QVERIFY2((rig).load(), "the window did not load")
#define REAL_NO_WARNINGS(rig, ...)                                                                            \
    do {                                                                                                       \
        const QStringList seen = (rig).problems(__VA_ARGS__);                                                  \
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n')));                                                 \
    } while (false)

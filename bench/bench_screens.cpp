// The screens' start: qrc:///qml/main.qml from load to its first frame, with
// the program's context objects (the composition root on the board simulator
// and a database made from the schema, the theme, the language chooser and
// the rest as main makes them), a fresh QML engine per load; against two
// baselines loaded the same way: a bare 1280x800 window with one image (the
// greeting's background), and the same window without it. Decoding the
// wallpaper is most of the first baseline's time and part of the screens',
// so the ratio against it alone would look better than the screens are; the
// empty window shows what the screens themselves cost. Offscreen with the
// software renderer unless the environment says otherwise. Run it from an
// optimised build; it is not a test.
//
// Environment: the time zone as the program has it (TZ pinned at the start
// when unset; a TZ given is kept), the platform and renderer named above, the
// database's journal mode and synchronous level as the database layer sets
// them; the line before the table states them.
//
// The three run in rounds (--rounds=N, default 5), one right after the other;
// the table at the end gives the median of the per-round ratios.

#include "app/commonapplication.h"
#include "app/lockerapplication.h"
#include "app/qmlsettings.h"
#include "app/qmlwiring.h"
#include "app/serialcodewrapper.h"
#include "app/softwareupdater.h"
#include "app/themefonts.h"
#include "app/uithemespec.h"
#include "app/videoplaylist.h"
#include "cluster/baykeeper.h"
#include "hardware/devices/boardcontroller.h"
#include "ui/authenticator.h"
#include "ui/doormanager.h"
#include "ui/languagechooser.h"
#include "ui/languageoption.h"
#include "ui/lockerlayout.h"
#include "ui/qmllistmodelwrapper.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QResource>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/benchenvironment.h"
#include "bench/benchsupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bench::RatioReporter;
using Bench::takeRounds;

const QmlWiring::ContextObjects *g_objects = nullptr;
QString g_background;

// Loads one window into a fresh engine and runs the event loop until its
// first frame is drawn; the engine and the window go afterwards, untimed.
// `wire` sets the context properties; `load` loads.
template<typename Wire, typename Load>
void firstFrame(benchmark::State &state, Wire wire, Load load)
{
    for (auto _ : state) {
        auto engine = std::make_unique<QQmlApplicationEngine>();
        wire(*engine);
        QEventLoop loop;
        bool drawn = false;
        // Connected as the window is made, before anything could be drawn.
        QObject::connect(engine.get(), &QQmlApplicationEngine::objectCreated, &loop,
                         [&](QObject *object, const QUrl &) {
                             if (auto *window = qobject_cast<QQuickWindow *>(object))
                                 QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&]() {
                                     drawn = true;
                                     loop.quit();
                                 });
                         });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        load(*engine);
        if (!drawn)
            loop.exec();
        state.PauseTiming();
        if (!drawn) {
            state.SkipWithError("no frame drawn");
            break;
        }
        // The window first, as the program does: its bindings read the objects.
        const QList<QObject *> roots = engine->rootObjects();
        for (QObject *root : roots)
            delete root;
        engine.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_Screens(benchmark::State &state)
{
    firstFrame(
        state, [](QQmlApplicationEngine &engine) { QmlWiring::setContextProperties(*engine.rootContext(), *g_objects); },
        [](QQmlApplicationEngine &engine) { engine.load(QUrl(QStringLiteral("qrc:///qml/main.qml"))); });
}

// The screens' window size; `content` goes inside it.
void bareWindow(benchmark::State &state, const QByteArray &content)
{
    const QByteArray qml = "import QtQuick 2.12\nimport QtQuick.Window 2.2\n"
                           "Window { width: 1280; height: 800; visible: true\n"
                           + content + "}\n";
    firstFrame(
        state, [](QQmlApplicationEngine &) {}, [&qml](QQmlApplicationEngine &engine) { engine.loadData(qml); });
}

void BM_BareWindow(benchmark::State &state)
{
    bareWindow(state, "  Image { anchors.fill: parent; fillMode: Image.PreserveAspectCrop; source: \""
                          + g_background.toUtf8() + "\" }\n");
}

void BM_EmptyWindow(benchmark::State &state)
{
    bareWindow(state, QByteArray());
}

} // namespace

int main(int argc, char **argv)
{
    const Bench::ProgramTimeZone timeZone;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");

    // The program's working directory: a database made from the schema and
    // the sample layout file; the simulator's pipe is made here too.
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("baykeeper.sqlite3"));
    {
        QFile schema(QStringLiteral(BK_DB_SCHEMA_FILE));
        if (!dir.isValid() || !schema.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read the schema %s\n", BK_DB_SCHEMA_FILE);
            return 1;
        }
        sqlite3 *raw = nullptr;
        if (sqlite3_open(QFile::encodeName(database).constData(), &raw) != SQLITE_OK)
            return 1;
        Bench::rawExec(raw, schema.readAll().constData());
        sqlite3_close(raw);
    }
    QFile::copy(QStringLiteral(BK_SOURCE_DIR "/tools/sample-door-layout.json"), dir.filePath(LockerLayoutSpecification::defaultFileName()));
    QDir::setCurrent(dir.path());

    const int rounds = takeRounds(argc, argv);
    std::vector<char *> benchArgs(argv, argv + argc);
    int benchArgc = argc;

    // The program's command line: the simulator, the database, a serial code
    // and a link to a closed loopback port.
    int closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        closedPort = probe.serverPort();
    }
    std::vector<QByteArray> programArgs = {QByteArray(argv[0]), "--serial-port", "simulator", "--database",
                                           QFile::encodeName(database), "--serial-code", "BENCH-0001",
                                           "--master-host", "127.0.0.1", "--master-port", QByteArray::number(closedPort)};
    std::vector<char *> programArgv;
    for (QByteArray &arg : programArgs)
        programArgv.push_back(arg.data());
    programArgv.push_back(nullptr);
    int programArgc = int(programArgs.size());

    // The program's start, as main makes it.
    LockerApplication application(std::make_unique<QGuiApplication>(programArgc, programArgv.data()));
    application.setEditionName(QStringLiteral("Quayside"));
    QCoreApplication::setApplicationName(QStringLiteral("Baykeeper"));
    QmlWiring::registerTypes();
    // The log lines of the start are not what is measured.
    if (!qEnvironmentVariableIsSet("BENCH_LOG"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    auto common = std::make_unique<CommonApplication>(application);
    QResource::registerResource(QStringLiteral(BK_ICONS_WHITE_FILE));
    installThemeFontSubstitutions();

    LockerLayoutSpecification lockerSpecs(LockerLayoutSpecification::defaultFileName());
    auto languages = std::make_unique<QmlListModelWrapper>();
    for (const char *label : {"Français", "Español", "Português", "English"})
        languages->append(new LanguageOption(QString::fromUtf8(label), QString()));
    auto languageChooser =
        std::make_unique<LanguageChooser>(application.application(), std::make_unique<QmlListModelWrapper>());
    languageChooser->setLanguages(std::move(languages));
    UIThemeSpec theme(UIThemeSpec::Orange);
    g_background = theme.getGreetingBackground();
    SoftwareUpdater softwareUpdater;
    SerialCodeWrapper serialCode(application);
    QmlSettings settings;
    VideoPlaylist videoPlaylist;

    QmlWiring::ContextObjects objects;
    objects.appStyle = &theme;
    objects.langChooser = languageChooser.get();
    objects.bayKeeper = common->lockerComponent();
    objects.authenticator = common->authenticator();
    objects.doorManager = common->doorManager().get();
    objects.boardController = common->boardController().get();
    objects.lockerSpecs = &lockerSpecs;
    objects.softwareUpdater = &softwareUpdater;
    objects.qtApp = &serialCode;
    objects.settings = &settings;
    objects.videoPlaylist = &videoPlaylist;
    g_objects = &objects;

    const int iterations = std::max(1, int(qEnvironmentVariableIntValue("BENCH_ITERATIONS")));
    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark(Bench::roundName("screens", "ours", round).c_str(), BM_Screens)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(qEnvironmentVariableIsSet("BENCH_ITERATIONS") ? iterations : 20);
        benchmark::RegisterBenchmark(Bench::roundName("screens", "bare", round).c_str(), BM_BareWindow)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(qEnvironmentVariableIsSet("BENCH_ITERATIONS") ? iterations : 20);
        benchmark::RegisterBenchmark(Bench::roundName("screens", "empty", round).c_str(), BM_EmptyWindow)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(qEnvironmentVariableIsSet("BENCH_ITERATIONS") ? iterations : 20);
    }
    benchmark::Initialize(&benchArgc, benchArgs.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const Bench::PairSummary withImage = Bench::summarisePair(reporter, "screens", "ours", "bare", rounds);
    const Bench::PairSummary empty = Bench::summarisePair(reporter, "screens", "ours", "empty", rounds);
    std::printf("\n");
    Bench::printEnvironment(timeZone, "QT_QPA_PLATFORM=" + qgetenv("QT_QPA_PLATFORM").toStdString()
                                          + ", QT_QUICK_BACKEND=" + qgetenv("QT_QUICK_BACKEND").toStdString() + "; "
                                          + Bench::sqliteSettings());
    const Bench::PairTable table{16, 12, 2};
    table.printHeader("ours (ms)", "base (ms)");
    if (withImage.rounds)
        table.printRow("vs image window", withImage, 2.0);
    // No target: this is the cost the screens add to an empty window.
    if (empty.rounds)
        table.printRow("vs empty window", empty, 0);

    g_objects = nullptr;
    languageChooser.reset();
    common.reset();
    qInstallMessageHandler(nullptr);
    return 0;
}

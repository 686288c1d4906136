// The door grid over the real door model: a door manager on the board
// simulator and a test database, and the layout file read by the real
// LockerLayoutSpecification from files the test writes. Drawn offscreen.
#include "app/themefonts.h"
#include "app/uithemespec.h"
#include "tests/support/qmlwarnings.h"
#include "tests/support/timerorder.h"
#include "tests/support/windowshot.h"
#include "tests/ui/doorrig.h"
#include "ui/doormanager.h"
#include "ui/lockerlayout.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace DoorTest;

namespace {

// Reload delay handed to the door manager in start(). It is kept short so the first load and later
// reloads arrive within the tests' waits.
constexpr int kShortReload = 100;
// Debounce, in milliseconds, set on the doors whose reeds a test drives. waitPast uses the same
// value to get past a pending debounce.
constexpr int kShortDebounce = 50;

// Both blinking states count, so a check does not depend on which of the two the cell is in when
// it is polled.
bool blinking(QQuickItem *cell)
{
    const QString state = cell->state();
    return state == QLatin1String("BLINK") || state == QLatin1String("KEEP_BLINKING");
}

// Returns the text of the named child. A missing child gives <no name> instead of an empty string,
// so a failed comparison names the absent child and never matches an expected empty text.
QString textOf(QQuickItem *cell, const char *name)
{
    auto *text = cell->findChild<QQuickItem *>(QLatin1String(name));
    return text ? text->property("text").toString() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// The doors' manager, the layout file and the grid's window, over one rig.
// The window goes first: its cells hold the manager's doors.
class Grid
{
public:
    // The spec reads the layout file at its default name inside the temporary directory. No file
    // exists yet; each test writes its own.
    Grid()
        : theme(UIThemeSpec::Orange)
    {
        layoutPath = directory.filePath(LockerLayoutSpecification::defaultFileName());
        spec = std::make_unique<LockerLayoutSpecification>(layoutPath);
    }
    // Resets in the order the class comment needs: the window before the manager whose doors its
    // cells hold, and before that the warning capture built on the window's engine. rig is
    // declared first, so it is destroyed after everything that uses its controller.
    ~Grid()
    {
        view.reset();
        warnings.reset();
        manager.reset();
    }
    Grid(const Grid &) = delete;
    Grid &operator=(const Grid &) = delete;

    // Loads the doors of the rows already written, then shows the grid.
    bool start(const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        // The manager and the spy exist before the rig starts, so the first load's doorsChanged
        // cannot be missed. One signal means the rows already written are loaded.
        manager = std::make_unique<DoorManager>(rig.controller);
        manager->setReloadDelay(kShortReload);
        QSignalSpy doorsChanged(manager.get(), &DoorManager::doorsChanged);
        // file and line default to the caller's location, so a failed wait is reported where
        // start() was called.
        if (!rig.start(file, line) || !StateWait::forSignals(doorsChanged, 1, file, line))
            return false;
        view = std::make_unique<QQuickView>();
        warnings = std::make_unique<QmlWarnings>(*view->engine());
        // The context properties are set before setSource, so the scene finds them when it is
        // first evaluated.
        QQmlContext *context = view->rootContext();
        context->setContextProperty(QStringLiteral("AppStyle"), &theme);
        context->setContextProperty(QStringLiteral("doorManager"), manager.get());
        context->setContextProperty(QStringLiteral("lockerSpecs"), spec.get());
        // DOOR_GRID_SCENE is a macro path. A load that is not Ready fails start() without showing
        // the window.
        view->setSource(QUrl::fromLocalFile(QStringLiteral(DOOR_GRID_SCENE)));
        if (view->status() != QQuickView::Ready)
            return false;
        view->show();
        // Clicks need an exposed window. start() succeeds only if the layout item was found and
        // the window became exposed.
        layout = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("layout"));
        return layout
               && StateWait::until([&] { return view->isExposed(); },
                                   [] { return QStringLiteral("the grid's window is not exposed"); }, file, line);
    }

    // True only if every byte was written. An empty text gives an empty file, and 0 bytes written
    // of 0 still counts as success, which the empty-file row relies on.
    bool writeLayout(const QByteArray &text) const
    {
        QFile file(layoutPath);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
    }

    // Called from the same thread, the QML render runs before this returns, so tests inspect the
    // cells straight after.
    void render() const { QMetaObject::invokeMethod(layout, "render"); }

    // The grid item's children, one for each column of the file.
    QList<QQuickItem *> columns() const
    {
        return layout->findChild<QQuickItem *>(QStringLiteral("lockerGrid"))->childItems();
    }
    // Keeps only children that have a doorHandle property at all; an invalid variant means the
    // property is absent. Blank cells carry the property with no door, so they stay in the list.
    QList<QQuickItem *> cells(int column) const
    {
        QList<QQuickItem *> result;
        for (QQuickItem *item : columns().value(column)->childItems())
            if (item->property("doorHandle").isValid())
                result << item;
        return result;
    }
    // Null when the handle holds no Door, as for blank cells, unknown numbers and doors destroyed
    // under their cell.
    Door *doorOf(QQuickItem *cell) const { return qobject_cast<Door *>(cell->property("doorHandle").value<QObject *>()); }

    // Clicks at the cell's centre, mapped into the window's coordinates.
    void click(QQuickItem *cell) const
    {
        const QPointF centre = cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Warnings and worse, but for the lines the board link and the door
    // manager write at that level on every run: the link's traffic, devices
    // found and dropped, and each reload.
    QStringList unexpectedLines() const
    {
        QStringList result;
        for (const QString &line : warnings->lines())
            if (!LogCapture::isTraffic(line) && !line.startsWith(QLatin1String("[BoardController] New Device::"))
                && !line.startsWith(QLatin1String("[BoardController] Del Device::"))
                && line != QLatin1String("[DoorManager] updating doors internal configuration"))
                result << line;
        return result;
    }

    // A theme colour is read as its string property and parsed by QColor.
    QColor themeColour(const char *name) const { return QColor(theme.property(name).toString()); }

    // Declared first, so it is destroyed last, after the manager and the window that use its
    // controller.
    Rig rig;
    UIThemeSpec theme;
    // Declared before spec, so the layout file's directory outlives its reader.
    QTemporaryDir directory;
    QString layoutPath;
    std::unique_ptr<LockerLayoutSpecification> spec;
    std::unique_ptr<DoorManager> manager;
    std::unique_ptr<QmlWarnings> warnings;
    std::unique_ptr<QQuickView> view;
    // Found in start(); it belongs to the window's scene, so it is valid only while view lives.
    QQuickItem *layout = nullptr;
};

} // namespace

class TestDoorGrid : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void doorKindsAreTheModelsNumbers();
    void spansAndBlankCell();
    void spanBeyondTheBoundIsLeftOut();
    void numbersReachTheirRows();
    void climatizationColours_data();
    void climatizationColours();
    void unknownNumberIsInert();
    void controllerIsDrawnAsHmi();
    void injectedOpeningBlinksUntilClosed();
    void touchIsMarkedAtOnce();
    void renderTwiceLeavesOneSetOfCells();
    void reloadDestroyingAShownDoor();
    void noValidFile_data();
    void noValidFile();
    void gallery();
};

void TestDoorGrid::initTestCase()
{
    // The icon resource and the font substitutions are set up once for all tests, before any grid
    // loads its scene.
    QVERIFY(QResource::registerResource(QStringLiteral(BK_ICONS_WHITE_FILE)));
    installThemeFontSubstitutions();
    // As the program registers it: getDoor's return type must be known to QML.
    qmlRegisterType<Door>("pt.norvale", 1, 0, "LockerDoor");
}

// The grid names the door kinds by number: they must be the model's.
void TestDoorGrid::doorKindsAreTheModelsNumbers()
{
    Grid grid;
    QVERIFY(grid.start());
    // The grid's constants must match the Door enum, or a door's type and climatization would be
    // drawn as another kind.
    QCOMPARE(grid.layout->property("doorTypeController").toInt(), int(Door::Controller));
    QCOMPARE(grid.layout->property("climatizationAmbient").toInt(), int(Door::Ambient));
    QCOMPARE(grid.layout->property("climatizationCold").toInt(), int(Door::Cold));
    QCOMPARE(grid.layout->property("climatizationFrozen").toInt(), int(Door::Frozen));
}

void TestDoorGrid::spansAndBlankCell()
{
    Grid grid;
    for (int n = 1; n <= 4; ++n)
        Rig::addDoor(QString::number(n), {aux(n)});
    QVERIFY(grid.start());
    // Column 0 spans 1+2+1 = 4 rows. Column 1 spans 1+1 = 2, with the blank cell taking the first.
    QVERIFY(grid.writeLayout(R"({"lockerSpec": [
        [{"colSpan": 1, "number": 1}, {"colSpan": 2, "number": 2}, {"colSpan": 1, "number": 3}],
        [{"colSpan": 1, "empty": true}, {"colSpan": 1, "number": 4}]]})"));
    grid.render();
    QCOMPARE(grid.columns().size(), 2);
    const QList<QQuickItem *> first = grid.cells(0);
    QCOMPARE(first.size(), 3);
    // A quarter, a half and a quarter of 640, less 4 px each, after a 4 px margin.
    QCOMPARE(first[0]->height(), 156.0);
    QCOMPARE(first[1]->height(), 316.0);
    QCOMPARE(first[2]->height(), 156.0);
    // Cell positions: a 4 px margin, then 4 + 156 + 4 = 164, then 164 + 316 + 4 = 484.
    QCOMPARE(first[1]->y(), 164.0);
    QCOMPARE(first[2]->y(), 484.0);
    // Cells keep the file's order, and each holds the manager's door for its number.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(grid.doorOf(first[i]), grid.manager->getDoor(uint(i + 1)));

    const QList<QQuickItem *> second = grid.cells(1);
    QCOMPARE(second.size(), 2);
    QQuickItem *blank = second[0];
    QVERIFY(!grid.doorOf(blank));
    QCOMPARE(blank->property("color").value<QColor>().alpha(), 0);
    QVERIFY(!blank->findChild<QQuickItem *>(QStringLiteral("cellText")));
    // The total span in that column is 2, so door 4 takes half: 640 / 2 - 4 = 316.
    QCOMPARE(second[1]->height(), 316.0);

    // A click on the blank cell emits nothing. A click on door 4 emits the door itself as the
    // signal's argument.
    QSignalSpy clicks(grid.layout, SIGNAL(doorClicked(QVariant)));
    grid.click(blank);
    QCOMPARE(clicks.count(), 0);
    grid.click(second[1]);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.at(0).at(0).value<QObject *>(), grid.manager->getDoor(4u));
    QVERIFY2(grid.unexpectedLines().isEmpty(), qPrintable(grid.unexpectedLines().join('\n')));
}

// A cell spanning more rows than a layout holds would squeeze its column's
// other doors to nothing: it is left out with one line, and the rest draws
// as if it were not in the file.
void TestDoorGrid::spanBeyondTheBoundIsLeftOut()
{
    Grid grid;
    for (int n = 1; n <= 4; ++n)
        Rig::addDoor(QString::number(n), {aux(n)});
    QVERIFY(grid.start());
    // The QML bound is read from the reader's constant, so both sides agree on 512.
    QCOMPARE(grid.layout->property("maxSpan").toInt(), LockerLayoutSpecification::kMaxSpan);
    QVERIFY(grid.writeLayout(R"({"lockerSpec": [
        [{"colSpan": 1, "number": 1}, {"colSpan": 1e9, "number": 2}, {"colSpan": 1, "number": 3}],
        [{"colSpan": 1, "number": 4}]]})"));
    // Rendered twice with the same result each time. The check after the loop shows the skip is
    // logged once, not once per render.
    for (int render = 0; render < 2; ++render) {
        grid.render();
        QCOMPARE(grid.columns().size(), 2);
        const QList<QQuickItem *> first = grid.cells(0);
        QCOMPARE(first.size(), 2);
        // Halves of 640, less 4 px each, after a 4 px margin.
        QCOMPARE(first[0]->height(), 316.0);
        QCOMPARE(first[1]->height(), 316.0);
        // The second cell starts at 4 + 316 + 4 = 324.
        QCOMPARE(first[1]->y(), 324.0);
        QCOMPARE(grid.doorOf(first[0]), grid.manager->getDoor(1u));
        QCOMPARE(grid.doorOf(first[1]), grid.manager->getDoor(3u));
        QCOMPARE(grid.cells(1).size(), 1);
    }
    // The line names the file, the column and the cell counted from 1, the door, and the span as
    // parsed, in exponent form.
    QCOMPARE(grid.unexpectedLines(),
             QStringList{QStringLiteral("[LockerLayoutSpecification] layout file \"%1\" column 1, cell 2 (door 2) left "
                                        "out: colSpan 1e+09 is more than 512, the most rows a layout holds")
                             .arg(grid.layoutPath)});
}

// The file's numbers reach the door manager as String(number): a JSON 7 is
// the row "7", never "07"; a text finds its row as written.
void TestDoorGrid::numbersReachTheirRows()
{
    Grid grid;
    Rig::addDoor("7", {aux(1)});
    Rig::addDoor("07", {aux(2)});
    Rig::addDoor("12", {aux(3)});
    Rig::addDoor("A3", {aux(4)});
    QVERIFY(grid.start());
    // 7 and 12.0 are JSON numbers and become "7" and "12". "07" and "A3" are strings and are used
    // as written, so each cell finds a different row.
    QVERIFY(grid.writeLayout(R"({"lockerSpec": [[{"colSpan": 1, "number": 7}, {"colSpan": 1, "number": "07"},
        {"colSpan": 1, "number": 12.0}, {"colSpan": 1, "number": "A3"}]]})"));
    grid.render();
    const QList<QQuickItem *> shown = grid.cells(0);
    QCOMPARE(shown.size(), 4);
    const QStringList rows{"7", "07", "12", "A3"};
    for (int i = 0; i < shown.size(); ++i) {
        QVERIFY2(grid.doorOf(shown[i]), qPrintable(rows[i]));
        QCOMPARE(grid.doorOf(shown[i])->getNumber(), rows[i]);
        QCOMPARE(textOf(shown[i], "cellText"), rows[i]);
    }
    // Every number found its row, so none of them logs the not-configured message.
    QVERIFY2(grid.warnings->messages().filter("not properly configured").isEmpty(),
             qPrintable(grid.warnings->messages().join('\n')));
}

void TestDoorGrid::climatizationColours_data()
{
    QTest::addColumn<int>("temperature");
    QTest::addColumn<QString>("colour");
    // Each database temperature kind, paired with the theme colour name its cell must use.
    QTest::newRow("ambient") << int(DB::TemperatureType::Ambient) << "doorAmbient";
    QTest::newRow("cold") << int(DB::TemperatureType::Cold) << "doorCooled";
    QTest::newRow("frozen") << int(DB::TemperatureType::Frozen) << "doorFrozen";
}

void TestDoorGrid::climatizationColours()
{
    QFETCH(int, temperature);
    QFETCH(QString, colour);
    Grid grid;
    // The row is saved with its temperature, and its lock attached by id, before start() loads the
    // doors.
    auto row = Rig::doorRow("5");
    row->setTemperature(DB::TemperatureType(temperature));
    row->save();
    Rig::lockRow(row->getId(), aux(5));
    QVERIFY(grid.start());
    QVERIFY(grid.writeLayout(R"({"lockerSpec": [[{"colSpan": 1, "number": 5}]]})"));
    grid.render();
    QQuickItem *cell = grid.cells(0).value(0);
    QVERIFY(cell && grid.doorOf(cell));
    // The fill is compared with the theme's value rather than a fixed colour, so the check follows
    // the theme.
    QCOMPARE(cell->property("color").value<QColor>(), grid.themeColour(qPrintable(colour)));
    QVERIFY2(grid.unexpectedLines().isEmpty(), qPrintable(grid.unexpectedLines().join('\n')));
}

void TestDoorGrid::unknownNumberIsInert()
{
    Grid grid;
    Rig::addDoor("1", {aux(1)});
    QVERIFY(grid.start());
    // 99 has no row. Its cell is drawn but stays inert, next to a real door 1.
    QVERIFY(grid.writeLayout(R"({"lockerSpec": [[{"colSpan": 1, "number": 99}, {"colSpan": 1, "number": 1}]]})"));
    grid.render();
    const QList<QQuickItem *> shown = grid.cells(0);
    QCOMPARE(shown.size(), 2);
    QQuickItem *missing = shown[0];
    QVERIFY(!grid.doorOf(missing));
    QCOMPARE(textOf(missing, "cellText"), QStringLiteral("NA"));
    // An unknown cell has a border width of 0; a real door's is 1, as checked below on door 1.
    QCOMPARE(missing->property("border").value<QObject *>()->property("width").toInt(), 0);
    QCOMPARE(missing->property("color").value<QColor>(), grid.themeColour("doorInexistent"));
    // Exactly one not-configured message, for 99 alone.
    QCOMPARE(grid.warnings->messages().filter("is not properly configured"),
             QStringList{"door  99 is not properly configured"});
    QSignalSpy clicks(grid.layout, SIGNAL(doorClicked(QVariant)));
    grid.click(missing);
    QCOMPARE(clicks.count(), 0);
    QCOMPARE(shown[1]->property("border").value<QObject *>()->property("width").toInt(), 1);
    QVERIFY2(grid.unexpectedLines().isEmpty(), qPrintable(grid.unexpectedLines().join('\n')));
}

void TestDoorGrid::controllerIsDrawnAsHmi()
{
    Grid grid;
    Rig::addDoor("S", {aux(4)}, DB::DoorType::Controller);
    QVERIFY(grid.start());
    // The controller type reaches the model from the database row before the grid is drawn.
    QCOMPARE(grid.manager->getDoor(QStringLiteral("S"))->getType(), Door::Controller);
    QVERIFY(grid.writeLayout(R"({"lockerSpec": [[{"colSpan": 1, "number": "S"}]]})"));
    grid.render();
    QQuickItem *cell = grid.cells(0).value(0);
    QVERIFY(cell);
    // A controller cell shows HMI in controllerText and has no cellText, so its number is not
    // drawn.
    QCOMPARE(textOf(cell, "controllerText"), QStringLiteral("HMI"));
    QVERIFY(!cell->findChild<QQuickItem *>(QStringLiteral("cellText")));
    QCOMPARE(cell->property("color").value<QColor>(), grid.themeColour("doorController"));
    // No sensor bound: the temperature reads as not available.
    grid.layout->setProperty("showTemperature", true);
    QCOMPARE(textOf(cell, "temperatureText"), QStringLiteral("NA"));
    QSignalSpy clicks(grid.layout, SIGNAL(doorClicked(QVariant)));
    grid.click(cell);
    // Unlike blank and unknown cells, the controller cell takes clicks.
    QCOMPARE(clicks.count(), 1);
    QVERIFY2(grid.unexpectedLines().isEmpty(), qPrintable(grid.unexpectedLines().join('\n')));
}

// The reeds' change comes from the simulator, through the door's debounce.
void TestDoorGrid::injectedOpeningBlinksUntilClosed()
{
    Grid grid;
    Rig::addDoor("3", {aux(3)});
    Rig::addDoor("S", {aux(4)}, DB::DoorType::Controller);
    QVERIFY(grid.start());
    Door *door = grid.manager->getDoor(3u);
    Door *controller = grid.manager->getDoor(QStringLiteral("S"));
    // Both doors debounce for kShortDebounce, so the blink arrives within the wait.
    door->setStabilityInterval(kShortDebounce);
    controller->setStabilityInterval(kShortDebounce);
    QVERIFY(grid.writeLayout(R"({"lockerSpec": [[{"colSpan": 1, "number": 3}, {"colSpan": 1, "number": "S"}]]})"));
    grid.render();
    const QList<QQuickItem *> shown = grid.cells(0);
    QCOMPARE(shown.size(), 2);
    for (QQuickItem *cell : shown)
        QCOMPARE(cell->state(), QStringLiteral("NORMAL"));

    // doorState sets the simulated reeds of boards 3 and 4. The doors see the change only after
    // the link and their debounce.
    QVERIFY(grid.rig.doorState(3, true));
    QVERIFY(grid.rig.doorState(4, true));
    // The cells follow the debounced state, not the raw reeds.
    QTRY_VERIFY(blinking(shown[0]));
    QTRY_VERIFY(blinking(shown[1]));
    // Once the cells blink, the doors themselves report open.
    QVERIFY(door->isDoorOpened());
    QVERIFY(controller->isDoorOpened());

    QVERIFY(grid.rig.doorState(3, false));
    QVERIFY(grid.rig.doorState(4, false));
    QTRY_COMPARE(shown[0]->state(), QStringLiteral("NORMAL"));
    QTRY_COMPARE(shown[1]->state(), QStringLiteral("NORMAL"));
    // Back in NORMAL, the door cell shows its ambient colour again.
    QCOMPARE(shown[0]->property("color").value<QColor>(), grid.themeColour("doorAmbient"));
    QVERIFY2(grid.unexpectedLines().isEmpty(), qPrintable(grid.unexpectedLines().join('\n')));
}

// The door answers a touch only once its reeds have settled: the cell shows
// the touch at the press and holds it until the door reports, or for a while.
void TestDoorGrid::touchIsMarkedAtOnce()
{
    Grid grid;
    Rig::addDoor("3", {aux(3)});
    Rig::addDoor("S", {aux(4)}, DB::DoorType::Controller);
    QVERIFY(grid.start());
    Door *door = grid.manager->getDoor(3u);
    door->setStabilityInterval(kShortDebounce);
    QVERIFY(grid.writeLayout(R"({"lockerSpec": [[{"colSpan": 1, "number": 3}, {"colSpan": 1, "number": "S"}]]})"));
    grid.render();
    const QList<QQuickItem *> shown = grid.cells(0);
    QCOMPARE(shown.size(), 2);
    QSignalSpy clicked(grid.layout, SIGNAL(doorClicked(QVariant)));

    // For both cells, the mark shows on press and stays after release, and each release emits one
    // click.
    for (QQuickItem *cell : shown) {
        auto *mark = cell->findChild<QQuickItem *>(QStringLiteral("touchMark"));
        QVERIFY(mark);
        QVERIFY(!mark->isVisible());
        const QPoint centre = cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 2)).toPoint();
        QTest::mousePress(grid.view.get(), Qt::LeftButton, Qt::NoModifier, centre);
        QVERIFY(mark->isVisible());
        QTest::mouseRelease(grid.view.get(), Qt::LeftButton, Qt::NoModifier, centre);
        QVERIFY(mark->isVisible());
    }
    QCOMPARE(clicked.count(), 2);

    // The door reports: its flash takes over.
    QVERIFY(grid.rig.doorState(3, true));
    // Once the door's debounced opening arrives, the cell blinks and the touch mark is hidden.
    QTRY_VERIFY(blinking(shown[0]));
    QVERIFY(!shown[0]->findChild<QQuickItem *>(QStringLiteral("touchMark"))->isVisible());
    QVERIFY(grid.rig.doorState(3, false));
    QTRY_COMPARE(shown[0]->state(), QStringLiteral("NORMAL"));

    // A door that never reports: the mark goes after its hold.
    auto *area = shown[1]->findChild<QQuickItem *>(QStringLiteral("cellTouchArea"));
    // The default hold is 4000. It is lowered to 100 so the mark's timeout passes well within the
    // wait.
    QCOMPARE(area->property("holdInterval").toInt(), 4000);
    area->setProperty("holdInterval", 100);
    grid.click(shown[1]);
    auto *mark = shown[1]->findChild<QQuickItem *>(QStringLiteral("touchMark"));
    QVERIFY(mark->isVisible());
    QTRY_VERIFY(!mark->isVisible());
    // The mark goes without the cell ever leaving NORMAL, since the controller's reeds never
    // changed.
    QCOMPARE(shown[1]->state(), QStringLiteral("NORMAL"));
    QVERIFY2(grid.unexpectedLines().isEmpty(), qPrintable(grid.unexpectedLines().join('\n')));
}

void TestDoorGrid::renderTwiceLeavesOneSetOfCells()
{
    Grid grid;
    Rig::addDoor("1", {aux(1)});
    Rig::addDoor("2", {aux(2)});
    QVERIFY(grid.start());
    QVERIFY(grid.writeLayout(R"({"lockerSpec": [[{"colSpan": 1, "number": 1}], [{"colSpan": 1, "number": 2}]]})"));
    grid.render();
    // The QPointer goes null only when the old column is destroyed, not when it is merely taken
    // out of the grid.
    QPointer<QQuickItem> old = grid.columns().value(0);
    grid.render();
    QCOMPARE(grid.columns().size(), 2);
    // The second render replaces the columns at once, leaving one set: two columns and one cell in
    // the first.
    QVERIFY(!grid.columns().contains(old.data()));
    QCOMPARE(grid.cells(0).size(), 1);
    // Old columns are deleted later. Posting the deferred deletes and waiting shows they are freed
    // while the new set stays intact.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(old.isNull());
    QCOMPARE(grid.columns().size(), 2);
    QVERIFY2(grid.unexpectedLines().isEmpty(), qPrintable(grid.unexpectedLines().join('\n')));
}

// A shown door, open, assigned and inhibited, loses its row: the manager's
// reload destroys it under the cell, which turns inert without a warning.
void TestDoorGrid::reloadDestroyingAShownDoor()
{
    Grid grid;
    // Door 5 is assigned before the load and inhibited after it. The controller S is a second
    // shown door to lose.
    const int id = Rig::addDoor("5", {aux(5)});
    Rig::addDoor("S", {aux(4)}, DB::DoorType::Controller);
    Rig::addAssignment(id);
    QVERIFY(grid.start());
    QPointer<Door> door = grid.manager->getDoor(5u);
    door->setInhibited(true);
    QPointer<Door> controller = grid.manager->getDoor(QStringLiteral("S"));
    door->setStabilityInterval(kShortDebounce);
    QVERIFY(grid.writeLayout(R"({"lockerSpec": [[{"colSpan": 1, "number": 5}, {"colSpan": 1, "number": "S"}]]})"));
    grid.render();
    const QList<QQuickItem *> shown = grid.cells(0);
    QCOMPARE(shown.size(), 2);
    grid.layout->setProperty("showTemperature", true);
    QVERIFY(grid.rig.doorState(5, true));
    // Open, assigned and inhibited are all shown before the rows go.
    QTRY_VERIFY(blinking(shown[0]));
    QVERIFY(shown[0]->findChild<QQuickItem *>(QStringLiteral("assignedMark"))->isVisible());
    QVERIFY(shown[0]->findChild<QQuickItem *>(QStringLiteral("inhibitedText"))->isVisible());

    // Deleting both rows triggers one reload, which destroys both Door objects while their cells
    // remain.
    QSignalSpy doorsChanged(grid.manager.get(), &DoorManager::doorsChanged);
    DB::Door::findByPk(id)->remove();
    DB::Door::findByPk(controller->row()->getId())->remove();
    QTRY_COMPARE(doorsChanged.count(), 1);
    QVERIFY(door.isNull());
    QVERIFY(controller.isNull());
    // The cell's handle now yields no Door: it draws NA, NORMAL and no marks, and the controller
    // cell's temperature reads NA.
    QVERIFY(!grid.doorOf(shown[0]));
    QCOMPARE(textOf(shown[0], "cellText"), QStringLiteral("NA"));
    QCOMPARE(shown[0]->state(), QStringLiteral("NORMAL"));
    QVERIFY(!shown[0]->findChild<QQuickItem *>(QStringLiteral("assignedMark"))->isVisible());
    QVERIFY(!shown[0]->findChild<QQuickItem *>(QStringLiteral("inhibitedText"))->isVisible());
    QCOMPARE(textOf(shown[1], "temperatureText"), QStringLiteral("NA"));
    QSignalSpy clicks(grid.layout, SIGNAL(doorClicked(QVariant)));
    grid.click(shown[0]);
    grid.click(shown[1]);
    QCOMPARE(clicks.count(), 0);
    // The door's reeds go on changing after it is gone.
    QVERIFY(grid.rig.doorState(5, false));
    // Taken by the board, and past a debounce after it.
    QTRY_VERIFY([&] {
        for (VT::HardwareInterface::Devices::IDevice *device : grid.rig.controller->devices())
            if (device->address() == QLatin1String("lockeraux:5"))
                return !device->get_reed_value(0);
        return false;
    }());
    // Waiting past one debounce gives any timer the destroyed door left behind time to fire, so a
    // warning from it would be caught below.
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(kShortDebounce)));
    QVERIFY2(grid.unexpectedLines().isEmpty(), qPrintable(grid.unexpectedLines().join('\n')));
    // The next render finds the doors missing.
    grid.render();
    // Two not-configured messages, for 5 and S, since their rows no longer exist.
    QCOMPARE(grid.warnings->messages().filter("is not properly configured").size(), 2);
    QVERIFY2(grid.unexpectedLines().isEmpty(), qPrintable(grid.unexpectedLines().join('\n')));
}

void TestDoorGrid::noValidFile_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("text");
    // The reader's own line; none for a missing file.
    QTest::addColumn<QString>("reason");
    QTest::newRow("no file") << false << QByteArray() << QString();
    // The empty file comes from writeLayout with empty text.
    QTest::newRow("empty file") << true << QByteArray() << "is empty";
    QTest::newRow("array at top") << true << QByteArray("[[{\"colSpan\": 1, \"number\": 1}]]")
                                  << "does not hold a JSON object";
    QTest::newRow("malformed") << true << QByteArray("{\"lockerSpec\": [") << "is not valid JSON";
}

void TestDoorGrid::noValidFile()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    Grid grid;
    Rig::addDoor("1", {aux(1)});
    QVERIFY(grid.start());
    // A valid layout is drawn first, so the message starts hidden and the failed render must clear
    // the columns.
    QVERIFY(grid.writeLayout(R"({"lockerSpec": [[{"colSpan": 1, "number": 1}]]})"));
    grid.render();
    auto *message = grid.layout->findChild<QQuickItem *>(QStringLiteral("noConfigurationText"));
    QVERIFY(message);
    QVERIFY(!message->isVisible());

    if (exists)
        QVERIFY(grid.writeLayout(text));
    else
        QVERIFY(QFile::remove(grid.layoutPath));
    // Cleared so that only the failed render's lines are counted.
    grid.warnings->clear();
    grid.render();
    QCOMPARE(grid.columns().size(), 0);
    QVERIFY(message->isVisible());
    QCOMPARE(message->property("text").toString(), QStringLiteral("there's no configuration for renderization"));
    QStringList lines = grid.unexpectedLines();
    // The grid's own line appears exactly once. Removing it leaves at most the reader's line.
    QVERIFY2(lines.removeAll(QStringLiteral("there's no locker specification to render")) == 1, qPrintable(lines.join('\n')));
    QCOMPARE(lines.size(), reason.isEmpty() ? 0 : 1);
    // The reader's line is matched by prefix and reason, not in full, since it names the temporary
    // file.
    if (!reason.isEmpty())
        QVERIFY2(lines[0].startsWith("[LockerLayoutSpecification] layout file") && lines[0].contains(reason),
                 qPrintable(lines[0]));
}

void TestDoorGrid::gallery()
{
    Grid grid;
    Rig::addDoor("1", {aux(1)});
    auto cold = Rig::doorRow("2");
    cold->setTemperature(DB::TemperatureType::Cold);
    cold->save();
    Rig::lockRow(cold->getId(), aux(2));
    auto frozen = Rig::doorRow("3");
    frozen->setTemperature(DB::TemperatureType::Frozen);
    frozen->save();
    Rig::lockRow(frozen->getId(), aux(3));
    Rig::addDoor("S", {aux(4)}, DB::DoorType::Controller);
    Rig::addDoor("5", {aux(5)});
    Rig::addAssignment(cold->getId());
    QVERIFY(grid.start());
    grid.manager->getDoor(3u)->setInhibited(true);
    grid.manager->getDoor(5u)->setStabilityInterval(kShortDebounce);
    // Three columns mixing spans, cold, frozen, inhibited, assigned, controller, blank and unknown
    // cells, plus door 1 drawn a second time in its own colour.
    QVERIFY(grid.writeLayout(R"({"lockerSpec": [
        [{"colSpan": 1, "number": 1}, {"colSpan": 2, "number": 2}, {"colSpan": 1, "number": 3}],
        [{"colSpan": 2, "number": "S"}, {"colSpan": 1, "empty": true}, {"colSpan": 1, "number": 99}],
        [{"colSpan": 1, "number": 5}, {"colSpan": 1, "number": 1, "color": "#2E7D32"}]]})"));
    grid.render();
    // Door 5 is opened so that a blinking cell is in the picture.
    QVERIFY(grid.rig.doorState(5, true));
    QTRY_VERIFY(blinking(grid.cells(2).value(0)));

    // The image is saved next to the test binary.
    const QString file = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("gallery-doorgrid.png"));
    WindowShot shot;
    const QVariantMap saved = shot.save(grid.layout, file);
    QVERIFY2(saved.value(QStringLiteral("saved")).toBool(), qPrintable(file));
    // The shot must be 1000 px wide and hold at least 8 distinct colours.
    QCOMPARE(saved.value(QStringLiteral("width")).toInt(), 1000);
    QVERIFY2(saved.value(QStringLiteral("colours")).toInt() >= 8,
             qPrintable(QStringLiteral("%1 colours").arg(saved.value(QStringLiteral("colours")).toInt())));
    QVERIFY2(grid.unexpectedLines().isEmpty(), qPrintable(grid.unexpectedLines().join('\n')));
}

QTEST_MAIN(TestDoorGrid)
#include "tst_doorgrid.moc"

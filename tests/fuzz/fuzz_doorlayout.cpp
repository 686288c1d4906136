// The door layout file ("layout-spec.json") as the program takes it in: read
// by the real LockerLayoutSpecification, then drawn by the door grid of the
// screens (LockerLayout.qml) over doors of every kind. Whatever the file
// holds, the grid draws one column per list of cells in "lockerSpec" (none
// when the file is not valid), every cell within its column, and clearing
// it leaves nothing behind.

#include "app/uithemespec.h"
#include "tests/ui/doorgridfixture.h"
#include "ui/lockerlayout.h"

#include "fuzzsupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// What every input is drawn with; made once.
struct Scene
{
    QTemporaryDir directory;
    QString path = directory.filePath(LockerLayoutSpecification::defaultFileName());
    UIThemeSpec theme{UIThemeSpec::Orange};
    LockerLayoutSpecification layoutFile{path};
    FixtureDoorManager doors;
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> layout;
    QQuickItem *grid = nullptr;
};

// The application and the scene, taken apart at exit before Qt's own
// statics (the font database among them) are.
struct Process
{
    std::unique_ptr<QGuiApplication> app;
    std::unique_ptr<Scene> scene;
};

Process &process()
{
    static Process process;
    return process;
}

// The lists of cells in "lockerSpec": the columns the grid should draw.
int columnsIn(const QVariantMap &layout)
{
    const QVariant columns = layout.value(QStringLiteral("lockerSpec"));
    if (columns.userType() != QMetaType::QVariantList)
        return 0;
    int count = 0;
    for (const QVariant &column : columns.toList())
        count += column.userType() == QMetaType::QVariantList ? 1 : 0;
    return count;
}

} // namespace

// What the grid's script makes lives in the QML engine's own memory pages,
// which LeakSanitizer does not scan: it would take all of it for leaks, at
// each input (doorlayout.options) and at exit (here). Memory errors are
// still found.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::quiet();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    process().app = std::make_unique<QGuiApplication>(*argc, *argv);
    process().scene = std::make_unique<Scene>();
    Scene &scene = *process().scene;
    FUZZ_CHECK(scene.directory.isValid());
    // Doors of each kind and climate; other numbers name no door.
    for (int number = 1; number <= 8; ++number)
        scene.doors.addDoor(QString::number(number), FixtureDoor::Internal, number % 4);
    scene.doors.addDoor(QStringLiteral("9"), FixtureDoor::External);
    scene.doors.addDoor(QStringLiteral("10"), FixtureDoor::Controller);
    QQmlContext *context = scene.engine.rootContext();
    context->setContextProperty(QStringLiteral("AppStyle"), &scene.theme);
    context->setContextProperty(QStringLiteral("lockerSpecs"), &scene.layoutFile);
    context->setContextProperty(QStringLiteral("doorManager"), &scene.doors);
    QQmlComponent component(&scene.engine, QUrl(QStringLiteral("qrc:/qml/Components/Layout/LockerLayout.qml")));
    scene.layout.reset(qobject_cast<QQuickItem *>(component.create()));
    if (!scene.layout) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        std::abort();
    }
    scene.layout->setSize(QSizeF(1000, 640));
    scene.grid = scene.layout->findChild<QQuickItem *>(QStringLiteral("lockerGrid"));
    FUZZ_CHECK(scene.grid);
    // Registered last, so it runs first at exit.
    std::atexit([] {
        process().scene.reset();
        process().app.reset();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Scene &scene = *process().scene;
    {
        QFile file(scene.path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }

    const bool valid = scene.layoutFile.valid();
    const QVariantMap read = scene.layoutFile.specification();
    FUZZ_CHECK(valid || read.isEmpty());

    FUZZ_CHECK(QMetaObject::invokeMethod(scene.layout.get(), "render"));
    FUZZ_CHECK(scene.grid->childItems().size() == (valid ? columnsIn(read) : 0));
    for (QQuickItem *column : scene.grid->childItems())
        for (QQuickItem *cell : column->childItems()) {
            const double top = cell->y();
            const double bottom = top + cell->height();
            FUZZ_CHECK(std::isfinite(top) && std::isfinite(bottom) && top >= 0 && bottom <= column->height() + 1);
        }

    FUZZ_CHECK(QMetaObject::invokeMethod(scene.layout.get(), "clear"));
    FUZZ_CHECK(scene.grid->childItems().isEmpty());
    // The cleared cells go with the next turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}

#pragma once

// The window "qrc:///qml/main.qml" with the program's wiring over the real
// theme, language chooser and layout file, and stand-ins for the objects
// built elsewhere; helpers to read the page stack, touch the screen, drive
// the named timers and save a screenshot per step.

#include "app/qmlwiring.h"
#include "app/themefonts.h"
#include "app/uithemespec.h"
#include "tests/support/qmlwarnings.h"
#include "tests/support/windowshot.h"
#include "tests/ui/screenstandins.h"
#include "tests/ui/touchreach.h"
#include "ui/languagechooser.h"
#include "ui/languageoption.h"
#include "ui/lockerlayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

class StandInShell : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString serialCode MEMBER serialCode NOTIFY changed)
    Q_PROPERTY(bool screensaverEnabled MEMBER screensaverEnabled NOTIFY changed)
    Q_PROPERTY(int size MEMBER size NOTIFY changed)

public:
    using QObject::QObject;
    QString serialCode = QStringLiteral("TEST-0001");
    bool screensaverEnabled = false;
    int size = 0;

public slots:
    QObject *at(int) const { return nullptr; }

signals:
    void changed();
};

class ScreenRig
{
public:
    // `layoutFile`: the layout file's path; a missing file means lists.
    explicit ScreenRig(const QString &layoutFile = QString())
        : layout(layoutFile.isEmpty() ? dir.filePath(LockerLayoutSpecification::defaultFileName()) : layoutFile)
    {
        static bool once = false;
        if (!once) {
            once = true;
            QResource::registerResource(QStringLiteral(BK_ICONS_WHITE_FILE));
            installThemeFontSubstitutions();
            QmlWiring::registerTypes();
        }
        languages = std::make_unique<LanguageChooser>(QCoreApplication::instance(),
                                                      std::make_unique<QmlListModelWrapper>());
        warnings = std::make_unique<QmlWarnings>(engine);

        QmlWiring::ContextObjects objects;
        objects.appStyle = &theme;
        objects.langChooser = languages.get();
        objects.authenticator = &auth;
        objects.doorManager = &doors;
        objects.boardController = &board;
        objects.lockerSpecs = &layout;
        objects.bayKeeper = &link;
        objects.softwareUpdater = &updater;
        objects.qtApp = &shell;
        objects.settings = &shell;
        objects.videoPlaylist = &shell;
        QmlWiring::setContextProperties(*engine.rootContext(), objects);
    }

    ~ScreenRig()
    {
        // The window goes first: its bindings read the objects below.
        delete window;
    }

    bool load()
    {
        engine.load(QUrl(QStringLiteral("qrc:///qml/main.qml")));
        const QList<QObject *> roots = engine.rootObjects();
        window = roots.size() == 1 ? qobject_cast<QQuickWindow *>(roots.first()) : nullptr;
        if (!window)
            return false;
        stack = window->findChild<QQuickItem *>(QStringLiteral("stackPage"));
        return stack && QTest::qWaitForWindowExposed(window);
    }

    QString page() const
    {
        QVariant name;
        QMetaObject::invokeMethod(window, "getCurrentPageName", Q_RETURN_ARG(QVariant, name));
        return name.toString();
    }

    QQuickItem *current() const { return qvariant_cast<QQuickItem *>(stack->property("currentItem")); }
    int depth() const { return stack->property("depth").toInt(); }

    bool waitPage(const QString &name, int timeout = 10000)
    {
        // Also let the transition settle, so that touches land on the new page.
        return QTest::qWaitFor([&]() { return page() == name && !stack->property("busy").toBool(); }, timeout);
    }

    template<typename T = QQuickItem>
    T *find(const QString &name, QObject *in = nullptr) const
    {
        return (in ? in : static_cast<QObject *>(current()))->findChild<T *>(name);
    }

    QObject *timer(const QString &name) const { return window->findChild<QObject *>(name); }

    // A timer's time-out, now.
    static void fire(QObject *timer) { QMetaObject::invokeMethod(timer, "triggered"); }

    void tap(const QPointF &point) { QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, point.toPoint()); }
    // Waits out the page transition and the fades that would take the touch
    // (a busy box still fading out above a question), then touches the
    // item's centre; false if the item never comes up to be touched.
    bool tap(QQuickItem *item, int timeout = 10000)
    {
        if (!item || !item->isVisible())
            return false;
        // The window's own area hears every press and hands it on.
        const QList<QQuickItem *> passOn{window->findChild<QQuickItem *>(QStringLiteral("touchArea"))};
        if (!QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, timeout)
            || !TouchReach::waitReady(item, timeout, passOn))
            return false;
        tap(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
        return true;
    }

    // Runs a script in the window's scope ("stackPage", "mainWindow" ...).
    QVariant eval(const QString &script)
    {
        QQmlExpression expression(qmlContext(window), window, script);
        const QVariant result = expression.evaluate();
        if (expression.hasError())
            qWarning() << "script failed:" << expression.error().toString();
        return result;
    }

    // Pushes one of the test's probe pages.
    QQuickItem *push(const QString &file, const QString &how = QStringLiteral("push"))
    {
        const QUrl url = QUrl::fromLocalFile(QStringLiteral(BK_SCREEN_PROBES "/") + file);
        return qvariant_cast<QQuickItem *>(
            eval(QStringLiteral("stackPage.%1(\"%2\")").arg(how, url.toString())));
    }

    // An item by name anywhere under `in` (or the current page), also the
    // delegates of views, which have no object parent.
    static QQuickItem *findItem(QQuickItem *in, const QString &name)
    {
        if (!in)
            return nullptr;
        if (in->objectName() == name)
            return in;
        const QList<QQuickItem *> children = in->childItems();
        for (QQuickItem *child : children)
            if (QQuickItem *found = findItem(child, name))
                return found;
        return nullptr;
    }
    QQuickItem *item(const QString &name, QQuickItem *in = nullptr) const
    {
        return findItem(in ? in : current(), name);
    }

    // A screenshot under the build tree, one per step.
    void shot(const QString &name) const
    {
        QDir().mkpath(QStringLiteral("screens"));
        // Fades end, and the frame that shows them is drawn.
        QTest::qWait(450);
        QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
        window->update();
        drawn.wait(1000);
        WindowShot::grab(*window).save(QStringLiteral("screens/%1.png").arg(name));
    }

    // Warnings since the last call, but for the program's own log lines
    // that the step expects (by their start).
    QStringList problems(const QStringList &expected = QStringList())
    {
        QStringList seen = warnings->take();
        for (const QString &start : expected)
            seen.erase(std::remove_if(seen.begin(), seen.end(), [&](const QString &line) { return line.startsWith(start); }),
                       seen.end());
        return seen;
    }

    QTemporaryDir dir;
    UIThemeSpec theme{UIThemeSpec::Orange};
    std::unique_ptr<LanguageChooser> languages;
    StandInAuthenticator auth;
    StandInDoorManager doors;
    StandInBoard board;
    StandInLink link;
    StandInUpdater updater;
    StandInShell shell;
    LockerLayoutSpecification layout;
    QQmlApplicationEngine engine;
    std::unique_ptr<QmlWarnings> warnings;
    QQuickWindow *window = nullptr;
    QQuickItem *stack = nullptr;
};

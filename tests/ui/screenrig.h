#pragma once

// The window "qrc:///qml/main.qml" with the program's wiring over the real
// theme, language chooser and layout file, and stand-ins for the objects
// built elsewhere; helpers to read the page stack, touch the screen, drive
// the named timers and save a screenshot per step.

#include "app/qmlwiring.h"
#include "app/themefonts.h"
#include "app/uithemespec.h"
#include "tests/support/qmlwarnings.h"
#include "tests/ui/pagewindow.h"
#include "tests/ui/screenstandins.h"
#include "ui/languagechooser.h"
#include "ui/languageoption.h"
#include "ui/lockerlayout.h"
#include "ui/pagefile.h"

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
    // As the program's "qtApp": main.qml logs each page with its file.
    QString pageFile(QObject *page, const QUrl &folder) const { return qmlPageFile(page, folder); }

signals:
    void changed();
};

class ScreenRig : public PageWindow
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

    bool load(const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return open(engine) && waitExposed(file, line);
    }

    // Pushes one of the test's probe pages.
    QQuickItem *push(const QString &file, const QString &how = QStringLiteral("push"))
    {
        const QUrl url = QUrl::fromLocalFile(QStringLiteral(BK_SCREEN_PROBES "/") + file);
        return qvariant_cast<QQuickItem *>(
            eval(QStringLiteral("stackPage.%1(\"%2\")").arg(how, url.toString())));
    }

    // A screenshot under the build tree, one per step.
    void shot(const QString &name) const
    {
        QDir().mkpath(QStringLiteral("screens"));
        saveShot(QStringLiteral("screens/%1.png").arg(name));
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
};

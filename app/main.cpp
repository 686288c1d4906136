#include "app/aboutapp.h"
#include "app/commonapplication.h"
#include "app/dbusthemeinterface.h"
#include "app/installation.h"
#include "app/localtimezone.h"
#include "app/lockerguiapplication.h"
#include "app/qmlsettings.h"
#include "app/qmlwiring.h"
#include "app/quitonsignals.h"
#include "app/serialcodewrapper.h"
#include "app/softwareupdater.h"
#include "app/themefonts.h"
#include "app/uithemespec.h"
#include "app/version.h"
#include "app/videoplaylist.h"
#include "cluster/baykeeper.h"
#include "db/core/settings.h"
#include "db/core/types.h"
#include "db/models/language.h"
#include "hardware/devices/boardcontroller.h"
#include "sim/screencommandhandler.h"
#include "ui/authenticator.h"
#include "ui/charterminalmanager.h"
#include "ui/door.h"
#include "ui/doormanager.h"
#include "ui/doorreservation.h"
#include "ui/languagechooser.h"
#include "ui/languageoption.h"
#include "ui/lockerlayout.h"
#include "ui/officeuser.h"
#include "ui/qmllistmodelwrapper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QResource>
#include <QUrl>
#include <QtQml>

#include <exception>
#include <memory>

namespace {

const char kMainQml[] = "qrc:///qml/main.qml";
// The shortest page time-out the setting may ask for.
constexpr int kMinPageTimeoutMs = 5000;

// One option per `Language` row, a Qt child of the list: the options live as
// long as the language chooser holding the list, to the end of main.
void addLanguageOption(QmlListModelWrapper &list, const QString &translations, std::unique_ptr<DB::Language> language)
{
    qCritical() << ":: language found:" << language->getLabel();
    const QString filename = language->getFilename();
    const QString path = filename.isEmpty() ? QString() : translations + filename;
    list.append(new LanguageOption(language->getLabel(), path, &list));
}

std::unique_ptr<QmlListModelWrapper> readLanguages()
{
    auto list = std::make_unique<QmlListModelWrapper>();
    const QString translations = Installation::path(QStringLiteral("i18n")) + QLatin1Char('/');
    try {
        // Descending, because each option goes first: the list reads ascending.
        DB::Language::getAll(
            [&list, &translations](std::unique_ptr<DB::Language> language) {
                addLanguageOption(*list, translations, std::move(language));
            },
            {DB::OrderByField{"Order", int(DB::order::DESC)}}, -1, 0);
    } catch (const std::exception &error) {
        // The screens still work in their own language.
        qCritical() << "[Main] failed to read the languages, offering those read so far:" << error.what();
    }
    return list;
}

void applyThemeFont(const UIThemeSpec &theme)
{
    qCritical() << "[Theme]  application font" << theme.getFontFace();
    QGuiApplication::setFont(QFont(theme.getFontFace()));
}

int runLocker(int argc, char *argv[])
{
    LockerGuiApplication app(argc, argv);
    app.setEditionName(QObject::tr("Quayside"));

    QCoreApplication::setApplicationName(QStringLiteral("Baykeeper"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BK_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("norvale"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("pt"));

    QmlWiring::registerTypes();

    // SIGTERM and SIGINT leave the event loop, so that what is built below is
    // taken down in order (the simulator's pipe is removed, for one).
    QuitOnSignals quitOnSignals;

    // Command line, serial code, database, hardware; ends the start on failure.
    CommonApplication common(app);

    // Icons, translations and installed themes: said when not the locker's own place.
    const Installation::Prefix installed = Installation::prefix();
    if (!installed.problem.isEmpty())
        qCritical().noquote() << "::" << installed.problem;
    else if (installed.fromEnvironment)
        qCritical().noquote() << ":: installed files under" << installed.path
                              << QStringLiteral("(%1)").arg(QString::fromLatin1(Installation::kPrefixVariable));

    // The door grid's layout, read from the working directory at every use.
    LockerLayoutSpecification lockerSpecs(LockerLayoutSpecification::defaultFileName());

    auto languageChooser =
        std::make_unique<LanguageChooser>(app.application(), std::make_unique<QmlListModelWrapper>());
    languageChooser->setLanguages(readLanguages());

    UIThemeSpec::Theme chosen = UIThemeSpec::Orange;
    const QString themeOption = QStringLiteral("theme");
    const QString themeSetting = QStringLiteral("theme.name");
    QString themeName;
    QString themeSource;
    if (DB::Settings::isSet(themeSetting)) {
        themeName = DB::Settings::getValue(themeSetting);
        themeSource = QStringLiteral("the setting \"%1\"").arg(themeSetting);
        chosen = UIThemeSpec::fromString(themeName);
        // The setting wins; an option naming another theme would otherwise
        // seem to do nothing.
        if (app.parser().isSet(themeOption)) {
            const QString optionName = app.parser().value(themeOption);
            if (optionName.toLower() != themeName.toLower())
                qCritical().noquote() << ":: the theme" << ('"' + themeName + '"') << "of" << themeSource
                                      << "is used, not" << ('"' + optionName + '"') << "of the option \"--"
                                             + themeOption + "\": the setting wins over the option";
        }
    } else if (app.parser().isSet(themeOption)) {
        themeName = app.parser().value(themeOption);
        themeSource = QStringLiteral("the option \"--%1\"").arg(themeOption);
        chosen = UIThemeSpec::fromString(themeName);
    }
    if (chosen == UIThemeSpec::Custom) {
        // The name as given, not the enumeration it fell into.
        qCritical() << "error: chosen theme name" << themeName
                    << "is invalid. Please check help for the available options";
        qCritical().noquote() << ":: the theme name of" << themeSource
                              << "must be Orange, Blue or Purple (in any case)";
        return 1;
    }

    UIThemeSpec theme(chosen);
    new DbusThemeInterface(theme, &theme);

    const QString iconPath =
        DB::Settings::getValue(QStringLiteral("icon.path"), Installation::path(QStringLiteral("icons-white.rcc")));
    if (!QResource::registerResource(iconPath)) {
        qCritical() << "Unable to register resource file: " << iconPath;
        return 1;
    }

    if (DB::Settings::isSet(QStringLiteral("theme.path"))) {
        const QString themePath = DB::Settings::getValue(QStringLiteral("theme.path"));
        qCritical() << "[Theme] loading custom theme" << themePath;
        theme.load(themePath);
    }

    installThemeFontSubstitutions();
    QObject::connect(&theme, &UIThemeSpec::fontFaceChanged, &theme, [&theme]() { applyThemeFont(theme); },
                     Qt::DirectConnection);
    QGuiApplication::setFont(QFont(theme.getFontFace()));

    if (DB::Settings::isSet(QStringLiteral("logo.brand"))) {
        const QString logo = DB::Settings::getValue(QStringLiteral("logo.brand"));
        QString logoFile = logo;
        logoFile.remove(QStringLiteral("file://"), Qt::CaseSensitive);
        if (QFile::exists(logoFile))
            theme.setLogoBrand(logo);
        else
            qCritical() << ":: error custom logo does not exists, falling back to default";
    }

    bool ok = false;
    const int pageTimeout =
        DB::Settings::getValue(QStringLiteral("ui.page_timeout_interval"), QStringLiteral("30000")).toInt(&ok, 10);
    // 0 or less would leave an administrator's page open for good, a few
    // milliseconds close the PIN page before a key is touched.
    if (ok && pageTimeout >= kMinPageTimeoutMs) {
        theme.setPageTimeout(pageTimeout);
    } else {
        qCritical() << "[Main] failed to get setting 'ui.page_timeout_interval': expects integer. Using default:"
                    << theme.getPageTimeout();
        if (ok)
            qCritical().noquote() << "[Main] the page time-out" << pageTimeout << "ms is below"
                                  << kMinPageTimeoutMs << "ms";
    }

    const int passwordCharacter =
        DB::Settings::getValue(QStringLiteral("ui.password_character_visibile"), QStringLiteral("1")).toInt(&ok, 10);
    if (ok)
        theme.setShowPasswordCharacter(passwordCharacter == 1);
    else
        qCritical() << "[Main] failed to get setting 'ui.password_character_visibile': expects boolean. Using default:"
                    << (theme.getShowPasswordCharacter() ? "true" : "false");

    SoftwareUpdater softwareUpdater;
    SerialCodeWrapper serialCode(app);
    QmlSettings settings;
    VideoPlaylist videoPlaylist;

    QmlWiring::ContextObjects objects;
    objects.appStyle = &theme;
    objects.langChooser = languageChooser.get();
    objects.bayKeeper = common.lockerComponent();
    objects.authenticator = common.authenticator();
    objects.doorManager = common.doorManager().get();
    objects.boardController = common.boardController().get();
    objects.lockerSpecs = &lockerSpecs;
    objects.softwareUpdater = &softwareUpdater;
    objects.qtApp = &serialCode;
    objects.settings = &settings;
    objects.videoPlaylist = &videoPlaylist;
    QmlWiring::setContextProperties(*app.qmlEngine().rootContext(), objects);

    app.qmlEngine().load(QUrl(QString::fromLatin1(kMainQml), QUrl::TolerantMode));

    // On the simulator, the pipe's "screenshot" and "tap" act on the window.
    if (common.simulatorFifo()) {
        const QList<QObject *> roots = app.qmlEngine().rootObjects();
        auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
        if (window)
            ScreenCommandHandler::attach(*common.simulatorFifo(), *window);
    }

    const int status = common.exec();
    // The window goes before the objects its bindings read; the objects
    // above then go in reverse order, then the composition root and the
    // application object (QML engine first).
    const QList<QObject *> windows = app.qmlEngine().rootObjects();
    for (QObject *window : windows)
        delete window;
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything converts local time.
    pinLocalTimeZone();
    // A database that opens but lacks a table, or another fault while the
    // locker is put together, ends the start with a clear line, not an abort.
    try {
        return runLocker(argc, argv);
    } catch (const CommonApplication::StartEnded &ended) {
        // Said why already; what was built is gone by now.
        return ended.status;
    } catch (const std::exception &error) {
        qCritical() << ":: start-up failed:" << error.what();
        return 1;
    }
}

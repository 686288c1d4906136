/*
 * Sets up what QML can use. registerTypes() makes the C++ types creatable under the "pt.norvale"
 * 1.0 import, process-wide. setContextProperties() binds each ContextObjects field to its global
 * name in one context. The two calls do not depend on each other.
 */
#include "app/qmlwiring.h"

#include "app/aboutapp.h"
#include "app/softwareupdater.h"
#include "app/uithemespec.h"
#include "ui/charterminalmanager.h"
#include "ui/door.h"
#include "ui/doorreservation.h"
#include "ui/officeuser.h"
#include "ui/qmllistmodelwrapper.h"

#include <QDebug>
#include <QQmlContext>
#include <QtQml>

#include <utility>

namespace QmlWiring {

void registerTypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;

    // Every type is version 1.0 of this module. Some QML names differ from the C++ ones: Door is
    // "LockerDoor", Office::User is "OfficeUser" and QmlListModelWrapper is "QmlListWrapper".
    const char *const module = "pt.norvale";
    qmlRegisterType<UIThemeSpec>(module, 1, 0, "UIThemeSpec");
    qmlRegisterType<Office::User>(module, 1, 0, "OfficeUser");
    qmlRegisterType<Door>(module, 1, 0, "LockerDoor");
    qmlRegisterType<DoorReservation>(module, 1, 0, "DoorReservation");
    qmlRegisterType<AboutApp>(module, 1, 0, "AboutApp");
    qmlRegisterType<SoftwareUpdater>(module, 1, 0, "SoftwareUpdater");
    qmlRegisterType<QmlListModelWrapper>(module, 1, 0, "QmlListWrapper");
    qmlRegisterType<CharTerminalManager>(module, 1, 0, "CharTerminalManager");
}

void setContextProperties(QQmlContext &context, const ContextObjects &objects)
{
    // A table keeps each QML name next to its field. QML names are case-sensitive, so "AppStyle"
    // and "Settings" must keep their capitals to match the screens.
    const std::pair<const char *, QObject *> properties[] = {
        {"AppStyle", objects.appStyle},
        {"langChooser", objects.langChooser},
        {"authenticator", objects.authenticator},
        {"doorManager", objects.doorManager},
        {"boardController", objects.boardController},
        {"lockerSpecs", objects.lockerSpecs},
        {"bayKeeper", objects.bayKeeper},
        {"softwareUpdater", objects.softwareUpdater},
        {"qtApp", objects.qtApp},
        {"Settings", objects.settings},
        {"videoPlaylist", objects.videoPlaylist},
    };
    for (const auto &[name, object] : properties) {
        // The screens read them unguarded: said now, not when a page first
        // touches the missing one.
        if (!object)
            qCritical() << "[QmlWiring] no object for the context property" << name;
        // A null object is still set, so the name exists in the context rather than being
        // undefined.
        context.setContextProperty(QString::fromLatin1(name), object);
    }
}

} // namespace QmlWiring

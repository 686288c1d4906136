#include "app/qmlwiring.h"

#include "app/aboutapp.h"
#include "app/softwareupdater.h"
#include "app/uithemespec.h"
#include "ui/charterminalmanager.h"
#include "ui/door.h"
#include "ui/doorreservation.h"
#include "ui/officeuser.h"
#include "ui/qmllistmodelwrapper.h"

#include <QQmlContext>
#include <QtQml>

namespace QmlWiring {

void registerTypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;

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
    context.setContextProperty(QStringLiteral("AppStyle"), objects.appStyle);
    context.setContextProperty(QStringLiteral("langChooser"), objects.langChooser);
    context.setContextProperty(QStringLiteral("authenticator"), objects.authenticator);
    context.setContextProperty(QStringLiteral("doorManager"), objects.doorManager);
    context.setContextProperty(QStringLiteral("boardController"), objects.boardController);
    context.setContextProperty(QStringLiteral("lockerSpecs"), objects.lockerSpecs);
    context.setContextProperty(QStringLiteral("bayKeeper"), objects.bayKeeper);
    context.setContextProperty(QStringLiteral("softwareUpdater"), objects.softwareUpdater);
    context.setContextProperty(QStringLiteral("qtApp"), objects.qtApp);
    context.setContextProperty(QStringLiteral("Settings"), objects.settings);
    context.setContextProperty(QStringLiteral("videoPlaylist"), objects.videoPlaylist);
}

} // namespace QmlWiring

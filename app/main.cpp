#include "app/lockerguiapplication.h"

#include <QCoreApplication>
#include <QObject>

int main(int argc, char *argv[])
{
    LockerGuiApplication app(argc, argv);
    app.setEditionName(QObject::tr("Quayside"));

    QCoreApplication::setApplicationName(QStringLiteral("Baykeeper"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.2.4-dev"));
    QCoreApplication::setOrganizationName(QStringLiteral("norvale"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("pt"));

    // QML types of module "pt.norvale" 1.0 are registered here.

    // The composition root takes over from here: it adds its own options to
    // app.parser(), then processes the command line itself.
    app.parseArguments();

    // Then: layout specification, languages, theme, icon resources, logo and
    // UI settings, updater and the other QML-facing objects, the context
    // properties and the main QML file, each destroyed in reverse order once
    // the event loop returns.

    return app.exec();
}

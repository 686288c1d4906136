#include "app/lockerguiapplication.h"

#include "base/escapedexception.h"

#include <exception>
#include <memory>

namespace {

// The GUI application for the base; none when a Qt application exists
// already, so that a refused second construction leaves the first intact.
std::unique_ptr<QCoreApplication> makeApp(int &argc, char **argv)
{
    if (QCoreApplication::instance())
        return nullptr;
    return std::make_unique<LockerGuiApplication::App>(argc, argv);
}

} // namespace

LockerGuiApplication::App::App(int &argc, char **argv)
    : QGuiApplication(argc, argv)
{
}

bool LockerGuiApplication::App::notify(QObject *receiver, QEvent *event)
{
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (const std::exception &exception) {
        EscapedException::log(exception);
        return false;
    }
}

LockerGuiApplication::LockerGuiApplication(int &argc, char **argv)
    : LockerApplication(makeApp(argc, argv))
{
}

// The QML engine goes first, then the base with the application object.
LockerGuiApplication::~LockerGuiApplication() = default;

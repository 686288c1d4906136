#include "app/lockerguiapplication.h"

#include <QDebug>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace {

// The GUI application for the base; none when a Qt application exists
// already, so that a refused second construction leaves the first intact.
std::unique_ptr<QCoreApplication> makeApp(int &argc, char **argv)
{
    if (QCoreApplication::instance())
        return nullptr;
    return std::make_unique<LockerGuiApplication::App>(argc, argv);
}

QByteArray demangledTypeName(const std::exception &exception)
{
    const char *name = typeid(exception).name();
    if (*name == '*')
        ++name;
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? QByteArray(demangled.get()) : QByteArray(name);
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
        logEscapedException(exception);
        return false;
    }
}

void LockerGuiApplication::App::logEscapedException(const std::exception &exception)
{
    qCritical() << "EXCEPTION Oops:" << demangledTypeName(exception).constData() << "(" << exception.what() << ")";
}

LockerGuiApplication::LockerGuiApplication(int &argc, char **argv)
    : LockerApplication(makeApp(argc, argv))
{
}

// The QML engine goes first, then the base with the application object.
LockerGuiApplication::~LockerGuiApplication() = default;

#pragma once

#include <QObject>

class QQmlContext;

// What the screens are given: the "pt.norvale" types and the context
// properties. The program and the screen tests go through the same two
// calls, so a test sees the names the program sets.
namespace QmlWiring {

// The objects behind the context properties. Any may be null while the
// part that makes it is missing; the screens guard nothing, so the program
// sets them all.
struct ContextObjects
{
    QObject *appStyle = nullptr;        // "AppStyle"
    QObject *langChooser = nullptr;     // "langChooser"
    QObject *authenticator = nullptr;   // "authenticator"
    QObject *doorManager = nullptr;     // "doorManager"
    QObject *boardController = nullptr; // "boardController"
    QObject *lockerSpecs = nullptr;     // "lockerSpecs"
    QObject *bayKeeper = nullptr;       // "bayKeeper"
    QObject *softwareUpdater = nullptr; // "softwareUpdater"
    QObject *qtApp = nullptr;           // "qtApp"
    QObject *settings = nullptr;        // "Settings"
    QObject *videoPlaylist = nullptr;   // "videoPlaylist"
};

// Registers the module's types once; later calls do nothing.
void registerTypes();

// Sets all eleven; a null object is set too, and logged
// ("[QmlWiring] no object for the context property" and its name).
void setContextProperties(QQmlContext &context, const ContextObjects &objects);

} // namespace QmlWiring

#pragma once

#include <QString>

class QObject;
class QUrl;

// The QML file a page comes from, for the log line of the page shown:
// relative to `folder` when it lies in it, else its whole URL; "" for an
// object QML did not make. A page declared in another file (`Credits { }`
// inside a Component of main.qml) names its type's file, not that one.
QString qmlPageFile(const QObject *page, const QUrl &folder);

#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QQuickItem;
class QQuickWindow;

// Screenshots of QML windows. Offscreen, the window's own grab is null:
// these go through the screen. QML tests reach it as "windowShot".
class WindowShot : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The whole window, or an empty image when it cannot be grabbed.
    static QImage grab(QQuickWindow &window);
    // The number of different colours, up to `limit` (a blank image has one).
    static int colourCount(const QImage &image, int limit = 64);

    // Saves the part of the window under the item into the file (relative
    // to the working directory) and answers {"saved": bool, "colours": int,
    // "width": int, "height": int}.
    Q_INVOKABLE QVariantMap save(QQuickItem *item, const QString &fileName) const;
};

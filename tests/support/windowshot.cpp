/*
 * Screenshots of a Qt Quick window taken through its screen: save() waits for a fresh frame,
 * grab() copies the whole window, and the item's area is cropped and its distinct pixel values
 * counted.
 */
#include "windowshot.h"

#include <QEventLoop>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QScreen>
#include <QSet>
#include <QTimer>

QImage WindowShot::grab(QQuickWindow &window)
{
    if (!window.screen())
        return {};
    return window.screen()->grabWindow(window.winId()).toImage();
}

int WindowShot::colourCount(const QImage &image, int limit)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            seen.insert(image.pixel(x, y));
            // Stops at `limit` distinct values, so with the default 64 the scan ends at the 64th
            // new colour and answers 64.
            if (seen.size() >= limit)
                return limit;
        }
    return seen.size();
}

QVariantMap WindowShot::save(QQuickItem *item, const QString &fileName) const
{
    QVariantMap result{{QStringLiteral("saved"), false}, {QStringLiteral("colours"), 0},
                       {QStringLiteral("width"), 0}, {QStringLiteral("height"), 0}};
    if (!item || !item->window())
        return result;
    // The screen holds the last frame drawn: draw the current one first.
    QQuickWindow *window = item->window();
    QEventLoop frame;
    // The wait ends on the next frameSwapped or after 2 s, whichever comes first, so a window that
    // draws nothing still gets grabbed.
    QTimer::singleShot(2000, &frame, &QEventLoop::quit);
    QObject::connect(window, &QQuickWindow::frameSwapped, &frame, &QEventLoop::quit);
    window->update();
    frame.exec();
    const QImage whole = grab(*window);
    if (whole.isNull())
        return result;
    // The item's rectangle in scene coordinates, rounded outward to whole pixels and clipped to
    // the grabbed image before copying.
    const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect()
                           .intersected(whole.rect());
    const QImage shot = whole.copy(area);
    result[QStringLiteral("saved")] = shot.save(fileName);
    result[QStringLiteral("colours")] = colourCount(shot);
    result[QStringLiteral("width")] = shot.width();
    result[QStringLiteral("height")] = shot.height();
    return result;
}

#pragma once

// Whether a page shows all it draws: every shown item (a text by the room
// its letters take) lies inside the nearest ancestor that clips it, the
// window to begin with, unless a Flickable holds it, whose content scrolls
// into view; and a text given a box keeps to it. And whether a page shows
// anything at all.

#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

namespace ScreenFit {

inline bool shown(const QQuickItem *item)
{
    return item->isVisible() && item->opacity() > 0;
}

inline bool scrolls(const QQuickItem *item)
{
    return item->inherits("QQuickFlickable");
}

inline bool isText(const QQuickItem *item)
{
    return item->inherits("QQuickText");
}

// Where the item draws, in its own coordinates: a text may draw beyond its
// box when its letters do not fit.
inline QRectF drawnRect(const QQuickItem *item)
{
    QRectF rect(0, 0, item->width(), item->height());
    if (!isText(item) || item->property("text").toString().isEmpty())
        return rect;
    const qreal width = item->property("contentWidth").toReal();
    const qreal height = item->property("contentHeight").toReal();
    if (width > rect.width()) {
        const int align = item->property("effectiveHorizontalAlignment").toInt();
        const qreal spill = width - rect.width();
        rect.setLeft(align == Qt::AlignRight ? -spill : align == Qt::AlignHCenter ? -spill / 2 : 0);
        rect.setWidth(width);
    }
    if (height > rect.height()) {
        const int align = item->property("verticalAlignment").toInt();
        const qreal spill = height - rect.height();
        rect.setTop(align == Qt::AlignBottom ? -spill : align == Qt::AlignVCenter ? -spill / 2 : 0);
        rect.setHeight(height);
    }
    return rect;
}

inline QString describe(const QQuickItem *item)
{
    QStringList path;
    for (const QQuickItem *up = item; up && path.size() < 4; up = up->parentItem())
        if (!up->objectName().isEmpty() || up == item)
            path.prepend(up->objectName().isEmpty() ? QString::fromLatin1(up->metaObject()->className())
                                                    : up->objectName());
    QString text = path.join(QLatin1Char('/'));
    if (isText(item))
        text += QStringLiteral(" \"%1\"").arg(item->property("text").toString());
    return text;
}

inline QString rectText(const QRectF &rect)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

inline void collectOutside(const QQuickItem *item, const QRectF &bounds, QStringList &out)
{
    const QList<QQuickItem *> children = item->childItems();
    for (const QQuickItem *child : children) {
        if (!shown(child))
            continue;
        const QRectF rect = child->mapRectToScene(drawnRect(child));
        // Half a pixel for rounding.
        if (!rect.isEmpty() && !bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect))
            out << QStringLiteral("%1 %2 outside %3").arg(describe(child), rectText(rect), rectText(bounds));
        if (scrolls(child))
            continue;
        collectOutside(child, child->clip() ? child->mapRectToScene(QRectF(0, 0, child->width(), child->height()))
                                            : bounds,
                       out);
    }
}

// The items under `page` that are drawn where nobody sees them, one line each.
inline QStringList outside(const QQuickItem *page)
{
    QStringList out;
    if (!page || !page->window())
        return {QStringLiteral("no page in a window")};
    QRectF bounds(QPointF(0, 0), page->window()->size());
    for (const QQuickItem *up = page->parentItem(); up; up = up->parentItem())
        if (up->clip())
            bounds &= up->mapRectToScene(QRectF(0, 0, up->width(), up->height()));
    const QRectF rect = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
    if (!bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect))
        out << QStringLiteral("%1 %2 outside %3").arg(describe(page), rectText(rect), rectText(bounds));
    collectOutside(page, page->clip() ? rect : bounds, out);
    return out;
}

// Something under `page` a person can see: a text or an image, in view.
inline bool showsSomething(const QQuickItem *page)
{
    if (!page || !shown(page))
        return false;
    const QRectF window(QPointF(0, 0), page->window() ? QSizeF(page->window()->size()) : QSizeF());
    const QList<QQuickItem *> children = page->childItems();
    for (const QQuickItem *child : children) {
        if (!shown(child))
            continue;
        const QRectF rect = child->mapRectToScene(QRectF(0, 0, child->width(), child->height()));
        const bool inView = !rect.isEmpty() && window.intersects(rect);
        if (inView && isText(child) && !child->property("text").toString().trimmed().isEmpty())
            return true;
        if (inView && child->inherits("QQuickImage") && child->property("status").toInt() == 1 /* Ready */)
            return true;
        if (showsSomething(child))
            return true;
    }
    return false;
}

// The lines `check` writes for each shown item under `page`, depth first.
template <typename Check>
QStringList eachShown(const QQuickItem *page, const Check &check)
{
    QStringList out;
    if (!page)
        return out;
    const QList<QQuickItem *> children = page->childItems();
    for (const QQuickItem *child : children) {
        if (!shown(child))
            continue;
        check(child, out);
        out << eachShown(child, check);
    }
    return out;
}

// Views under `page` whose content outgrows them while nothing shows that
// more lies out of view (a scroll bar), one line each.
inline QStringList hiddenMore(const QQuickItem *page)
{
    return eachShown(page, [](const QQuickItem *child, QStringList &out) {
        if (!scrolls(child) || child->width() <= 0 || child->height() <= 0)
            return;
        const bool taller = child->property("contentHeight").toReal() > child->height() + 0.5;
        const bool wider = child->property("contentWidth").toReal() > child->width() + 0.5;
        bool marked = false;
        for (const QQuickItem *bar : child->childItems())
            if (bar->inherits("QQuickScrollBar") && shown(bar))
                if (const auto *handle = bar->property("contentItem").value<QQuickItem *>())
                    marked = marked || (handle->isVisible() && handle->opacity() > 0);
        if ((taller || wider) && (!marked || !child->property("interactive").toBool()))
            out << QStringLiteral("%1 holds more than it shows, with no scroll bar").arg(describe(child));
    });
}

// Texts under `page` whose letters run beyond their own box, over what the
// page placed beside them, one line each.
inline QStringList spilled(const QQuickItem *page)
{
    return eachShown(page, [](const QQuickItem *child, QStringList &out) {
        if (!isText(child))
            return;
        // drawnRect() grows the box only by what the letters take beyond it.
        const QRectF own(0, 0, child->width(), child->height());
        const QRectF drawn = drawnRect(child);
        if (drawn.width() > own.width() + 0.5 || drawn.height() > own.height() + 0.5)
            out << QStringLiteral("%1 %2 beyond its box %3").arg(describe(child), rectText(drawn), rectText(own));
    });
}

} // namespace ScreenFit

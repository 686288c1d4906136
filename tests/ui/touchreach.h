#pragma once

// Whether a touch on an item would mean what the test means by it: the item
// is shown and settled (no fade or state change runs on it or on anything
// that holds it), and a touch at its centre lands on it (or on what holds
// it) rather than on a box still fading out above it. A loaded machine delays remote answers, so
// a box may start fading in late while the one it replaces still covers it;
// a tap then would be swallowed by the page behind the test's back.

#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <algorithm>

namespace TouchReach {

// The item a press at `scenePoint` is offered to first, below `in`: the
// topmost visible item that takes mouse buttons there, in the order the
// window delivers touches. Disabled items count too, so that a touch on a
// disabled button is seen as landing on it (and then doing nothing).
// `passOn` are areas that hear every press and hand it on (the window's
// watch over the timeouts).
inline QQuickItem *topAt(QQuickItem *in, const QPointF &scenePoint, const QList<QQuickItem *> &passOn = {})
{
    if (!in || !in->isVisible())
        return nullptr;
    const QPointF local = in->mapFromScene(scenePoint);
    if (in->clip() && !in->contains(local))
        return nullptr;
    QList<QQuickItem *> children = in->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    for (auto child = children.crbegin(); child != children.crend(); ++child)
        if (QQuickItem *found = topAt(*child, scenePoint, passOn))
            return found;
    if (in->acceptedMouseButtons() != Qt::NoButton && in->contains(local) && !passOn.contains(in))
        return in;
    return nullptr;
}

// A transition (a fade, a state change) runs on `object`: its own, or one
// of a state group it holds.
inline bool transitionRuns(QObject *object)
{
    const auto runs = [](QObject *holder) {
        if (holder->metaObject()->indexOfProperty("transitions") < 0)
            return false;
        QQmlListReference transitions(holder, "transitions");
        for (int i = 0; i < transitions.count(); ++i)
            if (QObject *transition = transitions.at(i); transition && transition->property("running").toBool())
                return true;
        return false;
    };
    if (runs(object))
        return true;
    const QObjectList children = object->children();
    return std::any_of(children.begin(), children.end(), [&](QObject *child) {
        return !qobject_cast<QQuickItem *>(child) && runs(child);
    });
}

// Why a tap on `item` would not land as meant now; empty when it would.
inline QString notReady(QQuickItem *item, const QList<QQuickItem *> &passOn)
{
    if (!item || !item->isVisible())
        return QStringLiteral("not visible");
    for (QQuickItem *up = item; up; up = up->parentItem()) {
        if (up->opacity() <= 0)
            return QStringLiteral("under a hidden %1").arg(up->objectName());
        if (transitionRuns(up))
            return QStringLiteral("%1 is changing state").arg(up->objectName());
    }
    QQuickWindow *window = item->window();
    if (!window)
        return QStringLiteral("in no window");
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QQuickItem *top = topAt(window->contentItem(), centre, passOn);
    // The item's own areas, or one beside it that answers for it (the
    // page's upper button has its touch area next to it).
    QQuickItem *holder = item->parentItem() ? item->parentItem() : item;
    for (QQuickItem *up = top; up; up = up->parentItem())
        if (up == holder)
            return QString();
    QString cover;
    for (QQuickItem *up = top; up && cover.isEmpty(); up = up->parentItem())
        cover = up->objectName();
    return QStringLiteral("covered by %1").arg(top ? cover : QStringLiteral("nothing"));
}

} // namespace TouchReach

#pragma once

// What the screen rigs share: the window of "qrc:///qml/main.qml" and its
// page stack, read, touched, driven, waited for and saved as a picture.

#include "tests/support/statewait.h"
#include "tests/support/windowshot.h"
#include "tests/ui/touchreach.h"

#include <QAnimationDriver>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

// Ticks the animations as Qt's own driver does, every 16 ms, while it is
// installed, and tells whether any animation runs (a fade, a transition, a
// list still moving): Qt starts the driver when the first one starts and
// stops it when the last one ends.
class AnimationWatch : public QAnimationDriver
{
public:
    AnimationWatch()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(16);
        QObject::connect(&m_tick, &QTimer::timeout, this, [this] { advance(); });
        install();
    }
    ~AnimationWatch() override { uninstall(); }

protected:
    void start() override
    {
        QAnimationDriver::start();
        m_tick.start();
    }
    void stop() override
    {
        m_tick.stop();
        QAnimationDriver::stop();
    }

private:
    QTimer m_tick;
};

class PageWindow
{
public:
    // How long a screenshot waits for the window to settle: a page with a
    // looping animation (a zooming button) never does, and is taken as it is.
    static constexpr int kShotSettleMs = 1000;

    // Loads the window and finds its page stack.
    bool open(QQmlApplicationEngine &engine)
    {
        engine.load(QUrl(QStringLiteral("qrc:///qml/main.qml")));
        const QList<QObject *> roots = engine.rootObjects();
        window = roots.size() == 1 ? qobject_cast<QQuickWindow *>(roots.first()) : nullptr;
        if (window)
            stack = window->findChild<QQuickItem *>(QStringLiteral("stackPage"));
        return stack;
    }

    QString page() const
    {
        QVariant name;
        QMetaObject::invokeMethod(window, "getCurrentPageName", Q_RETURN_ARG(QVariant, name));
        return name.toString();
    }
    QQuickItem *current() const { return qvariant_cast<QQuickItem *>(stack->property("currentItem")); }
    int depth() const { return stack->property("depth").toInt(); }

    // The page by its name, once its transition has settled (so that
    // touches land on it).
    bool waitPage(const QString &name) const
    {
        return StateWait::until([&]() { return page() == name && !stack->property("busy").toBool(); });
    }

    template<typename T = QQuickItem>
    T *find(const QString &name, QObject *in = nullptr) const
    {
        return (in ? in : static_cast<QObject *>(current()))->findChild<T *>(name);
    }
    QObject *timer(const QString &name) const { return window->findChild<QObject *>(name); }
    // A timer's time-out, now.
    static void fire(QObject *timer) { QMetaObject::invokeMethod(timer, "triggered"); }

    void tap(const QPointF &point) { QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, point.toPoint()); }
    // Waits out the page transition and the fades that would take the touch
    // (a busy box still fading out above a question), then touches the
    // item's centre; false if the item never comes up to be touched.
    bool tap(QQuickItem *item)
    {
        if (!item || !item->isVisible())
            return false;
        // The window's own area hears every press and hands it on.
        const QList<QQuickItem *> passOn{window->findChild<QQuickItem *>(QStringLiteral("touchArea"))};
        if (!StateWait::until([&] { return !stack->property("busy").toBool(); })
            || !TouchReach::waitReady(item, passOn))
            return false;
        tap(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
        return true;
    }

    // Runs a script in the window's scope ("stackPage", "mainWindow" ...).
    QVariant eval(const QString &script)
    {
        QQmlExpression expression(qmlContext(window), window, script);
        const QVariant result = expression.evaluate();
        if (expression.hasError())
            qWarning() << "script failed:" << expression.error().toString();
        return result;
    }

    // An item by name anywhere under `in` (or the current page), also the
    // delegates of views, which have no object parent.
    static QQuickItem *findItem(QQuickItem *in, const QString &name)
    {
        if (!in)
            return nullptr;
        if (in->objectName() == name)
            return in;
        const QList<QQuickItem *> children = in->childItems();
        for (QQuickItem *child : children)
            if (QQuickItem *found = findItem(child, name))
                return found;
        return nullptr;
    }
    QQuickItem *item(const QString &name, QQuickItem *in = nullptr) const
    {
        return findItem(in ? in : current(), name);
    }

    // Waits until the page stack rests and no animation runs, and the frame
    // that shows the end is drawn (its layout done).
    bool waitSettled() const
    {
        AnimationWatch animations;
        const auto resting = [&] { return restingWith(animations); };
        return StateWait::until(resting) && drawFrame(StateWait::limitMs()) && resting();
    }

    // Saves a picture of the window, settled, or as it is after
    // kShotSettleMs; a picture for people, which no test reads.
    void saveShot(const QString &file) const
    {
        if (!settledWithin(kShotSettleMs))
            drawFrame(kShotSettleMs);
        WindowShot::grab(*window).save(file);
    }

    QQuickWindow *window = nullptr;
    QQuickItem *stack = nullptr;

private:
    bool restingWith(const AnimationWatch &animations) const
    {
        return !animations.isRunning() && !stack->property("busy").toBool();
    }
    // As waitSettled, but within `timeout`: a page that never settles is
    // taken as it is.
    bool settledWithin(int timeout) const
    {
        AnimationWatch animations;
        const auto resting = [&] { return restingWith(animations); };
        return QTest::qWaitFor(resting, timeout) && drawFrame(timeout) && resting();
    }
    bool drawFrame(int timeout) const
    {
        QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
        window->update();
        return drawn.wait(timeout);
    }
};

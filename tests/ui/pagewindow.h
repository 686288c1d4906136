#pragma once

// What the screen rigs share: the window of "qrc:///qml/main.qml" and its
// page stack, read, touched, driven, waited for and saved as a picture.

#include "tests/support/statewait.h"
#include "tests/support/windowshot.h"
#include "tests/ui/touchreach.h"

#include <QAnimationDriver>
#include <QPointer>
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
    // How often animations began to run after none did.
    int starts() const { return m_starts; }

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
        ++m_starts;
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
    int m_starts = 0;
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

    // The window on the screen.
    bool waitExposed(const char *file = __builtin_FILE(), int line = __builtin_LINE()) const
    {
        return StateWait::until([&] { return window->isExposed(); },
                                [] { return QStringLiteral("the window is not exposed"); }, file, line);
    }

    QString page() const
    {
        QVariant name;
        QMetaObject::invokeMethod(window, "getCurrentPageName", Q_RETURN_ARG(QVariant, name));
        return name.toString();
    }
    QQuickItem *current() const { return qvariant_cast<QQuickItem *>(stack->property("currentItem")); }
    int depth() const { return stack->property("depth").toInt(); }

    bool busy() const { return stack->property("busy").toBool(); }

    // The page by its name, once its transition has settled (so that
    // touches land on it).
    bool waitPage(const QString &name, const char *file = __builtin_FILE(), int line = __builtin_LINE()) const
    {
        const auto what = [&] {
            return QStringLiteral("page \"%1\" asked for, \"%2\" shown%3")
                .arg(name, page(), busy() ? QStringLiteral(", the page stack busy") : QString());
        };
        return StateWait::until([&] { return page() == name && !busy(); }, what, file, line);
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
    // item's centre; false, said at the caller's line, if the item is not
    // shown or never comes up to be touched.
    bool tap(QQuickItem *item, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        const QString name = item ? item->objectName() : QStringLiteral("(no item)");
        if (!item || !item->isVisible()) {
            QTest::qWarn(qPrintable(QStringLiteral("no tap on %1: not shown").arg(name)), file, line);
            return false;
        }
        // The window's own area hears every press and hands it on.
        const QList<QQuickItem *> passOn{window->findChild<QQuickItem *>(QStringLiteral("touchArea"))};
        // The page may go while the wait runs, and the item with it.
        const QPointer<QQuickItem> target(item);
        QString why;
        const auto ready = [&] {
            why = !target ? QStringLiteral("it is gone")
                  : busy() ? QStringLiteral("the page stack is busy")
                           : TouchReach::notReady(target, passOn);
            return why.isEmpty();
        };
        if (!StateWait::until(ready, [&] { return QStringLiteral("no tap on %1: %2").arg(name, why); }, file, line))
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

    // Waits until nothing moves in the window (no page stack between pages,
    // no view scrolling, no animation or transition running, not even one
    // in a pause, which Qt's animation clock does not count) and a frame
    // drawn since shows it (its layout done). What starts to move meanwhile
    // (a box that an answer brings, a scroll bar fading once its list fits)
    // is waited out too; false, said at the caller's line with what still
    // moves, if the page never comes to rest.
    bool waitSettled(const char *file = __builtin_FILE(), int line = __builtin_LINE()) const
    {
        Settling settling(*this);
        const auto what = [&] {
            return QStringLiteral("still moving: ") + settling.moving().join(QLatin1String("; "));
        };
        return StateWait::until([&] { return settling.done(); }, what, file, line);
    }

    // Saves a picture of the window, settled, or as it is after
    // kShotSettleMs; a picture for people, which no test reads.
    void saveShot(const QString &file) const
    {
        Settling settling(*this);
        if (!QTest::qWaitFor([&] { return settling.done(); }, kShotSettleMs)) {
            QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
            window->update();
            drawn.wait(kShotSettleMs);
        }
        WindowShot::grab(*window).save(file);
    }

    QQuickWindow *window = nullptr;
    QQuickItem *stack = nullptr;

private:
    // The state of one wait for rest: done() once a frame has been drawn
    // since the window came to rest, with nothing moving since then.
    class Settling
    {
    public:
        explicit Settling(const PageWindow &page) : m_page(page)
        {
            QObject::connect(m_page.window, &QQuickWindow::frameSwapped, &m_context, [this] { ++m_frames; });
        }

        bool done()
        {
            if (!moving().isEmpty() || (m_asked && m_animations.starts() != m_startsAsked)) {
                m_asked = false;
                return false;
            }
            if (!m_asked) {
                // A frame from now on draws the window at rest.
                m_asked = true;
                m_framesAsked = m_frames;
                m_startsAsked = m_animations.starts();
                m_page.window->update();
                return false;
            }
            return m_frames > m_framesAsked;
        }

        // What moves in the window, each by what it is and the nearest name
        // above it; empty at rest.
        QStringList moving() const
        {
            QStringList found;
            collectMoving(m_page.window->contentItem(), found);
            if (found.isEmpty() && m_animations.isRunning())
                found << QStringLiteral("an animation that names nothing (a Behavior, a view's own)");
            found.removeDuplicates();
            return found;
        }

    private:
        static QString typeOf(const QObject *object)
        {
            // "QQuickNumberAnimation", "VTScrollBar_QMLTYPE_12": the type as QML names it.
            const QString type = QString::fromLatin1(object->metaObject()->className()).section(QLatin1Char('_'), 0, 0);
            return type.startsWith(QLatin1String("QQuick")) ? type.mid(6) : type;
        }
        static QString nameAbove(const QObject *object)
        {
            for (const QObject *up = object; up;) {
                if (!up->objectName().isEmpty())
                    return up->objectName();
                const auto *item = qobject_cast<const QQuickItem *>(up);
                up = item && item->parentItem() ? item->parentItem() : up->parent();
            }
            return QStringLiteral("(unnamed)");
        }
        static QString describe(const QObject *object)
        {
            const QObject *holder = object->parent();
            if (!object->objectName().isEmpty() || !holder)
                return QStringLiteral("%1 %2").arg(typeOf(object), nameAbove(object));
            if (!holder->objectName().isEmpty())
                return QStringLiteral("%1 of %2").arg(typeOf(object), holder->objectName());
            return QStringLiteral("%1 of %2 in %3").arg(typeOf(object), typeOf(holder), nameAbove(holder));
        }
        // Every item under `object`, shown or not: a hidden one's animation
        // still runs to its end.
        static void collectMoving(QObject *object, QStringList &found)
        {
            if (object->inherits("QQuickStackView") && object->property("busy").toBool())
                found << QStringLiteral("%1 between pages").arg(nameAbove(object));
            else if (object->inherits("QQuickFlickable") && object->property("moving").toBool())
                found << QStringLiteral("%1 scrolls").arg(nameAbove(object));
            if ((object->inherits("QQuickAbstractAnimation") || object->inherits("QQuickTransition"))
                && object->property("running").toBool()) {
                found << describe(object);
                return;
            }
            if (auto *item = qobject_cast<QQuickItem *>(object)) {
                const QList<QQuickItem *> children = item->childItems();
                for (QQuickItem *child : children)
                    collectMoving(child, found);
            }
            const QObjectList children = object->children();
            for (QObject *child : children)
                if (!qobject_cast<QQuickItem *>(child))
                    collectMoving(child, found);
        }

        const PageWindow &m_page;
        AnimationWatch m_animations;
        QObject m_context;
        int m_frames = 0;
        bool m_asked = false;
        int m_framesAsked = 0;
        int m_startsAsked = 0;
    };
};

#include "hardware/devices/button.h"
#include "tests/support/timerorder.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <time.h>

using namespace std::chrono_literals;

namespace {

// Times of the button's two signals, measured from construction.
struct Recorder
{
    explicit Recorder(Button &button)
    {
        clock.start();
        QObject::connect(&button, &Button::detected, [this]() { detected << clock.elapsed(); });
        QObject::connect(&button, &Button::active, [this]() { active << clock.elapsed(); });
    }

    QElapsedTimer clock;
    QList<qint64> detected;
    QList<qint64> active;
};

} // namespace

class TestButton : public QObject
{
    Q_OBJECT

private slots:
    void defaultIsTwoSeconds();
    void longPress();
    void shortPressIsNotALongPress();
    void releaseWithoutPress();
    void secondPressRestarts();
    void pressAfterDetectionStartsOver();
};

void TestButton::defaultIsTwoSeconds()
{
    Button button;
    QCOMPARE(button.timeout(), 2000ms);
    QVERIFY(!button.is_long_press());
}

void TestButton::longPress()
{
    // Held past 2000 ms: detected at 2000 ms, never before, active at the
    // release. Pressed 40 to 60 ms past a half second of the monotonic clock
    // that timers run on: a coarse timer would move its deadline back to the
    // half second (it may move it by up to 5 %).
    Button button;
    Recorder rec(button);
    const auto phase = [] {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return qint64(now.tv_nsec / 1000000 % 500);
    };
    if (const qint64 now = phase(); now < 40 || now >= 60)
        QThread::msleep(quint64((540 - now) % 500));
    while (phase() < 40 || phase() >= 60)
        ;
    const qint64 pressedAt = rec.clock.elapsed();
    button.pressed();
    // Looked at once the button's interval has surely run out: a timer of
    // the test's own, due after the button's, fires after it.
    bool looked = false;
    int detectedThen = -1;
    QTimer held;
    held.setSingleShot(true);
    held.setTimerType(Qt::PreciseTimer);
    QObject::connect(&held, &QTimer::timeout, [&] {
        looked = true;
        detectedThen = rec.detected.size();
    });
    held.start(TimerOrder::after(button.timeout()));
    QTRY_VERIFY(looked);
    QCOMPARE(detectedThen, 1);
    const qint64 detectedAfter = rec.detected.first() - pressedAt;
    QVERIFY2(detectedAfter >= 2000, qPrintable(QString::number(detectedAfter)));
    QVERIFY(rec.active.isEmpty());
    QVERIFY(button.is_long_press());

    button.released();
    QCOMPARE(rec.active.size(), 1);
    QVERIFY(!button.is_long_press());

    // A duplicated release message does nothing more.
    button.released();
    QCOMPARE(rec.active.size(), 1);
}

void TestButton::shortPressIsNotALongPress()
{
    Button button;
    button.set_timeout(400ms);
    Recorder rec(button);
    // Let go by a timer armed before the button's and due before it, so that
    // the press stays short however late the machine runs both.
    bool releasedEarly = false;
    QTimer::singleShot(100ms, Qt::PreciseTimer, &button, [&] {
        button.released();
        releasedEarly = true;
    });
    button.pressed();
    QTRY_VERIFY(releasedEarly);
    QVERIFY(rec.active.isEmpty());

    // Nothing later either: no detection for a tap, and a stray release
    // after the interval does not open anything.
    QVERIFY(TimerOrder::waitPast(400ms));
    QVERIFY(rec.detected.isEmpty());
    QVERIFY(!button.is_long_press());
    button.released();
    QVERIFY(rec.active.isEmpty());
}

void TestButton::releaseWithoutPress()
{
    Button button;
    button.set_timeout(100ms);
    Recorder rec(button);
    button.released();
    QVERIFY(TimerOrder::waitPast(100ms));
    QVERIFY(rec.detected.isEmpty());
    QVERIFY(rec.active.isEmpty());
}

void TestButton::secondPressRestarts()
{
    Button button;
    button.set_timeout(400ms);
    Recorder rec(button);
    // Pressed again before the first interval runs out (a timer armed
    // before the button's and due before it): detected a whole interval
    // after the second press.
    qint64 secondAt = -1;
    QTimer::singleShot(250ms, Qt::PreciseTimer, &button, [&] {
        secondAt = rec.clock.elapsed();
        button.pressed();
    });
    button.pressed();
    QTRY_COMPARE(rec.detected.size(), 1);
    QVERIFY(secondAt >= 0);
    const qint64 detectedAfter = rec.detected.first() - secondAt;
    QVERIFY2(detectedAfter >= 370, qPrintable(QString::number(detectedAfter)));
    button.released();
    QCOMPARE(rec.active.size(), 1);
}

void TestButton::pressAfterDetectionStartsOver()
{
    // A new press clears an earlier detection: its own short release must
    // not be taken for the end of a long press.
    Button button;
    button.set_timeout(200ms);
    Recorder rec(button);
    button.pressed();
    QTRY_COMPARE(rec.detected.size(), 1);
    // Let go by a timer armed before the button's and due before it.
    bool releasedEarly = false;
    QTimer::singleShot(50ms, Qt::PreciseTimer, &button, [&] {
        button.released();
        releasedEarly = true;
    });
    button.pressed();
    QVERIFY(!button.is_long_press());
    QTRY_VERIFY(releasedEarly);
    QVERIFY(rec.active.isEmpty());
    QVERIFY(TimerOrder::waitPast(200ms));
    QCOMPARE(rec.detected.size(), 1);
}

QTEST_GUILESS_MAIN(TestButton)
#include "tst_button.moc"

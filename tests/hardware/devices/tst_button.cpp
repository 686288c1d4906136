#include "hardware/devices/button.h"

#include <QElapsedTimer>
#include <QtTest>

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
    // Held 2500 ms: detected at 2000 ms (a coarse timer: up to 5 % early,
    // and the clock reads whole milliseconds), active at the release.
    Button button;
    Recorder rec(button);
    const qint64 pressedAt = rec.clock.elapsed();
    button.pressed();
    QTRY_COMPARE_WITH_TIMEOUT(rec.detected.size(), 1, 5000);
    const qint64 detectedAfter = rec.detected.first() - pressedAt;
    QVERIFY2(detectedAfter >= 1850 && detectedAfter < 2500, qPrintable(QString::number(detectedAfter)));
    QTest::qWait(int(qMax<qint64>(0, pressedAt + 2500 - rec.clock.elapsed())));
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
    button.pressed();
    QTest::qWait(100);
    button.released();
    QVERIFY(rec.active.isEmpty());

    // Nothing later either: no detection for a tap, and a stray release
    // after the interval does not open anything.
    QTest::qWait(500);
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
    QTest::qWait(250);
    QVERIFY(rec.detected.isEmpty());
    QVERIFY(rec.active.isEmpty());
}

void TestButton::secondPressRestarts()
{
    Button button;
    button.set_timeout(400ms);
    Recorder rec(button);
    button.pressed();
    QTest::qWait(250);
    button.pressed();
    QTRY_COMPARE_WITH_TIMEOUT(rec.detected.size(), 1, 3000);
    QVERIFY2(rec.detected.first() >= 600, qPrintable(QString::number(rec.detected.first())));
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
    QTRY_COMPARE_WITH_TIMEOUT(rec.detected.size(), 1, 3000);
    button.pressed();
    QVERIFY(!button.is_long_press());
    QTest::qWait(50);
    button.released();
    QVERIFY(rec.active.isEmpty());
    QTest::qWait(400);
    QCOMPARE(rec.detected.size(), 1);
}

QTEST_GUILESS_MAIN(TestButton)
#include "tst_button.moc"

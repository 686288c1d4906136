// What the interface board reports on its own, on the board simulator: the
// long press of its button and the reset of its firmware, with the
// controller's recovery after its delay (10 s unless shortened).

#include "hardware/devices/boardcontroller.h"
#include "tests/hardware/devices/boardrig.h"
#include "tests/hardware/devices/devicetestsupport.h"
#include "tests/support/timerorder.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <optional>

using namespace VT::HardwareInterface;
using VT::HardwareInterface::HMI::CommandProcessorSimulator;
using BoardTest::Rig;
using BoardTest::Tap;

class TestBoardControllerEvents : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void longPressOpensTheInstallationMenu();
    void firmwareResetAndRecovery();
    void defaultTimings();
};

void TestBoardControllerEvents::cleanup()
{
    QVERIFY(releaseAllDevices());
}

void TestBoardControllerEvents::longPressOpensTheInstallationMenu()
{
    Rig rig;
    Tap &tap = *rig.tap;
    QSignalSpy menu(rig.controller.get(), &BoardController::installationMenu);
    QSignalSpy detected(&rig.board().button, &Button::detected);
    const QByteArray acknowledgement("$0,7,0,2#");
    const std::chrono::milliseconds interval = rig.board().button.timeout();

    // The test looks with timers of its own, armed once the controller has
    // handled the button's message (and armed its own timer) and due after
    // the long-press interval: timers fire in the order they are due.
    using Status = HMI::AsyncButtonResponse::Status;
    QObject watch;
    std::function<void(int, Status)> onButton;
    connect(rig.board().processor.get(), &HMI::CommandProcessor::buttonStatusChanged, &watch,
            [&](int button, Status status) {
                if (onButton)
                    onButton(button, status);
            });

    // Button 1 is not the installer's button: held past the interval, it
    // is no long press.
    bool heldPast = false;
    bool letGo = false;
    onButton = [&](int button, Status status) {
        if (button == 1 && status == Status::Pressed)
            TimerOrder::at(interval, &watch, [&] { heldPast = true; });
        if (button == 1 && status == Status::Released)
            letGo = true;
    };
    QVERIFY(rig.inject(CommandProcessorSimulator::button_frame(1, true)));
    QTRY_VERIFY(heldPast);
    QCOMPARE(detected.count(), 0);
    QVERIFY(rig.inject(CommandProcessorSimulator::button_frame(1, false)));
    QTRY_VERIFY(letGo);
    QVERIFY(tap.withText(acknowledgement).isEmpty());
    QCOMPARE(menu.count(), 0);

    // Button 0 held past the interval: the board hears of the long press at
    // 2 s (a coarse timer, up to 5 % early), the menu opens at the release.
    int detectedThen = -1;
    int menuThen = -1;
    onButton = [&](int button, Status status) {
        if (button == 0 && status == Status::Pressed)
            TimerOrder::at(interval, &watch, [&] {
                detectedThen = detected.count();
                menuThen = menu.count();
            });
    };
    const qint64 pressedAt = tap.clock.elapsed();
    QVERIFY(rig.inject(CommandProcessorSimulator::button_frame(0, true)));
    QTRY_VERIFY(detectedThen >= 0);
    QCOMPARE(detectedThen, 1);
    QCOMPARE(menuThen, 0);
    QTRY_COMPARE(tap.withText(acknowledgement).size(), 1);
    const qint64 acknowledgedAfter = tap.withText(acknowledgement).first().at - pressedAt;
    QVERIFY2(acknowledgedAfter >= 1800, qPrintable(QString::number(acknowledgedAfter)));
    QCOMPARE(menu.count(), 0);

    QVERIFY(rig.inject(CommandProcessorSimulator::button_frame(0, false)));
    QTRY_COMPARE(menu.count(), 1);
    QCOMPARE(tap.withText(acknowledgement).size(), 1);
}

void TestBoardControllerEvents::firmwareResetAndRecovery()
{
    LogCapture log;
    log.keepTraffic = false;
    Rig rig;
    // What the reset sets off, not the length of the delays (defaultTimings).
    BoardController::Timings timings;
    timings.pollStart = std::chrono::milliseconds(200);
    timings.firmwareResetRecovery = std::chrono::milliseconds(1000);
    rig.controller->setTimings(timings);
    QStringList signalNames;
    QList<qint64> signalTimes;
    for (auto signal : {&BoardController::started, &BoardController::operationalChanged,
                        &BoardController::firmwareReset, &BoardController::devicesChanged,
                        &BoardController::error}) {
        const QMetaMethod method = QMetaMethod::fromSignal(signal);
        connect(rig.controller.get(), signal, this, [&, name = QString::fromLatin1(method.name())]() {
            signalNames << name;
            signalTimes << rig.tap->clock.elapsed();
        });
    }

    rig.controller->reloadDevices();
    QTRY_COMPARE(signalNames.count("started"), 1);
    // A stop does not cancel a delayed start of the polls: one still pending
    // at the reset would restart them after it. Every one armed so far has
    // fired once the longest delay has run out from here: the controller's
    // own, armed when it was made with the default delay (the timings above
    // came later); the pass and each device it made armed theirs, with the
    // short one, before it said it started.
    QVERIFY(TimerOrder::waitPast(BoardController::pollStartDelay));
    QVERIFY(rig.board().reedPoll.is_running() && rig.board().tempPoll.is_running());
    signalNames.clear();
    signalTimes.clear();

    // Once the recovery's delay has run out (a timer of the test's own,
    // armed after the controller's and due after it), what has come.
    QObject watch;
    std::optional<QStringList> afterDelay;
    connect(rig.board().processor.get(), &HMI::CommandProcessor::firmwareReset, &watch, [&] {
        TimerOrder::at(timings.firmwareResetRecovery, &watch, [&] { afterDelay = signalNames; });
    });
    const qint64 resetAt = rig.tap->clock.elapsed();
    QVERIFY(rig.inject(CommandProcessorSimulator::firmware_reset_frame()));
    QTRY_COMPARE(signalNames, QStringList({"firmwareReset", "operationalChanged"}));
    QVERIFY(!rig.controller->getOperational());
    QVERIFY(!rig.board().reedPoll.is_running());
    QVERIFY(!rig.board().tempPoll.is_running());
    QVERIFY(log.contains(QStringLiteral("[BoardController] detected a firmware reset!!!")));

    // After the delay: announced at once, and once more when the discovery
    // that the recovery started completes.
    QTRY_VERIFY(afterDelay);
    QVERIFY2(afterDelay->contains("started"), qPrintable(afterDelay->join(", ")));
    const int recovery = signalNames.indexOf("started");
    const qint64 recoveredAfter = signalTimes.at(recovery) - resetAt;
    QVERIFY2(recoveredAfter >= 900, qPrintable(QString::number(recoveredAfter)));
    QCOMPARE(signalNames.mid(recovery, 3), QStringList({"started", "operationalChanged", "devicesChanged"}));
    QVERIFY(rig.controller->getOperational());
    QTRY_COMPARE(signalNames.count("started"), 2);
    QCOMPARE(signalNames.count("error"), 0);
    QCOMPARE(rig.controller->getDevicesCount(), 20u);
    QTRY_VERIFY(rig.board().reedPoll.is_running());
}

void TestBoardControllerEvents::defaultTimings()
{
    Rig rig;
    const BoardController::Timings &timings = rig.controller->timings();
    QCOMPARE(timings.pollStart, std::chrono::milliseconds(2000));
    QCOMPARE(timings.firmwareResetRecovery, std::chrono::milliseconds(10000));
    QCOMPARE(timings.reedPoll, std::chrono::milliseconds(100));
    QCOMPARE(timings.temperaturePoll, std::chrono::milliseconds(10000));
    QCOMPARE(timings.deviceErrorReload, std::chrono::milliseconds(10000));
    QCOMPARE(rig.board().reedPoll.period(), std::chrono::milliseconds(100));
    QCOMPARE(rig.board().tempPoll.period(), std::chrono::milliseconds(10000));
}

QTEST_GUILESS_MAIN(TestBoardControllerEvents)
#include "tst_boardcontrollerevents.moc"

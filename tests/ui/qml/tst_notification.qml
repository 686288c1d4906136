import QtQuick 2.12
import QtTest 1.2
import "qrc:/qml/Components"

// The sliding notice: its roll codes and how long it stays.
Item {
    id: scene
    width: 800
    height: 400

    Rectangle {
        id: gallery
        anchors.fill: parent
        color: AppStyle.primaryColor

        VTNotification {
            id: notice
            x: 200
            y: -8
            width: 400
        }
    }

    ComponentTestCase {
        name: "Notification"

        function init() {
            notice.hideAutomatically = true
            notice.showAnimation = 1
            notice.hideAnimation = 2
            notice.rollDuration = 380
            notice.hideInterval = 8000
            notice.clear()
            notice.height = 0
            notice.width = 400
        }

        function test_lookAndStart() {
            compare(notice.height, 0)
            verify(!notice.visible)
            compare(notice.radius, 10)
            compare(notice.border.width, 1)
            verify(Qt.colorEqual(notice.border.color, AppStyle.textColor))
            verify(Qt.colorEqual(notice.color, AppStyle.translucentBackground))
            compare(notice.hideInterval, 8000)
            compare(notice.rollDownTarget, 210)
            compare(notice.rollUpTarget, -10)
        }

        function test_showAndHide() {
            notice.showMessage("<b>card id:</b> 1234")
            compare(notice.message, "<b>card id:</b> 1234")
            compare(notice.text.text, "<b>card id:</b> 1234")
            verify(findChild(notice, "notificationHideTimer").running)
            tryCompare(notice, "height", 210, stateWait)
            saveShot(gallery, "gallery-notification.png")
            // A touch hides it at once.
            mouseClick(notice)
            compare(notice.message, "")
            verify(!findChild(notice, "notificationHideTimer").running)
            tryCompare(notice, "height", -10, stateWait)
            verify(!notice.visible)
        }

        SignalSpy {
            id: hideTimerRuns
            signalName: "runningChanged"
        }

        function test_secondShowRestartsTheTime() {
            // Driven, not waited out: a busy machine may run a timer late.
            var timer = findChild(notice, "notificationHideTimer")
            hideTimerRuns.target = timer
            notice.showMessage("first")
            verify(timer.running)
            hideTimerRuns.clear()
            notice.showMessage("second")
            // Stopped and started again: the whole time counts anew.
            compare(hideTimerRuns.count, 2)
            verify(timer.running)
            compare(notice.message, "second")
            timer.triggered()
            compare(notice.message, "")
            verify(!timer.running)
        }

        function test_stayingNotice() {
            notice.hideAutomatically = false
            notice.showMessage("stays")
            verify(!findChild(notice, "notificationHideTimer").running)
            notice.clear()
            compare(notice.message, "")
        }

        function test_rollCodes_data() {
            return [
                { tag: "1 rolls down", code: 1, property: "height", target: 210 },
                { tag: "2 rolls up", code: 2, property: "height", target: -10 },
                { tag: "3 rolls right", code: 3, property: "width", target: 430 },
                { tag: "4 rolls left", code: 4, property: "width", target: 0 },
                { tag: "other codes roll down", code: 7, property: "height", target: 210 }
            ]
        }

        function test_rollCodes(data) {
            notice.rollDuration = 20
            notice.height = 50
            notice.width = 100
            notice.showAnimation = data.code
            notice.showMessage("rolling")
            tryCompare(notice, data.property, data.target, stateWait)
        }
    }
}

import QtQuick 2.12

// A notice that rolls out, shows a message and rolls back, by itself after
// 8000 ms or when touched. Roll codes: 1 down, 2 up, 3 right, 4 left; any
// other code rolls down.
Rectangle {
    id: root

    property string message: ""
    property alias text: messageText
    property bool hideAutomatically: true
    property int showAnimation: 1
    property int hideAnimation: 2
    property real rollDownTarget: 210
    property real rollUpTarget: -10
    property real rollRightTarget: 430
    property real rollLeftTarget: 0
    property int rollDuration: 380
    property alias hideInterval: hideTimer.interval

    function showMessage(text) {
        message = text
        roll(showAnimation)
        if (hideAutomatically)
            hideTimer.restart()
    }

    function clear() {
        hideTimer.stop()
        roll(hideAnimation)
        message = ""
    }

    function roll(code) {
        rollAnimation.stop()
        switch (code) {
        case 2:
            rollAnimation.property = "height"
            rollAnimation.to = rollUpTarget
            break
        case 3:
            rollAnimation.property = "width"
            rollAnimation.to = rollRightTarget
            break
        case 4:
            rollAnimation.property = "width"
            rollAnimation.to = rollLeftTarget
            break
        default:
            rollAnimation.property = "height"
            rollAnimation.to = rollDownTarget
            break
        }
        rollAnimation.start()
    }

    height: 0
    radius: 10
    clip: true
    color: AppStyle.translucentBackground
    border.width: 1
    border.color: AppStyle.textColor
    visible: width > 0 && height > 0

    Text {
        id: messageText
        objectName: "notificationText"
        anchors.fill: parent
        anchors.margins: 10
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        textFormat: Text.StyledText
        text: root.message
        color: AppStyle.textColor
        font.family: AppStyle.fontFace
        font.pixelSize: AppStyle.fontSizeS
        font.capitalization: Font.AllUppercase
    }

    MouseArea {
        objectName: "notificationTouchArea"
        anchors.fill: parent
        onClicked: root.clear()
    }

    Timer {
        id: hideTimer
        objectName: "notificationHideTimer"
        interval: 8000
        onTriggered: root.clear()
    }

    NumberAnimation {
        id: rollAnimation
        target: root
        duration: root.rollDuration
        easing.type: Easing.InOutQuad
    }
}

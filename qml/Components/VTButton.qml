import QtQuick 2.12

// The round button: a shadow disc, an optional ring, an image and a text.
// A disabled button emits nothing and lets touches through to what lies below.
Rectangle {
    id: root

    property int initialWidth: 32
    property color backgroundColor: AppStyle.buttonShadowColor
    property real startOpacity: 1
    property bool enableMargin: true
    property bool showBorder: false
    property bool visibleBackground: true
    property alias source: image.source
    property alias fillMode: image.fillMode
    property alias imageTransform: image.transform
    property real imageRotation: 0
    property string text: ""
    property alias font: label.font
    property color foregroundColor: AppStyle.textColor
    property bool showText: true
    property alias textWrapMode: label.wrapMode
    property real textWidth: -1
    property bool disabled: false
    // True while a finger is on the button.
    property bool isPressed: false
    readonly property bool zoomRunning: zoomLoop.running || zoomBack.running
    readonly property bool rotationRunning: rotationLoop.running || rotationBack.running
    property int fadeDuration: 300
    // The fade states live beside "ENABLED"/"DISABLED".
    readonly property alias fadeState: fader.state

    signal clicked(var mouse)
    signal pressed(var mouse)
    signal released(var mouse)
    signal longClicked(var mouse)

    function fadeIn() { fader.state = "fadeIn" }
    function fadeOut() { fader.state = "fadeOut" }
    function show() { fader.instant = true; fader.state = "fadeIn"; fader.instant = false }
    function hide() { fader.instant = true; fader.state = "fadeOut"; fader.instant = false }

    function startZoomAnimation() {
        zoomBack.stop()
        zoomLoop.restart()
    }
    function stopZoomAnimation() {
        if (!zoomLoop.running)
            return
        zoomLoop.stop()
        zoomBack.restart()
    }
    function resetZoomAnimation() {
        zoomLoop.stop()
        zoomBack.stop()
        width = initialWidth
    }
    function startRotationAnimation() {
        rotationBack.stop()
        rotationLoop.restart()
    }
    function stopRotationAnimation() {
        if (!rotationLoop.running)
            return
        rotationLoop.stop()
        rotationBack.restart()
    }
    function resetRotationAnimation() {
        rotationLoop.stop()
        rotationBack.stop()
        imageRotation = 0
    }

    // Shared with the components that widen the touch area (a label beside the button).
    function handlePress(mouse) {
        isPressed = true
        releaseAnimation.stop()
        pressAnimation.restart()
        root.pressed(mouse)
    }
    function handleRelease(mouse) {
        isPressed = false
        pressAnimation.stop()
        releaseAnimation.restart()
        root.released(mouse)
    }

    width: initialWidth
    height: width
    color: "transparent"
    state: disabled ? "DISABLED" : "ENABLED"

    Item {
        id: content
        objectName: "buttonContent"
        anchors.fill: parent

        Rectangle {
            id: disc
            objectName: "buttonDisc"
            width: root.width
            height: root.height
            x: root.enableMargin ? (root.width <= 32 ? 3 : 5) : 0
            y: x
            radius: 100
            color: root.backgroundColor
            opacity: root.startOpacity
            visible: root.visibleBackground
        }

        Rectangle {
            objectName: "buttonRing"
            anchors.fill: parent
            radius: 100
            color: "transparent"
            border.color: AppStyle.textColor
            border.width: root.height < 80 ? 2 : 3
            visible: root.showBorder
        }

        Image {
            id: image
            objectName: "buttonImage"
            anchors.fill: parent
            fillMode: Image.PreserveAspectFit
            rotation: root.imageRotation
            asynchronous: false
        }

        Text {
            id: label
            objectName: "buttonText"
            anchors.centerIn: parent
            width: root.textWidth >= 0 ? root.textWidth : implicitWidth
            horizontalAlignment: Text.AlignHCenter
            text: root.text
            visible: root.showText && root.text !== ""
            color: root.foregroundColor
            font.family: AppStyle.fontFace
            font.pixelSize: Math.max(1, root.height / 1.80)
        }
    }

    MouseArea {
        id: touchArea
        objectName: "buttonTouchArea"
        anchors.fill: parent
        enabled: !root.disabled
        onPressed: root.handlePress(mouse)
        onReleased: root.handleRelease(mouse)
        onCanceled: {
            root.isPressed = false
            pressAnimation.stop()
            releaseAnimation.restart()
        }
        onClicked: root.clicked(mouse)
        onPressAndHold: root.longClicked(mouse)
    }

    NumberAnimation {
        id: pressAnimation
        target: disc; property: "opacity"
        from: root.startOpacity; to: 1 - root.startOpacity; duration: 300
    }
    NumberAnimation {
        id: releaseAnimation
        target: disc; property: "opacity"
        to: root.startOpacity; duration: 300
    }

    SequentialAnimation {
        id: zoomLoop
        loops: Animation.Infinite
        NumberAnimation { target: root; property: "width"; to: root.initialWidth * 1.233; duration: 700 }
        NumberAnimation { target: root; property: "width"; to: root.initialWidth; duration: 700 }
    }
    NumberAnimation {
        id: zoomBack
        target: root; property: "width"; to: root.initialWidth; duration: 700
    }

    SequentialAnimation {
        id: rotationLoop
        loops: Animation.Infinite
        NumberAnimation { target: root; property: "imageRotation"; from: 0; to: 180; duration: 1200 }
        PauseAnimation { duration: 1000 }
        NumberAnimation { target: root; property: "imageRotation"; from: 180; to: 360; duration: 1200 }
        PauseAnimation { duration: 1000 }
    }
    NumberAnimation {
        id: rotationBack
        target: root; property: "imageRotation"; to: 0; duration: 1200
    }

    states: [
        State { name: "ENABLED"; PropertyChanges { target: content; opacity: 1 } },
        State { name: "DISABLED"; PropertyChanges { target: content; opacity: 0.5 } }
    ]
    transitions: Transition {
        NumberAnimation { target: content; property: "opacity"; duration: 380 }
    }

    StateGroup {
        id: fader
        property bool instant: false
        states: [
            State { name: "fadeIn"; PropertyChanges { target: root; opacity: 1 } },
            State { name: "fadeOut"; PropertyChanges { target: root; opacity: 0 } }
        ]
        transitions: Transition {
            enabled: !fader.instant
            NumberAnimation { property: "opacity"; duration: root.fadeDuration; easing.type: Easing.InOutQuad }
        }
    }
}

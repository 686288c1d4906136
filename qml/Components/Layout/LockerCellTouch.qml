import QtQuick 2.12

// The touch area of a door's cell. The door answers a touch only once its
// reeds have settled, seconds later: the cell is marked at the press, and the
// mark holds after the touch until the door reports or `holdInterval` passes.
MouseArea {
    id: root
    objectName: "cellTouchArea"

    property QtObject doorHandle: null
    property color markColor: AppStyle.textColor
    property alias holdInterval: holdTimer.interval
    readonly property bool marked: pressed || holdTimer.running

    signal touched(var mouse)

    anchors.fill: parent
    enabled: doorHandle !== null
    onClicked: {
        holdTimer.restart()
        touched(mouse)
    }

    Connections {
        target: root.doorHandle
        function onDoorStateChanged(requested) { holdTimer.stop() }
    }

    Rectangle {
        objectName: "touchMark"
        anchors.fill: parent
        visible: root.marked
        color: Qt.rgba(root.markColor.r, root.markColor.g, root.markColor.b, 0.35)
        border.width: 6
        border.color: root.markColor
    }

    Timer {
        id: holdTimer
        objectName: "touchHoldTimer"
        interval: 4000
    }
}

import QtQuick 2.12

// A message followed by three dots that light up in turn.
VTItem {
    id: root

    property string message: ""
    property alias stepInterval: dotTimer.interval
    property int litDot: 0

    width: row.width
    height: row.height

    Row {
        id: row
        spacing: 6

        VTText {
            objectName: "busyText"
            text: root.message
            font.pixelSize: AppStyle.fontSizeL
            disabled: true
        }

        Repeater {
            model: 3
            Rectangle {
                objectName: "busyDot" + index
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 8
                width: 10
                height: 10
                radius: 5
                color: AppStyle.textColor
                opacity: index === root.litDot ? 1 : 0.3
            }
        }
    }

    Timer {
        id: dotTimer
        objectName: "busyDotTimer"
        interval: 400
        repeat: true
        running: root.visible
        onTriggered: root.litDot = (root.litDot + 1) % 3
    }
}

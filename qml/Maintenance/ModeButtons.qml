import QtQuick 2.12
import "../Components"

// "open" and "terminate": what a touched door does.
Row {
    id: root

    property bool terminate: false
    readonly property real buttonWidth: 1.3 * Math.max(openMetrics.width, terminateMetrics.width)

    spacing: 10

    TextMetrics { id: openMetrics; font.pixelSize: AppStyle.fontSizeXS; text: qsTr("open") }
    TextMetrics { id: terminateMetrics; font.pixelSize: AppStyle.fontSizeXS; text: qsTr("terminate") }

    Repeater {
        model: 2

        Rectangle {
            readonly property bool chosen: (index === 1) === root.terminate
            objectName: index === 0 ? "openMode" : "terminateMode"
            width: root.buttonWidth
            height: 65
            radius: 10
            color: "transparent"
            border.width: chosen ? 2 : 0
            border.color: AppStyle.textColor

            Text {
                anchors.centerIn: parent
                text: index === 0 ? qsTr("open") : qsTr("terminate")
                color: AppStyle.textColor
                font.pixelSize: AppStyle.fontSizeXS
                maximumLineCount: 1
            }

            MouseArea {
                anchors.fill: parent
                onClicked: root.terminate = index === 1
            }
        }
    }
}

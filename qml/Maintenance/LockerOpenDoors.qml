import QtQuick 2.12
import "../Components"
import "../Components/Layout"

// Opens doors from the grid of the layout file, or ends their assignments.
VTPage {
    id: root
    objectName: "MaintenanceMenu"

    property bool showFilters: true

    signal reset()

    function pageInit() { layout.render() }
    // The page timeout leaves an administrator at work alone; the idle
    // time-out still ends the visit.
    function pageClose() {}
    function pageIdle() { reset() }

    function touched(door) {
        if (!door)
            return
        door.open()
        if (modes.terminate && door.assigned)
            terminateBox.offer(door)
    }

    color: AppStyle.primaryColor
    title: qsTr("Doors")

    ModeButtons {
        id: modes
        objectName: "modeButtons"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: root.contentTop
    }

    LockerLayout {
        id: layout
        objectName: "lockerLayout"
        anchors.top: modes.bottom
        anchors.topMargin: 20
        anchors.bottom: footer.top
        anchors.bottomMargin: 10
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        onDoorClicked: root.touched(door)
    }

    Row {
        id: footer
        objectName: "footer"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.leftMargin: 40
        height: root.showFilters ? 60 : 0
        visible: root.showFilters
        spacing: 15

        readonly property real toggleWidth: 1.3 * Math.max(numberMetrics.width, temperatureMetrics.width)
        TextMetrics { id: numberMetrics; font.pixelSize: AppStyle.fontSizeXS; text: qsTr("number") }
        TextMetrics { id: temperatureMetrics; font.pixelSize: AppStyle.fontSizeXS; text: qsTr("temperature") }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("show:")
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeXS
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 20
            Repeater {
                model: 2
                Rectangle {
                    width: footer.toggleWidth
                    height: toggleText.implicitHeight + 15
                    color: "transparent"
                    radius: 8
                    border.width: (index === 1) === layout.showTemperature ? 1 : 0
                    border.color: AppStyle.textColor
                    Text {
                        id: toggleText
                        anchors.centerIn: parent
                        text: index === 0 ? qsTr("number") : qsTr("temperature")
                        color: AppStyle.textColor
                        font.pixelSize: AppStyle.fontSizeXS
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: layout.showTemperature = index === 1
                    }
                }
            }
        }
    }

    TerminateBox {
        id: terminateBox
        anchors.fill: parent
    }
}

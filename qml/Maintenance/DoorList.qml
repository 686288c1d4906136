import QtQuick 2.12
import QtQuick.Controls 2.12
import "../Components"

// The doors as a list with their assignment and state. In the opening form
// a touched door opens (and may be offered for termination); in the state
// form it opens the door controller.
VTPage {
    id: root

    property bool showFilters: true
    property bool showTemperature: true
    property bool stateForm: false
    property bool assignedOnly: false
    property int headerSize: AppStyle.fontSizeM
    property int showSize: AppStyle.fontSizeXS

    signal reset()

    // The page timeout leaves an administrator at work alone; the idle
    // time-out still ends the visit.
    function pageClose() {}
    function pageIdle() { reset() }

    function temperatureText(door) {
        return door.temperatureError ? "" : door.temperature
    }

    function touched(door) {
        if (!door)
            return
        if (stateForm) {
            controller.showFor(door)
            return
        }
        door.open()
        if (modes.terminate && door.assigned)
            terminateBox.offer(door)
    }

    readonly property var bars: showTemperature ? [0.22, 0.56, 0.67] : [0.31, 0.70]

    color: AppStyle.primaryColor

    ModeButtons {
        id: modes
        objectName: "modeButtons"
        visible: !root.stateForm
        height: visible ? 65 : 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: root.contentTop
    }

    Item {
        id: header
        anchors.top: modes.bottom
        anchors.topMargin: 20
        width: root.width
        height: numberHeader.implicitHeight

        Repeater {
            model: root.showTemperature ? [qsTr("number"), qsTr("assignment"), qsTr("state"), qsTr("temperature")]
                                        : [qsTr("number"), qsTr("assignment"), qsTr("state")]
            Text {
                readonly property real cellLeft: index === 0 ? 0 : root.bars[index - 1] * root.width
                readonly property real cellRight: index < root.bars.length ? root.bars[index] * root.width : root.width
                x: cellLeft
                width: cellRight - cellLeft
                horizontalAlignment: Text.AlignHCenter
                text: modelData
                color: AppStyle.textColor
                font.pixelSize: root.headerSize
                font.weight: Font.ExtraBold
            }
        }
        Text { id: numberHeader; visible: false; font.pixelSize: root.headerSize; text: "0" }
    }

    Repeater {
        model: root.bars
        Rectangle {
            x: modelData * root.width - 5
            y: header.y
            width: 10
            height: footer.y - header.y - 10
            radius: 5
            color: AppStyle.buttonShadowColor
        }
    }

    ListView {
        id: list
        objectName: "doorList"
        anchors.top: header.bottom
        anchors.topMargin: 20
        anchors.bottom: footer.top
        width: root.width
        clip: true
        spacing: 30
        model: root.assignedOnly ? doorManager.assignedDoors : doorManager.normalDoors
        ScrollBar.vertical: VTScrollBar {}

        delegate: Item {
            readonly property var door: model.item
            objectName: "door_" + (door ? door.number : "")
            width: list.width
            height: 40

            function column(i) { return i === 0 ? 0 : root.bars[i - 1] * root.width }
            function columnWidth(i) {
                return (i < root.bars.length ? root.bars[i] * root.width : root.width) - column(i)
            }

            Text {
                id: numberCell
                x: parent.column(0)
                width: parent.columnWidth(0)
                horizontalAlignment: Text.AlignHCenter
                text: parent.door ? parent.door.number : ""
                color: AppStyle.textColor
                font.pixelSize: AppStyle.fontSizeM
            }
            Text {
                anchors.top: numberCell.bottom
                anchors.topMargin: 4
                x: parent.column(0)
                width: parent.columnWidth(0)
                horizontalAlignment: Text.AlignHCenter
                visible: parent.door ? parent.door.inhibited : false
                textFormat: Text.StyledText
                text: "<i>" + qsTr("inhibited") + "</i>"
                color: AppStyle.textColor
                font.pixelSize: AppStyle.fontSizeXXS
                font.weight: Font.ExtraBold
            }
            Text {
                x: parent.column(1)
                width: parent.columnWidth(1)
                horizontalAlignment: Text.AlignHCenter
                text: parent.door && parent.door.assigned ? qsTr("assigned") : qsTr("free")
                color: AppStyle.textColor
                font.pixelSize: AppStyle.fontSizeM
            }
            Text {
                x: parent.column(2)
                width: parent.columnWidth(2)
                horizontalAlignment: Text.AlignHCenter
                text: parent.door && parent.door.opened ? qsTr("opened") : qsTr("closed")
                color: AppStyle.textColor
                font.pixelSize: AppStyle.fontSizeM
            }
            Text {
                visible: root.showTemperature
                x: parent.column(3)
                width: parent.columnWidth(3)
                horizontalAlignment: Text.AlignHCenter
                text: root.showTemperature && parent.door ? root.temperatureText(parent.door) : ""
                color: AppStyle.textColor
                font.pixelSize: AppStyle.fontSizeM
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.touched(parent.door)
            }
        }
    }

    Row {
        id: footer
        objectName: "footer"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.leftMargin: 40
        height: 60
        spacing: 15
        visible: root.showFilters

        readonly property real toggleWidth: 1.3 * Math.max(allMetrics.width, assignedMetrics.width)
        TextMetrics { id: allMetrics; font.pixelSize: AppStyle.fontSizeXS; text: qsTr("all") }
        TextMetrics { id: assignedMetrics; font.pixelSize: AppStyle.fontSizeXS; text: qsTr("assigned") }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("show:")
            color: AppStyle.textColor
            font.pixelSize: root.showSize
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 20
            Repeater {
                model: 2
                Rectangle {
                    objectName: index === 0 ? "filterAll" : "filterAssigned"
                    width: footer.toggleWidth
                    height: toggleText.implicitHeight + 15
                    color: "transparent"
                    radius: 8
                    border.width: (index === 1) === root.assignedOnly ? 1 : 0
                    border.color: AppStyle.textColor
                    Text {
                        id: toggleText
                        anchors.centerIn: parent
                        text: index === 0 ? qsTr("all") : qsTr("assigned")
                        color: AppStyle.textColor
                        font.pixelSize: AppStyle.fontSizeXS
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.assignedOnly = index === 1
                    }
                }
            }
        }
    }

    TerminateBox {
        id: terminateBox
        anchors.fill: parent
    }

    DoorController {
        id: controller
        anchors.fill: parent
        title: root.title
        color: root.color
    }
}

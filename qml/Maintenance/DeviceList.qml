import QtQuick 2.12
import QtQuick.Controls 2.12
import "../Components"

// The interface board's devices; a touch activates one.
VTPage {
    id: root

    property bool showTemperature: true
    readonly property var bars: showTemperature ? [0.22, 0.56, 0.67] : [0.31, 0.70]

    signal reset()

    // The page timeout leaves an administrator at work alone; the idle
    // time-out still ends the visit.
    function pageClose() {}
    function pageIdle() { reset() }

    function temperatureText(device) {
        switch (device.temperatureState) {
        case 0: return device.temperature < 200 ? qsTr("%1º C").arg(Number(device.temperature).toFixed(2)) : ""
        case 1: return qsTr("command failed")
        case 2: return qsTr("no sensor detected")
        case 3: return qsTr("read error")
        default: return qsTr("unknown error")
        }
    }

    color: AppStyle.primaryColor
    title: qsTr("devices [%1]").arg(boardController.devicesCount)

    Item {
        id: header
        anchors.top: root.contentTop
        anchors.topMargin: 20
        width: root.width
        height: 50

        Repeater {
            model: root.showTemperature ? [qsTr("number"), qsTr("address"), qsTr("state"), qsTr("temperature")]
                                        : [qsTr("number"), qsTr("address"), qsTr("state")]
            Text {
                readonly property real cellLeft: index === 0 ? 0 : root.bars[index - 1] * root.width
                readonly property real cellRight: index < root.bars.length ? root.bars[index] * root.width : root.width
                x: cellLeft
                width: cellRight - cellLeft
                horizontalAlignment: Text.AlignHCenter
                text: modelData
                color: AppStyle.textColor
                font.pixelSize: AppStyle.fontSizeL
                font.weight: Font.ExtraBold
            }
        }
    }

    Repeater {
        model: root.bars
        Rectangle {
            x: modelData * root.width - 5
            y: header.y
            width: 10
            height: root.height - header.y - 40
            radius: 5
            color: AppStyle.buttonShadowColor
        }
    }

    ListView {
        id: list
        objectName: "deviceList"
        anchors.top: header.bottom
        anchors.topMargin: 20
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        width: root.width
        clip: true
        spacing: 20
        model: doorManager.devices
        ScrollBar.vertical: VTScrollBar {}

        delegate: Item {
            readonly property var device: model.item
            width: list.width
            height: 40

            function column(i) { return i === 0 ? 0 : root.bars[i - 1] * root.width }
            function columnWidth(i) {
                return (i < root.bars.length ? root.bars[i] * root.width : root.width) - column(i)
            }

            Repeater {
                model: root.showTemperature ? 4 : 3
                Text {
                    x: parent.column(index)
                    width: parent.columnWidth(index)
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    color: AppStyle.textColor
                    font.pixelSize: AppStyle.fontSizeM
                    text: {
                        var device = parent.device
                        if (!device)
                            return ""
                        if (index === 0)
                            return device.name
                        if (index === 1)
                            return "%1 (%2)".arg(device.number).arg(device.version)
                        if (index === 2)
                            return device.opened ? qsTr("opened") : qsTr("closed")
                        return root.temperatureText(device)
                    }
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    if (parent.device)
                        parent.device.activate()
                }
            }
        }
    }
}

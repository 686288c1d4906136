import QtQuick 2.12
import QtQuick.Controls 2.12
import pt.norvale 1.0
import "../Components"
import "readablesize.js" as Size

// What runs here and on what.
Flickable {
    id: root

    signal reset()

    contentWidth: width
    contentHeight: content.height + 40
    flickableDirection: Flickable.VerticalFlick
    clip: true
    ScrollBar.vertical: VTScrollBar {}

    AboutApp { id: about }

    Column {
        id: content
        x: 30
        y: 20
        width: root.width - 60
        spacing: 15

        VTButton {
            objectName: "softwareHeading"
            initialWidth: softwareMetrics.width + 60
            text: qsTr("software")
            showBorder: true
            visibleBackground: false
            font.pixelSize: AppStyle.fontSizeM
            font.weight: Font.ExtraBold
            height: 60
            TextMetrics { id: softwareMetrics; font.pixelSize: AppStyle.fontSizeM; font.weight: Font.ExtraBold; text: qsTr("software") }
        }

        Grid {
            columns: 2
            rowSpacing: 15
            columnSpacing: 20
            Repeater {
                model: [
                    [qsTr("version"), about.version],
                    [qsTr("firmware"), boardController.version],
                    [qsTr("qt"), about.qtVersion],
                    [qsTr("serial code"), qtApp.serialCode]
                ]
                Repeater {
                    model: modelData
                    Text {
                        objectName: index === 1 ? "value" : "label"
                        text: modelData
                        color: AppStyle.textColor
                        font.pixelSize: AppStyle.fontSizeXS
                        font.weight: index === 1 ? Font.ExtraBold : Font.Light
                    }
                }
            }
        }

        Item { width: 1; height: 20 }

        VTButton {
            objectName: "deviceHeading"
            initialWidth: deviceMetrics.width + 60
            text: qsTr("device")
            showBorder: true
            visibleBackground: false
            font.pixelSize: AppStyle.fontSizeM
            font.weight: Font.ExtraBold
            height: 60
            TextMetrics { id: deviceMetrics; font.pixelSize: AppStyle.fontSizeM; font.weight: Font.ExtraBold; text: qsTr("device") }
        }

        Text {
            objectName: "hostname"
            text: about.hostname
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeXS
            font.weight: Font.ExtraBold
        }
        Text {
            objectName: "processor"
            text: (about.processorCount > 1 ? about.processorCount + " x " : "") + about.cpuModelName
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeXS
        }
        Text {
            objectName: "ram"
            text: qsTr("%1 Of RAM").arg(Size.readableSize(about.ramCapacity))
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeXS
        }

        Column {
            spacing: 25
            topPadding: 20
            Repeater {
                model: about.nics
                Column {
                    readonly property var nic: model.item
                    spacing: 4
                    Text {
                        textFormat: Text.StyledText
                        text: "<b>%1</b>".arg(parent.nic ? parent.nic.name : "")
                        color: AppStyle.textColor
                        font.pixelSize: AppStyle.fontSizeXS
                    }
                    Text {
                        textFormat: Text.StyledText
                        text: qsTr("ip: <b>%1</b>").arg(parent.nic ? parent.nic.ip : "")
                        color: AppStyle.textColor
                        font.pixelSize: AppStyle.fontSizeXS
                    }
                    Text {
                        textFormat: Text.StyledText
                        text: qsTr("mac: <b>%1</b>").arg(parent.nic ? parent.nic.hardwareAddress : "")
                        color: AppStyle.textColor
                        font.pixelSize: AppStyle.fontSizeXS
                    }
                }
            }
        }
    }
}

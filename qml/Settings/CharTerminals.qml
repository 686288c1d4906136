import QtQuick 2.12
import QtQuick.Controls 2.12
import pt.norvale 1.0
import "../Components"
import "terminaladdress.js" as Address

// The character terminals: the list, and adding one by its address.
VTPage {
    id: root

    signal reset()

    function addTerminal() {
        var address = Address.addressOf(addressField.text)
        if (isNaN(address))
            return
        terminals.add(address)
        addressField.text = ""
    }

    title: qsTr("char terminals [%1]").arg(terminals.count)
    buttonVisible: false
    buttonAreaEnabled: false
    // The panel's own brand and colour show through.
    brandVisible: false
    color: "transparent"

    CharTerminalManager { id: terminals }

    Rectangle {
        id: bar
        x: root.width * 0.42
        anchors.top: root.contentTop
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        width: 6
        radius: 3
        color: AppStyle.buttonShadowColor
    }

    Text {
        id: addressHeading
        anchors.top: root.contentTop
        anchors.topMargin: 10
        x: 30
        text: qsTr("address")
        color: AppStyle.textColor
        font.pixelSize: AppStyle.fontSizeL
        font.weight: Font.ExtraBold
    }

    ListView {
        objectName: "terminalList"
        anchors.top: addressHeading.bottom
        anchors.topMargin: 20
        anchors.bottom: parent.bottom
        x: 30
        width: bar.x - 40
        clip: true
        spacing: 20
        model: terminals.devices
        ScrollBar.vertical: VTScrollBar {}
        delegate: Row {
            readonly property var terminal: model.item
            height: 50
            spacing: 30
            VTButton {
                objectName: "removeButton"
                initialWidth: 48
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:///icons/xis_tam70_locker.png"
                visibleBackground: false
                onClicked: terminals.remove(parent.terminal.id)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: parent.terminal ? parent.terminal.address : ""
                color: AppStyle.textColor
                font.pixelSize: AppStyle.fontSizeM
            }
        }
    }

    Column {
        anchors.left: bar.right
        anchors.leftMargin: 30
        anchors.right: parent.right
        anchors.rightMargin: 30
        anchors.top: root.contentTop
        anchors.topMargin: 10
        spacing: 20

        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: qsTr("Char terminals are auxiliary devices composed of a char display of (4 lines of 16 characters each), a matrix keyboard and a RFID card reader.\n\nEvery char terminal has a configurable physical address that identifies it to the system")
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeXS
        }
        Text {
            text: qsTr("address:")
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeS
            font.weight: Font.ExtraBold
        }
        VTCircleTextInput {
            id: addressField
            objectName: "terminalAddressField"
            width: parent.width
            height: 50
            border.width: 1
            MouseArea { anchors.fill: parent; onClicked: showKeyboard(addressField, true) }
        }
        VTButton {
            objectName: "addButton"
            height: 60
            initialWidth: addMetrics.width * 2
            text: qsTr("add")
            showBorder: true
            opacity: addressField.text === "" ? 0.4 : 1
            onClicked: root.addTerminal()
            TextMetrics { id: addMetrics; font.pixelSize: AppStyle.fontSizeS; text: qsTr("add") }
        }
    }
}

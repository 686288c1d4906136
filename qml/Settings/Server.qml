import QtQuick 2.12
import pt.norvale 1.0
import "../Components"

// The manager node's address and port.
Item {
    id: root

    signal reset()

    AboutApp { id: about }

    Column {
        anchors.centerIn: parent
        width: root.width / 2
        spacing: 20

        Text {
            text: qsTr("address")
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeS
        }
        VTCircleTextInput {
            id: addressField
            objectName: "addressField"
            width: parent.width
            height: 70
            border.width: 1
            font.pixelSize: AppStyle.fontSizeS
            text: about.serverAddress
            MouseArea { anchors.fill: parent; onClicked: showKeyboard(addressField, false) }
        }
        Item { width: 1; height: 40 }
        Text {
            text: qsTr("port")
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeS
        }
        VTCircleTextInput {
            id: portField
            objectName: "portField"
            width: parent.width
            height: 70
            border.width: 1
            font.pixelSize: AppStyle.fontSizeS
            maximumLength: 5
            validator: IntValidator { bottom: 1; top: 65535 }
            text: about.serverPort
            MouseArea { anchors.fill: parent; onClicked: showKeyboard(portField, true) }
        }
    }

    VTButton {
        objectName: "confirmButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 80
        initialWidth: 100
        source: "qrc:///icons/certo_tam100_locker.png"
        visibleBackground: false
        onClicked: {
            about.serverAddress = addressField.text
            about.serverPort = portField.text
            about.persists()
            cardNote.showMessage(qsTr("configurations saved"))
        }
    }
}

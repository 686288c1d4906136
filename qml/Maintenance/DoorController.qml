import QtQuick 2.12
import "../Components"

// Enables or disables one door; nothing changes before "save".
VTPage {
    id: root

    property var door: null
    property bool pendingInhibited: false

    function showFor(target) {
        door = target
        pendingInhibited = target.inhibited
        show()
    }

    objectName: "doorController"
    opacity: 0
    onClose: hide()

    VTText {
        id: chosenText
        anchors.top: root.contentTop
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("chosen door")
        font.pixelSize: AppStyle.fontSizeL
        disabled: true
    }

    VTText {
        id: numberText
        objectName: "chosenNumber"
        anchors.top: chosenText.bottom
        anchors.topMargin: 30
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Nº %1".arg(root.door ? root.door.number : "")
        font.pixelSize: AppStyle.fontSizeXL
        font.weight: Font.ExtraBold
        disabled: true
    }

    VTText {
        id: stateText
        objectName: "pendingState"
        anchors.top: numberText.bottom
        anchors.topMargin: 15
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.pendingInhibited ? qsTr("disabled") : qsTr("enabled")
        font.pixelSize: AppStyle.fontSizeXL
        font.weight: Font.ExtraBold
        disabled: true
    }

    Row {
        anchors.top: stateText.bottom
        anchors.topMargin: 50
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 100

        Column {
            spacing: 15
            VTButton {
                objectName: "enableButton"
                anchors.horizontalCenter: parent.horizontalCenter
                initialWidth: 70
                source: "qrc:///icons/seta_tam70_locker.png"
                imageRotation: 180
                visibleBackground: false
                disabled: !root.pendingInhibited
                onClicked: root.pendingInhibited = false
            }
            VTText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("enable")
                font.pixelSize: AppStyle.fontSizeS
                disabled: true
            }
        }

        Column {
            spacing: 15
            VTButton {
                objectName: "disableButton"
                anchors.horizontalCenter: parent.horizontalCenter
                initialWidth: 70
                source: "qrc:///icons/xis_tam70_locker.png"
                visibleBackground: false
                disabled: root.pendingInhibited
                onClicked: root.pendingInhibited = true
            }
            VTText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Disable")
                font.pixelSize: AppStyle.fontSizeS
                disabled: true
            }
        }
    }

    VTImageTextButton {
        objectName: "saveButton"
        initialWidth: 60
        anchors.right: parent.right
        anchors.rightMargin: 50
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30
        source: "qrc:///icons/certo_tam60_locker.png"
        labelText: qsTr("save")
        visibleBackground: false
        disabled: !root.door || root.pendingInhibited === root.door.inhibited
        onClicked: {
            root.door.setInhibited(root.pendingInhibited)
            root.hide()
        }
    }
}

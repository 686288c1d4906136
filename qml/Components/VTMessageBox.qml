import QtQuick 2.12

// A full-page question with a cancel and an accept button.
VTPage {
    id: root

    property string boxTitle: ""
    property string boxSubtitle: ""
    property string boxDescription: ""
    property string buttonCancelText: ""
    property string buttonAcceptedText: ""
    property string buttonCancelSource: "qrc:///icons/xis_tam100_locker.png"
    property string buttonAcceptedSource: "qrc:///icons/certo_tam100_locker.png"

    signal cancelled()
    signal accepted()

    objectName: "MessageBox"
    color: AppStyle.primaryColor
    buttonVisible: false
    buttonAreaEnabled: false
    fadeDuration: 300

    Column {
        anchors.horizontalCenter: contentHorizontalCenter
        anchors.verticalCenter: contentVerticalCenter
        width: contentPaneId.width - 80

        VTText {
            objectName: "boxTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.boxTitle
            visible: text !== ""
            font.pixelSize: AppStyle.fontSizeXL
            font.weight: Font.ExtraBold
            disabled: true
        }
        VTText {
            objectName: "boxSubtitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.boxSubtitle
            visible: text !== ""
            font.pixelSize: AppStyle.fontSizeM
            disabled: true
        }
        Item { width: 1; height: 10; visible: root.boxDescription !== "" }
        VTText {
            objectName: "boxDescription"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.boxDescription
            visible: text !== ""
            font.pixelSize: AppStyle.fontSizeXXS
            disabled: true
        }
        Item { width: 1; height: 45 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 65

            Column {
                spacing: 20
                VTButton {
                    objectName: "cancelButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    initialWidth: 100
                    source: root.buttonCancelSource
                    onClicked: root.cancelled()
                }
                VTText {
                    objectName: "cancelText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.buttonCancelText
                    visible: text !== ""
                    disabled: true
                }
            }
            Column {
                spacing: 20
                VTButton {
                    objectName: "acceptButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    initialWidth: 100
                    source: root.buttonAcceptedSource
                    onClicked: root.accepted()
                }
                VTText {
                    objectName: "acceptText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.buttonAcceptedText
                    visible: text !== ""
                    disabled: true
                }
            }
        }
    }
}

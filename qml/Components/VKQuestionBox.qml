import QtQuick 2.12

// A question with a cancel and an accept button.
VTItem {
    id: root

    property string question: ""
    property string cancelImage: "qrc:///icons/xis_tam80_locker.png"
    property string acceptImage: "qrc:///icons/certo_tam80_locker.png"

    signal cancel()
    signal accept()

    width: 600
    height: questionText.height + 40 + 80

    VTText {
        id: questionText
        objectName: "questionText"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: root.question
        font.pixelSize: AppStyle.fontSizeL
        font.weight: Font.ExtraBold
        disabled: true
    }

    Row {
        anchors.top: questionText.bottom
        anchors.topMargin: 40
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 65

        VTButton {
            objectName: "cancelButton"
            initialWidth: 80
            source: root.cancelImage
            onClicked: root.cancel()
        }
        VTButton {
            objectName: "acceptButton"
            initialWidth: 80
            source: root.acceptImage
            onClicked: root.accept()
        }
    }
}

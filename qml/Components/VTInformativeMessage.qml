import QtQuick 2.12

// A full-page message: an image, up to three lines of text and an optional
// accept button. With a rotating image and no accept text it is the busy display.
VTPage {
    id: root

    property alias imageSource: image.source
    property alias imageBackground: image.backgroundColor
    property string message: ""
    property string secondaryMessage: ""
    property string explanation: ""
    property string acceptButtonImage: "qrc:///icons/certo_tam60_locker.png"
    property string acceptButtonText: ""
    readonly property alias zoomRunning: image.zoomRunning
    readonly property alias rotationRunning: image.rotationRunning

    signal clicked(var mouse)

    function startZoomAnimation() { image.startZoomAnimation() }
    function stopZoomAnimation() { image.stopZoomAnimation() }
    function resetZoomAnimation() { image.resetZoomAnimation() }
    function startRotationAnimation() { image.startRotationAnimation() }
    function stopRotationAnimation() { image.stopRotationAnimation() }
    function resetRotationAnimation() { image.resetRotationAnimation() }

    buttonVisible: false
    buttonAreaEnabled: false
    fadeDuration: 300

    VTButton {
        id: image
        objectName: "messageImage"
        initialWidth: 120
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -40
        source: "qrc:///icons/certo_tam100_locker.png"
    }

    VTText {
        id: messageText
        objectName: "messageText"
        anchors.top: image.bottom
        anchors.topMargin: 25
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 40
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: root.message
        font.pixelSize: AppStyle.fontSizeXL
        font.weight: Font.ExtraBold
        disabled: true
    }

    VTText {
        id: secondaryText
        objectName: "secondaryMessageText"
        anchors.top: messageText.bottom
        anchors.topMargin: 15
        anchors.left: messageText.left
        anchors.right: messageText.right
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: root.secondaryMessage
        font.pixelSize: AppStyle.fontSizeL
        disabled: true
    }

    VTText {
        objectName: "explanationText"
        anchors.top: secondaryText.bottom
        anchors.topMargin: 15
        anchors.left: messageText.left
        anchors.right: messageText.right
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: root.explanation
        font.pixelSize: AppStyle.fontSizeM
        disabled: true
    }

    VTImageTextButton {
        objectName: "acceptButton"
        initialWidth: 60
        anchors.right: parent.right
        anchors.rightMargin: 50
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30
        source: root.acceptButtonImage
        labelText: root.acceptButtonText
        visible: root.acceptButtonText !== ""
        onClicked: root.clicked(mouse)
    }
}

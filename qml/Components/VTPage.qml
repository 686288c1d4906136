import QtQuick 2.12

// The page frame: a close button at the top left, the brand at the top right,
// the titles between them and a content pane below. The page swallows every
// touch on its background, so nothing below it reacts.
Rectangle {
    id: root

    property int buttonSize: 55
    property int buttonWidth: buttonSize
    property int buttonHeight: buttonSize
    property string buttonImage: "qrc:///icons/xis_tam%1_locker.png".arg(buttonSize)
    property string buttonText: ""
    property bool buttonVisible: true
    // Pages without an upper button turn its touch area off too.
    property bool buttonAreaEnabled: true
    // A page shown inside another page leaves the brand to the outer one.
    property bool brandVisible: true
    property string title: ""
    property string subtitle: ""
    property string description: ""
    property real titleOpacity: 1
    property alias titleTextFont: titleText.font

    property alias contentPaneId: contentPane
    property alias contentTop: contentPane.top
    property alias contentBottom: contentPane.bottom
    property alias contentLeft: contentPane.left
    property alias contentRight: contentPane.right
    property alias contentHorizontalCenter: contentPane.horizontalCenter
    property alias contentVerticalCenter: contentPane.verticalCenter

    property int fadeDuration: 380
    property bool instantFade: false

    signal close()

    // What a touch on the upper button does; pages may declare their own.
    function buttonClick() { close() }

    function fadeIn() { state = "fadeIn" }
    function fadeOut() { state = "fadeOut" }
    function show() { instantFade = true; state = "fadeIn"; instantFade = false }
    function hide() { instantFade = true; state = "fadeOut"; instantFade = false }

    color: AppStyle.primaryColor
    visible: opacity !== 0

    MouseArea {
        objectName: "pageBackground"
        anchors.fill: parent
    }

    Item {
        id: buttonArea
        objectName: "upperButtonArea"
        width: root.buttonSize * 2
        height: root.buttonSize * 2

        VTButton {
            id: upperButton
            objectName: "upperButton"
            anchors.centerIn: parent
            initialWidth: root.buttonWidth
            height: root.buttonHeight
            source: root.buttonText === "" ? root.buttonImage : ""
            text: root.buttonText
            showBorder: root.buttonText !== ""
            visible: root.buttonVisible
        }

        MouseArea {
            anchors.fill: parent
            enabled: root.buttonAreaEnabled
            onPressed: upperButton.handlePress(mouse)
            onReleased: upperButton.handleRelease(mouse)
            onCanceled: upperButton.isPressed = false
            onClicked: root.buttonClick()
        }
    }

    Image {
        id: brand
        objectName: "brandImage"
        anchors.top: parent.top
        anchors.topMargin: 30
        anchors.right: parent.right
        anchors.rightMargin: 30
        width: root.buttonSize
        height: root.buttonSize
        fillMode: Image.PreserveAspectFit
        source: "qrc:///icons/Icone_brand.png"
        visible: root.brandVisible
    }

    VTText {
        id: titleText
        objectName: "pageTitle"
        anchors.top: buttonArea.verticalCenter
        anchors.left: buttonArea.right
        anchors.right: brand.left
        height: text === "" ? 0 : implicitHeight
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: root.title
        opacity: root.titleOpacity
        font.pixelSize: AppStyle.fontSizeL
        font.weight: Font.ExtraBold
        disabled: true
    }

    VTText {
        id: subtitleText
        objectName: "pageSubtitle"
        anchors.top: titleText.bottom
        anchors.topMargin: 4
        anchors.left: titleText.left
        anchors.right: titleText.right
        height: text === "" ? 0 : implicitHeight
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: root.subtitle
        opacity: root.titleOpacity
        font.pixelSize: AppStyle.fontSizeS
        font.weight: Font.ExtraBold
        disabled: true
    }

    VTText {
        id: descriptionText
        objectName: "pageDescription"
        anchors.top: subtitleText.bottom
        anchors.topMargin: 8
        anchors.left: titleText.left
        anchors.right: titleText.right
        height: text === "" ? 0 : implicitHeight
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: root.description
        opacity: root.titleOpacity
        font.pixelSize: AppStyle.fontSizeS
        disabled: true
    }

    Item {
        id: contentPane
        objectName: "contentPane"
        anchors.top: descriptionText.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }

    states: [
        State { name: "fadeIn"; PropertyChanges { target: root; opacity: 1 } },
        State { name: "fadeOut"; PropertyChanges { target: root; opacity: 0 } }
    ]
    transitions: Transition {
        enabled: !root.instantFade
        NumberAnimation { property: "opacity"; duration: root.fadeDuration; easing.type: Easing.InOutQuad }
    }
}

import QtQuick 2.12

// Body of the open-door page: the door number, a subtitle, a pulsing locker
// image and a footer. A touch anywhere is reported by `clicked`.
Rectangle {
    id: root

    property string doorNumber: ""
    property string subtitle: ""
    property string footerText: ""
    property alias zoomDelay: zoomDelayTimer.interval
    readonly property alias zoomRunning: lockerImage.zoomRunning

    signal clicked(var mouse)

    color: AppStyle.secondaryColor

    MouseArea {
        objectName: "openLockerTouchArea"
        anchors.fill: parent
        onClicked: root.clicked(mouse)
    }

    Text {
        id: numberText
        objectName: "doorNumberText"
        anchors.top: parent.top
        anchors.topMargin: 20
        anchors.horizontalCenter: parent.horizontalCenter
        textFormat: Text.StyledText
        text: qsTr("locker <b>%1</b>").arg(root.doorNumber)
        color: AppStyle.textColor
        font.family: AppStyle.fontFace
        font.pixelSize: AppStyle.fontSizeXXL
        font.capitalization: Font.AllUppercase
        font.weight: Font.Light
    }

    VTText {
        id: subtitleText
        objectName: "subtitleText"
        anchors.top: numberText.bottom
        anchors.topMargin: 25
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 40
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: root.subtitle
        font.pixelSize: AppStyle.fontSizeXXL
        font.weight: Font.ExtraBold
        disabled: true
    }

    VTButton {
        id: lockerImage
        objectName: "lockerImage"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: 40
        initialWidth: 130
        enableMargin: false
        visibleBackground: false
        source: "qrc:///icons/locker_ok_tam130_locker.png"
        onClicked: root.clicked(mouse)
    }

    VTText {
        objectName: "footerText"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.footerText
        font.pixelSize: text.length > 8 ? 82 : 78
        disabled: true
    }

    Timer {
        id: zoomDelayTimer
        objectName: "zoomDelayTimer"
        interval: 600
        running: true
        onTriggered: lockerImage.startZoomAnimation()
    }
}

import QtQuick 2.12

// Body of the open-door page: the door number, a subtitle, a pulsing locker
// image and a footer. A touch anywhere is reported by `clicked`. Each text
// has its own band of the page and wraps, then shrinks, to stay in it
// whatever its language's length.
Rectangle {
    id: root

    // The band the pulsing image takes at its largest, with some air.
    readonly property real imageTop: height / 2 + lockerImage.anchors.verticalCenterOffset
                                     - lockerImage.initialWidth * 1.233 / 2 - 15
    readonly property real imageBottom: height / 2 + lockerImage.anchors.verticalCenterOffset
                                        + lockerImage.initialWidth * 1.233 / 2 + 15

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
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 40
        horizontalAlignment: Text.AlignHCenter
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: AppStyle.fontSizeXXS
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
        height: Math.max(0, root.imageTop - y)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignTop
        wrapMode: Text.WordWrap
        fontSizeMode: Text.Fit
        minimumPixelSize: AppStyle.fontSizeXXS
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
        anchors.top: parent.top
        anchors.topMargin: root.imageBottom
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 40
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignBottom
        wrapMode: Text.WordWrap
        fontSizeMode: Text.Fit
        minimumPixelSize: AppStyle.fontSizeXXS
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

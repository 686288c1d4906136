import QtQuick 2.12

// A round counter with an arrow above to count up and one below to count down.
Item {
    id: root

    property int minValue: 0
    property int maxValue: 999999
    property int value: minValue

    // Carries the counter's value each time it changes.
    signal renderText(int value)

    function increment() {
        if (value < maxValue)
            value += 1
    }
    function decrement() {
        if (value > minValue)
            value -= 1
    }

    onValueChanged: renderText(value)

    width: 160
    height: up.height + counter.height + down.height + 40

    VTButton {
        id: up
        objectName: "sliderUp"
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        initialWidth: 70
        source: "qrc:///icons/seta_tam70_locker.png"
        imageRotation: 90
        onClicked: root.increment()
    }

    Rectangle {
        id: counter
        objectName: "sliderCounter"
        anchors.top: up.bottom
        anchors.topMargin: 20
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.width
        height: root.width
        radius: width / 2
        color: "transparent"
        border.width: 3
        border.color: AppStyle.textColor

        Text {
            objectName: "sliderValue"
            anchors.centerIn: parent
            width: parent.width - 20
            horizontalAlignment: Text.AlignHCenter
            fontSizeMode: Text.HorizontalFit
            text: root.value
            color: AppStyle.textColor
            font.family: AppStyle.fontFace
            font.pixelSize: AppStyle.fontSizeXL
            font.weight: Font.ExtraBold
        }
    }

    VTButton {
        id: down
        objectName: "sliderDown"
        anchors.top: counter.bottom
        anchors.topMargin: 20
        anchors.horizontalCenter: parent.horizontalCenter
        initialWidth: 70
        source: "qrc:///icons/seta_tam70_locker.png"
        imageRotation: -90
        onClicked: root.decrement()
    }
}

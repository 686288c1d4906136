import QtQuick 2.12

// Shows one object of a list at a time, by its number; the arrows step
// through the list and wrap around at both ends.
Item {
    id: root

    property alias model: list.model
    property alias currentIndex: list.currentIndex
    property alias currentItem: list.currentItem
    property alias count: list.count
    property int fontSize: 100

    signal clicked(var mouse)

    function previous() { list.decrementCurrentIndex() }
    function next() { list.incrementCurrentIndex() }

    width: 180
    height: 120

    Rectangle {
        id: frame
        objectName: "pickerFrame"
        anchors.fill: parent
        color: "transparent"
        radius: 60
        border.width: root.width >= 80 ? 4 : 3
        border.color: AppStyle.textColor

        ListView {
            id: list
            objectName: "pickerList"
            anchors.centerIn: parent
            width: parent.width / 2
            height: parent.height / 2
            orientation: ListView.Horizontal
            interactive: false
            keyNavigationWraps: true
            highlightRangeMode: ListView.StrictlyEnforceRange
            preferredHighlightBegin: 0
            preferredHighlightEnd: width
            highlightMoveDuration: 200

            delegate: Item {
                // The object this entry shows.
                readonly property var handle: modelData

                width: list.width
                height: list.height
                // The number is larger than the list: only the shown one is drawn.
                visible: ListView.isCurrentItem

                Text {
                    anchors.centerIn: parent
                    text: parent.handle ? parent.handle.number : ""
                    color: AppStyle.textColor
                    font.family: AppStyle.fontFace
                    font.pixelSize: root.fontSize
                    font.weight: Font.ExtraBold
                }
            }
        }

        MouseArea {
            objectName: "pickerTouchArea"
            anchors.fill: list
            onClicked: root.clicked(mouse)
        }
    }

    VTButton {
        objectName: "pickerPrevious"
        anchors.right: frame.left
        anchors.rightMargin: 50
        anchors.verticalCenter: frame.verticalCenter
        initialWidth: 80
        source: "qrc:///icons/seta_tam80_locker.png"
        onClicked: root.previous()
    }

    VTButton {
        objectName: "pickerNext"
        anchors.left: frame.right
        anchors.leftMargin: 50
        anchors.verticalCenter: frame.verticalCenter
        initialWidth: 80
        source: "qrc:///icons/seta_tam80_locker.png"
        imageRotation: 180
        onClicked: root.next()
    }
}

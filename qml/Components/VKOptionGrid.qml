import QtQuick 2.12

// A menu of up to six options. The options are filled from option 1 upward;
// an option shows only when it has a text. Options 1 to 3 share the top row,
// 4 to 6 the second one.
VTPage {
    id: root

    property string button1Text: ""
    property string button2Text: ""
    property string button3Text: ""
    property string button4Text: ""
    property string button5Text: ""
    property string button6Text: ""
    property string button1Image: ""
    property string button2Image: ""
    property string button3Image: ""
    property string button4Image: ""
    property string button5Image: ""
    property string button6Image: ""
    property bool button1ImageVisible: true
    property bool button2ImageVisible: true
    property bool button3ImageVisible: true
    property bool button4ImageVisible: true
    property bool button5ImageVisible: true
    property bool button6ImageVisible: true

    readonly property int numberOfButtons: [button1Text, button2Text, button3Text, button4Text, button5Text,
                                            button6Text].filter(function (text) { return text !== "" }).length
    readonly property bool twoRows: numberOfButtons >= 4
    readonly property int optionFontSize: numberOfButtons >= 3 ? AppStyle.fontSizeXL : AppStyle.fontSizeXXL
    readonly property int optionButtonSize: twoRows ? 90 : 130
    readonly property int optionButtonBottomMargin: twoRows ? 40 : 80
    readonly property real gridTop: title === "" ? 68 : contentPaneId.y
    readonly property real rowHeight: (height - gridTop) / (twoRows ? 2 : 1)
    readonly property real columnWidth: numberOfButtons === 2 ? width / 2 : width / 3

    signal button1Clicked()
    signal button2Clicked()
    signal button3Clicked()
    signal button4Clicked()
    signal button5Clicked()
    signal button6Clicked()

    color: AppStyle.secondaryColor

    Repeater {
        model: 6

        Item {
            id: cell

            readonly property int option: index + 1
            readonly property string optionText: root["button" + option + "Text"]
            readonly property bool imageVisible: root["button" + option + "ImageVisible"]

            function activate() {
                if (optionButton.visible)
                    root["button" + option + "Clicked"]()
            }

            objectName: "optionCell" + option
            visible: optionText !== ""
            x: root.numberOfButtons === 1 ? root.width / 3 : (index % 3) * root.columnWidth
            y: root.gridTop + (index < 3 ? 0 : root.rowHeight)
            width: root.columnWidth
            height: root.rowHeight

            VTButton {
                id: optionButton
                objectName: "optionButton" + cell.option
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: root.optionButtonBottomMargin
                initialWidth: root.optionButtonSize
                source: root["button" + cell.option + "Image"]
                visible: cell.imageVisible
                onClicked: cell.activate()
            }

            VTText {
                objectName: "optionText" + cell.option
                anchors.bottom: optionButton.top
                anchors.bottomMargin: 30
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                // A word longer than the cell is wide ("MAINTENANCE" in a
                // half-width cell) shrinks rather than spilling over.
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 24
                text: cell.optionText
                font.pixelSize: root.optionFontSize
                font.weight: Font.ExtraBold
                onClicked: cell.activate()
            }
        }
    }

    // Vertical bars between the columns of the rows.
    Repeater {
        model: root.numberOfButtons <= 1 ? 0 : root.numberOfButtons === 2 ? 1 : 2

        Rectangle {
            objectName: "verticalBar" + (index + 1)
            x: (index + 1) * root.columnWidth - width / 2
            y: root.gridTop
            width: 6
            height: root.height - root.gridTop - 40
            radius: 3
            color: AppStyle.buttonShadowColor
        }
    }

    Rectangle {
        objectName: "horizontalBar"
        visible: root.twoRows
        x: 40
        y: root.gridTop + root.rowHeight - height / 2
        width: root.width - 80
        height: 6
        radius: 3
        color: AppStyle.buttonShadowColor
    }
}

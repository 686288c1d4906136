import QtQuick 2.12

// A column of the door grid, and the grid's blank cell.
Rectangle {
    id: root

    property QtObject doorHandle: null
    property color defaultColor: "transparent"
    property bool showTemperature: false

    signal clicked(var mouse)

    color: defaultColor
    border.width: 0

    MouseArea {
        anchors.fill: root
        enabled: root.doorHandle !== null
        onClicked: root.clicked(mouse)
    }
}

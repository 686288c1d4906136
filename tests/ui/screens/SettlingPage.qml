import QtQuick 2.12
import QtQuick.Controls 2.12
import "qrc:///qml/Components"

// A page that moves when the test says: a box that slides across, and a
// list of `rows` with the screens' scroll bar, which fades out after a
// pause once every row fits.
ProbePage {
    id: root

    property int rows: 20

    function slide() { sliding.start() }

    Rectangle {
        id: box
        objectName: "box"
        width: 100
        height: 100
        color: "white"
    }
    NumberAnimation { id: sliding; target: box; property: "x"; to: 400; duration: 300 }

    ListView {
        objectName: "list"
        y: 200
        width: 400
        height: 300
        clip: true
        model: root.rows
        delegate: Rectangle { width: 400; height: 60; border.width: 1 }
        ScrollBar.vertical: VTScrollBar { objectName: "bar" }
    }
}

import QtQuick 2.12
import "qrc:/qml/Components/Layout"

// The door grid alone on a plain background, as the pages place it.
Rectangle {
    width: 1000
    height: 640
    color: AppStyle.primaryColor

    LockerLayout {
        objectName: "layout"
        anchors.fill: parent
    }
}

import QtQuick 2.12
import QtQuick.Window 2.2

// The application window. For now it shows the theme's wallpaper and a
// short notice; the screens take its place as they arrive.
Window {
    id: mainWindow
    objectName: "mainWindow"

    // Context properties may not all be set yet (tests, early start-up):
    // every use of one is guarded, so the window loads without them.
    readonly property var theme: typeof AppStyle !== "undefined" ? AppStyle : null

    width: 1280
    height: 800
    visible: true
    title: "Vantory - " + qsTr("Quayside")
    color: theme ? theme.primaryColor : "#202020"

    Image {
        id: wallpaper
        objectName: "wallpaper"
        anchors.fill: parent
        source: mainWindow.theme ? mainWindow.theme.greetingBackground : ""
        fillMode: Image.PreserveAspectCrop
        asynchronous: false
    }

    Column {
        anchors.centerIn: parent
        spacing: 16

        Text {
            objectName: "placeholderTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Vantory"
            color: mainWindow.theme ? mainWindow.theme.textColor : "white"
            font.family: mainWindow.theme ? mainWindow.theme.fontFace : ""
            font.pixelSize: mainWindow.theme ? mainWindow.theme.fontSizeXXL : 64
            font.bold: true
        }

        Text {
            objectName: "placeholderText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("The locker is getting ready")
            color: mainWindow.theme ? mainWindow.theme.textColor : "white"
            font.family: mainWindow.theme ? mainWindow.theme.fontFace : ""
            font.pixelSize: mainWindow.theme ? mainWindow.theme.fontSizeL : 32
        }
    }
}

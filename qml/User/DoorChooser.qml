import QtQuick 2.12
import "../Components"

// Picks one of the user's reservations.
VTPage {
    id: root
    objectName: "doorChooser"

    property var user: null

    signal reset()

    function pageClose() { reset() }

    function choose() {
        var chosen = picker.currentItem ? picker.currentItem.handle : null
        if (chosen)
            stackPage.push("qrc:///qml/User/AssignmentOptions.qml", { "assignment": chosen })
    }

    color: AppStyle.secondaryColor
    title: qsTr("choose locker")
    titleTextFont.pixelSize: AppStyle.fontSizeXXL
    onClose: reset()

    VTSlidePicker {
        id: picker
        objectName: "picker"
        width: 250
        height: 200
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: root.contentTop
        anchors.topMargin: 20
        Component.onCompleted: model = root.user ? root.user.reservations : null
        onClicked: root.choose()
    }

    VTButton {
        objectName: "confirmButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: picker.bottom
        anchors.topMargin: 60
        initialWidth: 90
        source: "qrc:///icons/certo_tam100_locker.png"
        visibleBackground: false
        onClicked: root.choose()
    }
}

import QtQuick 2.12
import "../Components"
import "../Components/Layout"

// Enables and disables doors from the grid of the layout file.
VTPage {
    id: root

    signal reset()

    function pageInit() { layout.render() }
    // The page timeout leaves an administrator at work alone; the idle
    // time-out still ends the visit.
    function pageClose() {}
    function pageIdle() { reset() }

    color: AppStyle.primaryColor
    title: qsTr("change state")
    description: qsTr("Choose the door to change its state")

    LockerLayout {
        id: layout
        objectName: "lockerLayout"
        anchors.top: root.contentTop
        anchors.topMargin: 20
        anchors.bottom: finishButton.top
        anchors.bottomMargin: 10
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        visible: !controller.visible
        onDoorClicked: {
            if (door)
                controller.showFor(door)
        }
    }

    VTImageTextButton {
        id: finishButton
        objectName: "finishButton"
        initialWidth: 60
        anchors.right: parent.right
        anchors.rightMargin: 50
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30
        source: "qrc:///icons/certo_tam60_locker.png"
        labelText: qsTr("finish")
        visibleBackground: false
        visible: layout.visible
        onClicked: stackPage.pop()
    }

    DoorController {
        id: controller
        anchors.fill: parent
        title: root.title
        color: root.color
    }
}

import QtQuick 2.12
import "../Components"

// Asks before the assignment of an opened door is ended.
VTMessageBox {
    id: root

    property var door: null

    function offer(target) {
        door = target
        fadeIn()
    }

    objectName: "terminateBox"
    opacity: 0
    title: qsTr("terminate assignment")
    subtitle: door ? qsTr("door %1").arg(door.number) : ""
    boxSubtitle: qsTr("are you sure you want to terminate this assignment?")
    boxDescription: qsTr("once an assignment is terminated the user will no longer have access to his locker")
    onAccepted: {
        if (door)
            door.terminate()
        fadeOut()
    }
    onCancelled: fadeOut()
}

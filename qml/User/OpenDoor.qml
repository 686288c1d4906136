import QtQuick 2.12
import "../Components"

// The door is open: shown for a while, then back to the greeting.
VTOpenLocker {
    id: root
    objectName: "OpenLocker"

    property var doorReservation: null

    signal reset()

    function pageClose() { reset() }

    color: AppStyle.secondaryColor
    doorNumber: doorReservation ? doorReservation.number : ""
    onClicked: reset()

    Timer {
        objectName: "openDoorTimer"
        interval: 10000
        running: true
        onTriggered: root.reset()
    }

    Connections {
        target: root.doorReservation
        ignoreUnknownSignals: true
        function onClosed() { root.reset() }
    }

    Connections {
        target: authenticator
        function onCardTextPresented(number) {
            if (getCurrentPageName() !== root.objectName)
                return
            // The greeting logs this card in once it is back.
            mainWindow.cardNumber = number
            root.reset()
        }
    }
}

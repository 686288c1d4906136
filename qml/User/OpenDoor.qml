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

    // The closing is acted on once its signal has returned: going back to
    // the greeting logs the user out, which frees his reservations, this
    // one among them.
    Timer {
        id: closedTimer
        objectName: "closedTimer"
        interval: 0
        onTriggered: root.reset()
    }

    Connections {
        target: root.doorReservation
        ignoreUnknownSignals: true
        function onClosed() { closedTimer.start() }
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

import QtQuick 2.12
import "../Components"

// The administrator's menu: doors, devices and door states.
VTPage {
    id: root
    objectName: "MaintenanceMenu"

    // Set when the user menu gave way to this page: leaving ends the session.
    property bool shouldExit: false

    signal reset()

    function pageClose() {
        if (shouldExit)
            reset()
    }

    // Nobody touched the screen for a long while: end the session.
    function pageIdle() { reset() }

    function hasLayout() { return typeof lockerSpecs !== "undefined" && lockerSpecs && lockerSpecs.valid }

    function openDoors() {
        if (hasLayout())
            stackPage.push("qrc:///qml/Maintenance/LockerOpenDoors.qml", { "showFilters": false })
        else
            stackPage.push("qrc:///qml/Maintenance/OpenDoorsList.qml", { "showTemperature": false })
    }

    function openDevices() {
        stackPage.push("qrc:///qml/Maintenance/DeviceList.qml", { "showTemperature": false })
    }

    function changeState() {
        if (hasLayout())
            stackPage.push("qrc:///qml/Maintenance/DoorState.qml")
        else
            stackPage.push("qrc:///qml/Maintenance/ChangeDoorStateList.qml", { "showTemperature": false })
    }

    function openDoorsText(open) {
        return open.length === 1 ? qsTr("door %1 is open").arg(open[0]) : qsTr("doors %1 are open").arg(open.join(", "))
    }

    // The door manager's state is read here, never bound: reading it
    // reloads the doors, which announces the state again.
    function buttonClick() {
        var open = doorManager.openDoorNumbers()
        if (open.length > 0) {
            openDoorsMessage.explanation = openDoorsText(open)
            openDoorsMessage.fadeIn()
        }
        else if (doorManager.serviceDoorsOpened)
            serviceDoorBox.fadeIn()
        else
            close()
    }

    // While the guard shows, it names the doors open now: a door shut (or
    // inhibited) leaves the list, and with the last one the guard goes.
    function recheckOpenDoors() {
        if (openDoorsMessage.state !== "fadeIn")
            return
        var open = doorManager.openDoorNumbers()
        if (open.length > 0)
            openDoorsMessage.explanation = openDoorsText(open)
        else
            openDoorsMessage.fadeOut()
    }

    color: AppStyle.primaryColor
    title: qsTr("Maintenance menu")
    description: qsTr("choose an option")

    Grid {
        objectName: "options"
        width: 980
        height: 550
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 105
        columns: 3
        spacing: 25
        // The buttons in one line, whatever the labels wrap to.
        verticalItemAlignment: Grid.AlignTop

        Repeater {
            model: [
                { "text": qsTr("doors"), "image": "qrc:///icons/remover_150_locker.png", "action": 0 },
                { "text": qsTr("devices"), "image": "qrc:///icons/listagem_150_locker.png", "action": 1 },
                { "text": qsTr("change state"), "image": "qrc:///icons/estadoportas_150_locker.png", "action": 2 }
            ]

            Column {
                id: option

                function activate() {
                    if (modelData.action === 0)
                        root.openDoors()
                    else if (modelData.action === 1)
                        root.openDevices()
                    else
                        root.changeState()
                }

                objectName: "option" + modelData.action
                width: (980 - 2 * 25) / 3
                spacing: 45

                VTButton {
                    objectName: "optionButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    initialWidth: 150
                    source: modelData.image
                    visibleBackground: false
                    onClicked: option.activate()
                }

                VTText {
                    objectName: "optionText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: modelData.text
                    font.pixelSize: AppStyle.fontSizeL
                    font.weight: Font.ExtraBold
                    onClicked: option.activate()
                }
            }
        }
    }

    VTNotification {
        id: cardNote
        objectName: "cardNotification"
        anchors.horizontalCenter: parent.horizontalCenter
        y: -8
        width: root.width / 1.9
        showAnimation: 1
        hideAnimation: 2

        MouseArea {
            anchors.fill: parent
            onClicked: cardNote.clear()
        }
    }

    VTInformativeMessage {
        id: openDoorsMessage
        objectName: "openDoorsMessage"
        anchors.fill: parent
        opacity: 0
        imageSource: "qrc:///icons/exclamacao_150_locker.png"
        message: qsTr("There are open doors")
        secondaryMessage: "Close or inhibit door before exiting"
        acceptButtonText: qsTr("ok")
        onClicked: fadeOut()
    }

    VTMessageBox {
        id: serviceDoorBox
        objectName: "serviceDoorBox"
        anchors.fill: parent
        opacity: 0
        boxTitle: qsTr("Service door opened")
        boxSubtitle: qsTr("do you wish to continue?")
        onAccepted: root.close()
        onCancelled: fadeOut()
    }

    // Only a door's own state change: re-reading the doors announces the
    // flags again, never this.
    Connections {
        target: doorManager
        function onDoorStateChanged(door, requested) { root.recheckOpenDoors() }
        function onExternalDoorStateChanged(door) { root.recheckOpenDoors() }
    }

    Connections {
        target: authenticator
        function onCardTextPresented(number) {
            if (getCurrentPageName() === "MaintenanceMenu")
                cardNote.showMessage(qsTr("<b>card id:</b> %1").arg(number))
        }
    }
}

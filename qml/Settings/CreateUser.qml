import QtQuick 2.12

// Registers a presented card as a maintenance card.
Item {
    id: root
    objectName: "create_user"

    readonly property string waitingText: qsTr("swipe the card on the reader for registration")

    signal reset()

    Text {
        id: status
        objectName: "registrationText"
        anchors.fill: parent
        anchors.margins: 40
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        text: root.waitingText
        color: AppStyle.textColor
        font.pixelSize: AppStyle.fontSizeL
    }

    Timer {
        id: backTimer
        objectName: "registrationBackTimer"
        interval: 5000
        onTriggered: status.text = root.waitingText
    }

    Connections {
        target: authenticator
        function onCardTextPresented(number) {
            backTimer.stop()
            authenticator.makeMaintenanceUser(number)
            status.text = qsTr("registering: %1").arg(number)
        }
        function onCardRegistrationFailed(number) {
            status.text = qsTr("registration for card %1 failed, please try again!").arg(number)
        }
        function onCardRegistrationSucceed(number) {
            status.text = qsTr("registration for card %1 succeed").arg(number)
            backTimer.restart()
        }
    }
}

import QtQuick 2.12
import "Components"

// The PIN page. A card also works here, but a card whose user needs a PIN
// only opens the menu once that PIN was typed and confirmed on this page.
// The page timeout pops it back to the greeting, except while a login block
// runs: then the block's end is the page's time-out, and a card shown is
// answered on the block itself.
Rectangle {
    id: root
    objectName: "Authenticator"

    // Set while a PIN typed here waits for its answer.
    property bool pinConfirmed: false
    // The card user waiting for his PIN, when the greeting sent him here.
    property var cardUser: null

    signal close()

    function pageInit() { retry() }

    // Kept while the block shows: whoever waits for its end sees it end
    // here, and then gets the whole page timeout for his PIN.
    function pageClose() {
        var shown = blockedOverlay.blocked
        blockedOverlay.refresh()
        if (!shown && !blockedOverlay.blocked)
            close()
    }

    function retry() {
        passwordBox.clear()
        keypad.disabled = false
        pinArea.visible = true
        retryArea.visible = false
        waitingBox.visible = false
        root.pinConfirmed = false
    }

    function confirm() {
        keypad.disabled = true
        pinArea.visible = false
        waitingBox.visible = true
        root.pinConfirmed = true
        authenticator.authenticate(passwordBox.text)
    }

    function isCurrent() { return getCurrentPageName() === root.objectName }

    // A card's answer, as the greeting gives it.
    function showMessage(text) {
        messagePage.message = text
        messagePage.fadeIn()
        messageHideTimer.restart()
    }

    color: AppStyle.primaryColor

    MouseArea { anchors.fill: parent }

    VTButton {
        objectName: "closeButton"
        x: 24
        y: 24
        initialWidth: 55
        source: "qrc:///icons/xis_tam55_locker.png"
        visibleBackground: false
        onClicked: root.close()
    }

    VTKeypad {
        id: keypad
        objectName: "keypad"
        btnWidth: 90
        btnHeight: 90
        x: root.width / 4.84
        anchors.verticalCenter: parent.verticalCenter
        onNumberPressed: passwordBox.appendText(number)
        onClearAll: passwordBox.clear()
        onBackspace: passwordBox.removeLastText()
    }

    Item {
        id: pinArea
        objectName: "pinArea"
        x: keypad.x + 420
        width: 250
        height: 50 + 60 + 80
        anchors.bottom: parent.verticalCenter
        anchors.bottomMargin: 30 - 50

        VTPasswordBox {
            id: passwordBox
            objectName: "passwordBox"
            width: 250
            height: 50
            maximumLength: 10
        }

        VTButton {
            objectName: "confirmButton"
            anchors.horizontalCenter: passwordBox.horizontalCenter
            anchors.top: passwordBox.bottom
            anchors.topMargin: 60
            initialWidth: 80
            source: "qrc:///icons/certo_tam80_locker.png"
            visibleBackground: false
            onClicked: root.confirm()
        }
    }

    Rectangle {
        id: waitingBox
        objectName: "waitingBox"
        visible: false
        width: 225
        height: 105
        x: pinArea.x + (pinArea.width - width) / 2
        anchors.verticalCenter: parent.verticalCenter
        color: "transparent"
        border.width: 2
        border.color: AppStyle.textColor

        Text {
            anchors.centerIn: parent
            text: qsTr("authenticating...")
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeXXS
            font.weight: Font.ExtraBold
        }
    }

    Column {
        id: retryArea
        objectName: "retryArea"
        visible: false
        anchors.right: parent.right
        anchors.rightMargin: 250
        anchors.bottom: parent.verticalCenter
        anchors.bottomMargin: 36 - retryButton.height
        spacing: 10

        VTButton {
            id: retryButton
            objectName: "retryButton"
            initialWidth: 130
            source: "qrc:///icons/voltar_atras_locker.png"
            visibleBackground: false
            onClicked: root.retry()
        }

        Text {
            objectName: "retryText"
            width: retryButton.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("invalid password")
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeS
            font.weight: Font.ExtraBold
        }
    }

    VTInformativeMessage {
        id: messagePage
        objectName: "pinMessagePage"
        anchors.fill: parent
        color: AppStyle.primaryColor
        imageSource: "qrc:///icons/exclamacao_150_locker.png"
        acceptButtonText: qsTr("exit")
        opacity: 0
        onClicked: fadeOut()

        MouseArea {
            anchors.fill: parent
            z: 1
            enabled: messagePage.visible
            onClicked: messagePage.fadeOut()
        }

        Timer {
            id: messageHideTimer
            objectName: "pinMessageTimer"
            interval: 10000
            onTriggered: messagePage.fadeOut()
        }
    }

    Rectangle {
        id: blockedOverlay
        objectName: "blockedOverlay"

        property int remaining: 0
        // Read, never bound: a block that ends by elapsing is not announced,
        // so the countdown's tick is what notices its end.
        property bool blocked: false
        // What became of the last card shown on the block.
        property string cardAnswer: ""

        function refresh() {
            blocked = authenticator.blocked
            remaining = authenticator.remainingTime
        }

        function answerCard(text) {
            refresh()
            cardAnswer = text
            cardAnswerPulse.restart()
        }

        anchors.fill: parent
        color: root.color
        opacity: blocked ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 380 } }
        Component.onCompleted: refresh()
        onBlockedChanged: {
            if (blocked)
                return
            cardAnswer = ""
            // What the page showed before the block is long past: whoever
            // comes now finds the keypad, and a waiting card user his PIN entry.
            root.retry()
            if (root.isCurrent() && mainPageTimer.running)
                mainPageTimer.restart()
        }

        Column {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 40
            anchors.verticalCenter: parent.verticalCenter
            spacing: 30

            Text {
                objectName: "blockedText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("login is blocked.\nTime remaining %1 seconds").arg(blockedOverlay.remaining)
                color: AppStyle.textColor
                font.pixelSize: AppStyle.fontSizeM
                font.weight: Font.ExtraBold
            }

            Text {
                id: cardAnswerText
                objectName: "blockedCardText"
                width: parent.width
                visible: text !== ""
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: blockedOverlay.cardAnswer
                color: AppStyle.textColor
                font.pixelSize: AppStyle.fontSizeS
                font.weight: Font.ExtraBold

                // Also the same answer twice is seen to come.
                SequentialAnimation {
                    id: cardAnswerPulse
                    NumberAnimation { target: cardAnswerText; property: "opacity"; to: 0.2; duration: 120 }
                    NumberAnimation { target: cardAnswerText; property: "opacity"; to: 1; duration: 280 }
                }
            }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: root.close()
        }

        Timer {
            objectName: "blockedTimer"
            interval: 1000
            repeat: true
            running: blockedOverlay.blocked
            onTriggered: blockedOverlay.refresh()
        }
    }

    Connections {
        target: authenticator
        function onFailure() {
            if (!root.isCurrent())
                return
            root.pinConfirmed = false
            waitingBox.visible = false
            pinArea.visible = false
            retryArea.visible = true
        }
        function onCardTextPresented(number) {
            if (!root.isCurrent() || !boardController.operational)
                return
            blockedOverlay.refresh()
            var blocked = blockedOverlay.blocked
            blockedOverlay.cardAnswer = ""
            authenticator.authenticateRFID(number)
            // A card that got no answer of its own (one already waits for
            // its PIN, say) still hears why nothing more happens.
            if (blocked && root.isCurrent() && blockedOverlay.cardAnswer === "")
                blockedOverlay.answerCard(qsTr("card read: login is blocked"))
        }
        function onUnknownRFIDCard() {
            if (!root.isCurrent())
                return
            if (blockedOverlay.blocked)
                blockedOverlay.answerCard(qsTr("unknown RFID card"))
            else
                root.showMessage(qsTr("unknown RFID card"))
        }
        function onAuthenticated(user) {
            if (!root.isCurrent() || !user || !user.isValid)
                return
            if (user.requiresPIN && !root.pinConfirmed) {
                // The card alone is not enough: wait for this user's PIN.
                root.cardUser = user
                root.retry()
                if (blockedOverlay.blocked)
                    blockedOverlay.answerCard(qsTr("card accepted: type your PIN when the block ends"))
                return
            }
            root.pinConfirmed = false
            stackPage.replace("qrc:///qml/User/Menu.qml", { "user": user })
        }
        function onBlockedChanged() { blockedOverlay.refresh() }
    }
}

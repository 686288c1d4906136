import QtQuick 2.12
import "Components"

// The greeting: clock, logos, the language bar and the link and capacity
// icons. It stays at the bottom of the stack, so it hears cards and logins
// at every moment and acts on them only while it is the current page.
Image {
    id: root
    objectName: "greeting"

    function pageInit() {
        authenticator.logout()
        mainPageTimer.start()
        messagePage.hide()
    }

    // The greeting never times out.
    function pageClose() {}

    function showMessage(text) {
        messagePage.message = text
        messagePage.fadeIn()
        messageHideTimer.restart()
    }

    function isCurrent() { return getCurrentPageName() === root.objectName }

    source: AppStyle.greetingBackground
    fillMode: Image.PreserveAspectCrop

    // A touch above or right of the language bar asks for the PIN.
    MouseArea {
        objectName: "pinTouchArea"
        anchors.fill: parent
        onClicked: {
            if (mouse.y < languageBar.y || mouse.x > languageBar.x + languageBar.width)
                stackPage.push("qrc:///qml/Authenticator.qml")
        }
    }

    Text {
        id: clock
        objectName: "clock"
        x: root.width * 0.042
        y: root.height * 0.052
        color: AppStyle.textColor
        font.family: AppStyle.fontMonoFace
        font.pixelSize: AppStyle.fontSizeM
        text: Qt.formatTime(new Date(), "hh:mm")

        Timer {
            interval: 1000
            repeat: true
            running: stackPage.currentItem === root
            onTriggered: clock.text = Qt.formatTime(new Date(), "hh:mm")
        }
    }

    Image {
        id: brandLogo
        objectName: "brandLogo"
        anchors.horizontalCenter: parent.horizontalCenter
        y: clock.y + root.height * 0.12
        source: AppStyle.logoBrand
        opacity: 0
        Component.onCompleted: opacity = 1
        Behavior on opacity { NumberAnimation { duration: 300 } }
    }

    Image {
        id: productLogo
        objectName: "productLogo"
        width: 101
        height: 91
        anchors.right: parent.right
        anchors.rightMargin: 40
        anchors.verticalCenter: languageBar.verticalCenter
        source: "qrc:///icons/logo_vantory.png"
        visible: AppStyle.logoVisible
        opacity: brandLogo.opacity
    }

    Text {
        id: message
        objectName: "greetingMessage"

        readonly property bool placed: AppStyle.messageRelativeTop || AppStyle.messageRelativeBottom
                                       || AppStyle.messageRelativeLeft || AppStyle.messageRelativeRight
                                       || AppStyle.messageHCenterParent || AppStyle.messageVCenterParent

        width: Math.min(implicitWidth, root.width * 0.8)
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        color: AppStyle.textColor
        font.pixelSize: AppStyle.fontSizeM
        font.weight: Font.Normal
        // The invitation in every language, the source language included;
        // read again when the language changes.
        text: {
            langChooser.currentLanguage
            return qsTr("swipe your RFID card or touch screen for PIN")
        }

        anchors.top: placed ? (AppStyle.messageRelativeTop ? parent.top : undefined) : brandLogo.bottom
        anchors.topMargin: placed ? AppStyle.messageTopMargin : 40
        anchors.bottom: AppStyle.messageRelativeBottom ? parent.bottom : undefined
        anchors.bottomMargin: AppStyle.messageBottomMargin
        anchors.left: AppStyle.messageRelativeLeft ? parent.left : undefined
        anchors.leftMargin: AppStyle.messageLeftMargin
        anchors.right: AppStyle.messageRelativeRight ? parent.right : undefined
        anchors.rightMargin: AppStyle.messageRightMargin
        anchors.horizontalCenter: placed ? (AppStyle.messageHCenterParent ? parent.horizontalCenter : undefined)
                                         : brandLogo.horizontalCenter
        anchors.horizontalCenterOffset: AppStyle.messageHCenterOffset
        anchors.verticalCenter: AppStyle.messageVCenterParent ? parent.verticalCenter : undefined
        anchors.verticalCenterOffset: AppStyle.messageVCenterOffset
    }

    Rectangle {
        id: languageBar
        objectName: "languageBar"
        x: 30
        height: 100
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        width: productLogo.x - 30 - x
        color: AppStyle.languageBarBGColor
        opacity: brandLogo.opacity

        MouseArea { anchors.fill: parent }

        ListView {
            objectName: "languageList"
            anchors.fill: parent
            anchors.leftMargin: 25
            orientation: ListView.Horizontal
            interactive: false
            spacing: 25
            model: langChooser.languages

            delegate: Item {
                readonly property var option: model.item
                objectName: "language_" + (option ? option.name : "")
                width: 70
                height: 70
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined

                Image {
                    anchors.fill: parent
                    visible: AppStyle.showLanguageFlags
                    source: AppStyle.showLanguageFlags && parent.option
                            ? "qrc:///icons/flags/%1.png".arg(parent.option.name) : ""
                    fillMode: Image.PreserveAspectFit
                }

                Text {
                    anchors.centerIn: parent
                    visible: !AppStyle.showLanguageFlags
                    text: parent.option ? parent.option.name : ""
                    color: AppStyle.languageBarFGColor
                    font.weight: Font.ExtraBold
                    font.pixelSize: AppStyle.fontSizeS
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        if (!langChooser.setLanguage(parent.option))
                            console.error("unable to translate application")
                    }
                }
            }
        }
    }

    Image {
        id: disconnectedIcon
        objectName: "disconnectedIcon"
        width: 70
        height: 70
        anchors.right: parent.right
        anchors.rightMargin: root.width * 0.042
        y: clock.y
        source: "qrc:///icons/noconnection_70_Quayside.png"
        opacity: bayKeeper.connected ? 0 : 1
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 300 } }

        MouseArea {
            anchors.fill: parent
            onClicked: disconnectedNote.showMessage(qsTr("disconnected from server"))
        }
    }

    Image {
        id: fullIcon
        objectName: "fullIcon"
        width: 70
        height: 70
        anchors.right: disconnectedIcon.right
        y: bayKeeper.connected ? clock.y : disconnectedIcon.y + disconnectedIcon.height + 20
        source: "qrc:///icons/full_70_Quayside.png"
        opacity: doorManager.doorsAvailableCount === 0 ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 300 } }

        MouseArea {
            anchors.fill: parent
            onClicked: fullNote.showMessage(qsTr("locker is full"))
        }
    }

    VTNotification {
        id: disconnectedNote
        objectName: "disconnectedNotification"
        anchors.right: disconnectedIcon.left
        anchors.rightMargin: 15
        anchors.verticalCenter: disconnectedIcon.verticalCenter
        height: 70
        width: 0
        showAnimation: 3
        hideAnimation: 4
    }

    VTNotification {
        id: fullNote
        objectName: "fullNotification"
        anchors.right: fullIcon.left
        anchors.rightMargin: 15
        anchors.verticalCenter: fullIcon.verticalCenter
        height: 70
        width: 0
        showAnimation: 3
        hideAnimation: 4
    }

    VTInformativeMessage {
        id: messagePage
        objectName: "greetingMessagePage"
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
            objectName: "greetingMessageTimer"
            interval: 10000
            onTriggered: messagePage.fadeOut()
        }
    }

    Connections {
        target: authenticator
        function onCardTextPresented(number) {
            if (!root.isCurrent())
                return
            mainWindow.cardNumber = ""
            authenticator.authenticateRFID(number)
        }
        function onAuthenticated(user) {
            if (!root.isCurrent())
                return
            if (user && user.isValid) {
                if (user.requiresPIN)
                    stackPage.push("qrc:///qml/Authenticator.qml", { "cardUser": user })
                else
                    stackPage.push("qrc:///qml/User/Menu.qml", { "user": user })
            } else {
                root.showMessage(qsTr("not a valid user"))
            }
        }
        function onUnknownRFIDCard() {
            if (root.isCurrent())
                root.showMessage(qsTr("unknown RFID card"))
        }
    }

    // A long press of the board's button, heard on every page. A panel
    // already on the stack comes back with its chosen page kept; the pages
    // above it leave the usual way, by a pop.
    Connections {
        target: boardController
        function onInstallationMenu() {
            if (!backToControlPanel())
                stackPage.push("qrc:///qml/Settings/ControlPanel.qml")
        }
    }
}

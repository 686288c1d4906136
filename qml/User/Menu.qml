import QtQuick 2.12
import "../Components"

// The user's menu: asks the manager node for the user's options and, by the
// answer, shows the menu, offers a new locker, opens the only reservation,
// opens the chooser or sends an administrator to the maintenance menu.
Rectangle {
    id: root
    objectName: "UserMenu"

    property var user: null

    signal reset()
    signal close()

    function pageInit() {
        if (user)
            user.getRemoteOptions()
    }

    function pageClose() { reset() }

    function reservationCount() {
        var list = user ? user.reservations : null
        return list ? list.size : 0
    }

    function busy(text) {
        msgBox.exit = false
        msgBox.acceptButtonText = ""
        msgBox.imageSource = "qrc:///icons/historic_tam90_locker.png"
        msgBox.stopZoomAnimation()
        msgBox.startRotationAnimation()
        msgBox.message = text
        msgBox.fadeIn()
    }

    function error(text, acceptText, image) {
        msgBox.exit = true
        msgBox.imageSource = "qrc:///icons/exclamacao_150_locker.png"
        msgBox.stopRotationAnimation()
        msgBox.startZoomAnimation()
        msgBox.message = text
        msgBox.acceptButtonText = acceptText
        msgBox.acceptButtonImage = image
        msgBox.fadeIn()
    }

    function showMenu() {
        msgBox.fadeOut()
        questionBox.fadeOut()
        menu.fadeIn()
    }

    function requestLocker() {
        busy(qsTr("requesting new door"))
        questionBox.fadeOut()
        user.makeReservation()
    }

    function openReservations() {
        var list = user.reservations
        if (!list || list.size === 0)
            return
        if (list.size === 1)
            stackPage.push("qrc:///qml/User/AssignmentOptions.qml", { "assignment": list.at(0) })
        else
            stackPage.push("qrc:///qml/User/DoorChooser.qml", { "user": user })
    }

    function openMaintenance() {
        if (user && user.isAdmin)
            stackPage.push("qrc:///qml/Maintenance/Menu.qml")
    }

    // Options are read when the answer comes, never bound: the user's error
    // text and reservation list announce no change of their own.
    function updateOptions() {
        var allows = user.allowsReservations
        var count = reservationCount()
        var admin = user.isAdmin
        var allowed = allows === 1
        menu.button1Text = count === 0 && allowed ? qsTr("request locker") : qsTr("open\nlocker")
        menu.button1Image = count === 0 && allowed ? "qrc:///icons/locker_locker.png"
                                                   : "qrc:///icons/escolhacacifo_130_Quayside.png"
        if (count > 0 && allowed) {
            menu.button2Text = qsTr("request locker")
            menu.button2Image = "qrc:///icons/locker_locker.png"
            menu.button3Text = admin ? qsTr("maintenance area") : ""
            menu.button3Image = admin ? "qrc:///icons/diagnosis_tam130_locker.png" : ""
        } else {
            menu.button2Text = admin ? qsTr("maintenance area") : ""
            menu.button2Image = admin ? "qrc:///icons/diagnosis_tam130_locker.png" : ""
            menu.button3Text = ""
            menu.button3Image = ""
        }
        menu.requestFirst = count === 0 && allowed
        menu.requestSecond = count > 0 && allowed
    }

    function onOptions() {
        if (!user)
            return
        updateOptions()
        var allows = user.allowsReservations // 0 loading, 1 allowed, 2 disallowed
        var count = reservationCount()
        var admin = user.isAdmin
        if (allows === 0) {
            busy(qsTr("checking..."))
        } else if (allows === 2 && count === 0 && !admin) {
            error(user.errorMessage, qsTr("exit"), "qrc:///icons/xis_tam55_locker.png")
        } else if (allows === 1 && count === 0 && !admin) {
            msgBox.fadeOut()
            menu.fadeOut()
            questionBox.fadeIn()
        } else if (allows === 2 && count === 0 && admin) {
            stackPage.replace("qrc:///qml/Maintenance/Menu.qml", { "shouldExit": true })
        } else if (admin) {
            showMenu()
        } else if (allows === 2 && count > 1) {
            stackPage.push("qrc:///qml/User/DoorChooser.qml", { "user": user })
        } else if (allows === 2 && count === 1) {
            stackPage.replace("qrc:///qml/User/AssignmentOptions.qml", { "assignment": user.reservations.at(0) })
        } else {
            showMenu()
        }
    }

    color: AppStyle.primaryColor

    MouseArea { anchors.fill: parent }

    VKOptionGrid {
        id: menu
        objectName: "menu"

        property bool requestFirst: false
        property bool requestSecond: false

        anchors.fill: parent
        opacity: 0
        onClose: root.reset()
        onButton1Clicked: menu.requestFirst ? root.requestLocker() : root.openReservations()
        onButton2Clicked: menu.requestSecond ? root.requestLocker() : root.openMaintenance()
        onButton3Clicked: root.openMaintenance()
    }

    VTMessageBox {
        id: questionBox
        objectName: "questionBox"
        anchors.fill: parent
        opacity: 0
        boxTitle: qsTr("assign locker ?")
        onAccepted: {
            if (root.user.allowsReservations === 1)
                root.requestLocker()
            else
                root.error(qsTr("failed to make new reservation"), qsTr("back"), "qrc:///icons/seta_tam70_locker.png")
        }
        onCancelled: stackPage.pop()
    }

    VTInformativeMessage {
        id: msgBox
        objectName: "msgBox"

        property bool exit: false

        anchors.fill: parent
        opacity: 0
        acceptButtonText: qsTr("back")
        onClicked: {
            if (exit)
                stackPage.pop()
            else
                fadeOut()
        }
    }

    Connections {
        target: root.user
        ignoreUnknownSignals: true
        function onMakeReservationsChanged() { root.onOptions() }
        function onReservationSucceeded(reservation) {
            stackPage.replace("qrc:///qml/User/AssignmentOptions.qml",
                              { "assignment": reservation, "openImmediately": true,
                                "openMessage": qsTr("was assigned\nand opened") })
        }
        function onReservationFailed() {
            questionBox.fadeOut()
            menu.fadeOut()
            root.error(qsTr("failed to request a new locker"), qsTr("back"), "qrc:///icons/seta_tam70_locker.png")
        }
    }
}

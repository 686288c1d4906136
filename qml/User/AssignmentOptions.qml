import QtQuick 2.12
import "../Components"

// One reservation: open the door, or open it and give the locker back.
VKOptionGrid {
    id: root

    property var assignment: null
    property bool openImmediately: false
    property bool aboutToLeave: false
    property string openMessage: qsTr("it's open")
    readonly property string footerMessage: aboutToLeave ? qsTr("please take away all your belongings")
                                                         : qsTr("thank you")
    readonly property bool expired: assignment ? assignment.expired : false

    signal reset()

    function pageClose() { reset() }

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

    function openDoor() {
        if (!assignment || assignment.expired)
            return
        busy(qsTr("opening door %1").arg(assignment.number))
        assignment.open()
    }

    function openAndLeave() {
        busy(qsTr("opening door %1").arg(assignment.number))
        aboutToLeave = true
        assignment.openAndLeave()
    }

    function doorFailed() {
        console.error("error opening door number: " + assignment.number)
        if (mainPageTimer.running)
            mainPageTimer.restart()
        error(qsTr("error opening door %1\ncontact technical support for more information").arg(assignment.number),
              qsTr("back"), "qrc:///icons/seta_tam70_locker.png")
    }

    color: AppStyle.quaternaryColor
    onClose: reset()

    button1Text: expired ? "" : qsTr("open")
    button1Image: "qrc:///icons/locker_open_tam130_locker.png"
    button2Text: assignment && assignment.allowsRemoval ? qsTr("open and leave") : ""
    button2Image: "qrc:///icons/remover_150_locker.png"
    onButton1Clicked: openDoor()
    onButton2Clicked: openAndLeave()

    Component.onCompleted: {
        if (!assignment)
            return
        if (assignment.expired) {
            msgBox.exit = false
            msgBox.expiredNotice = true
            msgBox.imageSource = "qrc:///icons/exclamacao_150_locker.png"
            msgBox.message = qsTr("your reservation has expired, please remove your belongings")
            msgBox.acceptButtonText = qsTr("open and leave")
            msgBox.show()
        } else if (assignment.type === 0 /* Permanent */ || openImmediately) {
            openTimer.start()
        }
    }

    Timer {
        id: openTimer
        objectName: "openTimer"
        interval: 2
        onTriggered: root.openDoor()
    }

    Rectangle {
        objectName: "doorNumberFrame"
        x: 15
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30
        width: numberText.implicitWidth + 40
        height: numberText.implicitHeight + 20
        radius: 20
        color: "transparent"
        border.width: 2
        border.color: AppStyle.textColor

        Text {
            id: numberText
            anchors.centerIn: parent
            text: root.assignment ? root.assignment.number : ""
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeL
            font.weight: Font.ExtraBold
        }

        Text {
            objectName: "lastDayText"
            anchors.left: parent.right
            anchors.leftMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("this is the last day")
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeM
            opacity: root.assignment && root.assignment.aboutToExpire ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 300 } }
        }
    }

    VTInformativeMessage {
        id: msgBox
        objectName: "msgBox"

        property bool exit: false
        property bool expiredNotice: false

        anchors.fill: parent
        opacity: 0
        acceptButtonText: qsTr("back")
        onClicked: {
            if (expiredNotice) {
                expiredNotice = false
                console.error("Expired assignment, open and leave")
                root.openAndLeave()
            } else if (exit) {
                stackPage.pop()
            } else {
                fadeOut()
            }
        }
    }

    Connections {
        target: root.assignment
        ignoreUnknownSignals: true
        function onOpened() {
            stackPage.replace("qrc:///qml/User/OpenDoor.qml",
                              { "doorReservation": root.assignment, "subtitle": root.openMessage,
                                "footerText": root.footerMessage })
        }
        function onClosed() { root.doorFailed() }
        function onError() { root.doorFailed() }
    }
}

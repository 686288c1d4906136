import QtQuick 2.12
import pt.norvale 1.0
import "../Components"

// Restarts the program or the locker, or powers it off. A request to the
// system is confirmed in the panel's notification.
Item {
    id: root

    property int choice: 0

    signal reset()

    AboutApp { id: about }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 100
        spacing: 40
        Repeater {
            model: [qsTr("restart application"), qsTr("restart locker"), qsTr("power off locker")]
            VTButton {
                objectName: "choice" + index
                height: 60
                initialWidth: root.width / 1.9
                text: modelData
                showBorder: true
                visibleBackground: root.choice === index
                onClicked: root.choice = index
            }
        }
    }

    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 50
        width: 260
        height: 80
        VTButton {
            objectName: "cancelButton"
            anchors.left: parent.left
            initialWidth: 80
            source: "qrc:///icons/xis_tam80_locker.png"
            visibleBackground: false
            onClicked: root.reset()
        }
        VTButton {
            objectName: "confirmButton"
            anchors.right: parent.right
            initialWidth: 80
            source: "qrc:///icons/certo_tam80_locker.png"
            visibleBackground: false
            onClicked: {
                if (root.choice === 0) {
                    about.restartApp()
                } else if (root.choice === 1) {
                    // The system takes the program down when it acts; until
                    // then the screen says that it was asked.
                    cardNote.showMessage(about.restartSystem() ? qsTr("restart of the locker requested")
                                                               : qsTr("the locker could not be restarted"))
                } else {
                    cardNote.showMessage(about.shutdownSystem() ? qsTr("power off of the locker requested")
                                                                : qsTr("the locker could not be powered off"))
                }
            }
        }
    }
}

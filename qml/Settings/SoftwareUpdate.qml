import QtQuick 2.12
import pt.norvale 1.0
import "../Components"

// Looks for software updates and installs them.
Item {
    id: root

    readonly property int status: softwareUpdater.status
    // Whether the run that failed was an installation rather than a search.
    property bool updateFailed: false

    signal reset()

    Component.onCompleted: updateFailed = status === SoftwareUpdater.Updating
    onStatusChanged: {
        if (status === SoftwareUpdater.Searching)
            updateFailed = false
        else if (status === SoftwareUpdater.Updating)
            updateFailed = true
    }

    function pageInit() { softwareUpdater.refresh() }

    Column {
        objectName: "upToDate"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 250
        spacing: 30
        opacity: root.status === SoftwareUpdater.NoUpdates || root.status === SoftwareUpdater.Finished ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 300 } }

        Image { anchors.horizontalCenter: parent.horizontalCenter; source: "qrc:///icons/certo_tam130_locker.png" }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("system is up to date")
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeM
        }
        VTButton {
            objectName: "restartButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: softwareUpdater.wasUpdated
            height: 60
            initialWidth: restartMetrics.width * 1.2
            text: qsTr("restart application")
            showBorder: true
            TextMetrics { id: restartMetrics; font.pixelSize: AppStyle.fontSizeS; text: qsTr("restart application") }
            onClicked: softwareUpdater.restart()
        }
    }

    Column {
        id: working
        objectName: "working"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 250
        spacing: 10
        readonly property bool searching: root.status === SoftwareUpdater.Searching
        readonly property bool updating: root.status === SoftwareUpdater.Updating
        readonly property bool outOfDate: root.status === SoftwareUpdater.OutOfDate
        opacity: searching || updating || outOfDate ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 300 } }

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:///icons/updates_100_Quayside.png"
            RotationAnimation on rotation {
                running: !working.outOfDate && working.visible
                from: 0; to: 360; duration: 2000; loops: Animation.Infinite
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: parent.searching ? qsTr("searching for updates...")
                                   : parent.updating ? qsTr("updating system...") : qsTr("updates available")
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeM
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: parent.outOfDate && softwareUpdater.downloadSize !== ""
            text: qsTr("download size: %1").arg(softwareUpdater.downloadSize)
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeXXS
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: parent.outOfDate && softwareUpdater.installSize !== ""
            text: qsTr("install size: %1").arg(softwareUpdater.installSize)
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeXXS
        }
        Item { width: 1; height: 40; visible: parent.outOfDate }
        Item {
            visible: parent.outOfDate
            anchors.horizontalCenter: parent.horizontalCenter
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
                objectName: "updateButton"
                anchors.right: parent.right
                initialWidth: 80
                source: "qrc:///icons/certo_tam80_locker.png"
                visibleBackground: false
                onClicked: softwareUpdater.update()
            }
        }
    }

    // A failed search or installation says so rather than leaving the page
    // empty; opening the page again searches again.
    Column {
        objectName: "failed"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 250
        spacing: 30
        opacity: root.status === SoftwareUpdater.Error ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 300 } }

        Image { anchors.horizontalCenter: parent.horizontalCenter; source: "qrc:///icons/exclamacao_150_locker.png" }
        Text {
            objectName: "failedText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.updateFailed ? qsTr("unable to update the system") : qsTr("unable to search for updates")
            color: AppStyle.textColor
            font.pixelSize: AppStyle.fontSizeM
        }
    }
}

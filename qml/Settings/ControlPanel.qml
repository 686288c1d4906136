import QtQuick 2.12
import QtQuick.Controls 2.12
import "../Components"

// The installer's panel: a side menu of settings pages and the chosen page
// beside it. The page timeout leaves it alone; a long while without a
// touch closes it.
VTPage {
    id: root
    objectName: "technicalMenu"

    property int chosen: -1
    readonly property alias notification: cardNote

    signal reset()

    function pageClose() {}
    function pageIdle() { close() }

    function choose(index) {
        chosen = index
        inner.clear(StackView.Immediate)
        inner.push(entries.get(index).page, {}, StackView.Immediate)
    }

    function backToStart() {
        chosen = -1
        inner.clear(StackView.Immediate)
        inner.push(startText, {}, StackView.Immediate)
    }

    function innerPageName() {
        return inner.currentItem && inner.currentItem.objectName ? inner.currentItem.objectName : ""
    }

    color: AppStyle.primaryColor

    ListModel {
        id: entries
        ListElement { label: QT_TR_NOOP("Server settings"); icon: "qrc:///icons/settings_50_Quayside.png"; page: "qrc:///qml/Settings/Server.qml" }
        ListElement { label: QT_TR_NOOP("Updates"); icon: "qrc:///icons/updates_50_Quayside.png"; page: "qrc:///qml/Settings/SoftwareUpdate.qml" }
        ListElement { label: QT_TR_NOOP("Appearance"); icon: "qrc:///icons/theme_50_Quayside.png"; page: "qrc:///qml/Settings/Appearance.qml" }
        ListElement { label: QT_TR_NOOP("Devices"); icon: "qrc:///icons/listagem_150_locker.png"; page: "qrc:///qml/Settings/Devices.qml" }
        ListElement { label: QT_TR_NOOP("About"); icon: "qrc:///icons/about_90_locker.png"; page: "qrc:///qml/Settings/SystemInfo.qml" }
        ListElement { label: QT_TR_NOOP("card registration"); icon: "qrc:///icons/Atribuircartao_50_Quayside.png"; page: "qrc:///qml/Settings/CreateUser.qml" }
        ListElement { label: QT_TR_NOOP("char terminals"); icon: "qrc:///icons/charterminals_50_Quayside.png"; page: "qrc:///qml/Settings/CharTerminals.qml" }
        ListElement { label: QT_TR_NOOP("power off"); icon: "qrc:///icons/Logoff_50_Quayside.png"; page: "qrc:///qml/Settings/PowerOff.qml" }
    }

    ListView {
        id: sideBar
        objectName: "sideBar"
        x: 0
        // Never over the close button.
        y: Math.max(root.contentPaneId.y - 50, root.buttonSize * 2)
        width: root.width / 3.6
        height: root.height - y
        clip: true
        spacing: 15
        model: entries
        currentIndex: root.chosen
        highlightFollowsCurrentItem: true
        highlight: Rectangle { radius: 80; color: AppStyle.buttonShadowColor }
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        delegate: Item {
            objectName: "entry" + index
            width: sideBar.width - 20
            height: 65

            Image {
                id: entryIcon
                x: 20
                width: 50
                height: 50
                anchors.verticalCenter: parent.verticalCenter
                source: model.icon
                fillMode: Image.PreserveAspectFit
            }
            Text {
                anchors.left: entryIcon.right
                anchors.leftMargin: 20
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr(model.label)
                elide: Text.ElideMiddle
                color: AppStyle.textColor
                font.pixelSize: AppStyle.fontSizeXS
                font.weight: Font.ExtraBold
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.choose(index)
            }
        }
    }

    StackView {
        id: inner
        objectName: "innerStack"
        anchors.left: sideBar.right
        anchors.right: parent.right
        anchors.top: root.contentTop
        anchors.bottom: parent.bottom
        clip: true
        initialItem: startText
        onCurrentItemChanged: {
            var page = currentItem
            if (page && typeof page.pageInit === "function")
                page.pageInit()
        }
    }

    Connections {
        target: inner.currentItem
        ignoreUnknownSignals: true
        function onReset() { root.backToStart() }
    }

    Component {
        id: startText
        Item {
            objectName: "startText"
            Text {
                anchors.fill: parent
                anchors.margins: 40
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                text: qsTr("use the left menu to configure the system")
                color: AppStyle.textColor
                font.pixelSize: AppStyle.fontSizeL
                font.weight: Font.Light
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
    }

    Connections {
        target: authenticator
        function onCardTextPresented(number) {
            if (root.innerPageName() !== "create_user")
                cardNote.showMessage(qsTr("<b>card id:</b> %1").arg(number))
        }
    }
}

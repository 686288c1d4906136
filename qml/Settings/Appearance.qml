import QtQuick 2.12
import QtQuick.Controls 2.12
import pt.norvale 1.0
import "../Components"

// The theme and the screensaver switch.
Item {
    id: root

    signal reset()

    AboutApp { id: about }

    // The row of the theme in use.
    function markCurrent() {
        var list = themes.model
        if (!list)
            return
        for (var i = 0; i < list.size; ++i) {
            var theme = list.at(i)
            if (theme && theme.name === AppStyle.name) {
                themes.currentIndex = i
                return
            }
        }
        themes.currentIndex = -1
    }

    Item {
        id: area
        anchors.centerIn: parent
        width: root.width / 1.9
        height: root.height / 1.2

        ListView {
            id: themes
            objectName: "themeList"
            anchors.horizontalCenter: parent.horizontalCenter
            width: area.width / 2
            // Every theme while they fit above the switch; more scroll.
            height: Math.min(contentHeight, area.height - switchRow.height - switchRow.anchors.topMargin)
            clip: true
            spacing: 30
            currentIndex: -1
            highlight: Rectangle { radius: 80; color: AppStyle.buttonShadowColor }
            highlightMoveDuration: 0
            ScrollBar.vertical: VTScrollBar {}
            Component.onCompleted: {
                model = AppStyle.getThemes()
                root.markCurrent()
            }

            delegate: Item {
                readonly property var theme: model.item
                objectName: "theme_" + (theme ? theme.name : "")
                width: themes.width
                height: 90

                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 35
                    anchors.rightMargin: 35
                    anchors.verticalCenter: parent.verticalCenter
                    height: 60
                    color: "transparent"
                    border.width: 4
                    border.color: AppStyle.textColor

                    Row {
                        anchors.fill: parent
                        anchors.margins: 4
                        Repeater {
                            model: parent.parent.parent.theme
                                   ? [parent.parent.parent.theme.primaryColor, parent.parent.parent.theme.secondaryColor,
                                      parent.parent.parent.theme.tertiaryColor, parent.parent.parent.theme.quaternaryColor]
                                   : []
                            Rectangle { width: parent.width / 4; height: parent.height; color: modelData }
                        }
                    }
                    Text {
                        anchors.centerIn: parent
                        text: parent.parent.theme ? parent.parent.theme.name : ""
                        color: parent.parent.theme ? parent.parent.theme.textColor : AppStyle.textColor
                        font.pixelSize: AppStyle.fontSizeS
                        font.weight: Font.ExtraBold
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        AppStyle.copy(parent.theme)
                        about.setTheme(parent.theme)
                        themes.currentIndex = index
                    }
                }
            }
        }

        Row {
            id: switchRow
            anchors.top: themes.bottom
            anchors.topMargin: 30
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20
            Switch {
                id: screensaverSwitch
                objectName: "screensaverSwitch"
                checked: Settings.screensaverEnabled
                onToggled: Settings.screensaverEnabled = checked
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Use screensaver when idle")
                color: AppStyle.textColor
                font.pixelSize: AppStyle.fontSizeS
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        screensaverSwitch.toggle()
                        Settings.screensaverEnabled = screensaverSwitch.checked
                    }
                }
            }
        }
    }

    Text {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: qsTr("Please restart the application when changing themes for better usability.")
        color: AppStyle.textColor
        font.pixelSize: AppStyle.fontSizeXS
    }
}

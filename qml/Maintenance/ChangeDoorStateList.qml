import QtQuick 2.12

// Enables and disables doors from the list.
DoorList {
    title: qsTr("change state")
    stateForm: true
    headerSize: AppStyle.fontSizeL
    showSize: AppStyle.fontSizeXXS
}

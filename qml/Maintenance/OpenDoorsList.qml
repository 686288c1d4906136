import QtQuick 2.12

// Opens doors from the list, or ends their assignments.
DoorList {
    title: qsTr("doors")
}

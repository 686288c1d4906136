import QtQuick 2.12

// A door's cell in the grid: its number (or temperature), a mark while it is
// assigned and a note while it is inhibited. A touch marks it at once; an
// open door's cell flashes in inverted colours until the door closes. The
// door belongs to the door manager and may go at any reload: every use of it
// allows for null.
Rectangle {
    id: root

    property QtObject doorHandle: null
    property color defaultColor: AppStyle.doorInexistent
    property bool showTemperature: false
    // The texts' colour, inverted while the cell flashes.
    property color foregroundColor: AppStyle.textColor

    signal clicked(var mouse, var door)

    function updateState() {
        state = doorHandle && doorHandle.opened ? "BLINK" : "NORMAL"
    }

    color: defaultColor
    border.width: 1
    border.color: AppStyle.textColor
    state: "NORMAL"

    onDoorHandleChanged: updateState()
    Component.onCompleted: updateState()

    Connections {
        target: root.doorHandle
        function onDoorStateChanged(requested) { root.updateState() }
    }

    Image {
        objectName: "assignedMark"
        anchors.top: root.top
        anchors.left: root.left
        anchors.margins: 10
        width: 39
        height: 30
        fillMode: Image.PreserveAspectFit
        source: "qrc:///icons/certo_tam60_locker.png"
        visible: root.doorHandle !== null && root.doorHandle.assigned === true
    }

    Text {
        objectName: "cellText"
        anchors.centerIn: root
        text: {
            var door = root.doorHandle
            if (!door)
                return "NA"
            if (!root.showTemperature)
                return door.number
            return door.temperatureError ? "NA" : "%1\u00ba C".arg(door.temperature)
        }
        color: root.foregroundColor
        font.family: AppStyle.fontFace
        font.pixelSize: AppStyle.fontSizeM
        font.weight: Font.ExtraBold
        font.capitalization: Font.AllUppercase
    }

    Text {
        objectName: "inhibitedText"
        anchors.bottom: root.bottom
        anchors.bottomMargin: 2
        anchors.horizontalCenter: root.horizontalCenter
        text: qsTr("inhibited")
        visible: root.doorHandle !== null && root.doorHandle.inhibited === true
        color: root.foregroundColor
        font.family: AppStyle.fontFace
        font.pixelSize: AppStyle.fontSizeXXS
        font.weight: Font.ExtraBold
        font.capitalization: Font.AllUppercase
    }

    LockerCellTouch {
        doorHandle: root.doorHandle
        onTouched: root.clicked(mouse, root.doorHandle)
    }

    states: [
        State { name: "NORMAL" },
        State {
            name: "BLINK"
            PropertyChanges { target: root; color: root.defaultColor; foregroundColor: AppStyle.textColor }
        },
        State {
            name: "KEEP_BLINKING"
            PropertyChanges { target: root; color: AppStyle.textColor; foregroundColor: root.defaultColor }
        }
    ]

    transitions: [
        Transition {
            to: "BLINK"
            ParallelAnimation {
                ColorAnimation { target: root; property: "color"; duration: 500 }
                ColorAnimation { target: root; property: "foregroundColor"; duration: 450 }
            }
            onRunningChanged: {
                if (!running && root.state === "BLINK")
                    root.state = "KEEP_BLINKING"
            }
        },
        Transition {
            to: "KEEP_BLINKING"
            ParallelAnimation {
                ColorAnimation { target: root; property: "color"; duration: 450 }
                ColorAnimation { target: root; property: "foregroundColor"; duration: 450 }
            }
            onRunningChanged: {
                if (!running && root.state === "KEEP_BLINKING")
                    root.state = "BLINK"
            }
        }
    ]
}

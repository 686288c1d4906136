import QtQuick 2.12

// The controller's cell in the grid: "HMI", and its temperature when asked.
// It flashes like a door's cell while its door is open; the door may go at
// any reload, so every use of it allows for null.
Rectangle {
    id: root

    property QtObject doorHandle: null
    property color defaultColor: "#C8C8C8"
    property bool showTemperature: false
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

    Text {
        id: title
        objectName: "controllerText"
        anchors.top: root.top
        anchors.topMargin: 30
        anchors.horizontalCenter: root.horizontalCenter
        text: "HMI"
        color: root.foregroundColor
        font.family: AppStyle.fontFace
        font.pixelSize: AppStyle.fontSizeM
        font.weight: Font.ExtraBold
    }

    Text {
        objectName: "temperatureText"
        anchors.top: title.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: root.horizontalCenter
        visible: root.showTemperature
        text: {
            var door = root.doorHandle
            return !door || door.temperatureError ? "NA" : "%1\u00ba C".arg(door.temperature)
        }
        color: root.foregroundColor
        font.family: AppStyle.fontFace
        font.pixelSize: AppStyle.fontSizeM
        font.weight: Font.ExtraBold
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

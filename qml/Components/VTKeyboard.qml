import QtQuick 2.12

// The on-screen keyboard page: letters and symbols, or a numeric pad.
VTPage {
    id: root

    property alias text: field.text
    property bool numeric: false
    property bool numericExtraButtons: false
    property int keyHeight: 90
    property real keyWidth: (keysArea.width - 9 * 30) / 10
    // Two taps on shift closer than this lock capitals.
    property int shiftLockInterval: 1200

    property bool symbols: false
    property bool shift: true
    property bool capsLock: false
    property double lastShiftTap: 0

    readonly property var letterRows: [
        ["qwertyuiop", "QWERTYUIOP", "1234567890", "~`|\u2022\u221a\u03c0\u00f7\u00d7\u00b6\u2206"],
        ["asdfghjkl\u00e7", "ASDFGHJKL\u00c7", "@#\u20ac_&-+()/", "\u00a3\u00a5$\u00a2\u00b0={}\\/"],
        ["zxcvbnm", "ZXCVBNM", "*\"':;!?", "%\u00a9\u00ae\u2122\u2713[]"]
    ]
    readonly property int letterSet: (symbols ? 2 : 0) + (shift ? 1 : 0)

    signal accepted(string text)
    signal cancel()

    function typeText(value) {
        field.appendText(value)
        if (!capsLock)
            shift = false
    }

    function tapShift() {
        var now = Date.now()
        if (symbols) {
            shift = !shift
            capsLock = shift
        } else if (shift && now - lastShiftTap < shiftLockInterval) {
            capsLock = true
        } else {
            shift = !shift
            capsLock = false
        }
        lastShiftTap = now
    }

    function eraseLast() {
        field.removeLastText()
        if (field.text === "")
            shift = true
    }

    function switchMode() {
        symbols = !symbols
        shift = symbols && field.text === ""
        capsLock = false
    }

    function acceptText() {
        capsLock = false
        shift = true
        accepted(field.text)
    }

    color: AppStyle.primaryColor
    buttonVisible: false
    buttonAreaEnabled: false

    component KeyboardKey: Rectangle {
        id: key

        property string label: ""
        property string iconSource: ""
        property real span: 1
        signal activated()
        signal held()
        signal letGo()

        // Wide keys are whole multiples of a key, so the rows come out about as wide.
        width: root.keyWidth * span
        height: root.keyHeight
        radius: 35
        border.width: 3
        border.color: AppStyle.textColor
        color: keyTouch.pressed ? AppStyle.buttonShadowColor : "transparent"

        Text {
            anchors.centerIn: parent
            visible: key.iconSource === "" && key.label !== "\u02fd"
            text: key.label
            color: AppStyle.textColor
            font.family: AppStyle.fontFace
            font.pixelSize: AppStyle.fontSizeM
            font.weight: Font.ExtraBold
            font.capitalization: Font.MixedCase
        }
        // The blank key's shelf sign, drawn: the free faces lack the glyph.
        Item {
            anchors.centerIn: parent
            width: 30
            height: 14
            visible: key.label === "\u02fd"
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 4; color: AppStyle.textColor }
            Rectangle { anchors.left: parent.left; width: 4; height: parent.height; color: AppStyle.textColor }
            Rectangle { anchors.right: parent.right; width: 4; height: parent.height; color: AppStyle.textColor }
        }
        Image {
            anchors.centerIn: parent
            width: Math.min(parent.width, parent.height) * 0.6
            height: width
            fillMode: Image.PreserveAspectFit
            visible: key.iconSource !== ""
            source: key.iconSource
        }
        MouseArea {
            id: keyTouch
            anchors.fill: parent
            onClicked: key.activated()
            onPressAndHold: key.held()
            onReleased: key.letGo()
            onCanceled: key.letGo()
        }
    }

    VTButton {
        id: backButton
        objectName: "keyboardBack"
        x: 40
        y: 30
        initialWidth: 60
        source: "qrc:///icons/voltar_atras_locker.png"
        onClicked: root.cancel()
    }

    VTCircleTextInput {
        id: field
        objectName: "keyboardField"
        anchors.left: backButton.right
        anchors.leftMargin: 30
        // Clear of the brand image at the top right.
        anchors.right: parent.right
        anchors.rightMargin: 30 + root.buttonSize + 30
        anchors.verticalCenter: backButton.verticalCenter
        height: 60
    }

    Rectangle {
        id: separator
        objectName: "keyboardSeparator"
        anchors.top: backButton.bottom
        anchors.topMargin: 30
        anchors.left: parent.left
        anchors.right: parent.right
        height: 8
        color: AppStyle.buttonShadowColor
    }

    Item {
        id: keysArea
        anchors.top: separator.bottom
        anchors.topMargin: 30
        anchors.left: parent.left
        anchors.leftMargin: 40
        anchors.right: parent.right
        anchors.rightMargin: 40
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30

        Column {
            objectName: "lettersLayout"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 30
            visible: !root.numeric

            Repeater {
                model: 2
                Row {
                    readonly property int row: index
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 30
                    Repeater {
                        model: 10
                        KeyboardKey {
                            objectName: "key_" + parent.row + "_" + index
                            label: root.letterRows[parent.row][root.letterSet].charAt(index)
                            onActivated: root.typeText(label)
                        }
                    }
                }
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 30
                KeyboardKey {
                    objectName: "key_shift"
                    span: 1.2
                    label: root.symbols ? "=\\<" : ""
                    iconSource: root.symbols ? ""
                              : root.capsLock ? "qrc:///icons/caps_keyboard_Locker.png"
                                              : "qrc:///icons/shift_keyboard_Locker.png"
                    onActivated: root.tapShift()
                }
                Repeater {
                    model: 7
                    KeyboardKey {
                        objectName: "key_2_" + index
                        label: root.letterRows[2][root.letterSet].charAt(index)
                        onActivated: root.typeText(label)
                    }
                }
                KeyboardKey {
                    objectName: "key_backspace"
                    span: 1.2
                    iconSource: "qrc:///icons/backspace_keyboard_Locker.png"
                    onActivated: root.eraseLast()
                    onHeld: backspaceRepeat.start()
                    onLetGo: backspaceRepeat.stop()
                }
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 30
                KeyboardKey {
                    objectName: "key_mode"
                    span: 1.2
                    label: root.symbols ? "abc" : "?123"
                    onActivated: root.switchMode()
                }
                KeyboardKey {
                    objectName: "key_comma"
                    label: ","
                    onActivated: root.typeText(label)
                }
                KeyboardKey {
                    objectName: "key_space"
                    span: 6
                    label: qsTr("space")
                    onActivated: root.typeText(" ")
                }
                KeyboardKey {
                    objectName: "key_period"
                    label: "."
                    onActivated: root.typeText(label)
                }
                KeyboardKey {
                    objectName: "key_return"
                    span: 2.4
                    label: qsTr("return")
                    onActivated: root.acceptText()
                }
            }
        }

        Row {
            objectName: "numericLayout"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 30
            visible: root.numeric

            Repeater {
                model: [
                    ["+", "-", "*", "/"],
                    ["1", "4", "7", "\u02fd"],
                    ["2", "5", "8", "0"],
                    ["3", "6", "9", "."],
                    ["", "%", "backspace", "ret"]
                ]
                Column {
                    readonly property int column: index
                    readonly property var keys: modelData
                    spacing: 20
                    visible: column !== 0 || root.numericExtraButtons

                    Repeater {
                        model: parent.keys
                        Item {
                            width: root.keyWidth
                            height: root.keyHeight
                            KeyboardKey {
                                readonly property bool extra: modelData === "%"
                                objectName: "numkey_" + (modelData === "\u02fd" ? "blank" : modelData)
                                visible: modelData !== "" && (!extra || root.numericExtraButtons)
                                label: modelData === "backspace" ? "" : modelData
                                iconSource: modelData === "backspace" ? "qrc:///icons/backspace_keyboard_Locker.png" : ""
                                onActivated: {
                                    if (modelData === "backspace")
                                        root.eraseLast()
                                    else if (modelData === "ret")
                                        root.accepted(root.text)
                                    else if (modelData === "\u02fd")
                                        root.typeText(" ")
                                    else
                                        root.typeText(modelData)
                                }
                                onHeld: {
                                    if (modelData === "backspace")
                                        backspaceRepeat.start()
                                }
                                onLetGo: backspaceRepeat.stop()
                            }
                        }
                    }
                }
            }
        }
    }

    Timer {
        id: backspaceRepeat
        objectName: "backspaceRepeatTimer"
        interval: 60
        repeat: true
        onTriggered: root.eraseLast()
    }
}

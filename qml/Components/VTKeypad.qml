import QtQuick 2.12

// PIN keypad: digits 1 to 9, then clear, 0 and backspace.
Grid {
    id: root

    property int btnWidth: 80
    property int btnHeight: 80
    property bool disabled: false

    signal numberPressed(string number)
    signal clearAll()
    signal backspace()

    rows: 4
    columns: 3
    spacing: 24

    Repeater {
        model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "clear", "0", "backspace"]

        VTButton {
            readonly property bool digit: modelData !== "clear" && modelData !== "backspace"

            objectName: "key_" + modelData
            initialWidth: root.btnWidth
            height: root.btnHeight
            disabled: root.disabled
            showBorder: digit
            text: digit ? modelData : ""
            source: modelData === "clear" ? "qrc:///icons/xis_tam80_locker.png"
                  : modelData === "backspace" ? "qrc:///icons/seta_tam80_locker.png" : ""
            onClicked: {
                if (modelData === "clear")
                    root.clearAll()
                else if (modelData === "backspace")
                    root.backspace()
                else
                    root.numberPressed(modelData)
            }
        }
    }
}

import QtQuick 2.12
import QtTest 1.2
import "qrc:/qml/Components"

// The PIN keypad and field, and the text fields.
Item {
    id: scene
    width: 900
    height: 560

    Rectangle {
        id: gallery
        anchors.fill: parent
        color: AppStyle.primaryColor

        VTKeypad {
            id: keypad
            x: 40
            y: 40
        }

        VTPasswordBox {
            id: pin
            x: 450
            y: 60
            width: 250
            height: 50
        }

        VTCircleTextInput {
            id: circle
            x: 450
            y: 200
            width: 400
            height: 60
        }

        VTTextInput {
            id: underlined
            x: 450
            y: 320
            width: 400
            height: 60
        }
    }

    SignalSpy { id: numbers; target: keypad; signalName: "numberPressed" }
    SignalSpy { id: clears; target: keypad; signalName: "clearAll" }
    SignalSpy { id: backspaces; target: keypad; signalName: "backspace" }

    ComponentTestCase {
        name: "PinEntry"

        function init() {
            numbers.clear()
            clears.clear()
            backspaces.clear()
            keypad.disabled = false
            pin.clear()
            pin.maximumLength = 10
            AppStyle.showPasswordCharacter = true
            circle.text = ""
            circle.hyphenAtLength = -1
            underlined.text = ""
            underlined.hyphenAtLength = -1
        }

        function test_keypad() {
            compare(keypad.rows, 4)
            compare(keypad.columns, 3)
            compare(keypad.spacing, 24)
            var order = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "clear", "0", "backspace"]
            for (var i = 0; i < order.length; ++i) {
                var key = findChild(keypad, "key_" + order[i])
                compare(key.width, 80)
                compare(key.height, 80)
                // Row by row, left to right.
                compare(key.x, (i % 3) * 104)
                compare(key.y, Math.floor(i / 3) * 104)
            }
            compare(findChild(keypad, "key_clear").source, "qrc:///icons/xis_tam80_locker.png")
            compare(findChild(keypad, "key_backspace").source, "qrc:///icons/seta_tam80_locker.png")
            verify(findChild(keypad, "key_5").showBorder)
            compare(findChild(keypad, "key_5").text, "5")

            mouseClick(findChild(keypad, "key_7"))
            mouseClick(findChild(keypad, "key_0"))
            compare(numbers.count, 2)
            compare(numbers.signalArguments[0][0], "7")
            compare(numbers.signalArguments[1][0], "0")
            mouseClick(findChild(keypad, "key_clear"))
            compare(clears.count, 1)
            mouseClick(findChild(keypad, "key_backspace"))
            compare(backspaces.count, 1)

            keypad.disabled = true
            verify(findChild(keypad, "key_7").disabled)
            mouseClick(findChild(keypad, "key_7"))
            compare(numbers.count, 2)
        }

        function test_keypadSize() {
            keypad.btnWidth = 90
            keypad.btnHeight = 90
            compare(findChild(keypad, "key_1").width, 90)
            compare(findChild(keypad, "key_1").height, 90)
            keypad.btnWidth = 80
            keypad.btnHeight = 80
        }

        function test_pinRefusesAnEleventhDigit() {
            for (var i = 0; i < 11; ++i)
                pin.appendText(String(i % 10))
            compare(pin.text, "0123456789")
            compare(pin.text.length, 10)
            pin.removeLastText()
            compare(pin.text, "012345678")
        }

        function test_pinRevealsOnlyTheNewestDigit() {
            var shown = findChild(pin, "passwordText")
            var timer = findChild(pin, "passwordRevealTimer")
            compare(timer.interval, 380)
            pin.appendText("4")
            compare(shown.text, "4")
            verify(timer.running)
            // The next digit hides the one before at once.
            pin.appendText("2")
            compare(shown.text, "\u20222")
            saveShot(gallery, "gallery-pinentry.png")
            timer.triggered()
            compare(shown.text, "\u2022\u2022")
            compare(pin.text, "42")
        }

        function test_pinShowsBulletsWithoutTheSetting() {
            AppStyle.showPasswordCharacter = false
            var shown = findChild(pin, "passwordText")
            pin.appendText("4")
            compare(shown.text, "\u2022")
            pin.appendText("2")
            compare(shown.text, "\u2022\u2022")
            verify(!findChild(pin, "passwordRevealTimer").running)
        }

        function test_pinNeverLogsADigit() {
            qmlWarnings.clear()
            for (var digit of ["9", "8", "7"])
                pin.appendText(digit)
            findChild(pin, "passwordRevealTimer").triggered()
            pin.removeLastText()
            compare(qmlWarnings.messages(), [])
        }

        function test_pinLook() {
            var shown = findChild(pin, "passwordText")
            var underline = findChild(pin, "passwordUnderline")
            compare(shown.font.pixelSize, AppStyle.fontSizeL)
            compare(underline.height, 2)
            compare(underline.y - (shown.y + shown.height), 6)
        }

        function test_hyphenAtLength_data() {
            return [
                { tag: "off", at: -1, typed: ["a", "b", "c", "d"], text: "abcd" },
                { tag: "zero is off", at: 0, typed: ["a", "b"], text: "ab" },
                { tag: "too short", at: 3, typed: ["a", "b"], text: "ab" },
                { tag: "at the length", at: 3, typed: ["a", "b", "c"], text: "abc_" },
                { tag: "once only", at: 3, typed: ["a", "b", "c", "d", "e"], text: "abc_de" },
                { tag: "longer text at once", at: 2, typed: ["abcd"], text: "ab_cd" },
                { tag: "a leading _ does not count", at: 2, typed: ["_", "b"], text: "_b_" }
            ]
        }

        function test_hyphenAtLength(data) {
            for (var field of [circle, underlined]) {
                field.text = ""
                field.hyphenAtLength = data.at
                for (var i = 0; i < data.typed.length; ++i)
                    field.appendText(data.typed[i])
                compare(field.text, data.text, field.objectName)
            }
        }

        function test_removeLastText_data() {
            return [
                { tag: "plain", text: "abc", left: "ab" },
                { tag: "trailing hyphen goes too", text: "abc_d", left: "abc" },
                { tag: "the hyphen itself", text: "abc_", left: "abc" },
                { tag: "empty", text: "", left: "" }
            ]
        }

        function test_removeLastText(data) {
            for (var field of [circle, underlined]) {
                field.text = data.text
                field.removeLastText()
                compare(field.text, data.left)
            }
        }

        function test_circleField() {
            compare(circle.radius, 50)
            compare(circle.border.width, 2)
            verify(Qt.colorEqual(circle.border.color, AppStyle.textColor))
            var input = findChild(circle, "textInput")
            compare(input.font.pixelSize, AppStyle.fontSizeM)
            compare(input.x, 10)
            compare(circle.width - (input.x + input.width), 10)
            input.forceActiveFocus()
            compare(circle.state, "focusIn")
            tryVerify(function () { return Qt.colorEqual(circle.border.color, "green") }, stateWait)
            input.focus = false
            compare(circle.state, "")
            circle.maximumLength = 4
            circle.appendText("123456")
            compare(circle.text, "1234")
            circle.maximumLength = 32767
        }
    }
}

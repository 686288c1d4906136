import QtQuick 2.12
import QtTest 1.2
import "qrc:/qml/Components"

// The on-screen keyboard: its layouts, shift and capitals, editing keys.
Item {
    id: scene
    width: 1280
    height: 800

    VTKeyboard {
        id: keyboard
        anchors.fill: parent
    }

    SignalSpy { id: accepted; target: keyboard; signalName: "accepted" }
    SignalSpy { id: cancelled; target: keyboard; signalName: "cancel" }

    ComponentTestCase {
        name: "Keyboard"

        function key(name) { return findChild(keyboard, name) }
        function tap(name) {
            var found = key(name)
            verify(found, name)
            verify(found.visible, name + " is hidden")
            mouseClick(found)
        }
        function rowText(row, count) {
            var text = ""
            for (var i = 0; i < count; ++i)
                text += key("key_" + row + "_" + i).label
            return text
        }

        function init() {
            keyboard.numeric = false
            keyboard.numericExtraButtons = false
            keyboard.shiftLockInterval = 1200
            keyboard.text = ""
            keyboard.symbols = false
            keyboard.shift = true
            keyboard.capsLock = false
            keyboard.lastShiftTap = 0
            accepted.clear()
            cancelled.clear()
        }

        function test_frame() {
            verify(Qt.colorEqual(keyboard.color, AppStyle.primaryColor))
            verify(!findChild(keyboard, "upperButton").visible)
            var back = key("keyboardBack")
            compare(back.width, 60)
            compare(back.source, "qrc:///icons/voltar_atras_locker.png")
            compare(key("keyboardField").height, 60)
            compare(key("keyboardSeparator").height, 8)
            compare(keyboard.keyHeight, 90)
            var first = key("key_0_0")
            compare(first.height, 90)
            compare(first.radius, 35)
            compare(first.border.width, 3)
            // Ten keys and nine gaps fill the first row.
            fuzzyCompare(key("key_0_9").x + keyboard.keyWidth - first.x, 10 * keyboard.keyWidth + 270, 1)
            compare(key("key_shift").width, keyboard.keyWidth * 1.2)
            compare(key("key_backspace").width, keyboard.keyWidth * 1.2)
            compare(key("key_mode").width, keyboard.keyWidth * 1.2)
            compare(key("key_space").width, keyboard.keyWidth * 6)
            compare(key("key_return").width, keyboard.keyWidth * 2.4)
            mouseClick(back)
            compare(cancelled.count, 1)
        }

        function test_layouts_data() {
            return [
                { tag: "letters", symbols: false, shift: false,
                  rows: ["qwertyuiop", "asdfghjkl\u00e7", "zxcvbnm"], mode: "?123" },
                { tag: "letters with shift", symbols: false, shift: true,
                  rows: ["QWERTYUIOP", "ASDFGHJKL\u00c7", "ZXCVBNM"], mode: "?123" },
                { tag: "symbols", symbols: true, shift: false,
                  rows: ["1234567890", "@#\u20ac_&-+()/", "*\"':;!?"], mode: "abc" },
                { tag: "symbols with shift", symbols: true, shift: true,
                  rows: ["~`|\u2022\u221a\u03c0\u00f7\u00d7\u00b6\u2206", "\u00a3\u00a5$\u00a2\u00b0={}\\/",
                         "%\u00a9\u00ae\u2122\u2713[]"], mode: "abc" }
            ]
        }

        function test_layouts(data) {
            keyboard.symbols = data.symbols
            keyboard.shift = data.shift
            compare(rowText(0, 10), data.rows[0])
            compare(rowText(1, 10), data.rows[1])
            compare(rowText(2, 7), data.rows[2])
            compare(key("key_mode").label, data.mode)
            compare(key("key_comma").label, ",")
            compare(key("key_period").label, ".")
            compare(key("key_space").label, "space")
            compare(key("key_return").label, "return")
            compare(key("key_shift").label, data.symbols ? "=\\<" : "")
            saveShot(keyboard, "gallery-keyboard-" + data.tag.replace(/ /g, "-") + ".png")
        }

        function test_shiftStartsOnAndDropsAfterACharacter() {
            verify(keyboard.shift)
            tap("key_0_0")
            compare(keyboard.text, "Q")
            verify(!keyboard.shift)
            tap("key_0_1")
            compare(keyboard.text, "Qw")
            tap("key_space")
            tap("key_comma")
            compare(keyboard.text, "Qw ,")
        }

        function test_shiftIcon() {
            compare(key("key_shift").iconSource, "qrc:///icons/shift_keyboard_Locker.png")
            keyboard.capsLock = true
            compare(key("key_shift").iconSource, "qrc:///icons/caps_keyboard_Locker.png")
        }

        function test_twoQuickTapsLockCapitals() {
            // Quick, whatever the machine's load.
            keyboard.shiftLockInterval = 60000
            keyboard.shift = false
            tap("key_shift")
            verify(keyboard.shift)
            verify(!keyboard.capsLock)
            tap("key_shift")
            verify(keyboard.shift)
            verify(keyboard.capsLock)
            // Locked capitals stay after typing.
            tap("key_0_0")
            tap("key_0_1")
            compare(keyboard.text, "QW")
            verify(keyboard.shift)
            // A later tap, once the time has passed, turns them off.
            keyboard.shiftLockInterval = 1
            wait(5)
            tap("key_shift")
            verify(!keyboard.shift)
            verify(!keyboard.capsLock)
            tap("key_0_2")
            compare(keyboard.text, "QWe")
        }

        function test_slowSecondTapTurnsShiftOff() {
            keyboard.shift = false
            keyboard.shiftLockInterval = 1
            tap("key_shift")
            verify(keyboard.shift)
            wait(5)
            tap("key_shift")
            verify(!keyboard.shift)
            verify(!keyboard.capsLock)
        }

        function test_firstTapTurnsTheStartingShiftOff() {
            tap("key_shift")
            verify(!keyboard.shift)
            verify(!keyboard.capsLock)
        }

        function test_symbolsShiftTogglesShiftAndLock() {
            tap("key_mode")
            verify(keyboard.symbols)
            tap("key_shift")
            verify(!keyboard.shift)
            verify(!keyboard.capsLock)
            tap("key_shift")
            verify(keyboard.shift)
            verify(keyboard.capsLock)
            tap("key_0_0")
            compare(keyboard.text, "~")
            verify(keyboard.shift)
        }

        function test_modeSwitch_data() {
            return [
                { tag: "to symbols, empty", text: "", symbols: false, shift: true },
                { tag: "to symbols, with text", text: "ab", symbols: false, shift: false },
                { tag: "to letters, empty", text: "", symbols: true, shift: false },
                { tag: "to letters, with text", text: "ab", symbols: true, shift: false }
            ]
        }

        function test_modeSwitch(data) {
            keyboard.text = data.text
            keyboard.symbols = data.symbols
            keyboard.capsLock = true
            tap("key_mode")
            compare(keyboard.symbols, !data.symbols)
            compare(keyboard.shift, data.shift)
            verify(!keyboard.capsLock)
        }

        function test_backspace() {
            keyboard.text = "ab"
            keyboard.shift = false
            tap("key_backspace")
            compare(keyboard.text, "a")
            verify(!keyboard.shift)
            tap("key_backspace")
            compare(keyboard.text, "")
            verify(keyboard.shift)
            keyboard.shift = false
            tap("key_backspace")
            compare(keyboard.text, "")
            verify(keyboard.shift)
        }

        function test_backspaceRepeatsWhileHeld() {
            keyboard.text = "abcdef"
            var repeat = findChild(keyboard, "backspaceRepeatTimer")
            compare(repeat.interval, 60)
            verify(repeat.repeat)
            var backspace = key("key_backspace")
            mousePress(backspace)
            tryCompare(repeat, "running", true, stateWait)
            repeat.interval = 100000
            repeat.triggered()
            repeat.triggered()
            mouseRelease(backspace)
            verify(!repeat.running)
            compare(keyboard.text, "abcd")
            repeat.interval = 60
        }

        function test_return() {
            keyboard.text = "hello"
            keyboard.capsLock = true
            keyboard.shift = false
            tap("key_return")
            compare(accepted.count, 1)
            compare(accepted.signalArguments[0][0], "hello")
            verify(!keyboard.capsLock)
            verify(keyboard.shift)
        }

        function test_numericLayout_data() {
            return [
                { tag: "plain", extras: false },
                { tag: "with extra keys", extras: true }
            ]
        }

        function test_numericLayout(data) {
            keyboard.numeric = true
            keyboard.numericExtraButtons = data.extras
            verify(!findChild(keyboard, "lettersLayout").visible)
            verify(findChild(keyboard, "numericLayout").visible)
            for (var name of ["+", "-", "*", "/", "%"])
                compare(key("numkey_" + name).visible, data.extras, name)
            var columns = [["1", "4", "7", "blank"], ["2", "5", "8", "0"], ["3", "6", "9", "."]]
            for (var c = 0; c < columns.length; ++c)
                for (var r = 0; r < 4; ++r) {
                    var found = key("numkey_" + columns[c][r])
                    verify(found.visible)
                    compare(found.parent.y, r * (90 + 20), columns[c][r])
                }
            // Columns 30 px apart.
            var one = key("numkey_1").parent.parent
            var two = key("numkey_2").parent.parent
            compare(two.x - (one.x + one.width), 30)
            // Backspace and "ret" keep their places under the "%" place.
            compare(key("numkey_backspace").parent.y, 2 * 110)
            compare(key("numkey_ret").parent.y, 3 * 110)
            saveShot(keyboard, "gallery-keyboard-numeric" + (data.extras ? "-extra" : "") + ".png")

            tap("numkey_1")
            tap("numkey_blank")
            tap("numkey_.")
            if (data.extras)
                tap("numkey_%")
            compare(keyboard.text, data.extras ? "1 .%" : "1 .")
            tap("numkey_backspace")
            var left = data.extras ? "1 ." : "1 "
            compare(keyboard.text, left)
            tap("numkey_ret")
            compare(accepted.count, 1)
            compare(accepted.signalArguments[0][0], left)
        }
    }
}

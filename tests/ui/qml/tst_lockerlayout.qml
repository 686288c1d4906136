import QtQuick 2.12
import QtTest 1.2
import "qrc:/qml/Components/Layout"

// The door grid over stand-ins for the door manager (doorManager) and the
// layout file (lockerSpecs), for what the real doors cannot easily show:
// geometry details, door values a sensor would give, the blink's turns, bad
// cells. tst_doorgrid runs the grid over the real door manager.
Item {
    id: scene
    width: 1000
    height: 640

    Rectangle {
        anchors.fill: parent
        color: AppStyle.primaryColor
    }

    LockerLayout {
        id: layout
        width: scene.width
        height: scene.height
    }

    SignalSpy { id: doorClicks; target: layout; signalName: "doorClicked" }

    ComponentTestCase {
        name: "LockerLayout"

        // Door kinds as the door model numbers them.
        readonly property int internal: 0
        readonly property int controller: 2
        readonly property int ambient: 0
        readonly property int cold: 1
        readonly property int frozen: 2
        readonly property int unknownClimatization: 3

        function writeLayout(layout) {
            lockerSpecs.setText(typeof layout === "string" ? layout : JSON.stringify(layout))
        }

        function columns() {
            var result = []
            var grid = findChild(layout, "lockerGrid")
            for (var i = 0; i < grid.children.length; ++i)
                result.push(grid.children[i])
            return result
        }

        function cells(column) {
            var result = []
            for (var i = 0; i < column.children.length; ++i)
                if (column.children[i].doorHandle !== undefined)
                    result.push(column.children[i])
            return result
        }

        function textOf(cell, name) { return findChild(cell, name).text }
        function noConfiguration() { return findChild(layout, "noConfigurationText") }

        function init() {
            doorManager.clear()
            layout.showTemperature = false
            doorClicks.clear()
            qmlWarnings.clear()
        }

        function test_columnsAndSpans() {
            for (var n of ["1", "2", "3", "4", "5"])
                doorManager.addDoor(n)
            writeLayout({ lockerSpec: [
                [{ colSpan: 1, number: 1 }, { colSpan: 2, number: 2 }, { colSpan: 1, number: "3" }],
                [{ colSpan: 1, number: 4 }],
                [{ colSpan: 3, number: 5 }, { colSpan: 1, empty: true }]
            ], other: "ignored" })
            layout.render()
            var shown = columns()
            compare(shown.length, 3)
            for (var c = 0; c < 3; ++c) {
                fuzzyCompare(shown[c].x, c * 1000 / 3, 0.5)
                fuzzyCompare(shown[c].width, 1000 / 3, 0.5)
                compare(shown[c].height, 640)
            }
            var first = cells(shown[0])
            compare(first.length, 3)
            // A quarter, a half and a quarter, less 4 px each, after a 4 px margin.
            compare(first[0].height, 160 - 4)
            compare(first[1].height, 320 - 4)
            compare(first[2].height, 160 - 4)
            compare(first[0].y, 4)
            compare(first[1].y, 160 + 4)
            compare(first[2].y, 480 + 4)
            compare(first[0].x, 2)
            fuzzyCompare(first[0].width, 1000 / 3 - 4, 0.5)
            compare(textOf(first[2], "cellText"), "3")
            compare(cells(shown[1])[0].height, 640 - 4)
            compare(layout.lockerSpec.length, 3)
            verify(!noConfiguration().visible)
            // Columns split independently.
            var third = cells(shown[2])
            compare(third[0].height, 480 - 4)
            compare(third[1].height, 160 - 4)
            // A resize reaches every cell.
            layout.height = 400
            compare(first[1].height, 200 - 4)
            layout.height = Qt.binding(function () { return scene.height })
        }

        function test_blankCell_data() {
            return [
                { tag: "empty true", cell: { colSpan: 1, empty: true, number: 1 } },
                { tag: "empty false counts too", cell: { colSpan: 1, empty: false, number: 1 } },
                { tag: "empty null", cell: { colSpan: 1, empty: null } }
            ]
        }

        function test_blankCell(data) {
            doorManager.addDoor("1")
            writeLayout({ lockerSpec: [[data.cell, { colSpan: 1, number: 1 }]] })
            layout.render()
            var shown = cells(columns()[0])
            compare(shown.length, 2)
            var blank = shown[0]
            compare(blank.doorHandle, null)
            verify(Qt.colorEqual(blank.color, "transparent"))
            compare(findChild(blank, "cellText"), null)
            mouseClick(blank)
            compare(doorClicks.count, 0)
            verify(shown[1].doorHandle !== null)
        }

        function test_controllerTemperature() {
            var door = doorManager.addDoor("0", controller, ambient)
            writeLayout({ lockerSpec: [[{ colSpan: 1, number: 0 }]] })
            layout.render()
            var cell = cells(columns()[0])[0]
            compare(findChild(cell, "controllerText").y, 30)
            verify(!findChild(cell, "temperatureText").visible)
            layout.showTemperature = true
            verify(findChild(cell, "temperatureText").visible)
            compare(textOf(cell, "temperatureText"), "4.5\u00ba C")
            door.temperatureError = true
            compare(textOf(cell, "temperatureText"), "NA")
            layout.showTemperature = false
        }

        function test_cellColours_data() {
            return [
                { tag: "unknown", climatization: 3, colour: "doorInexistent" },
                { tag: "named colour", climatization: 0, color: "purple" },
                { tag: "hash colour", climatization: 2, color: "#123456" }
            ]
        }

        function test_cellColours(data) {
            doorManager.addDoor("7", internal, data.climatization)
            var cell = { colSpan: 1, number: 7 }
            if (data.color)
                cell.color = data.color
            writeLayout({ lockerSpec: [[cell]] })
            layout.render()
            var shown = cells(columns()[0])[0]
            verify(Qt.colorEqual(shown.color, data.color ? data.color : AppStyle[data.colour]),
                   String(shown.color))
        }

        function test_doorCellTexts() {
            var door = doorManager.addDoor("12", internal, cold)
            writeLayout({ lockerSpec: [[{ colSpan: 1, number: 12 }]] })
            layout.render()
            var cell = cells(columns()[0])[0]
            compare(textOf(cell, "cellText"), "12")
            compare(findChild(cell, "cellText").font.pixelSize, AppStyle.fontSizeM)
            verify(!findChild(cell, "assignedMark").visible)
            verify(!findChild(cell, "inhibitedText").visible)
            door.assigned = true
            door.inhibited = true
            var mark = findChild(cell, "assignedMark")
            verify(mark.visible)
            compare(mark.x, 10)
            compare(mark.y, 10)
            compare(mark.width, 39)
            compare(mark.height, 30)
            var inhibited = findChild(cell, "inhibitedText")
            verify(inhibited.visible)
            compare(inhibited.text, "inhibited")
            compare(cell.height - (inhibited.y + inhibited.height), 2)
            layout.showTemperature = true
            compare(textOf(cell, "cellText"), "4.5\u00ba C")
            door.temperatureError = true
            compare(textOf(cell, "cellText"), "NA")
        }

        function test_openingBlinksUntilClosed() {
            var door = doorManager.addDoor("3")
            var open = doorManager.addDoor("4")
            open.setOpened(true)
            writeLayout({ lockerSpec: [[{ colSpan: 1, number: 3 }, { colSpan: 1, number: 4 }]] })
            layout.render()
            var shown = cells(columns()[0])
            var cell = shown[0]
            compare(cell.state, "NORMAL")
            verify(Qt.colorEqual(cell.color, AppStyle.doorAmbient))
            // A door open when drawn blinks from the start.
            verify(shown[1].state === "BLINK" || shown[1].state === "KEEP_BLINKING")
            door.setOpened(true)
            compare(cell.state, "BLINK")
            // It passes on to the inverted colours and back, for as long as the door is open.
            tryCompare(cell, "state", "KEEP_BLINKING", stateWait)
            tryCompare(cell, "state", "BLINK", stateWait)
            door.setOpened(false)
            compare(cell.state, "NORMAL")
            verify(Qt.colorEqual(cell.color, AppStyle.doorAmbient))
            verify(Qt.colorEqual(cell.foregroundColor, AppStyle.textColor))
        }

        // A valid file without a grid shows the text, and is no error.
        function test_validFileWithoutGrid_data() {
            return [
                { tag: "empty object", text: "{}" },
                { tag: "empty list", text: "{\"lockerSpec\": []}" },
                { tag: "not a list", text: "{\"lockerSpec\": 5}" }
            ]
        }

        function test_validFileWithoutGrid(data) {
            doorManager.addDoor("1")
            writeLayout({ lockerSpec: [[{ colSpan: 1, number: 1 }]] })
            layout.render()
            verify(!noConfiguration().visible)
            writeLayout(data.text)
            layout.render()
            compare(columns().length, 0)
            var text = noConfiguration()
            verify(text.visible)
            compare(text.text, "there's no configuration for renderization")
            compare(qmlWarnings.take(), [])
        }

        function test_badCellIsLoggedAndTheNextIsBuilt() {
            doorManager.addDoor("1")
            doorManager.addDoor("2")
            writeLayout({ lockerSpec: [[{ number: 1 }, null, { colSpan: 1, number: 2 }], "not a column",
                                       [{ colSpan: 1, number: 1 }]] })
            layout.render()
            var errors = qmlWarnings.take()
            compare(errors.length, 3, errors.join("\n"))
            for (var line of errors)
                verify(line.indexOf("Error rendering layout") === 0, line)
            var shown = columns()
            compare(shown.length, 2)
            var first = cells(shown[0])
            compare(first.length, 1)
            compare(textOf(first[0], "cellText"), "2")
            compare(first[0].height, 640 - 4)
            fuzzyCompare(shown[1].x, 500, 0.5)
        }

        // Whatever hands the grid its cells, a span beyond the bound is refused.
        function test_spanBeyondTheBound() {
            doorManager.addDoor("1")
            doorManager.addDoor("2")
            doorManager.addDoor("3")
            writeLayout({ lockerSpec: [[{ colSpan: 1, number: 1 }, { colSpan: "Infinity", number: 2 },
                                        { colSpan: layout.maxSpan + 1, number: 2 }, { colSpan: 1, number: 3 }]] })
            layout.render()
            var errors = qmlWarnings.take()
            compare(errors.length, 2, errors.join("\n"))
            for (var line of errors)
                verify(line.indexOf("Error rendering layout Error: cell with a colSpan over 512") === 0, line)
            var shown = cells(columns()[0])
            compare(shown.length, 2)
            compare(shown[0].height, 320 - 4)
            compare(shown[1].y, 320 + 4)
            compare(textOf(shown[1], "cellText"), "3")
        }

        function test_zzGallery() {
            var opened = doorManager.addDoor("1", internal, ambient)
            var assigned = doorManager.addDoor("2", internal, cold)
            assigned.assigned = true
            var inhibited = doorManager.addDoor("3", internal, frozen)
            inhibited.inhibited = true
            doorManager.addDoor("4", internal, ambient)
            doorManager.addDoor("5", internal, unknownClimatization)
            doorManager.addDoor("0", controller, ambient)
            writeLayout({ lockerSpec: [
                [{ colSpan: 1, number: 1 }, { colSpan: 2, number: 2 }, { colSpan: 1, number: 3 }],
                [{ colSpan: 2, number: 0 }, { colSpan: 1, empty: true }, { colSpan: 1, number: 99 }],
                [{ colSpan: 1, number: 4, color: "#2E7D32" }, { colSpan: 1, number: 5 }]
            ] })
            layout.render()
            messagesMatching("is not properly configured")
            layout.showTemperature = true
            saveShot(layout, "gallery-lockerlayout-temperature.png")
            layout.showTemperature = false
        }
    }
}

import QtQuick 2.12
import QtTest 1.2
import "qrc:/qml/Components"

// The option grid with one to six options.
Item {
    id: scene
    width: 1280
    height: 800

    VKOptionGrid {
        id: grid
        anchors.fill: parent
        button1Image: "qrc:///icons/escolhacacifo_130_Quayside.png"
        button2Image: "qrc:///icons/Atribuircartao_50_Quayside.png"
        button3Image: "qrc:///icons/historic_tam90_locker.png"
        button4Image: "qrc:///icons/estadoportas_150_locker.png"
        button5Image: "qrc:///icons/listagem_150_locker.png"
        button6Image: "qrc:///icons/remover_150_locker.png"
    }

    SignalSpy { id: clicks1; target: grid; signalName: "button1Clicked" }
    SignalSpy { id: clicks2; target: grid; signalName: "button2Clicked" }
    SignalSpy { id: clicks5; target: grid; signalName: "button5Clicked" }

    ComponentTestCase {
        name: "OptionGrid"

        readonly property var texts: ["open", "assign", "history", "doors", "devices", "remove"]

        function fill(count) {
            for (var i = 1; i <= 6; ++i)
                grid["button" + i + "Text"] = i <= count ? texts[i - 1] : ""
        }

        function cell(n) { return findChild(grid, "optionCell" + n) }
        function bar(name) { return findChild(grid, name) }

        function init() {
            grid.title = ""
            for (var i = 1; i <= 6; ++i)
                grid["button" + i + "ImageVisible"] = true
            clicks1.clear()
            clicks2.clear()
            clicks5.clear()
        }

        function test_layouts_data() {
            // x and width of the shown cells as thirds (3) or halves (2) of the page.
            return [
                { tag: "1 option", count: 1, fontSize: AppStyle.fontSizeXXL, button: 130, margin: 80,
                  cells: [[1, 3]], verticalBars: [], horizontalBar: false },
                { tag: "2 options", count: 2, fontSize: AppStyle.fontSizeXXL, button: 130, margin: 80,
                  cells: [[0, 2], [1, 2]], verticalBars: [1 / 2], horizontalBar: false },
                { tag: "3 options", count: 3, fontSize: AppStyle.fontSizeXL, button: 130, margin: 80,
                  cells: [[0, 3], [1, 3], [2, 3]], verticalBars: [1 / 3, 2 / 3], horizontalBar: false },
                { tag: "4 options", count: 4, fontSize: AppStyle.fontSizeXL, button: 90, margin: 40,
                  cells: [[0, 3], [1, 3], [2, 3], [0, 3]], verticalBars: [1 / 3, 2 / 3], horizontalBar: true },
                { tag: "6 options", count: 6, fontSize: AppStyle.fontSizeXL, button: 90, margin: 40,
                  cells: [[0, 3], [1, 3], [2, 3], [0, 3], [1, 3], [2, 3]], verticalBars: [1 / 3, 2 / 3],
                  horizontalBar: true }
            ]
        }

        function test_layouts(data) {
            fill(data.count)
            compare(grid.numberOfButtons, data.count)
            for (var n = 1; n <= 6; ++n) {
                var c = cell(n)
                compare(c.visible, n <= data.count, "cell " + n)
                if (n > data.count)
                    continue
                var expected = data.cells[n - 1]
                fuzzyCompare(c.x, grid.width * expected[0] / expected[1], 1, "x of cell " + n)
                fuzzyCompare(c.width, grid.width / expected[1], 1, "width of cell " + n)
                // Top row from 68 px (no title); a second row below the first.
                var rows = data.count >= 4 ? 2 : 1
                fuzzyCompare(c.y, 68 + (n > 3 ? (800 - 68) / 2 : 0), 1, "y of cell " + n)
                fuzzyCompare(c.height, (800 - 68) / rows, 1, "height of cell " + n)

                var button = findChild(grid, "optionButton" + n)
                compare(button.width, data.button)
                compare(button.height, data.button)
                fuzzyCompare(c.height - (button.y + button.height), data.margin, 0.5, "button margin " + n)
                var text = findChild(grid, "optionText" + n)
                compare(text.text, texts[n - 1])
                compare(text.font.pixelSize, data.fontSize)
                fuzzyCompare(button.y - (text.y + text.height), 30, 0.5, "text gap " + n)
            }
            compare(bar("verticalBar1") !== null, data.verticalBars.length >= 1)
            compare(bar("verticalBar2") !== null, data.verticalBars.length >= 2)
            for (var b = 0; b < data.verticalBars.length; ++b) {
                var vertical = bar("verticalBar" + (b + 1))
                compare(vertical.width, 6)
                compare(vertical.y, 68)
                fuzzyCompare(vertical.x + 3, grid.width * data.verticalBars[b], 1)
                verify(Qt.colorEqual(vertical.color, AppStyle.buttonShadowColor))
            }
            compare(bar("horizontalBar").visible, data.horizontalBar)
            if (data.horizontalBar)
                fuzzyCompare(bar("horizontalBar").y + 3, 68 + (800 - 68) / 2, 1)
            saveShot(grid, "gallery-optiongrid-" + data.count + ".png")
        }

        function test_barsStartBelowTheTitle() {
            fill(2)
            grid.title = "menu"
            var contentTop = grid.contentPaneId.y
            verify(contentTop > 68)
            compare(bar("verticalBar1").y, contentTop)
            compare(cell(1).y, contentTop)
        }

        function test_touchesOnlyWhileTheButtonShows() {
            fill(6)
            mouseClick(findChild(grid, "optionButton1"))
            mouseClick(findChild(grid, "optionText2"))
            mouseClick(findChild(grid, "optionButton5"))
            compare(clicks1.count, 1)
            compare(clicks2.count, 1)
            compare(clicks5.count, 1)
            grid.button2ImageVisible = false
            mouseClick(findChild(grid, "optionText2"))
            compare(clicks2.count, 1)
        }
    }
}

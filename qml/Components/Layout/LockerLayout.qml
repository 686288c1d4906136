import QtQuick 2.12

// The door grid, drawn from the layout file (context property "lockerSpecs")
// with the doors of the door manager ("doorManager"). The pages call render()
// each time they are shown.
Item {
    id: root

    property bool showTemperature: false
    // The columns last drawn, as read from the file.
    property var lockerSpec: []
    // The column items of the last render.
    property var columnItems: []

    // Door kinds, as the door model numbers them.
    readonly property int doorTypeController: 2
    readonly property int climatizationAmbient: 0
    readonly property int climatizationCold: 1
    readonly property int climatizationFrozen: 2
    // The most row units a cell may take (LockerLayoutSpecification::kMaxSpan):
    // the file's reader leaves out cells beyond it; this holds for any other source.
    readonly property int maxSpan: 512

    signal doorClicked(var door)

    function clear() {
        for (var i = 0; i < columnItems.length; ++i) {
            // Out of the tree at once; the objects go at the next turn of the loop.
            columnItems[i].visible = false
            columnItems[i].parent = null
            columnItems[i].destroy()
        }
        columnItems = []
        lockerSpec = []
    }

    function layoutColumns() {
        if (typeof lockerSpecs === "undefined" || !lockerSpecs || !lockerSpecs.valid)
            return null
        var layout = lockerSpecs.specification()
        return layout && Array.isArray(layout.lockerSpec) ? layout.lockerSpec : []
    }

    function cellColour(cell, door) {
        if (cell.color !== undefined && cell.color !== null && String(cell.color) !== "")
            return String(cell.color)
        if (!door)
            return AppStyle.doorInexistent
        if (door.type === doorTypeController)
            return AppStyle.doorController
        switch (door.climatization) {
        case climatizationAmbient: return AppStyle.doorAmbient
        case climatizationCold: return AppStyle.doorCooled
        case climatizationFrozen: return AppStyle.doorFrozen
        default: return AppStyle.doorInexistent
        }
    }

    function findDoor(number) {
        if (typeof doorManager === "undefined" || !doorManager)
            return null
        return doorManager.getDoor(String(number))
    }

    function buildCell(column, cell, before, total) {
        var door = null
        var component = blankComponent
        var blank = cell.hasOwnProperty("empty")
        if (!blank) {
            door = findDoor(cell.number)
            component = door && door.type === doorTypeController ? controllerComponent : widgetComponent
        }
        var span = Number(cell.colSpan)
        if (!(span > 0))
            throw new Error("cell without a valid colSpan: " + JSON.stringify(cell))
        if (span > maxSpan)
            throw new Error("cell with a colSpan over " + maxSpan + ": " + JSON.stringify(cell))
        var item = component.createObject(column, {
            "x": 2,
            "defaultColor": blank ? "transparent" : cellColour(cell, door),
            "doorHandle": door
        })
        if (!item)
            throw new Error(component.errorString())
        item.width = Qt.binding(function () { return column.width - 4 })
        item.y = Qt.binding(function () { return before * column.height / total + 4 })
        item.height = Qt.binding(function () { return span * column.height / total - 4 })
        item.showTemperature = Qt.binding(function () { return root.showTemperature })
        if (blank)
            return
        if (!door) {
            console.log("door ", cell.number, "is not properly configured")
            item.border.width = 0
            return
        }
        item.clicked.connect(function (mouse, clickedDoor) {
            if (clickedDoor)
                root.doorClicked(clickedDoor)
        })
    }

    function render() {
        clear()
        var columns = layoutColumns()
        if (columns === null) {
            console.error("there's no locker specification to render")
            return
        }
        lockerSpec = columns
        var created = []
        for (var c = 0; c < columns.length; ++c) {
            var cells = columns[c]
            if (!Array.isArray(cells)) {
                console.error("Error rendering layout", "column " + c + " is not a list of cells")
                continue
            }
            var column = columnComponent.createObject(grid, { "index": created.length })
            created.push(column)
            var total = 0
            for (var t = 0; t < cells.length; ++t) {
                var span = cells[t] ? Number(cells[t].colSpan) : 0
                if (span > 0 && span <= maxSpan)
                    total += span
            }
            var before = 0
            for (var i = 0; i < cells.length; ++i) {
                try {
                    buildCell(column, cells[i], before, total)
                    before += Number(cells[i].colSpan)
                } catch (error) {
                    console.error("Error rendering layout", error)
                }
            }
        }
        for (var k = 0; k < created.length; ++k)
            created[k].count = created.length
        columnItems = created
    }

    Item {
        id: grid
        objectName: "lockerGrid"
        anchors.fill: parent
    }

    Text {
        objectName: "noConfigurationText"
        anchors.centerIn: parent
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        visible: root.columnItems.length === 0
        text: qsTr("there's no configuration for renderization")
        color: AppStyle.textColor
        font.family: AppStyle.fontFace
        font.pixelSize: AppStyle.fontSizeM
        font.capitalization: Font.AllUppercase
    }

    Component {
        id: columnComponent
        LockerWidgetColumn {
            property int index: 0
            property int count: 1
            x: index * width
            width: grid.width / count
            height: grid.height
        }
    }
    Component { id: blankComponent; LockerWidgetColumn {} }
    Component { id: widgetComponent; LockerWidget {} }
    Component { id: controllerComponent; LockerWidgetController {} }
}

import QtQuick 2.12
import QtTest 1.2

// Every component loads from the program's resources, and goes again
// without a warning, as the pages' stack makes and destroys them.
Item {
    id: scene
    width: 1280
    height: 800

    ComponentTestCase {
        name: "Lifecycle"

        function test_createAndDestroy_data() {
            var names = ["VTItem", "VTImage", "VTText", "VTButton", "VTImageTextButton", "VTPage",
                         "VTInformativeMessage", "VTMessageBox", "VKOptionGrid", "VTNotification", "VTKeypad",
                         "VTPasswordBox", "VTCircleTextInput", "VTKeyboard", "VTSlidePicker", "VTOpenLocker",
                         "VTTextInput", "VKQuestionBox", "VTBusyMessage", "VKNumericSlider",
                         "Layout/LockerLayout", "Layout/LockerWidget", "Layout/LockerWidgetController",
                         "Layout/LockerWidgetColumn", "Layout/LockerCellTouch"]
            return names.map(function (name) { return { tag: name, name: name } })
        }

        function test_createAndDestroy(data) {
            var component = Qt.createComponent("qrc:/qml/Components/" + data.name + ".qml")
            compare(component.status, Component.Ready, component.errorString())
            var item = component.createObject(scene, { "width": 1280, "height": 800 })
            verify(item)
            wait(20)
            item.destroy()
            wait(0)
        }
    }
}

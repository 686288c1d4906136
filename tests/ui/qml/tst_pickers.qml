import QtQuick 2.12
import QtTest 1.2
import "qrc:/qml/Components"

// The slide picker and the components no screen uses yet: the question box,
// the busy message and the numeric slider.
Item {
    id: scene
    width: 1000
    height: 620

    Rectangle {
        id: gallery
        anchors.fill: parent
        color: AppStyle.primaryColor

        VTSlidePicker {
            id: picker
            x: 160
            y: 60
            width: 250
            height: 200
            model: [{ number: "3" }, { number: "7" }, { number: "12" }]
        }

        VKQuestionBox {
            id: question
            x: 20
            y: 340
            question: "remove the card ?"
        }

        VTBusyMessage {
            id: busy
            x: 100
            y: 560
            message: "please wait"
        }

        VKNumericSlider {
            id: slider
            x: 760
            y: 40
            maxValue: 3
        }
    }

    SignalSpy { id: pickerClicks; target: picker; signalName: "clicked" }
    SignalSpy { id: accepts; target: question; signalName: "accept" }
    SignalSpy { id: cancels; target: question; signalName: "cancel" }
    SignalSpy { id: renders; target: slider; signalName: "renderText" }

    ComponentTestCase {
        name: "Pickers"

        function shownNumber() { return picker.currentItem.handle.number }

        function init() {
            picker.currentIndex = 0
            slider.value = 0
            renders.clear()
        }

        function test_pickerFrame() {
            var frame = findChild(picker, "pickerFrame")
            compare(frame.radius, 60)
            compare(frame.border.width, 4)
            var list = findChild(picker, "pickerList")
            compare(list.width, 125)
            compare(list.height, 100)
            compare(list.orientation, ListView.Horizontal)
            verify(!list.interactive)
            var previous = findChild(picker, "pickerPrevious")
            var next = findChild(picker, "pickerNext")
            compare(previous.width, 80)
            compare(picker.x + frame.x - (picker.x + previous.x + previous.width), 50)
            compare(next.x - (frame.x + frame.width), 50)
            compare(next.imageRotation, 180)
            compare(previous.source, "qrc:///icons/seta_tam80_locker.png")
            saveShot(gallery, "gallery-pickers.png")
        }

        function test_pickerWrapsBothWays() {
            compare(shownNumber(), "3")
            var previous = findChild(picker, "pickerPrevious")
            var next = findChild(picker, "pickerNext")
            mouseClick(previous)
            compare(shownNumber(), "12")
            mouseClick(next)
            compare(shownNumber(), "3")
            mouseClick(next)
            mouseClick(next)
            compare(shownNumber(), "12")
            mouseClick(next)
            compare(shownNumber(), "3")
        }

        function test_pickerNumberTouch() {
            mouseClick(findChild(picker, "pickerTouchArea"))
            compare(pickerClicks.count, 1)
        }

        function test_smallPickerBorder() {
            picker.width = 79
            compare(findChild(picker, "pickerFrame").border.width, 3)
            picker.width = 250
        }

        function test_questionBox() {
            compare(findChild(question, "questionText").text, "remove the card ?")
            mouseClick(findChild(question, "cancelButton"))
            compare(cancels.count, 1)
            mouseClick(findChild(question, "acceptButton"))
            compare(accepts.count, 1)
        }

        function test_busyDots() {
            compare(busy.litDot, 0)
            var timer = findChild(busy, "busyDotTimer")
            verify(timer.running)
            timer.triggered()
            compare(busy.litDot, 1)
            compare(findChild(busy, "busyDot1").opacity, 1)
            compare(findChild(busy, "busyDot0").opacity, 0.3)
            timer.triggered()
            timer.triggered()
            compare(busy.litDot, 0)
        }

        function test_numericSliderStaysInItsRange() {
            compare(slider.minValue, 0)
            var up = findChild(slider, "sliderUp")
            var down = findChild(slider, "sliderDown")
            mouseClick(down)
            compare(slider.value, 0)
            for (var i = 0; i < 5; ++i)
                mouseClick(up)
            compare(slider.value, 3)
            compare(renders.count, 3)
            compare(renders.signalArguments[2][0], 3)
            mouseClick(down)
            compare(slider.value, 2)
            compare(findChild(slider, "sliderValue").text, "2")
        }

        function test_numericSliderDefaults() {
            var other = createTemporaryObject(sliderComponent, gallery)
            compare(other.minValue, 0)
            compare(other.maxValue, 999999)
        }

        Component { id: sliderComponent; VKNumericSlider {} }
    }
}

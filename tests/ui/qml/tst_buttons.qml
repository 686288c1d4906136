import QtQuick 2.12
import QtTest 1.2
import "qrc:/qml/Components"

// Texts, images, containers and the round buttons.
Item {
    id: scene
    width: 800
    height: 400

    Rectangle {
        id: gallery
        anchors.fill: parent
        color: AppStyle.primaryColor

        MouseArea {
            id: below
            property int presses: 0
            anchors.fill: parent
            onPressed: presses += 1
        }

        VTText { id: text; x: 20; y: 20; text: "light text" }
        VTText { id: longText; x: 20; y: 70; text: "hold me"; longClickEnabled: true }
        VTItem { id: item; x: 400; y: 20; width: 40; height: 40 }
        VTImage { id: image; x: 460; y: 20; width: 40; height: 40; source: "qrc:///icons/locker_locker.png" }

        VTButton { id: small; x: 20; y: 140; source: "qrc:///icons/certo_tam60_locker.png" }
        VTButton { id: big; x: 100; y: 140; initialWidth: 80; showBorder: true; text: "7" }
        VTButton { id: disabledButton; x: 220; y: 140; initialWidth: 60; disabled: true; source: "qrc:///icons/xis_tam70_locker.png" }
        VTButton { id: plain; x: 320; y: 140; initialWidth: 60; enableMargin: false; source: "qrc:///icons/seta_tam70_locker.png" }
        VTImageTextButton {
            id: labelled
            x: 700; y: 300; initialWidth: 60
            source: "qrc:///icons/certo_tam60_locker.png"
            labelText: "finish"
        }
    }

    SignalSpy { id: smallClicks; target: small; signalName: "clicked" }
    SignalSpy { id: smallPresses; target: small; signalName: "pressed" }
    SignalSpy { id: disabledClicks; target: disabledButton; signalName: "clicked" }
    SignalSpy { id: disabledPresses; target: disabledButton; signalName: "pressed" }
    SignalSpy { id: disabledLong; target: disabledButton; signalName: "longClicked" }
    SignalSpy { id: labelledClicks; target: labelled; signalName: "clicked" }
    SignalSpy { id: textClicks; target: text; signalName: "clicked" }
    SignalSpy { id: textLong; target: longText; signalName: "longClicked" }

    ComponentTestCase {
        name: "Buttons"

        function init() {
            below.presses = 0
            for (var spy of [smallClicks, smallPresses, disabledClicks, disabledPresses, disabledLong,
                             labelledClicks, textClicks, textLong])
                spy.clear()
            disabledButton.disabled = true
            text.disabled = false
        }

        function test_textStyle() {
            verify(Qt.colorEqual(text.color, AppStyle.textColor))
            compare(text.font.family, AppStyle.fontFace)
            compare(text.font.pixelSize, AppStyle.fontSizeS)
            compare(text.font.capitalization, Font.AllUppercase)
            compare(text.font.weight, Font.Light)
            // The theme's face is drawn with the machine's free family.
            compare(text.fontInfo.family, "DejaVu Sans")
        }

        function test_textTouches() {
            mouseClick(text)
            compare(textClicks.count, 1)
            text.disabled = true
            mouseClick(text)
            compare(textClicks.count, 1)
            compare(below.presses, 1)
        }

        function test_textLongClickOnlyWhenEnabled() {
            mousePress(longText)
            tryCompare(textLong, "count", 1, stateWait)
            mouseRelease(longText)
            mousePress(text)
            wait(900)
            mouseRelease(text)
            compare(textClicks.count, 0)
        }

        function test_fades_data() {
            return [
                { tag: "item", target: item, duration: 380 },
                { tag: "image", target: image, duration: 380 },
                { tag: "text", target: text, duration: 300 }
            ]
        }

        function test_fades(data) {
            var target = data.target
            compare(target.fadeDuration, data.duration)
            target.fadeOut()
            compare(target.state, "fadeOut")
            tryCompare(target, "opacity", 0, stateWait)
            target.fadeIn()
            compare(target.state, "fadeIn")
            tryCompare(target, "opacity", 1, stateWait)
            // hide() and show() act at once, and a fade starts from them.
            target.hide()
            compare(target.opacity, 0)
            target.fadeIn()
            tryCompare(target, "opacity", 1, stateWait)
            target.show()
            compare(target.opacity, 1)
        }

        function test_buttonLayers() {
            compare(small.width, 32)
            compare(small.height, 32)
            compare(small.state, "ENABLED")
            var disc = findChild(small, "buttonDisc")
            compare(disc.x, 3)
            compare(disc.y, 3)
            verify(Qt.colorEqual(disc.color, AppStyle.buttonShadowColor))
            compare(findChild(big, "buttonDisc").x, 5)
            compare(findChild(plain, "buttonDisc").x, 0)
            verify(!findChild(small, "buttonRing").visible)
            var ring = findChild(big, "buttonRing")
            verify(ring.visible)
            compare(ring.border.width, 3)
            big.height = 79
            compare(ring.border.width, 2)
            big.height = Qt.binding(function () { return big.width })
            var label = findChild(big, "buttonText")
            compare(label.text, "7")
            compare(label.font.pixelSize, Math.floor(80 / 1.80))
            compare(findChild(small, "buttonImage").fillMode, Image.PreserveAspectFit)
        }

        function test_buttonPress() {
            var disc = findChild(small, "buttonDisc")
            mousePress(small)
            compare(smallPresses.count, 1)
            verify(small.isPressed)
            tryCompare(disc, "opacity", 0, stateWait)
            mouseRelease(small)
            verify(!small.isPressed)
            compare(smallClicks.count, 1)
            tryCompare(disc, "opacity", 1, stateWait)
            compare(below.presses, 0)
        }

        function test_disabledButtonLetsThePressThrough() {
            compare(disabledButton.state, "DISABLED")
            tryCompare(findChild(disabledButton, "buttonContent"), "opacity", 0.5, stateWait)
            mousePress(disabledButton)
            wait(900)
            mouseRelease(disabledButton)
            mouseClick(disabledButton)
            compare(disabledPresses.count, 0)
            compare(disabledClicks.count, 0)
            compare(disabledLong.count, 0)
            compare(below.presses, 2)
            disabledButton.disabled = false
            compare(disabledButton.state, "ENABLED")
            tryCompare(findChild(disabledButton, "buttonContent"), "opacity", 1, stateWait)
            mouseClick(disabledButton)
            compare(disabledClicks.count, 1)
            compare(below.presses, 2)
        }

        function test_labelAndGapActAsTheButton() {
            var label = findChild(labelled, "buttonLabel")
            compare(label.text, "finish")
            compare(labelled.x - (label.x + labelled.x + label.width), 30)
            mouseClick(label)
            mouseClick(labelled, -15, 30)
            mouseClick(labelled)
            compare(labelledClicks.count, 3)
            labelled.disabled = true
            mouseClick(label)
            compare(labelledClicks.count, 3)
            compare(below.presses, 1)
            labelled.disabled = false
        }

        function test_zoomAndRotation() {
            small.startZoomAnimation()
            verify(small.zoomRunning)
            tryVerify(function () { return small.width > 33 }, stateWait)
            small.stopZoomAnimation()
            verify(small.zoomRunning)
            tryCompare(small, "zoomRunning", false, stateWait)
            compare(small.width, 32)
            small.startZoomAnimation()
            small.resetZoomAnimation()
            verify(!small.zoomRunning)
            compare(small.width, 32)

            small.startRotationAnimation()
            verify(small.rotationRunning)
            tryVerify(function () { return small.imageRotation > 10 }, stateWait)
            compare(findChild(small, "buttonImage").rotation, small.imageRotation)
            small.resetRotationAnimation()
            verify(!small.rotationRunning)
            compare(small.imageRotation, 0)
            small.startRotationAnimation()
            tryVerify(function () { return small.imageRotation > 10 }, stateWait)
            small.stopRotationAnimation()
            tryCompare(small, "imageRotation", 0, stateWait)
            verify(!small.rotationRunning)
        }

        function test_buttonFades() {
            small.fadeOut()
            compare(small.fadeState, "fadeOut")
            tryCompare(small, "opacity", 0, stateWait)
            small.show()
            compare(small.opacity, 1)
            // Fading leaves the enabled state alone.
            compare(small.state, "ENABLED")
        }

        function test_zzGallery() {
            saveShot(gallery, "gallery-buttons.png")
        }
    }
}

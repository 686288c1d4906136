import QtQuick 2.12
import QtTest 1.2
import "qrc:/qml/Components"

// The page frame and the full-page messages.
Item {
    id: scene
    width: 1280
    height: 800

    MouseArea {
        id: below
        property int presses: 0
        anchors.fill: parent
        onPressed: presses += 1
    }

    VTPage {
        id: page
        anchors.fill: parent
        title: "doors"
        subtitle: "all of them"
        description: "touch one"
        visible: opacity !== 0
        z: 4
    }

    VTInformativeMessage {
        id: message
        anchors.fill: parent
        opacity: 0
        z: 3
        message: "locker open"
        secondaryMessage: "close it after use"
        explanation: "the door closes by itself"
    }

    VTMessageBox {
        id: box
        anchors.fill: parent
        opacity: 0
        z: 2
        boxTitle: "assign locker ?"
        boxSubtitle: "locker 12"
        boxDescription: "for today"
        buttonCancelText: "no"
        buttonAcceptedText: "yes"
    }

    VTOpenLocker {
        id: openLocker
        anchors.fill: parent
        opacity: 0
        visible: opacity !== 0
        z: 1
        doorNumber: "12"
        subtitle: "is open"
        footerText: "thank you"
    }

    SignalSpy { id: pageClosed; target: page; signalName: "close" }
    SignalSpy { id: messageClicked; target: message; signalName: "clicked" }
    SignalSpy { id: boxAccepted; target: box; signalName: "accepted" }
    SignalSpy { id: boxCancelled; target: box; signalName: "cancelled" }
    SignalSpy { id: openLockerClicked; target: openLocker; signalName: "clicked" }

    ComponentTestCase {
        name: "Pages"

        function showOnly(item) {
            for (var shown of [page, message, box, openLocker])
                shown.opacity = shown === item ? 1 : 0
        }

        function init() {
            below.presses = 0
            for (var spy of [pageClosed, messageClicked, boxAccepted, boxCancelled, openLockerClicked])
                spy.clear()
            page.buttonVisible = true
            page.buttonText = ""
            showOnly(page)
        }

        function test_pageFrame() {
            var button = findChild(page, "upperButton")
            compare(button.width, 55)
            compare(button.source, "qrc:///icons/xis_tam55_locker.png")
            compare(findChild(page, "upperButtonArea").width, 110)
            var brand = findChild(page, "brandImage")
            compare(brand.source, "qrc:///icons/Icone_brand.png")
            compare(brand.y, 30)
            compare(page.width - (brand.x + brand.width), 30)
            var title = findChild(page, "pageTitle")
            fuzzyCompare(title.y, button.y + button.height / 2, 1)
            compare(title.font.pixelSize, AppStyle.fontSizeL)
            compare(title.font.weight, Font.ExtraBold)
            var subtitle = findChild(page, "pageSubtitle")
            compare(subtitle.y, title.y + title.height + 4)
            var description = findChild(page, "pageDescription")
            compare(description.y, subtitle.y + subtitle.height + 8)
            compare(page.contentPaneId.y, description.y + description.height)
            compare(page.contentPaneId.height, page.height - page.contentPaneId.y)
            saveShot(page, "gallery-page.png")
        }

        function test_upperAreaCloses() {
            mouseClick(page, 100, 100)
            compare(pageClosed.count, 1)
            // Also while the button is hidden.
            page.buttonVisible = false
            mouseClick(page, 10, 10)
            compare(pageClosed.count, 2)
            page.buttonText = "back"
            page.buttonVisible = true
            var button = findChild(page, "upperButton")
            compare(button.source, "")
            verify(button.showBorder)
            // The background swallows touches.
            mouseClick(page, 600, 600)
            compare(pageClosed.count, 2)
            compare(below.presses, 0)
        }

        function test_hiddenPageIsInvisible() {
            page.fadeOut()
            tryCompare(page, "visible", false, stateWait)
            mouseClick(scene, 600, 600)
            compare(below.presses, 1)
            page.fadeIn()
            tryCompare(page, "opacity", 1, stateWait)
            verify(page.visible)
        }

        function test_informativeMessage() {
            showOnly(message)
            verify(!findChild(message, "upperButton").visible)
            var image = findChild(message, "messageImage")
            compare(image.width, 120)
            compare(image.source, "qrc:///icons/certo_tam100_locker.png")
            compare(image.y + image.height / 2, message.height / 2 - 40)
            var text = findChild(message, "messageText")
            compare(text.y, image.y + image.height + 25)
            compare(text.font.pixelSize, AppStyle.fontSizeXL)
            var accept = findChild(message, "acceptButton")
            verify(!accept.visible)
            // Touching where the close button would be does nothing.
            mouseClick(message, 55, 55)
            message.acceptButtonText = "ok"
            verify(accept.visible)
            compare(accept.width, 60)
            compare(message.width - (accept.x + accept.width), 50)
            compare(message.height - (accept.y + accept.height), 30)
            compare(accept.source, "qrc:///icons/certo_tam60_locker.png")
            saveShot(message, "gallery-informativemessage.png")
            mouseClick(accept)
            compare(messageClicked.count, 1)
            message.acceptButtonText = ""
            compare(below.presses, 0)
        }

        function test_busyDisplay() {
            showOnly(message)
            message.startRotationAnimation()
            verify(message.rotationRunning)
            message.resetRotationAnimation()
            verify(!message.rotationRunning)
            message.startZoomAnimation()
            verify(message.zoomRunning)
            message.resetZoomAnimation()
            verify(!message.zoomRunning)
        }

        function test_messageBox() {
            showOnly(box)
            compare(box.objectName, "MessageBox")
            verify(Qt.colorEqual(box.color, AppStyle.primaryColor))
            var cancel = findChild(box, "cancelButton")
            var accept = findChild(box, "acceptButton")
            compare(cancel.width, 100)
            compare(cancel.source, "qrc:///icons/xis_tam100_locker.png")
            compare(accept.source, "qrc:///icons/certo_tam100_locker.png")
            var cancelPlace = cancel.mapToItem(box, 0, 0)
            var acceptPlace = accept.mapToItem(box, 0, 0)
            compare(acceptPlace.x - (cancelPlace.x + 100), 65)
            verify(cancelPlace.x < acceptPlace.x)
            compare(findChild(box, "acceptText").mapToItem(box, 0, 0).y, acceptPlace.y + 120)
            saveShot(box, "gallery-messagebox.png")
            mouseClick(cancel)
            compare(boxCancelled.count, 1)
            mouseClick(accept)
            compare(boxAccepted.count, 1)
            box.buttonAcceptedSource = "qrc:///icons/certo_tam80_locker.png"
            compare(accept.source, "qrc:///icons/certo_tam80_locker.png")
        }

        function test_openLocker() {
            showOnly(openLocker)
            var number = findChild(openLocker, "doorNumberText")
            compare(number.text, "locker <b>12</b>")
            compare(number.y, 20)
            var footer = findChild(openLocker, "footerText")
            compare(footer.font.pixelSize, 82)
            openLocker.footerText = "bye"
            compare(footer.font.pixelSize, 78)
            openLocker.footerText = "thank you"
            var image = findChild(openLocker, "lockerImage")
            compare(image.source, "qrc:///icons/locker_ok_tam130_locker.png")
            compare(image.initialWidth, 130)
            // The zoom starts when the delay ends.
            findChild(openLocker, "zoomDelayTimer").triggered()
            verify(openLocker.zoomRunning)
            image.resetZoomAnimation()
            saveShot(openLocker, "gallery-openlocker.png")
            mouseClick(openLocker, 100, 400)
            mouseClick(image)
            compare(openLockerClicked.count, 2)
        }
    }
}

import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Window 2.2

// The application window: a stack of pages with the greeting at its bottom,
// the page timeout, the idle time-out of the administrator's screens, the
// language reset and the on-screen keyboard.
//
// Pages talk to the window by the page protocol: the signals `close` (pop)
// and `reset` (back to a new greeting), and the functions `pageInit` (the
// page became the current one), `pageClose` (the page timeout fired) and
// `pageIdle` (nobody touched an administrator's screen for a long while).
Window {
    id: mainWindow
    objectName: "mainWindow"

    // A card presented on a page that then ended, logged in once the
    // greeting is back. Text, since a number in a script loses digits; "" is none.
    property string cardNumber: ""
    // The administrator's screens end after this long without a touch: long
    // enough for a technician at work, short enough that an open door screen
    // is not left to the next passer-by.
    readonly property int maintenanceIdleInterval: 120000

    width: 1280
    height: 800
    visible: true
    title: "Vantory - " + qsTr("Quayside")
    color: AppStyle.primaryColor

    function getCurrentPageName() {
        var page = stackPage.currentItem
        return page && page.objectName ? page.objectName : ""
    }

    function showKeyboard(widget, numeric) {
        var keyboard = stackPage.push("qrc:///qml/Components/VTKeyboard.qml",
                                      { "text": widget.text, "numeric": numeric })
        if (!keyboard)
            return
        keyboard.accepted.connect(function(text) {
            widget.text = text
            stackPage.pop()
        })
        keyboard.cancel.connect(function() { stackPage.pop() })
    }

    // Brings the control panel back to the top, closing what lies above it,
    // when one is on the stack: a long press never opens a second one.
    // False when there is none.
    function backToControlPanel() {
        var panel = stackPage.find(function(page) { return page.objectName === "technicalMenu" })
        if (!panel)
            return false
        if (panel !== stackPage.currentItem)
            stackPage.pop(panel)
        return true
    }

    function closePage() {
        if (stackPage.depth > 1)
            stackPage.pop()
    }

    function resetPages() {
        stackPage.clear(StackView.Immediate)
        stackPage.push(greetingComponent, {}, StackView.Immediate)
    }

    function callPage(page, name) {
        if (!page || typeof page[name] !== "function")
            return false
        try {
            page[name]()
            return true
        } catch (error) {
            return false
        }
    }

    function pageChanged() {
        var page = stackPage.currentItem
        if (!page)
            return
        // Which page shows, for whoever reads the log (the soak waits for the
        // greeting): its name, then its file under qml/, since pages share
        // names or have none.
        var line = "[Screen] page: " + (page.objectName || "(unnamed)")
        var file = qtApp.pageFile(page, Qt.resolvedUrl("."))
        console.log(file ? line + " (" + file + ")" : line)
        maintenanceIdleTimer.restart()
        // Each page gets the whole timeout, not what the one before left of it.
        if (mainPageTimer.running)
            mainPageTimer.restart()
        if (page.objectName === "greeting") {
            if (langChooser.currentLanguage !== "")
                timerResetLanguage.start()
            console.log("user has been logged out")
            authenticator.logout()
            mainPageTimer.stop()
            if (cardNumber !== "")
                timerCardPass.start()
        }
        callPage(page, "pageInit")
    }

    StackView {
        id: stackPage
        objectName: "stackPage"
        anchors.fill: parent
        initialItem: greetingComponent
        onCurrentItemChanged: mainWindow.pageChanged()
    }

    // Only the current page is heard.
    Connections {
        target: stackPage.currentItem
        ignoreUnknownSignals: true
        function onClose() { mainWindow.closePage() }
        function onReset() { mainWindow.resetPages() }
    }

    Component {
        id: greetingComponent
        Credits { objectName: "greeting" }
    }

    // Declared for the setting; nothing opens it.
    Component {
        id: screensaverComponent
        Screensaver { objectName: "screensaver" }
    }

    Timer {
        id: mainPageTimer
        objectName: "mainPageTimer"
        interval: AppStyle.pageTimeout
        repeat: true
        running: true
        onTriggered: {
            if (!mainWindow.callPage(stackPage.currentItem, "pageClose"))
                stackPage.pop()
            if (stackPage.depth === 0)
                stackPage.push(greetingComponent, {}, StackView.Immediate)
        }
    }

    Timer {
        id: maintenanceIdleTimer
        objectName: "maintenanceIdleTimer"
        interval: mainWindow.maintenanceIdleInterval
        repeat: true
        running: true
        onTriggered: mainWindow.callPage(stackPage.currentItem, "pageIdle")
    }

    Timer {
        id: timerResetLanguage
        objectName: "timerResetLanguage"
        interval: 30000
        onTriggered: {
            if (!langChooser.setLanguage(""))
                console.error("unable to unset the translation")
        }
    }

    Connections {
        target: langChooser
        function onCurrentLanguageChanged() {
            if (langChooser.currentLanguage !== "")
                timerResetLanguage.restart()
        }
    }

    Timer {
        id: timerCardPass
        objectName: "timerCardPass"
        interval: 100
        onTriggered: {
            var number = mainWindow.cardNumber
            mainWindow.cardNumber = ""
            if (number !== "")
                authenticator.authenticateRFID(number)
        }
    }

    // Every press restarts the timeouts and goes on to the page below.
    MouseArea {
        objectName: "touchArea"
        anchors.fill: parent
        z: 1000
        onPressed: {
            if (mainPageTimer.running)
                mainPageTimer.restart()
            maintenanceIdleTimer.restart()
            mouse.accepted = false
        }
    }
}

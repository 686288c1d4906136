import QtQuick 2.12
import QtTest 1.2

// Base of the component tests: any QML warning or warning-level log line
// fails the test function that caused it. A test that expects a log line
// reads it from qmlWarnings itself; a test with its own initTestCase() or
// cleanup() calls qmlWarnings.captureLog() or checkWarnings() there.
TestCase {
    when: windowShown

    // How long a wait for a state that must come may take: the test's own
    // limit (tests/support/statewait.h). Every tryCompare and tryVerify
    // passes it, or it would give up after QtTest's five seconds.
    readonly property int stateWait: stateWaitMs

    // The test framework's log handler is in place by now.
    function initTestCase() {
        qmlWarnings.captureLog()
    }

    function checkWarnings() {
        var lines = qmlWarnings.take()
        verify(lines.length === 0, "QML warnings:\n" + lines.join("\n"))
    }

    function cleanup() {
        checkWarnings()
    }

    // Saves the gallery screenshot of the item into the test's build
    // directory and checks it is not blank.
    function saveShot(item, fileName) {
        var shot = windowShot.save(item, fileName)
        verify(shot.saved, "could not save " + fileName)
        compare(shot.width, Math.round(item.width))
        verify(shot.colours >= 8, fileName + " shows only " + shot.colours + " colours")
    }

    function messagesMatching(text) {
        return qmlWarnings.messages().filter(function (line) { return line.indexOf(text) !== -1 })
    }
}

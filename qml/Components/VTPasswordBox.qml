import QtQuick 2.12

// PIN field. Every character shows as a bullet; with the theme's
// showPasswordCharacter the newest one shows in clear until the next one
// comes or 380 ms pass. Nothing here ever logs what was typed.
Item {
    id: root

    property string text: ""
    property alias font: input.font
    property int maximumLength: 10
    property color defaultColor: AppStyle.textColor
    property color focusedColor: "green"
    property alias revealInterval: revealTimer.interval
    // The length of the text whose last character shows in clear; -1 for none.
    property int revealedLength: -1

    function appendText(character) {
        if (text.length >= maximumLength)
            return
        text += character
        if (AppStyle.showPasswordCharacter) {
            revealedLength = text.length
            revealTimer.restart()
        } else {
            revealedLength = -1
        }
    }

    function removeLastText() {
        if (text.length === 0)
            return
        text = text.substring(0, text.length - 1)
        revealedLength = -1
        revealTimer.stop()
    }

    function clear() {
        text = ""
        revealedLength = -1
        revealTimer.stop()
    }

    // The text as drawn: bullets, and the newest character while it is revealed.
    readonly property string displayText: {
        var shown = ""
        for (var i = 0; i < text.length; ++i)
            shown += (i === text.length - 1 && revealedLength === text.length && AppStyle.showPasswordCharacter)
                     ? text.charAt(i) : "\u2022"
        return shown
    }

    onTextChanged: {
        if (revealedLength !== text.length)
            revealedLength = -1
    }

    Text {
        id: input
        objectName: "passwordText"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: underline.top
        anchors.bottomMargin: 6
        horizontalAlignment: Text.AlignHCenter
        text: root.displayText
        color: AppStyle.textColor
        font.family: AppStyle.fontFace
        font.pixelSize: AppStyle.fontSizeL
    }

    Rectangle {
        id: underline
        objectName: "passwordUnderline"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 2
        color: root.text.length > 0 ? root.focusedColor : root.defaultColor
        Behavior on color { ColorAnimation { duration: 400 } }
    }

    Timer {
        id: revealTimer
        objectName: "passwordRevealTimer"
        interval: 380
        onTriggered: root.revealedLength = -1
    }
}

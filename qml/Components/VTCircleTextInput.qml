import QtQuick 2.12

// Text field in a rounded frame; the frame turns green while the field has focus.
Rectangle {
    id: root

    property alias text: input.text
    property alias inputMask: input.inputMask
    property alias font: input.font
    property alias maximumLength: input.maximumLength
    property alias validator: input.validator
    property alias input: input
    // Above 0: once the text is that long, a "_" goes in at that position.
    property int hyphenAtLength: -1
    property color defaultColor: AppStyle.textColor

    function appendText(value) {
        var result = input.text + value
        if (hyphenAtLength > 0 && result.length >= hyphenAtLength && result.indexOf("_", 1) === -1)
            result = result.substring(0, hyphenAtLength) + "_" + result.substring(hyphenAtLength)
        input.text = result
    }

    function removeLastText() {
        var result = input.text
        if (result.length === 0)
            return
        result = result.substring(0, result.length - 1)
        if (result.length > 0 && result.charAt(result.length - 1) === "_")
            result = result.substring(0, result.length - 1)
        input.text = result
    }

    color: "transparent"
    radius: 50
    border.width: 2
    border.color: defaultColor
    state: input.activeFocus ? "focusIn" : ""

    TextInput {
        id: input
        objectName: "textInput"
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        verticalAlignment: TextInput.AlignVCenter
        horizontalAlignment: TextInput.AlignLeft
        wrapMode: TextInput.Wrap
        clip: true
        color: AppStyle.textColor
        font.family: AppStyle.fontFace
        font.pixelSize: AppStyle.fontSizeM
    }

    states: State {
        name: "focusIn"
        PropertyChanges { target: root; border.color: "green" }
    }
    transitions: Transition {
        ColorAnimation { property: "border.color"; duration: 400 }
    }
}

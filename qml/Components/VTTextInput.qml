import QtQuick 2.12

// Text field over a 2 px underline, with the editing functions of the round field.
Item {
    id: root

    property alias text: input.text
    property alias inputMask: input.inputMask
    property alias font: input.font
    property alias maximumLength: input.maximumLength
    property alias validator: input.validator
    property alias input: input
    property int hyphenAtLength: -1
    property color defaultColor: AppStyle.textColor
    property color focusedColor: "green"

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

    TextInput {
        id: input
        objectName: "textInput"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: underline.top
        anchors.bottomMargin: 6
        clip: true
        color: AppStyle.textColor
        font.family: AppStyle.fontFace
        font.pixelSize: AppStyle.fontSizeM
    }

    Rectangle {
        id: underline
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 2
        color: input.activeFocus ? root.focusedColor : root.defaultColor
        Behavior on color { ColorAnimation { duration: 400 } }
    }
}

import QtQuick 2.12

// A round button with its label 30 px to its left; the label and the gap
// between them answer touches as the button does.
VTButton {
    id: root

    property alias labelText: label.text
    property alias label: label

    VTText {
        id: label
        objectName: "buttonLabel"
        anchors.right: parent.left
        anchors.rightMargin: 30
        anchors.verticalCenter: parent.verticalCenter
        // The area below answers for it.
        disabled: true
        opacity: root.disabled ? 0.5 : 1
    }

    MouseArea {
        objectName: "labelTouchArea"
        x: label.x
        width: -label.x
        anchors.top: label.height > root.height ? label.top : parent.top
        anchors.bottom: label.height > root.height ? label.bottom : parent.bottom
        enabled: !root.disabled && label.text !== ""
        onPressed: root.handlePress(mouse)
        onReleased: root.handleRelease(mouse)
        onCanceled: root.isPressed = false
        onClicked: root.clicked(mouse)
        onPressAndHold: root.longClicked(mouse)
    }
}

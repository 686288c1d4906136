import QtQuick 2.12

// Text of the screens: the theme's colour and face, light, in capitals. It can
// be touched; a disabled text reacts to nothing and lets the touch through.
Text {
    id: root

    property bool longClickEnabled: false
    property bool disabled: false
    property int fadeDuration: 300
    property bool instantFade: false

    signal clicked(var mouse)
    signal pressed(var mouse)
    signal released(var mouse)
    signal longClicked(var mouse)

    function fadeIn() { state = "fadeIn" }
    function fadeOut() { state = "fadeOut" }
    function show() { instantFade = true; state = "fadeIn"; instantFade = false }
    function hide() { instantFade = true; state = "fadeOut"; instantFade = false }

    color: AppStyle.textColor
    font.family: AppStyle.fontFace
    font.pixelSize: AppStyle.fontSizeS
    font.capitalization: Font.AllUppercase
    font.weight: Font.Light

    MouseArea {
        objectName: "textTouchArea"
        anchors.fill: parent
        enabled: !root.disabled
        onClicked: root.clicked(mouse)
        onPressed: root.pressed(mouse)
        onReleased: root.released(mouse)
        onPressAndHold: {
            if (root.longClickEnabled)
                root.longClicked(mouse)
        }
    }

    states: [
        State { name: "fadeIn"; PropertyChanges { target: root; opacity: 1 } },
        State { name: "fadeOut"; PropertyChanges { target: root; opacity: 0 } }
    ]
    transitions: Transition {
        enabled: !root.instantFade
        NumberAnimation { property: "opacity"; duration: root.fadeDuration; easing.type: Easing.InOutQuad }
    }
}

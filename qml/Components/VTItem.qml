import QtQuick 2.12

// Plain container that fades in and out.
Item {
    id: root

    property int fadeDuration: 380
    property bool instantFade: false

    function fadeIn() { state = "fadeIn" }
    function fadeOut() { state = "fadeOut" }
    // Same states without the animation, so that a later fade starts from them.
    function show() { instantFade = true; state = "fadeIn"; instantFade = false }
    function hide() { instantFade = true; state = "fadeOut"; instantFade = false }

    states: [
        State { name: "fadeIn"; PropertyChanges { target: root; opacity: 1 } },
        State { name: "fadeOut"; PropertyChanges { target: root; opacity: 0 } }
    ]
    transitions: Transition {
        enabled: !root.instantFade
        NumberAnimation { property: "opacity"; duration: root.fadeDuration; easing.type: Easing.InOutQuad }
    }
}

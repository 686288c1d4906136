import QtQuick 2.12

// Image that fades in and out.
Image {
    id: root

    property int fadeDuration: 380
    property bool instantFade: false

    function fadeIn() { state = "fadeIn" }
    function fadeOut() { state = "fadeOut" }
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

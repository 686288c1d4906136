import QtQuick 2.12
import QtMultimedia 5.8

// The screensaver: the playlist's videos in turn, or a wandering clock.
// Declared by the window; nothing opens it.
Rectangle {
    id: root
    objectName: "screensaver"

    property int playing: 0

    signal reset()

    function pageClose() { reset() }

    function next() {
        if (videoPlaylist.size <= 0)
            return
        playing = (playing + 1) % videoPlaylist.size
        player.source = videoPlaylist.at(playing).path
    }

    color: "black"

    MediaPlayer {
        id: player
        source: videoPlaylist.size > 0 ? videoPlaylist.at(0).path : ""
        onStatusChanged: {
            if (status === MediaPlayer.NoMedia || status === MediaPlayer.InvalidMedia || status === MediaPlayer.EndOfMedia)
                root.next()
            else if (status === MediaPlayer.Loaded)
                play()
        }
        onError: {
            console.log("Video error: " + errorString)
            root.next()
        }
    }

    VideoOutput {
        anchors.fill: parent
        source: player
        fillMode: VideoOutput.PreserveAspectFit
        visible: videoPlaylist.size > 0
    }

    Text {
        id: clock
        visible: videoPlaylist.size <= 0
        color: "white"
        font.family: AppStyle.fontMonoFace
        font.pixelSize: AppStyle.fontSizeXL
        font.weight: Font.ExtraBold
        text: Qt.formatTime(new Date(), "hh:mm")
        Timer {
            interval: 1000
            repeat: true
            running: clock.visible
            onTriggered: {
                var now = new Date()
                clock.text = Qt.formatTime(now, "hh:mm")
                if (now.getSeconds() % 10 === 0) {
                    clock.x = Math.random() * Math.max(0, root.width - clock.width)
                    clock.y = Math.random() * Math.max(0, root.height - clock.height)
                }
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.reset()
    }

    Connections {
        target: authenticator
        function onCardTextPresented(number) {
            if (getCurrentPageName() === root.objectName && boardController.operational) {
                mainWindow.cardNumber = number
                stackPage.pop()
            }
        }
    }

    Connections {
        target: boardController
        function onInstallationMenu() {
            if (boardController.operational && getCurrentPageName() === root.objectName
                    && !backToControlPanel())
                stackPage.replace("qrc:///qml/Settings/ControlPanel.qml")
        }
    }
}

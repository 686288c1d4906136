import QtQuick 2.12

// A page that counts what the window calls on it. `closeMode`: "missing"
// (no pageClose: the window pops), "throws", or "keeps".
Rectangle {
    id: root

    property int inits: 0
    property int closes: 0
    property string closeMode: "missing"

    signal close()
    signal reset()

    function pageInit() { ++inits }

    color: "#336699"
    width: 1280
    height: 800
}

import QtQuick 2.12

// A page whose pageClose throws: the window pops it.
ProbePage {
    function pageClose() { ++closes; throw new Error("refused") }
}

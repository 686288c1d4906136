import QtQuick 2.12

// A page whose pageClose keeps it, and one whose pageInit throws.
ProbePage {
    function pageClose() { ++closes }
    function pageInit() { ++inits; throw new Error("ignored") }
}

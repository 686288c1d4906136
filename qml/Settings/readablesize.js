.pragma library

// A byte count as the about page shows it: divided by 1024 while above
// 1024, at most three times, then rounded: 1536 gives "2 KB", exactly
// 1073741824 gives "1024 MB".
function readableSize(bytes) {
    var units = ["B", "KB", "MB", "GB"]
    var value = Number(bytes)
    var unit = 0
    while (value > 1024 && unit < 3) {
        value /= 1024
        ++unit
    }
    return Math.round(value) + " " + units[unit]
}

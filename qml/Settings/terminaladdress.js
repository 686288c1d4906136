.pragma library

// The terminal address typed in the field: the whole number its text starts
// with ("12.5" gives 12), or NaN when it starts with none (blank, letters).
function addressOf(text) {
    var trimmed = String(text).trim()
    if (!/^[+-]?\d/.test(trimmed))
        return NaN
    return parseInt(trimmed, 10)
}

.pragma library

// Size rules of the desktop window, kept free of the window so they can be checked case by case.

var preferredWidth = 400
var preferredHeight = 850
var minimumWidth = 360
var minimumHeight = 560
var maximumWidth = 480
var maximumHeight = 900

function fittedWindowSize(preferred, minimum, maximum) {
    return Math.max(minimum, Math.min(preferred, maximum))
}

function sanitizedWindowSize(value, fallback, minimum, maximum) {
    const number = Number(value)
    if (!isFinite(number) || number < minimum || number > maximum)
        return fallback
    return Math.round(number)
}

function positive(value) {
    const number = Number(value)
    return isFinite(number) && number > 0 ? number : 0
}

// The room the screen offers: the smaller of the available desktop area and the screen itself
// (with several screens the desktop area spans them all). While the screen reports no size yet, the
// preferred size stands in for it.
function availableExtent(desktopAvailable, screenSize, preferred) {
    const a = positive(desktopAvailable)
    const s = positive(screenSize)
    if (a > 0 && s > 0)
        return Math.min(a, s)
    if (a > 0 || s > 0)
        return Math.max(a, s)
    return preferred
}

// Limits and default size for a screen. The window never gets larger than the screen's available
// area; the fixed minimum, maximum and preferred sizes hold wherever they fit.
function desktopSizeRules(desktopAvailableWidth, desktopAvailableHeight, screenWidth, screenHeight) {
    const availableWidth = availableExtent(desktopAvailableWidth, screenWidth, preferredWidth)
    const availableHeight = availableExtent(desktopAvailableHeight, screenHeight, preferredHeight)
    const maxWidth = Math.max(1, Math.min(maximumWidth, availableWidth))
    const maxHeight = Math.max(1, Math.min(maximumHeight, availableHeight))
    const minWidth = Math.min(minimumWidth, maxWidth)
    const minHeight = Math.min(minimumHeight, maxHeight)
    return {
        "availableWidth": availableWidth,
        "availableHeight": availableHeight,
        "minWidth": minWidth,
        "minHeight": minHeight,
        "maxWidth": maxWidth,
        "maxHeight": maxHeight,
        "width": fittedWindowSize(preferredWidth, minWidth, maxWidth),
        "height": fittedWindowSize(preferredHeight, minHeight, maxHeight)
    }
}

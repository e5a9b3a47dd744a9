.pragma library
.import QtQuick 2.15 as Quick

// Tab and Backtab over the rows of a ListView that makes only the rows near sight. The view's children
// are in the order it made the rows, not the list's, and rows out of sight do not exist yet: the key
// goes to the next row by index, brought into sight first; past either end it leaves the list.
// Each row needs its `index`.
function tabFrom(list, row, forward) {
    const reason = forward ? Qt.TabFocusReason : Qt.BacktabFocusReason
    const index = row.index + (forward ? 1 : -1)
    if (index >= 0 && index < list.count) {
        list.positionViewAtIndex(index, Quick.ListView.Contain)
        const next = list.itemAtIndex(index)
        if (next) {
            next.forceActiveFocus(reason)
            return
        }
    }
    let next = row.nextItemInFocusChain(forward)
    while (next && next !== row && next.parent === list.contentItem)
        next = next.nextItemInFocusChain(forward)
    if (next)
        next.forceActiveFocus(reason)
}

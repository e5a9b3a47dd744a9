.pragma library

// Tab from the row at 0 to the row at `last`, then Backtab back to 0, in a list that makes only the rows
// near sight: the keyboard reaches each row itself, in the list's order, and each comes into sight in
// `list`. `rowAt(index)` is the made row of that index (or null), `focused()` the window's focus item.
function walk(test, list, rowAt, focused, last) {
    const expectFocusOn = function (index, key) {
        const row = rowAt(index)
        const item = focused()
        test.verify(row && item === row, key + " reaches row " + index + ", not "
                    + (item ? item.objectName + " " + item.index : "nothing"))
        const top = row.mapToItem(list, 0, 0).y
        test.verify(top >= 0 && top + row.height <= list.height, "row " + index + " in sight at " + top)
    }
    rowAt(0).forceActiveFocus(Qt.TabFocusReason)
    for (let i = 1; i <= last; ++i) {
        test.keyClick(Qt.Key_Tab)
        expectFocusOn(i, "Tab")
    }
    for (let i = last - 1; i >= 0; --i) {
        test.keyClick(Qt.Key_Backtab)
        expectFocusOn(i, "Backtab")
    }
}

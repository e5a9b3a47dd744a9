import QtQuick
import QtQuick.Controls
import appclient

// Gives one modal layer the keyboard, the pointer and the wheel while it is open: the layer takes the
// focus as it opens, Tab and Shift+Tab cycle through its controls only, Return and Space reach nothing
// beneath it, and the focus goes back where it was when the layer closes; the wheel turned over the
// layer scrolls nothing beneath it, also once the layer's own list has reached its end. A press
// anywhere outside a modal popup closes it or does nothing, as its close policy says, and reaches
// nothing beneath it. The press that completes a double click on the control that opened the layer,
// or with the press that closed it, reaches neither the layer nor what lies beneath it.
// Declare it as the first child of the layer, which is its parent (`area`); in a popup, declare it
// anywhere and pass the popup as `popup`.
Item {
    id: trap

    property bool open: popup ? popup.visible : false
    // A Popup, Dialog or Drawer. Qt already keeps Tab inside an open popup; the rest is done here.
    property var popup: null
    readonly property Item area: popup ? (popup.contentItem ? popup.contentItem.parent : null) : parent

    // The last focus owner outside the layer seen while it was closed: where the keyboard returns.
    property Item focusBefore: null
    // A popup's item joins the window only as it opens: its owner's window is watched meanwhile.
    readonly property var hostWindow: popup && popup.parent ? popup.parent.Window.window : trap.Window.window

    width: 0
    height: 0
    // In a popup it is only a watcher: the popup's content holds the keyboard, and a layout ignores it.
    visible: !popup

    function holds(item) {
        for (let it = item; it; it = it.parent) {
            if (it === area)
                return true
        }
        return false
    }

    function usable(item) {
        return !!item && item.visible && item.enabled
    }

    // The first or last control of the layer, or the layer's own holder when it has none.
    function edgeControl(forward) {
        const next = forward ? startGuard.nextItemInFocusChain(true) : endGuard.nextItemInFocusChain(false)
        return next && next !== startGuard && next !== endGuard && holds(next) ? next : trap
    }

    // Holds the keyboard from the opening until the first Tab, unless the layer puts it on a default
    // control: a popup's content (Tab then enters the popup, Escape reaches its handlers), otherwise
    // this item.
    function holder() {
        return popup && popup.contentItem ? popup.contentItem : trap
    }

    function noteFocus() {
        const current = hostWindow ? hostWindow.activeFocusItem : null
        if (current && !holds(current) && current !== hostWindow.contentItem)
            focusBefore = current
    }

    function takeFocus() {
        if (!open || !area)
            return
        if (hostWindow && holds(hostWindow.activeFocusItem))
            return
        holder().forceActiveFocus()
    }

    // A closed layer hands the keyboard back, unless something else has taken it meanwhile.
    function returnFocus() {
        if (open || !usable(focusBefore))
            return
        const current = hostWindow ? hostWindow.activeFocusItem : null
        let free = !current || holds(current) || (hostWindow && current === hostWindow.contentItem)
        for (let it = area; !free && it; it = it.parent)
            free = it === current
        if (free)
            focusBefore.forceActiveFocus()
    }

    // The guards close the layer's Tab chain: the start guard leads it (this item comes first in the
    // layer), the end guard stays its last child; reaching one wraps round to the other end.
    function arrangeGuards() {
        if (!area || popup)
            return
        const children = area.children
        if (children[children.length - 1] !== endGuard) {
            endGuard.parent = null
            endGuard.parent = area
        }
    }

    Component.onCompleted: arrangeGuards()
    // A layer that shows itself only after opening takes the keyboard once it is visible.
    onVisibleChanged: takeFocus()

    onOpenChanged: {
        openingPress.layerChanged()
        if (open) {
            noteFocus()
            arrangeGuards()
            takeFocus()
        } else {
            returnFocus()
        }
    }

    // As Qt closes a popup on a press or release outside it (`policy`).
    function closeFromOutside(policy) {
        if (!open || !(popup.closePolicy & policy) || popup.interactive === false)
            return
        if (typeof popup.reject === "function")
            popup.reject()
        else
            popup.close()
    }

    OpeningPress { id: openingPress }

    // Beneath the layer's other children, across the whole layer: takes the wheel they leave. A popup's
    // own item already takes it.
    MouseArea {
        objectName: "layerWheelArea"
        x: -trap.x
        y: -trap.y
        width: trap.area ? trap.area.width : 0
        height: trap.area ? trap.area.height : 0
        enabled: trap.open && !trap.popup
        acceptedButtons: Qt.NoButton
        onWheel: function (wheel) { wheel.accepted = true }
    }

    // Qt's modal popup blocks the pointer only over its dim, which for a drawer is just the drawer's
    // height or width, whatever the drawer draws beyond it: across the whole window, just beneath the
    // popup layer, this takes every press, hover and wheel the popup lets through. It stays until the
    // release of a press that closed the popup, and takes that release.
    MouseArea {
        objectName: "layerPointerShield"
        parent: trap.popup && trap.hostWindow ? trap.hostWindow.contentItem : null
        anchors.fill: parent
        z: Overlay.overlay ? Overlay.overlay.z - 1 : 0
        visible: !!trap.popup && trap.popup.modal && (trap.open || pressed)
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
        onPressed: trap.closeFromOutside(Popup.CloseOnPressOutside)
        onReleased: trap.closeFromOutside(Popup.CloseOnReleaseOutside)
        onWheel: function (wheel) { wheel.accepted = true }
    }

    Connections {
        target: trap.hostWindow
        function onActiveFocusItemChanged() {
            if (!trap.open)
                trap.noteFocus()
        }
    }

    // A popup settles the focus of its own as it closes: after that the keyboard goes back.
    Connections {
        target: trap.popup
        function onClosed() { trap.returnFocus() }
    }

    Connections {
        target: trap.popup ? null : trap.area
        function onChildrenChanged() { trap.arrangeGuards() }
    }

    // The layer's control that has the keyboard without showing it, when Tab has nowhere else to go:
    // in a popup with one control, Tab moves nothing, so Qt would never show that control's ring.
    readonly property Item soleControl: {
        const current = open && hostWindow ? hostWindow.activeFocusItem : null
        return current && !current.visualFocus && current.activeFocusOnTab && holds(current)
               && current.nextItemInFocusChain(true) === current ? current : null
    }

    Shortcut {
        sequences: ["Tab", "Backtab", "Shift+Tab"]
        enabled: !!trap.soleControl
        // A control that has the focus keeps its reason: it takes the focus anew, from the keyboard.
        onActivated: {
            const control = trap.soleControl
            control.focus = false
            control.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    Keys.onTabPressed: edgeControl(true).forceActiveFocus(Qt.TabFocusReason)
    Keys.onBacktabPressed: edgeControl(false).forceActiveFocus(Qt.BacktabFocusReason)
    // Held by the layer itself, the keyboard activates nothing.
    Keys.onReturnPressed: function (event) { event.accepted = true }
    Keys.onEnterPressed: function (event) { event.accepted = true }
    Keys.onSpacePressed: function (event) { event.accepted = true }

    Item {
        id: startGuard
        activeFocusOnTab: trap.open && !trap.popup
        onActiveFocusChanged: if (activeFocus) trap.edgeControl(false).forceActiveFocus(Qt.BacktabFocusReason)
    }

    Item {
        id: endGuard
        activeFocusOnTab: trap.open && !trap.popup
        onActiveFocusChanged: if (activeFocus) trap.edgeControl(true).forceActiveFocus(Qt.TabFocusReason)
    }
}

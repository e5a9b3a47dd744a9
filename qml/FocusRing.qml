import QtQuick
import appclient

// The one keyboard-focus mark of the interface: a ring just outside its parent control while that
// control has focus from the keyboard (Tab, Backtab, a shortcut), not after a mouse press. Declare it
// as a child of the control; `cornerRadius` follows the control's own shape. While the control has
// the focus, Return and Enter click it as Space does (buttons of Qt Quick Controls know only Space), and
// a held Return, Enter or Space acts once, in a button as in a text field.
Rectangle {
    id: focusRing

    property Item control: parent
    property real cornerRadius: 8
    property real gap: 2
    // A line of the page's background inside the ring, for rings drawn over a fill or a picture that
    // their own colour would blend into.
    property bool halo: gap < 0
    // Controls expose `visualFocus`; plain items only `activeFocus`.
    readonly property bool shown: !!control && control.enabled
                                  && (control.visualFocus !== undefined ? control.visualFocus : control.activeFocus)

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -(gap + border.width)
    radius: cornerRadius + gap + border.width
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRingColor
    visible: shown
    z: 1000

    // Drawn inside its control (negative gap, at the edge of a clipping list), the ring may lie on a
    // fill of its own colour: the halo keeps it visible on any fill.
    Rectangle {
        objectName: "focusRingHalo"
        visible: focusRing.halo
        anchors.fill: parent
        anchors.margins: focusRing.border.width
        radius: Math.max(0, focusRing.radius - focusRing.border.width)
        color: "transparent"
        border.width: focusRing.border.width
        border.color: Theme.contentBackgroundColor
    }

    // Return and Enter reach the focused control alone, through a filter of its own: a window-wide
    // shortcut per ring made each ring cost more the more rings a page held.
    FirstKeyPress {
        item: focusRing.control
        returnActivates: !!focusRing.control && typeof focusRing.control.clicked === "function"
        // What a click does (Qt 6.4 buttons have no click()): a checkable button toggles first.
        onActivated: {
            const button = focusRing.control
            if (button.checkable) {
                button.toggle()
                button.toggled()
            }
            button.clicked()
        }
    }
}

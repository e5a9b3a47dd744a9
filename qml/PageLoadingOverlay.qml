import QtQuick
import QtQuick.Controls

// A translucent veil with a busy indicator that keeps pointer and keyboard input from everything
// beneath while `active`. Its layer lives in the window's content item, so it covers the whole window
// wherever the component is declared.
Item {
    id: pageLoadingOverlay

    property bool active: false
    property color backgroundColor: Theme.contentBackgroundColor
    property bool coverWindow: true
    readonly property Item overlayParent: coverWindow && Window.window ? Window.window.contentItem
                                                                       : pageLoadingOverlay.parent

    z: 95

    Item {
        id: overlayLayer
        objectName: "pageLoadingOverlayLayer"
        parent: pageLoadingOverlay.overlayParent
        anchors.fill: parent
        visible: pageLoadingOverlay.active
        z: pageLoadingOverlay.z

        // The keyboard reaches only what the pointer can: while shown, the layer takes the focus from
        // whatever it covers and keeps every key; when it goes, the focus returns where it was. Popups
        // lie above the veil and keep theirs, as does another veil.
        readonly property bool keyboardShield: true
        property Item keyboardReturnItem: null

        function covers(item) {
            if (!item)
                return true
            for (let at = item; at; at = at.parent) {
                if (at.keyboardShield === true || at === Overlay.overlay)
                    return false
                if (at === pageLoadingOverlay.overlayParent)
                    return true
            }
            return false
        }

        function shieldKeyboard() {
            const item = Window.window ? Window.window.activeFocusItem : null
            if (!visible || !Window.window || !covers(item))
                return
            // Focus that fell back to the window's root (a dialog closing) keeps the item to return to.
            if (item && item !== pageLoadingOverlay.overlayParent)
                keyboardReturnItem = item
            forceActiveFocus()
        }

        // Another veil still shown takes the focus on from here, and keeps the item to return to.
        function releaseKeyboard() {
            const item = Window.window ? Window.window.activeFocusItem : null
            const returnItem = keyboardReturnItem
            keyboardReturnItem = null
            const focusWithVeils = !item || item === pageLoadingOverlay.overlayParent
                                   || item.keyboardShield === true
            if (!focusWithVeils)
                return
            if (returnItem && returnItem.visible && returnItem.enabled)
                returnItem.forceActiveFocus()
            else if (item === overlayLayer && pageLoadingOverlay.overlayParent)
                pageLoadingOverlay.overlayParent.forceActiveFocus()
        }

        Connections {
            target: overlayLayer.Window.window
            function onActiveFocusItemChanged() { overlayLayer.shieldKeyboard() }
        }

        onVisibleChanged: visible ? shieldKeyboard() : releaseKeyboard()
        Component.onCompleted: shieldKeyboard()
        Keys.onPressed: function (event) { event.accepted = true }
        Keys.onReleased: function (event) { event.accepted = true }

        Rectangle {
            anchors.fill: parent
            color: pageLoadingOverlay.backgroundColor
            opacity: Theme.darkMode ? 0.56 : 0.62
        }

        MouseArea {
            anchors.fill: parent
            enabled: overlayLayer.visible
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
            // A mouse area without a wheel handler lets the wheel through to the page beneath.
            onWheel: function (wheel) { wheel.accepted = true }
        }

        // A disc under the indicator keeps it readable over whatever the veil covers.
        Rectangle {
            objectName: "pageLoadingBackdrop"
            anchors.centerIn: parent
            width: 88
            height: 88
            radius: width / 2
            color: Theme.busyBackdropColor
            border.width: 1
            border.color: Theme.hairlineColor
        }

        BusyIndicator {
            objectName: "pageLoadingIndicator"
            anchors.centerIn: parent
            implicitWidth: 72
            implicitHeight: 72
            running: overlayLayer.visible
            // The style draws its indicator in palette.dark, which is far too dim on the dark veil.
            palette.dark: Theme.busyIndicatorColor
        }
    }
}

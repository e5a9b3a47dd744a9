import QtQuick
import QtQuick.Controls

// A translucent veil with a busy indicator that keeps pointer input from everything beneath while
// `active`. Its layer lives in the window's content item, so it covers the whole window wherever the
// component is declared.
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

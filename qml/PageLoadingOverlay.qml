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

        BusyIndicator {
            anchors.centerIn: parent
            implicitWidth: 72
            implicitHeight: 72
            running: overlayLayer.visible
        }
    }
}

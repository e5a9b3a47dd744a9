import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The rounded card of an account view, centred in it, with the one column of controls. On desktop the
// controls start below a small top spacer and the free height collects below them; on mobile they are
// centred vertically. Where the window is too low for the step, the column scrolls inside the card.
Rectangle {
    id: shell
    objectName: "authShell"

    property bool isMobile: false
    property int heightCap: 560
    property int mobileHeightCap: 620
    default property alias content: column.data

    anchors.centerIn: parent
    width: parent ? parent.width : 0
    height: Math.max(0, Math.min((parent ? parent.height : 0) - (isMobile ? 24 : 64),
                                 isMobile ? mobileHeightCap : heightCap))
    radius: isMobile ? 28 : 34
    color: Theme.authShellColor
    clip: true

    Flickable {
        id: flick
        objectName: "authScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.y + column.implicitHeight + column.margin)
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: flick.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        ColumnLayout {
            id: column
            objectName: "authColumn"
            readonly property int margin: shell.isMobile ? 16 : 24

            x: margin
            width: shell.width - 2 * margin
            // Desktop: margin, the 8-high top spacer and one row spacing above the first control.
            y: shell.isMobile ? Math.max(margin, (shell.height - implicitHeight) / 2) : margin + 8 + spacing
            spacing: shell.isMobile ? 16 : 18
        }
    }
}

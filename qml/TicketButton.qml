import QtQuick
import QtQuick.Controls

// A button of the support page and its drawer: text, icon or both on a fill the page chooses
// (`fillColor`, `labelColor`). `busy` puts a spinner in place of the icon.
Button {
    id: button

    property color fillColor: "transparent"
    property color labelColor: Theme.textColor
    property string iconSource: ""
    property int iconSize: 16
    property bool busy: false
    property int fontWeight: Theme.emphasisFontWeight
    property int fontSize: Theme.bodyFontSize
    property int cornerRadius: Theme.menuItemRadius
    property int fadeDuration: 0
    // Negative: the focus ring is drawn inside the button, for buttons at the edge of a clipping list.
    property real focusRingGap: 2

    hoverEnabled: true
    padding: 0
    leftPadding: text !== "" ? 14 : 0
    rightPadding: text !== "" ? 14 : 0
    spacing: 8

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    HoverHandler {
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    background: Rectangle {
        radius: button.cornerRadius
        color: button.fillColor
        Behavior on color {
            enabled: button.fadeDuration > 0
            ColorAnimation { duration: button.fadeDuration }
        }
    }

    contentItem: Item {
        readonly property real iconSpace: glyph.visible ? button.iconSize + (label.visible ? button.spacing : 0) : 0
        implicitWidth: iconSpace + (label.visible ? label.implicitWidth : 0)
        implicitHeight: Math.max(label.implicitHeight, button.iconSize)

        Row {
            id: row
            anchors.centerIn: parent
            spacing: button.spacing

            Item {
                id: glyph
                width: button.iconSize
                height: button.iconSize
                anchors.verticalCenter: parent.verticalCenter
                visible: button.iconSource !== "" || button.busy

                AppIcon {
                    anchors.fill: parent
                    visible: !button.busy
                    source: button.iconSource
                    tint: button.labelColor
                }
                BusyIndicator {
                    objectName: "busyIndicator"
                    anchors.centerIn: parent
                    width: button.iconSize
                    height: button.iconSize
                    padding: 0
                    visible: button.busy
                    running: button.busy
                }
            }

            Text {
                id: label
                objectName: "buttonLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, row.parent.width - row.parent.iconSpace)
                visible: button.text !== ""
                text: button.text
                color: button.labelColor
                font.pixelSize: button.fontSize
                font.weight: button.fontWeight
                elide: Text.ElideRight
            }
        }
    }

    FocusRing {
        cornerRadius: button.cornerRadius
        gap: button.focusRingGap
    }
}

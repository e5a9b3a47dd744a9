import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The empty state's claim button: reward icon, label, and a chevron or, while `busy`, a busy indicator.
Rectangle {
    id: freeTimeButton

    property bool busy: false
    readonly property bool hovered: freeTimeButtonHover.hovered
    readonly property bool down: freeTimeButtonTap.pressed

    signal tapped()

    radius: Theme.menuItemRadius
    border.width: 1
    border.color: Theme.hairlineColor
    color: down || hovered ? Theme.activeBackgroundColor : Theme.hoverBackgroundColor
    opacity: enabled ? 1.0 : 0.68
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label.text

    Behavior on color { ColorAnimation { duration: 120 } }
    Behavior on opacity { NumberAnimation { duration: 120 } }

    Keys.onReturnPressed: tapped()
    Keys.onEnterPressed: tapped()
    Keys.onSpacePressed: tapped()

    HoverHandler {
        id: freeTimeButtonHover
        objectName: "freeTimeButtonHover"
        cursorShape: freeTimeButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        id: freeTimeButtonTap
        objectName: "freeTimeButtonTap"
        enabled: freeTimeButton.enabled
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: freeTimeButton.tapped()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 12

        AppIcon {
            Layout.preferredWidth: 26
            Layout.preferredHeight: 26
            source: "qrc:/icons/reward.svg"
            tint: Theme.accentColor
        }
        Text {
            id: label
            objectName: "freeTimeLabel"
            Layout.fillWidth: true
            text: Translations.t(freeTimeButton.busy ? "processing" : "get_free_time")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: Theme.textColor
            font.pixelSize: Theme.bodyFontSize
            font.weight: Theme.emphasisFontWeight
            verticalAlignment: Text.AlignVCenter
        }
        AppIcon {
            objectName: "freeTimeChevron"
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            visible: !freeTimeButton.busy
            source: "qrc:/icons/chevron-right.svg"
            tint: Theme.mutedTextColor
        }
        BusyIndicator {
            objectName: "freeTimeBusy"
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            padding: 0
            palette.dark: Theme.accentColor
            visible: freeTimeButton.busy
            running: freeTimeButton.busy
        }
    }

    // Inside: the button spans the top of the clipped empty state.
    FocusRing {
        cornerRadius: freeTimeButton.radius
        gap: -2
    }
}

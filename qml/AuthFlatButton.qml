import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A flat text button of the account views (mode switch, links to the other views).
Button {
    id: button

    property color disabledTextColor: Theme.mutedTextColor

    Layout.fillWidth: true
    Layout.preferredHeight: 40
    padding: 0
    hoverEnabled: true
    enabled: !auth.isLoading

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    HoverHandler {
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    background: Rectangle {
        radius: 14
        color: button.down || button.hovered ? Theme.hoverBackgroundColor : "transparent"
    }

    contentItem: Text {
        text: button.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        font.weight: Theme.bodyFontWeight
        color: button.enabled ? Theme.authAccentStrongColor : button.disabledTextColor
    }

    FocusRing {
        cornerRadius: 14
    }
}

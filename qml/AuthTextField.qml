import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A text field of the account views: enabled while no account request runs, with the account colours.
// `acceptButton`: the button that Enter or Return clicks, only while that button is enabled.
TextField {
    id: field

    property Item acceptButton: null
    property bool framed: true

    Layout.fillWidth: true
    implicitHeight: 54
    enabled: !auth.isLoading
    font.pixelSize: 15
    color: Theme.authTextColor
    placeholderTextColor: Theme.authPlaceholderColor
    selectedTextColor: Theme.authButtonTextColor
    selectionColor: Theme.authAccentColor
    leftPadding: framed ? 16 : 0
    rightPadding: framed ? 16 : 0
    topPadding: 16
    bottomPadding: 16
    verticalAlignment: TextInput.AlignVCenter

    onAccepted: {
        if (acceptButton && acceptButton.enabled)
            acceptButton.clicked()
    }

    background: Rectangle {
        visible: field.framed
        radius: 16
        color: field.enabled ? Theme.authFieldFillColor : Theme.authFieldDisabledFillColor
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Theme.authAccentColor : Theme.authFieldBorderColor
    }

    FocusRing {
        visible: shown && field.framed
        cornerRadius: 16
    }
}

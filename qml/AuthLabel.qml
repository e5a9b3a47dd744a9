import QtQuick
import QtQuick.Layouts

// The label above an account field.
Text {
    Layout.fillWidth: true
    color: Theme.authTextColor
    font.pixelSize: 13
    font.weight: Theme.bodyFontWeight
    horizontalAlignment: Text.AlignLeft
    wrapMode: Text.WordWrap
}

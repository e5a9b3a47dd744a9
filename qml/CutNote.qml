import QtQuick
import appclient

// The note under (or over) a list that the app kept shorter than what the panel sent. The place sets
// its objectName, when it shows, its text and its layout.
Text {
    textFormat: Text.PlainText
    color: Theme.mutedTextColor
    font.pixelSize: Theme.metaFontSize
    wrapMode: Text.WordWrap
}

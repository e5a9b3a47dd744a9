import QtQuick
import QtQuick.Controls
import appclient

// Stands where a list or a figure would be when loading it failed and nothing of it is known yet: says
// that it could not be loaded and offers to try again. A page never shows its empty text (or a zero) in
// its place, which would tell the account something false. The page sets `text` and starts the retry;
// `busy` holds the button while the retry runs, so one press is one request. A retry the panel refuses at
// once has ended before the second press of a double click: that press is no click of its own.
Column {
    id: note

    property string text: ""
    property bool busy: false

    signal retryRequested()

    spacing: 12

    Text {
        objectName: "loadFailureText"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        text: note.text
        color: Theme.mutedTextColor
        font.pixelSize: Theme.bodyFontSize
    }

    TicketButton {
        objectName: "loadFailureRetry"
        anchors.horizontalCenter: parent.horizontalCenter
        height: 36
        text: Translations.t("load_retry")
        busy: note.busy
        enabled: !note.busy
        fillColor: hovered || pressed ? Theme.hoverBackgroundColor : Theme.activeBackgroundColor
        labelColor: Theme.accentColor
        onClicked: note.retryRequested()
        onDoubleClicked: {}
    }
}

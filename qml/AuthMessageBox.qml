import QtQuick
import QtQuick.Layouts

// A rounded notice filling the column's width, shown only while it has text: the error box, and with
// other colours the mismatch and success notices. The text may come from the panel: plain text only.
Rectangle {
    id: box

    property alias text: label.text
    property color textColor: Theme.authErrorTextColor
    readonly property alias textItem: label

    Layout.fillWidth: true
    Layout.preferredHeight: label.implicitHeight + 22
    visible: label.text !== ""
    radius: 16
    color: Theme.authErrorBackgroundColor
    border.width: 1
    border.color: Theme.authErrorBorderColor

    Text {
        id: label
        objectName: box.objectName + "Text"
        anchors.fill: parent
        anchors.margins: 11
        color: box.textColor
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}

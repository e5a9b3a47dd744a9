import QtQuick
import QtQuick.Layouts

// A text link at the right end of its own row (forgot password, resend code). `coverRow`: the mouse
// area covers the whole row, not only the text. Reachable with Tab; Enter, Return or Space activate it.
Item {
    id: link

    property alias text: label.text
    property bool active: true
    property bool coverRow: false
    readonly property alias label: label
    signal activated()

    Layout.fillWidth: true
    implicitHeight: label.implicitHeight
    activeFocusOnTab: active

    Keys.onReturnPressed: if (active) activated()
    Keys.onEnterPressed: if (active) activated()
    Keys.onSpacePressed: if (active) activated()

    Text {
        id: label
        objectName: link.objectName + "Text"
        anchors.right: parent.right
        color: link.active ? Theme.authAccentStrongColor : Theme.authMutedTextColor
        font.pixelSize: 13
        font.weight: Theme.bodyFontWeight
    }

    MouseArea {
        objectName: link.objectName + "Area"
        anchors.fill: link.coverRow ? link : label
        enabled: link.active
        cursorShape: link.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: link.activated()
    }

    FocusRing {
        control: link
        anchors.fill: label
        cornerRadius: 4
    }
}

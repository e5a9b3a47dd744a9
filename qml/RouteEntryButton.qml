import QtQuick
import QtQuick.Layouts

// The outlined route entry under a power hero: a leading 24 x 24 slot (its children), a one-line
// label and a chevron. Hover fills it at once; a press does not change it.
Rectangle {
    id: routeEntry

    default property alias leading: leadingSlot.data
    property string label: ""
    readonly property alias hovered: routeArea.containsMouse
    property alias areaName: routeArea.objectName

    signal clicked()

    // 208 wide, widened (up to 320) so a short label like "Purchase Plan" is not cut; longer ones elide.
    implicitWidth: Math.min(320, Math.max(208, 16 + 24 + 12 + labelText.implicitWidth + 12 + 18 + 16))
    implicitHeight: 56
    radius: Theme.menuItemRadius
    border.width: 1
    border.color: Theme.hairlineColor
    color: routeArea.containsMouse ? Theme.activeBackgroundColor : Theme.hoverBackgroundColor
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label

    // Held keys act once: the focus ring's filter drops their repeats.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        Item {
            id: leadingSlot
            objectName: "routeEntryLeading"
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Layout.alignment: Qt.AlignVCenter
        }
        Text {
            id: labelText
            objectName: "routeEntryLabel"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: routeEntry.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.textColor
            font.pixelSize: 16
            font.weight: Theme.emphasisFontWeight
        }
        AppIcon {
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            Layout.alignment: Qt.AlignVCenter
            source: "qrc:/icons/chevron-right.svg"
            tint: Theme.mutedTextColor
        }
    }

    MouseArea {
        id: routeArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: routeEntry.clicked()
        // A double click is one gesture: handled here, its second click emits no clicked().
        onDoubleClicked: {}
    }

    FocusRing {
        cornerRadius: routeEntry.radius
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The mainland-China mobile-number input: the flag picture and a fixed prefix (display only) and the
// number field, which takes at most 11 digits, typed or pasted.
Item {
    id: phoneInput

    property string prefix: "+86"
    // A picture, not the flag emoji, which no bundled font draws.
    property string flagSource: "qrc:/flags/cn.png"
    property alias field: numberField
    property alias text: numberField.text
    property alias placeholderText: numberField.placeholderText

    Layout.fillWidth: true
    implicitHeight: 54

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: numberField.enabled ? Theme.authFieldFillColor : Theme.authFieldDisabledFillColor
        border.width: numberField.activeFocus ? 2 : 1
        border.color: numberField.activeFocus ? Theme.authAccentColor : Theme.authFieldBorderColor
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        ClusterFlag {
            objectName: "phoneFlag"
            Layout.alignment: Qt.AlignVCenter
            Layout.rightMargin: -6
            source: phoneInput.flagSource
            flagWidth: 22
            flagHeight: 16
        }

        Text {
            objectName: "phonePrefix"
            Layout.alignment: Qt.AlignVCenter
            text: phoneInput.prefix
            color: Theme.authTextColor
            font.pixelSize: 15
            font.weight: Theme.bodyFontWeight
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            color: Theme.authDividerColor
        }

        AuthTextField {
            id: numberField
            objectName: phoneInput.objectName + "Field"
            framed: false
            inputMethodHints: Qt.ImhDigitsOnly
            maximumLength: 11
            validator: RegularExpressionValidator { regularExpression: /^[0-9]*$/ }
        }
    }

    FocusRing {
        control: numberField
        cornerRadius: 16
    }
}

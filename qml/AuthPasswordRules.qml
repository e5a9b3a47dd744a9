import QtQuick
import QtQuick.Layouts

// The live password checklist under the new-password field: length, letter and number.
ColumnLayout {
    id: rules

    property bool lengthMet: false
    property bool letterMet: false
    property bool numberMet: false
    property int minLength: 8
    property int maxLength: 64

    Layout.fillWidth: true
    Layout.leftMargin: 2
    Layout.topMargin: 2
    Layout.bottomMargin: 4
    spacing: 5

    RuleRow {
        objectName: "ruleLength"
        met: rules.lengthMet
        text: Translations.t("password_requirement_length").arg(rules.minLength).arg(rules.maxLength)
    }
    RuleRow {
        objectName: "ruleLetter"
        met: rules.letterMet
        text: Translations.t("password_requirement_letter")
    }
    RuleRow {
        objectName: "ruleNumber"
        met: rules.numberMet
        text: Translations.t("password_requirement_number")
    }

    component RuleRow: RowLayout {
        id: row
        property bool met: false
        property string text
        readonly property string mark: met ? "\u2713" : "\u25cb"

        Layout.fillWidth: true
        spacing: 8

        Text {
            objectName: row.objectName + "Mark"
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 14
            horizontalAlignment: Text.AlignHCenter
            text: row.mark
            color: row.met ? Theme.authAccentStrongColor : Theme.authMutedTextColor
            font.pixelSize: 13
            font.weight: Theme.emphasisFontWeight
        }
        Text {
            objectName: row.objectName + "Text"
            Layout.fillWidth: true
            text: row.text
            color: row.met ? Theme.authTextColor : Theme.authMutedTextColor
            font.pixelSize: 12
            font.weight: Theme.bodyFontWeight
            wrapMode: Text.WordWrap
        }
    }
}

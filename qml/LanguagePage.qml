import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The interface languages; a click makes the clicked one the user's saved choice.
Item {
    id: languagePage

    property bool active: false

    readonly property int rowRadius: Theme.menuItemRadius
    readonly property int rowHeight: 60
    readonly property int bodySize: Theme.bodyFontSize
    readonly property int metaSize: Theme.metaFontSize

    function rowBackground(isActive, isHovered, isDown) {
        if (isActive)
            return Theme.activeBackgroundColor
        return isDown || isHovered ? Theme.hoverBackgroundColor : "transparent"
    }

    // A language that only follows the system locale becomes a saved choice at the first click on
    // its own row; after that, clicking the marked row does nothing.
    function chooseLanguage(code) {
        if (Translations.currentLanguage !== code || !Translations.hasLanguagePreference)
            Translations.setLanguagePreference(code)
    }

    ListView {
        id: languageList
        objectName: "languageList"
        anchors.fill: parent
        clip: true
        spacing: 4
        boundsBehavior: Flickable.StopAtBounds
        model: Translations.supportedLanguages

        delegate: Button {
            id: languageOption

            required property var modelData
            readonly property var option: modelData
            readonly property bool selected: Translations.currentLanguage === option.code
            readonly property bool hasSubtitle: option.label !== option.nativeLabel

            objectName: "languageOption_" + option.code
            width: ListView.view.width
            height: languagePage.rowHeight
            leftPadding: 16
            rightPadding: 16
            hoverEnabled: true
            text: option.nativeLabel
            onClicked: languagePage.chooseLanguage(option.code)
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()

            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }

            background: Rectangle {
                radius: languagePage.rowRadius
                color: languagePage.rowBackground(languageOption.selected, languageOption.hovered, languageOption.down)
            }

            contentItem: RowLayout {
                spacing: 12

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 2

                    Text {
                        objectName: "languageName"
                        Layout.fillWidth: true
                        text: languageOption.option.nativeLabel
                        textFormat: Text.PlainText
                        color: languageOption.selected ? Theme.accentColor : Theme.textColor
                        font.pixelSize: languagePage.bodySize
                        font.weight: languageOption.selected ? Theme.emphasisFontWeight : Theme.bodyFontWeight
                        elide: Text.ElideRight
                    }

                    Text {
                        objectName: "languageLabel"
                        visible: languageOption.hasSubtitle
                        Layout.fillWidth: true
                        text: languageOption.option.label
                        textFormat: Text.PlainText
                        color: languageOption.selected ? Theme.accentColor : Theme.mutedTextColor
                        font.pixelSize: languagePage.metaSize
                        elide: Text.ElideRight
                    }
                }

                AppIcon {
                    objectName: "languageCheck"
                    visible: languageOption.selected
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    Layout.alignment: Qt.AlignVCenter
                    source: "qrc:/icons/check.svg"
                    tint: Theme.accentColor
                }
            }

            // Inside the row: the list clips at its edges, where the rows end.
            FocusRing {
                cornerRadius: languagePage.rowRadius
                gap: -2
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A short prompt with a title, a message, Cancel and a way to the store. Escape closes it; a press
// outside does not.
Dialog {
    id: promptDialog

    property string titleText: ""
    property string messageText: ""
    property string storeText: Translations.t("go_to_store")
    property alias cancelButton: cancelButton
    property alias storeButton: storeButton

    signal storeRequested()

    modal: true
    anchors.centerIn: parent
    width: Math.min((parent ? parent.width : 468) - 48, 420)
    padding: 0
    header: null
    footer: null
    closePolicy: Popup.CloseOnEscape

    onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)

    ModalFocus { popup: promptDialog }

    background: Rectangle {
        radius: Theme.menuItemRadius
        color: Theme.elevatedSurfaceColor
        border.width: 1
        border.color: Theme.hairlineColor
    }

    contentItem: ColumnLayout {
        spacing: 16

        Text {
            objectName: "promptTitle"
            Layout.fillWidth: true
            Layout.topMargin: 24
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: promptDialog.titleText
            textFormat: Text.PlainText
            color: Theme.textColor
            font.pixelSize: Theme.emphasisFontSize
            font.weight: Theme.strongFontWeight
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Text {
            objectName: "promptMessage"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: promptDialog.messageText
            textFormat: Text.PlainText
            color: Theme.mutedTextColor
            font.pixelSize: Theme.bodyFontSize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 24
            spacing: 12

            Button {
                id: cancelButton
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: 44
                hoverEnabled: true
                text: Translations.t("cancel")
                onClicked: promptDialog.close()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                background: Rectangle {
                    radius: 14
                    color: cancelButton.down || cancelButton.hovered ? Theme.hoverBackgroundColor : Theme.surfaceColor
                    border.width: 1
                    border.color: Theme.hairlineColor
                    FocusRing { control: cancelButton; cornerRadius: 14 }
                }
                contentItem: Text {
                    text: cancelButton.text
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: 15
                    font.weight: Theme.emphasisFontWeight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
            Button {
                id: storeButton
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: 44
                hoverEnabled: true
                text: promptDialog.storeText
                onClicked: {
                    promptDialog.close()
                    promptDialog.storeRequested()
                }
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                background: Rectangle {
                    radius: 14
                    color: storeButton.down || storeButton.hovered ? Theme.accentStrongColor : Theme.accentColor
                    FocusRing { control: storeButton; cornerRadius: 14 }
                }
                contentItem: Text {
                    text: storeButton.text
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 15
                    font.weight: Theme.emphasisFontWeight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
        }
    }
}

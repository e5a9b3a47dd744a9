import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Collects the user's password for an elevation request. The page decides what a submit does; the
// dialog only guards against a second submit while one waits and never keeps the password after it
// closes.
Dialog {
    id: elevationDialog

    property string errorMessage: ""
    property bool submitting: false
    readonly property alias passwordField: passwordField
    readonly property bool canSubmit: passwordField.text.length > 0 && !submitting

    signal submitRequested(string password)
    signal cancelRequested()

    function submit() {
        if (canSubmit)
            submitRequested(passwordField.text)
    }

    function clearPassword() {
        passwordField.clear()
    }

    title: Translations.t("admin_privileges_required")
    modal: true
    anchors.centerIn: parent
    // As wide as the window allows, up to 400: a narrow window shows all of it.
    width: Math.min((parent ? parent.width : 448) - 48, 400)
    // The standard look, in the app's light or dark colours.
    palette.window: Theme.elevatedSurfaceColor
    palette.windowText: Theme.textColor
    palette.base: Theme.surfaceColor
    palette.text: Theme.textColor
    palette.placeholderText: Theme.mutedTextColor
    palette.button: Theme.hoverBackgroundColor
    palette.buttonText: Theme.textColor
    palette.mid: Theme.hairlineColor
    palette.highlight: Theme.accentColor
    palette.highlightedText: "white"

    onOpened: {
        passwordField.clear()
        errorMessage = ""
        passwordField.forceActiveFocus()
    }
    onClosed: passwordField.clear()

    ModalFocus { popup: elevationDialog }

    contentItem: ColumnLayout {
        spacing: 10

        Label {
            Layout.fillWidth: true
            text: Translations.t("privilege_explanation")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
        }
        TextField {
            id: passwordField
            objectName: "elevationPasswordField"
            Layout.fillWidth: true
            placeholderText: Translations.t("enter_password")
            echoMode: TextInput.Password
            enabled: !elevationDialog.submitting
            onAccepted: elevationDialog.submit()
            FocusRing { control: passwordField; cornerRadius: 2 }
        }
        Label {
            objectName: "elevationErrorText"
            Layout.fillWidth: true
            text: elevationDialog.errorMessage
            textFormat: Text.PlainText
            color: "red"
            wrapMode: Text.WordWrap
            visible: text !== ""
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10

            Button {
                id: cancelButton
                objectName: "elevationCancelButton"
                text: Translations.t("cancel")
                onClicked: elevationDialog.cancelRequested()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                FocusRing { control: cancelButton }
            }
            Button {
                id: submitButton
                objectName: "elevationSubmitButton"
                text: Translations.t("submit")
                highlighted: true
                enabled: elevationDialog.canSubmit
                onClicked: elevationDialog.submit()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                FocusRing { control: submitButton }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// What the registration and the password-reset views share: the three steps (contact, code, new
// password) shown from the session's step number `flowState`, the resend countdown, the password
// checklist and the pending contact. The views bind the step, name their texts and answer the
// request signals with their own session calls.
AuthViewBase {
    id: flow

    property bool active: false
    property bool initialized: false
    property bool phoneMode: false
    property int flowState: 0

    property string pendingEmail: ""
    property string pendingPhone: ""
    property int resendCooldown: 0
    property bool passwordsVisible: false

    readonly property int resendCooldownSeconds: 60
    readonly property int minPasswordLength: 8
    readonly property int maxPasswordLength: 64
    readonly property int stateIdle: 0
    readonly property int stateSendingCode: 1
    readonly property int stateCodeSent: 2
    readonly property int stateVerifyingCode: 3
    readonly property int stateCodeVerified: 4
    readonly property int stateCompleted: 6

    // What the views set.
    property int heightCap: 560
    property int mobileHeightCap: 620
    property string phonePrefix: "+86"
    property string passwordKey: "password"
    property string submitKey: ""
    property string submitBusyKey: ""
    property string switchToEmailKey: ""
    property string switchToPhoneKey: ""
    property string loginLinkKey: ""
    property bool modeSwitchShown: false
    property color modeSwitchDisabledColor: Theme.mutedTextColor
    property bool inviteFieldShown: false
    property string successText: ""
    property string submitButtonName: "submitButton"
    property string switchButtonName: "switchMethodButton"

    readonly property alias emailField: emailField
    readonly property alias phoneField: phoneInput.field
    readonly property alias codeField: codeField
    readonly property alias passwordField: passwordField
    readonly property alias confirmPasswordField: confirmPasswordField
    readonly property alias inviteCodeField: inviteCodeField
    readonly property alias errorText: errorBox.textItem
    readonly property alias resendLink: resendLink
    readonly property alias sendCodeButton: sendCodeButton
    readonly property alias verifyButton: verifyButton
    readonly property alias submitButton: submitButton
    readonly property alias passwordMatchError: mismatchBox.textItem

    signal sendRequested()
    signal resendRequested()
    signal verifyRequested()
    signal submitRequested()
    signal modeSwitchRequested()
    signal loginLinkRequested()

    function clearErrors() {
        errorBox.text = ""
    }

    function showError(text) {
        errorBox.text = text
    }

    function pendingContactLabel() {
        return phoneMode ? "+86 " + pendingPhone : pendingEmail
    }

    function resetFields() {
        pendingEmail = ""
        pendingPhone = ""
        resendCooldown = 0
        passwordsVisible = false
        emailField.text = ""
        phoneInput.text = ""
        codeField.text = ""
        passwordField.text = ""
        confirmPasswordField.text = ""
        inviteCodeField.text = ""
        clearErrors()
    }

    // The checks before a code is asked for. True when the contact passed and is now pending; otherwise
    // the error shows and the pending contact stays as it was.
    function takeContact(aliasRule) {
        clearErrors()
        if (phoneMode) {
            if (!validChinaPhone(phoneInput.text)) {
                showError(Translations.t("error_invalid_phone"))
                return false
            }
            pendingPhone = phoneInput.text
            return true
        }
        const email = AuthValidation.normalizedEmail(emailField.text)
        if (!AuthValidation.validEmailAddress(email)) {
            showError(Translations.t("error_invalid_email"))
            return false
        }
        if (aliasRule && !AuthValidation.registerEmailAliasAllowed(email)) {
            showError(Translations.t("error_email_alias_not_allowed"))
            return false
        }
        pendingEmail = email
        return true
    }

    // A code went out (first send or resend): the countdown starts again.
    function codeSent() {
        clearErrors()
        resendCooldown = resendCooldownSeconds
    }

    function passwordLengthValid() {
        return AuthValidation.passwordLengthValid(passwordField.text, minPasswordLength, maxPasswordLength)
    }
    function passwordHasLetter() {
        return AuthValidation.passwordHasLetter(passwordField.text)
    }
    function passwordHasNumber() {
        return AuthValidation.passwordHasNumber(passwordField.text)
    }
    function passwordHasValidCharacters() {
        return AuthValidation.passwordHasValidCharacters(passwordField.text)
    }
    function passwordMeetsRequirements() {
        return passwordLengthValid() && passwordHasLetter() && passwordHasNumber() && passwordHasValidCharacters()
    }

    Timer {
        id: resendTimer
        objectName: "resendTimer"
        interval: 1000
        repeat: true
        running: flow.resendCooldown > 0
        onTriggered: flow.resendCooldown = Math.max(0, flow.resendCooldown - 1)
    }

    AuthShell {
        isMobile: flow.isMobile
        heightCap: flow.heightCap
        mobileHeightCap: flow.mobileHeightCap

        ColumnLayout {
            objectName: "contactStep"
            Layout.fillWidth: true
            visible: flow.flowState === flow.stateIdle || flow.flowState === flow.stateSendingCode
            spacing: 8

            AuthLabel {
                objectName: "contactLabel"
                text: flow.phoneMode ? Translations.t("phone_number") : Translations.t("email")
            }
            AuthTextField {
                id: emailField
                objectName: "emailField"
                visible: !flow.phoneMode
                placeholderText: Translations.t("email")
                inputMethodHints: Qt.ImhEmailCharactersOnly
                onTextEdited: flow.clearErrors()
            }
            AuthPhoneInput {
                id: phoneInput
                objectName: "phoneInput"
                visible: flow.phoneMode
                prefix: flow.phonePrefix
                placeholderText: Translations.t("phone_number")
                field.onTextEdited: flow.clearErrors()
            }
            AuthPrimaryButton {
                id: sendCodeButton
                objectName: "sendCodeButton"
                Layout.topMargin: flow.isMobile ? 8 : 10
                idleText: Translations.t("send_verification_code")
                busyText: Translations.t("sending")
                ready: flow.phoneMode ? flow.validChinaPhone(phoneInput.text) : emailField.text !== ""
                onActivated: flow.sendRequested()
            }
        }

        ColumnLayout {
            objectName: "codeStep"
            Layout.fillWidth: true
            visible: flow.flowState === flow.stateCodeSent || flow.flowState === flow.stateVerifyingCode
            spacing: 14

            Text {
                objectName: "codeSentToText"
                Layout.fillWidth: true
                text: Translations.t("enter_code_sent_to") + " " + flow.pendingContactLabel()
                textFormat: Text.PlainText
                color: Theme.authMutedTextColor
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
            AuthTextField {
                id: codeField
                objectName: "codeField"
                placeholderText: Translations.t("verification_code")
                inputMethodHints: Qt.ImhDigitsOnly
                maximumLength: 6
                acceptButton: verifyButton
                onTextEdited: flow.clearErrors()
            }
            AuthTextLink {
                id: resendLink
                objectName: "resendLink"
                active: flow.resendCooldown === 0 && !auth.isLoading
                text: flow.resendCooldown > 0 ? Translations.t("resend_in").arg(flow.resendCooldown)
                                              : Translations.t("resend_code")
                onActivated: flow.resendRequested()
            }
            AuthPrimaryButton {
                id: verifyButton
                objectName: "verifyButton"
                idleText: Translations.t("confirm")
                busyText: Translations.t("verifying")
                ready: codeField.text !== ""
                onActivated: flow.verifyRequested()
            }
        }

        ColumnLayout {
            objectName: "passwordStep"
            Layout.fillWidth: true
            visible: flow.flowState === flow.stateCodeVerified || flow.flowState === 5
            spacing: 8

            AuthLabel {
                text: Translations.t(flow.passwordKey)
            }
            NewPasswordField {
                id: passwordField
                objectName: "passwordField"
                placeholderText: Translations.t(flow.passwordKey)
            }
            AuthPasswordRules {
                objectName: "passwordRules"
                minLength: flow.minPasswordLength
                maxLength: flow.maxPasswordLength
                lengthMet: flow.passwordLengthValid()
                letterMet: flow.passwordHasLetter()
                numberMet: flow.passwordHasNumber()
            }
            AuthLabel {
                text: Translations.t("confirm_password")
            }
            NewPasswordField {
                id: confirmPasswordField
                objectName: "confirmPasswordField"
                placeholderText: Translations.t("confirm_password")
                acceptButton: submitButton
            }
            AuthLabel {
                visible: flow.inviteFieldShown
                text: Translations.t("invite_code_optional")
            }
            AuthTextField {
                id: inviteCodeField
                objectName: "inviteCodeField"
                visible: flow.inviteFieldShown
                placeholderText: Translations.t("invite_code_optional")
                onTextEdited: flow.clearErrors()
            }
            AuthMessageBox {
                id: mismatchBox
                objectName: "mismatchBox"
                text: Translations.t("passwords_no_match")
                visible: confirmPasswordField.text !== "" && confirmPasswordField.text !== passwordField.text
            }
            AuthPrimaryButton {
                id: submitButton
                objectName: flow.submitButtonName
                Layout.topMargin: flow.isMobile ? 8 : 10
                idleText: Translations.t(flow.submitKey)
                busyText: Translations.t(flow.submitBusyKey)
                ready: flow.passwordMeetsRequirements() && passwordField.text === confirmPasswordField.text
                onActivated: flow.submitRequested()
            }
        }

        AuthMessageBox {
            objectName: "successBox"
            visible: flow.successText !== "" && flow.flowState === flow.stateCompleted
            text: flow.successText
            textColor: Theme.authSuccessTextColor
            color: Theme.authSuccessBackgroundColor
            border.color: Theme.authSuccessBorderColor
        }

        AuthMessageBox {
            id: errorBox
            objectName: "errorBox"
        }

        AuthDivider {}

        AuthFlatButton {
            objectName: flow.switchButtonName
            visible: flow.modeSwitchShown
            disabledTextColor: flow.modeSwitchDisabledColor
            text: Translations.t(flow.phoneMode ? flow.switchToEmailKey : flow.switchToPhoneKey)
            onClicked: flow.modeSwitchRequested()
        }

        AuthFlatButton {
            objectName: "loginLinkButton"
            text: Translations.t(flow.loginLinkKey)
            onClicked: flow.loginLinkRequested()
        }
    }

    component NewPasswordField: AuthPasswordField {
        maximumLength: flow.maxPasswordLength
        validator: RegularExpressionValidator { regularExpression: AuthValidation.passwordCharacters }
        revealed: flow.passwordsVisible
        onToggleRequested: flow.passwordsVisible = !flow.passwordsVisible
        onTextEdited: flow.clearErrors()
    }
}

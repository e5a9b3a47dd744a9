import QtQuick
import QtQuick.Layouts

// Sign-in by e-mail address or mainland-China mobile number, with the password.
AuthViewBase {
    id: loginView

    property string loginMode: "email"
    readonly property bool phoneMode: loginMode === "phone"
    property bool passwordVisible: false

    signal navigateToRegister()
    signal navigateToResetPassword(string mode)

    function clearErrors() {
        if (errorBox.text !== "")
            errorBox.text = ""
    }

    function resetForm(clearEmail) {
        if (clearEmail)
            emailField.text = ""
        loginMode = "email"
        phoneInput.text = ""
        passwordField.text = ""
        passwordVisible = false
        errorBox.text = ""
    }

    function switchLoginMode(mode) {
        loginMode = mode
        phoneInput.text = ""
        passwordField.text = ""
        passwordVisible = false
        errorBox.text = ""
    }

    function submitLogin() {
        errorBox.text = ""
        if (phoneMode) {
            if (!validChinaPhone(phoneInput.text)) {
                errorBox.text = Translations.t("error_invalid_phone")
                return
            }
            auth.loginWithPhonePassword(phoneInput.text, passwordField.text)
            return
        }
        const email = AuthValidation.normalizedEmail(emailField.text)
        if (!AuthValidation.validEmailAddress(email)) {
            errorBox.text = Translations.t("error_invalid_email")
            return
        }
        auth.login(email, passwordField.text)
    }

    onVisibleChanged: {
        if (auth.isLoggedIn)
            return
        // Left or shown anew: a sign-in still waiting for the panel belongs to no form any more.
        auth.resetLoginState()
        if (visible)
            resetForm(true)
    }

    Connections {
        target: auth
        function onIsLoggedInChanged() {
            if (!auth.isLoggedIn)
                loginView.resetForm(true)
        }
        function onLoginSucceeded() {
            loginView.resetForm(false)
        }
        function onLoginFailed(error) {
            errorBox.text = Translations.translateError(error)
        }
    }

    AuthShell {
        isMobile: loginView.isMobile
        heightCap: 560
        mobileHeightCap: 620

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            AuthLabel {
                objectName: "identifierLabel"
                text: loginView.phoneMode ? Translations.t("phone_number") : Translations.t("email")
            }
            AuthTextField {
                id: emailField
                objectName: "emailField"
                visible: !loginView.phoneMode
                placeholderText: Translations.t("email")
                inputMethodHints: Qt.ImhEmailCharactersOnly
                onTextEdited: loginView.clearErrors()
            }
            AuthPhoneInput {
                id: phoneInput
                objectName: "phoneInput"
                visible: loginView.phoneMode
                placeholderText: Translations.t("phone_number")
                field.onTextEdited: loginView.clearErrors()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            AuthLabel {
                text: Translations.t("password")
            }
            AuthPasswordField {
                id: passwordField
                objectName: "passwordField"
                placeholderText: Translations.t("password")
                revealed: loginView.passwordVisible
                acceptButton: loginButton
                onToggleRequested: loginView.passwordVisible = !loginView.passwordVisible
                onTextEdited: loginView.clearErrors()
            }
            AuthTextLink {
                objectName: "forgotPasswordLink"
                coverRow: true
                text: Translations.t("forgot_password")
                onActivated: loginView.navigateToResetPassword(loginView.phoneMode ? "phone" : "email")
            }
        }

        AuthMessageBox {
            id: errorBox
            objectName: "errorBox"
        }

        AuthPrimaryButton {
            id: loginButton
            objectName: "loginButton"
            idleText: Translations.t("login")
            busyText: Translations.t("logging_in")
            ready: passwordField.text !== ""
                   && (loginView.phoneMode ? loginView.validChinaPhone(phoneInput.text) : emailField.text !== "")
            onActivated: loginView.submitLogin()
        }

        AuthDivider {}

        AuthFlatButton {
            objectName: "switchLoginModeButton"
            text: loginView.phoneMode ? Translations.t("login_with_email") : Translations.t("login_with_phone")
            onClicked: loginView.switchLoginMode(loginView.phoneMode ? "email" : "phone")
        }

        AuthFlatButton {
            objectName: "registerLinkButton"
            text: Translations.t("no_account")
            onClicked: loginView.navigateToRegister()
        }
    }
}

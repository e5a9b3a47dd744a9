import QtQuick

// A new password for a forgotten one, by e-mail address or mainland-China mobile number. The step shown
// is the session's reset state; the mode belongs to the host, which the view only asks for a change.
AccountCodeFlow {
    id: resetView

    property string resetMode: "email"
    readonly property int stateResetting: 5
    readonly property color successBackgroundColor: Theme.authSuccessBackgroundColor
    readonly property color successBorderColor: Theme.authSuccessBorderColor
    readonly property color successTextColor: Theme.authSuccessTextColor

    signal navigateToLogin()
    signal resetModeChangeRequested(string mode)

    phoneMode: resetMode === "phone"
    flowState: auth.passwordResetState
    heightCap: 560
    mobileHeightCap: 620
    passwordKey: "new_password"
    submitKey: "reset_password"
    submitBusyKey: "resetting_password"
    switchToEmailKey: "reset_with_email"
    switchToPhoneKey: "reset_with_phone"
    loginLinkKey: "back_to_login"
    modeSwitchShown: flowState !== stateCompleted && (auth.phoneRegistrationEnabled || phoneMode)
    modeSwitchDisabledColor: Theme.mutedTextColor
    successText: Translations.t("password_reset_success")
    submitButtonName: "resetButton"
    switchButtonName: "switchResetMethodButton"

    function resetForm() {
        auth.resetPasswordResetState()
        resetFields()
    }

    function switchResetMode(mode) {
        resetModeChangeRequested(mode)
    }

    function sendResetCode() {
        if (!takeContact(false))
            return
        if (phoneMode)
            auth.sendPhonePasswordResetCode(pendingPhone)
        else
            auth.sendPasswordResetCode(pendingEmail)
    }

    function resendResetCode() {
        if (phoneMode)
            auth.sendPhonePasswordResetCode(pendingPhone)
        else
            auth.sendPasswordResetCode(pendingEmail)
    }

    function verifyResetCode() {
        clearErrors()
        if (phoneMode)
            auth.verifyPhonePasswordResetCode(pendingPhone, codeField.text)
        else
            auth.verifyPasswordResetCode(pendingEmail, codeField.text)
    }

    function submitResetPassword() {
        clearErrors()
        if (phoneMode)
            auth.resetPhonePassword(pendingPhone, passwordField.text)
        else
            auth.resetPassword(pendingEmail, passwordField.text)
    }

    onSendRequested: sendResetCode()
    onResendRequested: resendResetCode()
    onVerifyRequested: verifyResetCode()
    onSubmitRequested: submitResetPassword()
    onModeSwitchRequested: switchResetMode(phoneMode ? "email" : "phone")
    onLoginLinkRequested: {
        auth.resetPasswordResetState()
        navigateToLogin()
    }

    onActiveChanged: {
        if (initialized)
            resetForm()
    }
    onResetModeChanged: {
        if (initialized)
            resetForm()
    }

    Component.onCompleted: {
        initialized = true
        if (active)
            resetForm()
    }

    Connections {
        target: auth
        function onPasswordResetCodeSent() { resetView.codeSent() }
        function onPasswordResetCodeFailed(error) { resetView.showError(Translations.translateError(error)) }
        function onPasswordResetCodeVerified() { resetView.clearErrors() }
        function onPasswordResetCodeVerificationFailed(error) {
            resetView.showError(Translations.translateError(error))
        }
        function onPasswordResetSucceeded() { resetView.clearErrors() }
        function onPasswordResetFailed(error) { resetView.showError(Translations.translateError(error)) }
    }
}

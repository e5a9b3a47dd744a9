import QtQuick

// Registration by e-mail address or mainland-China mobile number: a code, then the password. The step
// shown is the session's registration state; the view owns its mode.
AccountCodeFlow {
    id: registerView

    property string registrationMode: "email"
    readonly property int stateRegistering: 5
    // Set while a withdrawn telephone offer waits for the running request to end.
    property bool emailFallbackPending: false

    signal navigateToLogin()

    phoneMode: registrationMode === "phone"
    flowState: auth.registrationState
    heightCap: 620
    mobileHeightCap: 660
    passwordKey: "password"
    submitKey: "create_account"
    submitBusyKey: "creating_account"
    switchToEmailKey: "register_with_email"
    switchToPhoneKey: "register_with_phone"
    loginLinkKey: "have_account"
    modeSwitchShown: auth.phoneRegistrationEnabled
    modeSwitchDisabledColor: Theme.authMutedTextColor
    inviteFieldShown: true
    submitButtonName: "createButton"
    switchButtonName: "switchRegisterMethodButton"

    function resetForm() {
        auth.resetRegistrationState()
        registrationMode = "email"
        resetFields()
    }

    function switchRegistrationMode(mode) {
        auth.resetRegistrationState()
        registrationMode = mode
        resetFields()
    }

    function sendRegistrationCode() {
        if (!takeContact(true))
            return
        if (phoneMode)
            auth.sendPhoneVerificationCode(pendingPhone)
        else
            auth.sendVerificationCode(pendingEmail)
    }

    function resendRegistrationCode() {
        if (phoneMode)
            auth.sendPhoneVerificationCode(pendingPhone)
        else
            auth.sendVerificationCode(pendingEmail)
    }

    function verifyRegistrationCode() {
        clearErrors()
        if (phoneMode)
            auth.verifyPhoneCode(pendingPhone, codeField.text)
        else
            auth.verifyCode(pendingEmail, codeField.text)
    }

    function createAccount() {
        clearErrors()
        if (phoneMode)
            auth.registerPhoneAccount(pendingPhone, passwordField.text, inviteCodeField.text)
        else
            auth.registerAccount(pendingEmail, passwordField.text, inviteCodeField.text)
    }

    // The panel stopped offering telephone registration. A request running in its nested loop must not
    // see its flow reset under it: the switch to e-mail waits until the request has delivered its outcome.
    function fallBackToEmail() {
        if (auth.isLoading) {
            emailFallbackPending = true
            return
        }
        emailFallbackPending = false
        if (!auth.phoneRegistrationEnabled && phoneMode)
            switchRegistrationMode("email")
    }

    onSendRequested: sendRegistrationCode()
    onResendRequested: resendRegistrationCode()
    onVerifyRequested: verifyRegistrationCode()
    onSubmitRequested: createAccount()
    onModeSwitchRequested: switchRegistrationMode(phoneMode ? "email" : "phone")
    onLoginLinkRequested: {
        auth.resetRegistrationState()
        navigateToLogin()
    }

    onActiveChanged: {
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
        function onVerificationCodeSent() { registerView.codeSent() }
        function onVerificationCodeFailed(error) { registerView.showError(Translations.translateError(error)) }
        function onCodeVerified() { registerView.clearErrors() }
        function onCodeVerificationFailed(error) { registerView.showError(Translations.translateError(error)) }
        function onRegistrationFailed(error) { registerView.showError(Translations.translateError(error)) }
        function onRegistrationMethodsChanged() { registerView.fallBackToEmail() }
        function onIsLoadingChanged() {
            // The outcome signals follow isLoadingChanged within the same call: act after them.
            if (!auth.isLoading && registerView.emailFallbackPending)
                Qt.callLater(registerView.fallBackToEmail)
        }
    }
}

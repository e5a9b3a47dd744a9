import QtQuick
import "base"

// The account session (`auth`).
MockBackend {
    id: authMock
    property bool isLoggedIn: false
    property bool isLoading: false
    property bool isInitializing: false
    property bool keychainWaiting: false
    property string userEmail: ""
    property real userBalance: 0
    property real userGiftAmount: 0
    property string userReferCode: ""
    // The user information: asked for and not yet answered, its last load failed, answered this session.
    property bool userInfoLoading: false
    property bool userInfoFailed: false
    property bool hasUserInfo: false
    property bool phoneRegistrationEnabled: false
    property bool registrationMethodsLoaded: true
    property int registrationState: 0
    property int passwordResetState: 0

    // Scripted results of the synchronous calls.
    property bool loginResult: true

    signal loginFailed(string error)
    signal loginSucceeded()
    signal phoneLoginCodeSent()
    signal phoneLoginCodeFailed(string error)
    signal verificationCodeSent()
    signal verificationCodeFailed(string error)
    signal codeVerified()
    signal codeVerificationFailed(string error)
    signal registrationSucceeded()
    signal registrationFailed(string error)
    signal sessionRestored()
    signal sessionExpired()
    signal tokenValidationFailed(string error)
    signal passwordResetCodeSent()
    signal passwordResetCodeFailed(string error)
    signal passwordResetCodeVerified()
    signal passwordResetCodeVerificationFailed(string error)
    signal passwordResetSucceeded()
    signal passwordResetFailed(string error)
    signal registrationMethodsChanged()

    // Test helpers: put the mock into a signed-in or signed-out state with the real signal order.
    function signIn(email) {
        isLoggedIn = true
        userEmail = email === undefined ? "user@example.com" : email
        loginSucceeded()
    }
    function signOut() {
        isLoggedIn = false
        userEmail = ""
        userBalance = 0
        userGiftAmount = 0
        userReferCode = ""
        userInfoLoading = false
        userInfoFailed = false
        hasUserInfo = false
    }

    function initializeSession() { record("initializeSession") }
    function logout() { record("logout"); signOut() }
    function loginWithPhoneCode(tel, password, code) { record("loginWithPhoneCode", [tel, password, code]) }
    function requestPhoneLoginCode(tel, password) { record("requestPhoneLoginCode", [tel, password]) }
    function sendPhoneLoginVerificationCode(tel) { record("sendPhoneLoginVerificationCode", [tel]) }
    function refreshUserInfo() { record("refreshUserInfo") }
    function validateToken() { record("validateToken") }
    function ensureRegistrationMethodsLoaded() { record("ensureRegistrationMethodsLoaded") }
    function resetRegistrationState() { record("resetRegistrationState"); ++_generations.registrationState; registrationState = 0 }
    function resetPasswordResetState() { record("resetPasswordResetState"); ++_generations.passwordResetState; passwordResetState = 0 }
    function resetLoginState() { record("resetLoginState"); ++_generations.login }

    // The account requests. Like the real ones they set isLoading and the step before they wait and
    // deliver the outcome before they return; with `answerLater` they wait until the test calls
    // answer(), so the busy state can be seen. `refusals`: call name -> failure text to answer with.
    // A request whose flow was reset while it waited ends with isLoading alone, as the real one does.
    property bool answerLater: false
    property var refusals: ({})
    // Runs inside a request, with its name, once isLoading has dropped and before the outcome: the real
    // session lets the window run there while it saves a new session in the keychain.
    property var beforeOutcome: null
    property var _pending: null
    property var _generations: ({ login: 0, registrationState: 0, passwordResetState: 0 })

    function answer() {
        const finish = _pending
        _pending = null
        if (finish)
            finish()
    }

    function _request(name, args, stateName, busyState, okState, failState, onOk, onFail) {
        record(name, args)
        isLoading = true
        if (stateName !== "")
            authMock[stateName] = busyState
        const mock = authMock
        const flow = stateName === "" ? "login" : stateName
        const generation = _generations[flow]
        _pending = function () {
            mock.isLoading = false
            if (mock.beforeOutcome)
                mock.beforeOutcome(name)
            if (mock._generations[flow] !== generation)
                return
            const refused = Object.prototype.hasOwnProperty.call(mock.refusals, name)
            if (stateName !== "")
                mock[stateName] = refused ? failState : okState
            if (refused)
                onFail(mock.refusals[name])
            else
                onOk()
        }
        if (!answerLater)
            answer()
    }

    function login(email, password) {
        _request("login", [email, password], "", 0, 0, 0,
                 function () { signIn(email) }, function (e) { loginFailed(e) })
        return isLoggedIn
    }
    function loginWithPhonePassword(tel, password) {
        _request("loginWithPhonePassword", [tel, password], "", 0, 0, 0,
                 function () { signIn("+86 " + tel) }, function (e) { loginFailed(e) })
        return isLoggedIn
    }
    function _sendCode(name, contact) {
        _request(name, [contact], "registrationState", 1, 2, 0,
                 function () { verificationCodeSent() }, function (e) { verificationCodeFailed(e) })
    }
    function sendVerificationCode(email) { _sendCode("sendVerificationCode", email) }
    function sendPhoneVerificationCode(tel) { _sendCode("sendPhoneVerificationCode", tel) }
    function _verifyCode(name, contact, code) {
        _request(name, [contact, code], "registrationState", 3, 4, 2,
                 function () { codeVerified() }, function (e) { codeVerificationFailed(e) })
    }
    function verifyCode(email, code) { _verifyCode("verifyCode", email, code) }
    function verifyPhoneCode(tel, code) { _verifyCode("verifyPhoneCode", tel, code) }
    function _register(name, contact, password, invite, identity) {
        _request(name, [contact, password, invite === undefined ? "" : invite], "registrationState", 5, 6, 4,
                 function () {
                     isLoggedIn = true
                     userEmail = identity
                     registrationSucceeded()
                 }, function (e) { registrationFailed(e) })
    }
    function registerAccount(email, password, invite) { _register("registerAccount", email, password, invite, email) }
    function registerPhoneAccount(tel, password, invite) {
        _register("registerPhoneAccount", tel, password, invite, "+86 " + tel)
    }
    function _resetRequest(name, args, busyState, okState, failState, onOk, onFail) {
        _request(name, args, "passwordResetState", busyState, okState, failState, onOk, onFail)
    }
    function sendPasswordResetCode(email) {
        _resetRequest("sendPasswordResetCode", [email], 1, 2, 0,
                      function () { passwordResetCodeSent() }, function (e) { passwordResetCodeFailed(e) })
    }
    function sendPhonePasswordResetCode(tel) {
        _resetRequest("sendPhonePasswordResetCode", [tel], 1, 2, 0,
                      function () { passwordResetCodeSent() }, function (e) { passwordResetCodeFailed(e) })
    }
    function verifyPasswordResetCode(email, code) {
        _resetRequest("verifyPasswordResetCode", [email, code], 3, 4, 2, function () { passwordResetCodeVerified() },
                      function (e) { passwordResetCodeVerificationFailed(e) })
    }
    function verifyPhonePasswordResetCode(tel, code) {
        _resetRequest("verifyPhonePasswordResetCode", [tel, code], 3, 4, 2, function () { passwordResetCodeVerified() },
                      function (e) { passwordResetCodeVerificationFailed(e) })
    }
    function resetPassword(email, password) {
        _resetRequest("resetPassword", [email, password], 5, 6, 4,
                      function () { passwordResetSucceeded() }, function (e) { passwordResetFailed(e) })
    }
    function resetPhonePassword(tel, password) {
        _resetRequest("resetPhonePassword", [tel, password], 5, 6, 4,
                      function () { passwordResetSucceeded() }, function (e) { passwordResetFailed(e) })
    }
}

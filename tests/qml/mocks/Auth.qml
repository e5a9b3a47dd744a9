import QtQuick
import "base"

// The account session (`auth`).
MockBackend {
    property bool isLoggedIn: false
    property bool isLoading: false
    property bool isInitializing: false
    property string userEmail: ""
    property real userBalance: 0
    property real userGiftAmount: 0
    property string userReferCode: ""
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
    }

    function initializeSession() { record("initializeSession") }
    function logout() { record("logout"); signOut() }
    function login(email, password) { record("login", [email, password]) }
    function loginWithPhonePassword(tel, password) { record("loginWithPhonePassword", [tel, password]) }
    function loginWithPhoneCode(tel, password, code) { record("loginWithPhoneCode", [tel, password, code]) }
    function requestPhoneLoginCode(tel, password) { record("requestPhoneLoginCode", [tel, password]) }
    function sendPhoneLoginVerificationCode(tel) { record("sendPhoneLoginVerificationCode", [tel]) }
    function refreshUserInfo() { record("refreshUserInfo") }
    function validateToken() { record("validateToken") }
    function ensureRegistrationMethodsLoaded() { record("ensureRegistrationMethodsLoaded") }
    function sendVerificationCode(email) { record("sendVerificationCode", [email]) }
    function sendPhoneVerificationCode(tel) { record("sendPhoneVerificationCode", [tel]) }
    function verifyCode(email, code) { record("verifyCode", [email, code]) }
    function verifyPhoneCode(tel, code) { record("verifyPhoneCode", [tel, code]) }
    function registerAccount(email, password, invite) { record("registerAccount", [email, password, invite === undefined ? "" : invite]) }
    function registerPhoneAccount(tel, password, code, invite) { record("registerPhoneAccount", [tel, password, code, invite === undefined ? "" : invite]) }
    function resetRegistrationState() { record("resetRegistrationState"); registrationState = 0 }
    function resetPasswordResetState() { record("resetPasswordResetState"); passwordResetState = 0 }
}

import QtQuick
import QtTest
import appclient

// One press is one request, for every account action against the `auth` mock: a double click on the
// step's button, or a second press or Return while the request has not yet delivered its outcome (the
// session saving a new session waits there with the window running), asks the panel once.
TestCase {
    id: testCase
    name: "OnePress"
    when: windowShown
    visible: true
    width: 460
    height: 760

    Rectangle {
        id: stage
        width: 440
        height: 740
        color: Theme.contentBackgroundColor
    }

    Component {
        id: loginComponent
        LoginView {
            anchors.fill: parent
        }
    }

    Component {
        id: registerComponent
        RegisterView {
            anchors.fill: parent
            active: true
        }
    }

    Component {
        id: resetComponent
        ResetPasswordView {
            anchors.fill: parent
            active: true
        }
    }

    property var view: null

    function init() {
        auth.isLoggedIn = false
        auth.isLoading = false
        auth.userEmail = ""
        auth.registrationState = 0
        auth.passwordResetState = 0
        auth.answerLater = false
        auth.refusals = ({})
        auth.beforeOutcome = null
        auth.clearCalls()
    }

    function cleanup() {
        auth.beforeOutcome = null
        auth.refusals = ({})
        auth.isLoading = false
    }

    function child(name) {
        const found = findChild(view, name)
        verify(found, name)
        return found
    }

    function typeInto(field, text) {
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (const ch of text)
            keyClick(ch)
    }

    // Every account action at its step: the fields it needs, its button, its session call and the
    // field whose Return presses the button (none for a contact field).
    function actions() {
        return [
            { tag: "sign-in by e-mail", component: loginComponent, call: "login", button: "loginButton",
              fields: { emailField: "user@example.com", passwordField: "secret1" }, returnIn: "passwordField" },
            { tag: "sign-in by phone", component: loginComponent, phone: true, call: "loginWithPhonePassword",
              button: "loginButton", fields: { phoneInputField: "13912345678", passwordField: "secret1" },
              returnIn: "passwordField" },
            { tag: "registration code", component: registerComponent, state: ["registrationState", 0],
              call: "sendVerificationCode", button: "sendCodeButton", fields: { emailField: "new@example.org" } },
            { tag: "registration code check", component: registerComponent, state: ["registrationState", 2],
              call: "verifyCode", button: "verifyButton", fields: { codeField: "123456" }, returnIn: "codeField" },
            { tag: "registration", component: registerComponent, state: ["registrationState", 4],
              call: "registerAccount", button: "createButton",
              fields: { passwordField: "abc12345", confirmPasswordField: "abc12345" },
              returnIn: "confirmPasswordField" },
            { tag: "reset code", component: resetComponent, state: ["passwordResetState", 0],
              call: "sendPasswordResetCode", button: "sendCodeButton", fields: { emailField: "user@example.com" } },
            { tag: "reset code check", component: resetComponent, state: ["passwordResetState", 2],
              call: "verifyPasswordResetCode", button: "verifyButton", fields: { codeField: "123456" },
              returnIn: "codeField" },
            { tag: "password reset", component: resetComponent, state: ["passwordResetState", 4],
              call: "resetPassword", button: "resetButton",
              fields: { passwordField: "abc12345", confirmPasswordField: "abc12345" },
              returnIn: "confirmPasswordField" }
        ]
    }

    function open(data) {
        view = createTemporaryObject(data.component, stage)
        verify(view)
        if (data.phone)
            view.switchLoginMode("phone")
        if (data.state) {
            view.pendingEmail = "user@example.com"
            auth[data.state[0]] = data.state[1]
        }
        for (const name in data.fields)
            typeInto(child(name), data.fields[name])
        const button = child(data.button)
        verify(button.visible && button.enabled, data.button)
        for (let a = button; a; a = a.parent) {
            if (isPolishScheduled(a))
                waitForItemPolished(a, 10000)
        }
        auth.clearCalls()
        return button
    }

    // A double click as the platform delivers it; each answer is a refusal, so the button stays where it
    // was and takes presses again.
    function test_doubleClickAsksOnce_data() {
        return actions()
    }

    function test_doubleClickAsksOnce(data) {
        const button = open(data)
        auth.refusals = { [data.call]: "Refused" }
        testHarness.doubleClick(button, button.width / 2, button.height / 2)
        compare(auth.callCount(data.call), 1)
        tryVerify(function () { return button.enabled }, testHarness.waitMs(10000), "the refusal takes presses again")
    }

    // A second click, or Return in the step's field, after isLoading has dropped but before the request
    // has delivered its outcome.
    function test_secondPressBeforeTheOutcome_data() {
        const rows = []
        for (const action of actions()) {
            rows.push(Object.assign({}, action, { tag: action.tag + ", click", key: false }))
            if (action.returnIn)
                rows.push(Object.assign({}, action, { tag: action.tag + ", Return in the field", key: true }))
        }
        return rows
    }

    function test_secondPressBeforeTheOutcome(data) {
        const button = open(data)
        let pressed = false
        auth.beforeOutcome = function () {
            auth.beforeOutcome = null
            if (data.key) {
                child(data.returnIn).forceActiveFocus()
                keyClick(Qt.Key_Return)
            } else {
                // Beside the first click's spot, so it is no double click of it.
                mouseClick(button, button.width / 2 + 16, button.height / 2)
            }
            pressed = true
        }
        if (data.key) {
            child(data.returnIn).forceActiveFocus()
            keyClick(Qt.Key_Return)
        } else {
            mouseClick(button, button.width / 2 - 16, button.height / 2)
        }
        verify(pressed, "the request was sent")
        compare(auth.callCount(data.call), 1)
    }

    // A press the view refuses itself (the address is no address) sends nothing: the button keeps the
    // keyboard and its focus ring, as before.
    function test_pressRefusedByTheViewKeepsTheFocusRing_data() {
        return [
            { tag: "sign-in", component: loginComponent, button: "loginButton",
              fields: { emailField: "user@localhost", passwordField: "secret1" } },
            { tag: "registration code", component: registerComponent, state: ["registrationState", 0],
              button: "sendCodeButton", fields: { emailField: "user@localhost" } }
        ]
    }

    function test_pressRefusedByTheViewKeepsTheFocusRing(data) {
        const button = open(data)
        button.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        compare(child("errorBoxText").text, Translations.t("error_invalid_email"))
        compare(auth.calls.length, 0)
        verify(button.activeFocus)
        verify(findChild(button, "focusRing").visible)
    }
}

import QtQuick
import QtTest
import appclient

// The sign-in view against the `auth` mock: the button's enabled table, Enter, what is sent, refusals
// and their translation, the busy state, mode switches and resets; screenshots of each state.
TestCase {
    id: testCase
    name: "LoginView"
    when: windowShown
    visible: true
    width: 460
    height: 640

    Rectangle {
        id: stage
        width: 440
        height: 620
        color: Theme.contentBackgroundColor
    }

    Component {
        id: viewComponent
        LoginView {
            anchors.fill: parent
        }
    }

    property var view: null

    function init() {
        auth.isLoggedIn = false
        auth.isLoading = false
        auth.userEmail = ""
        auth.answerLater = false
        auth.refusals = ({})
        auth.clearCalls()
        view = createTemporaryObject(viewComponent, stage)
        verify(view)
    }

    function cleanup() {
        auth.answer()
        auth.answerLater = false
        auth.isLoading = false
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    // Clicks an item where it is after the layouts have placed it (a step or box that just appeared
    // moves the rows below it at the next polish). Two clicks in a row land 16 px apart, so they never
    // make a double click, which would swallow the second one.
    property int tapSide: 1
    function tap(item, x, y) {
        for (let a = item; a; a = a.parent) {
            if (isPolishScheduled(a))
                waitForItemPolished(a, 10000)
        }
        tapSide = -tapSide
        mouseClick(item, (x === undefined ? item.width / 2 : x) + 8 * tapSide,
                   y === undefined ? item.height / 2 : y)
    }

    function child(name) {
        const found = findChild(view, name)
        verify(found, name)
        return found
    }

    function errorShown() {
        return child("errorBox").visible ? child("errorBoxText").text : ""
    }

    function typeInto(field, text) {
        field.forceActiveFocus()
        field.selectAll()
        if (text === "")
            keyClick(Qt.Key_Delete)
        typeText(field, text)
    }

    function typeText(field, text) {
        for (const ch of text) {
            if (ch.charCodeAt(0) < 128)
                keyClick(ch)
            else
                field.insert(field.cursorPosition, ch)
        }
    }

    function fill(email, phone, password, phoneMode) {
        if (phoneMode)
            view.switchLoginMode("phone")
        if (email !== "")
            typeInto(child("emailField"), email)
        if (phone !== "")
            typeInto(child("phoneInputField"), phone)
        if (password !== "")
            typeInto(child("passwordField"), password)
    }

    function test_buttonEnabled_data() {
        return [
            { tag: "email, empty", phoneMode: false, email: "", phone: "", pw: "", loading: false, enabled: false },
            { tag: "email, no password", phoneMode: false, email: "a@b.cn", phone: "", pw: "", loading: false, enabled: false },
            { tag: "email, no address", phoneMode: false, email: "", phone: "", pw: "secret", loading: false, enabled: false },
            { tag: "email, both", phoneMode: false, email: "a@b.cn", phone: "", pw: "secret", loading: false, enabled: true },
            { tag: "email refused by the rule", phoneMode: false, email: "nope", phone: "", pw: "secret", loading: false, enabled: true },
            { tag: "email, blanks only", phoneMode: false, email: "   ", phone: "", pw: "x", loading: false, enabled: true },
            { tag: "email, loading", phoneMode: false, email: "a@b.cn", phone: "", pw: "secret", loading: true, enabled: false },
            { tag: "phone, valid", phoneMode: true, email: "", phone: "13800138000", pw: "secret", loading: false, enabled: true },
            { tag: "phone, ten digits", phoneMode: true, email: "", phone: "1380013800", pw: "secret", loading: false, enabled: false },
            { tag: "phone, second digit 2", phoneMode: true, email: "", phone: "12800138000", pw: "secret", loading: false, enabled: false },
            { tag: "phone, no password", phoneMode: true, email: "", phone: "13800138000", pw: "", loading: false, enabled: false },
            { tag: "phone, e-mail typed only", phoneMode: true, email: "a@b.cn", phone: "", pw: "secret", loading: false, enabled: false },
            { tag: "phone, loading", phoneMode: true, email: "", phone: "13800138000", pw: "secret", loading: true, enabled: false }
        ]
    }

    function test_buttonEnabled(data) {
        if (data.email !== "")
            typeInto(child("emailField"), data.email)
        fill("", data.phone, data.pw, data.phoneMode)
        auth.isLoading = data.loading
        compare(child("loginButton").enabled, data.enabled)
        // Enter in the password field clicks the button exactly when it is enabled.
        child("passwordField").forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(auth.callCount("login") + auth.callCount("loginWithPhonePassword"),
                data.enabled && (data.phoneMode || AuthValidation.validEmailAddress(data.email)) ? 1 : 0)
    }

    function test_enterInIdentifierFieldsDoesNothing() {
        fill("a@b.cn", "", "secret", false)
        child("emailField").forceActiveFocus()
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Enter)
        view.switchLoginMode("phone")
        fill("", "13800138000", "secret", false)
        child("phoneInputField").forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(auth.calls.length, 0)
    }

    function test_submit_data() {
        return [
            { tag: "trimmed, case kept", phoneMode: false, id: "  User@Example.COM\t", pw: " pass word ",
              call: "login", args: ["User@Example.COM", " pass word "], error: "" },
            { tag: "invalid e-mail", phoneMode: false, id: "user@localhost", pw: "secret",
              call: "", args: [], error: "error_invalid_email" },
            { tag: "blanks only", phoneMode: false, id: "   ", pw: "secret",
              call: "", args: [], error: "error_invalid_email" },
            { tag: "phone", phoneMode: true, id: "13800138000", pw: "p\u00e9 `x",
              call: "loginWithPhonePassword", args: ["13800138000", "p\u00e9 `x"], error: "" }
        ]
    }

    function test_submit(data) {
        auth.refusals = { login: "Invalid email or password", loginWithPhonePassword: "Invalid email or password" }
        if (data.phoneMode)
            fill("", data.id, data.pw, true)
        else
            fill(data.id, "", data.pw, false)
        tap(child("loginButton"))
        if (data.call === "") {
            compare(auth.calls.length, 0)
            compare(errorShown(), Translations.t(data.error))
        } else {
            compare(auth.callCount(data.call), 1)
            compare(auth.lastArgs(data.call), data.args)
        }
    }

    // The session's failure texts are shown translated; unknown panel texts as they came, as plain text.
    function test_refusal_data() {
        return [
            { tag: "credentials", raw: "Invalid email or password", key: "error_invalid_credentials" },
            { tag: "login failed", raw: "Login failed.", key: "error_login_failed" },
            { tag: "timeout", raw: "Connection timed out", key: "error_timeout" },
            { tag: "empty", raw: "", key: "error_unknown" },
            { tag: "panel text with markup", raw: "<b>Account</b> <a href='x'>locked</a>", key: "" }
        ]
    }

    function test_refusal(data) {
        Translations.currentLanguage = "zh"
        auth.refusals = { login: data.raw }
        fill("demo@example.com", "", "wrong-pass", false)
        keyClick(Qt.Key_Return)
        compare(auth.callCount("login"), 1)
        compare(errorShown(), data.key === "" ? data.raw : Translations.t(data.key))
        compare(child("errorBoxText").textFormat, Text.PlainText)
        verify(!auth.isLoggedIn)
        // The fields keep what was typed; one keystroke anywhere hides the error.
        compare(child("emailField").text, "demo@example.com")
        compare(child("passwordField").text, "wrong-pass")
        child("emailField").forceActiveFocus()
        keyClick(Qt.Key_End)
        keyClick(Qt.Key_A)
        compare(errorShown(), "")
    }

    // Holding a key on a refused sign-in asks the panel once, not once per key repeat; each real tap asks
    // anew. Held keys come as Qt marks their repeats, and as the X server's events read one by one (its
    // first repeat after a delay of at most a second, then one every few tens of ms): a repeat's release
    // and press share a millisecond, and so may two quick taps' release and press, or a repeat's press
    // comes without its release.
    function test_heldKeySignsInOnce_data() {
        const held = [["press", 0], ["release", 1000], ["press", 1000], ["release", 1030], ["press", 1030],
                      ["release", 1060], ["press", 1060], ["release", 1075]]
        const rows = [
            { tag: "password field, Return", phone: false, control: "passwordField", key: Qt.Key_Return, call: "login" },
            { tag: "password field, Enter", phone: false, control: "passwordField", key: Qt.Key_Enter, call: "login" },
            { tag: "phone mode, password field", phone: true, control: "passwordField", key: Qt.Key_Return,
              call: "loginWithPhonePassword" },
            { tag: "button, Space", phone: false, control: "loginButton", key: Qt.Key_Space, call: "login" },
            { tag: "button, Return", phone: false, control: "loginButton", key: Qt.Key_Return, call: "login" }
        ]
        const sequences = [
            { tag: "held, repeats read one by one", events: held, calls: 1 },
            { tag: "held, the repeats' releases lost", calls: 1,
              events: [["press", 0], ["press", 300], ["press", 330], ["press", 360], ["release", 380]] },
            { tag: "two quick taps sharing a millisecond", calls: 2,
              events: [["press", 0], ["release", 60], ["press", 60], ["release", 120]] },
            { tag: "two quick taps sharing a millisecond, marked as a repeat", calls: 2,
              events: [["press", 0], ["release", 60, true], ["press", 60, true], ["release", 120]] },
            { tag: "held, repeats marked", calls: 1,
              events: held.map(function (event, i) {
                  return i > 0 && i < held.length - 1 ? event.concat([true]) : event
              }) },
            { tag: "three quick taps sharing milliseconds", calls: 3,
              events: [["press", 0], ["release", 50], ["press", 50], ["release", 100], ["press", 100],
                       ["release", 150]] },
            { tag: "a release lost, then a tap", calls: 2,
              events: [["press", 0], ["press", 5000], ["release", 5080]] },
            { tag: "a release lost, then a held key", calls: 2, events: [["press", 0]].concat(
                  held.map(function (event) { return [event[0], event[1] + 5000] })) }
        ]
        for (const control of ["passwordField", "loginButton"])
            for (const sequence of sequences)
                rows.push({ tag: (control === "loginButton" ? "button, Return, " : "password field, Return, ")
                                 + sequence.tag, phone: false, control: control, key: Qt.Key_Return,
                            call: "login", events: sequence.events, calls: sequence.calls })
        return rows
    }

    function test_heldKeySignsInOnce(data) {
        auth.refusals = { [data.call]: "Invalid email or password" }
        fill(data.phone ? "" : "demo@example.com", data.phone ? "13912345678" : "", "wrong-pass", data.phone)
        const control = child(data.control)
        tryVerify(function () { return control.enabled }, testHarness.waitMs(10000))
        control.forceActiveFocus(Qt.TabFocusReason)
        if (data.events)
            testHarness.serverKeys(view.Window.window, data.key, data.events)
        else
            testHarness.holdKey(view.Window.window, data.key, 4)
        compare(auth.callCount(data.call), data.calls || 1)
        verify(!auth.isLoggedIn)
    }

    function test_editInAnyFieldClearsError_data() {
        return [ { tag: "email", field: "emailField" }, { tag: "password", field: "passwordField" },
                 { tag: "phone", field: "phoneInputField" } ]
    }

    function test_editInAnyFieldClearsError(data) {
        if (data.field === "phoneInputField")
            view.switchLoginMode("phone")
        view.submitLogin()
        verify(errorShown() !== "")
        child(data.field).forceActiveFocus()
        keyClick(Qt.Key_1)
        compare(errorShown(), "")
    }

    function test_busyState() {
        auth.answerLater = true
        fill("demo@example.com", "", "tervo-demo", false)
        tap(child("loginButton"))
        compare(auth.isLoading, true)
        const button = child("loginButton")
        verify(!button.enabled)
        compare(child("buttonLabel").text, Translations.t("logging_in"))
        verify(findChild(button, "busyIndicator").visible)
        for (const name of ["emailField", "passwordField", "switchLoginModeButton", "registerLinkButton"])
            verify(!child(name).enabled, name)
        verify(!findChild(child("passwordField"), "visibilityToggle").enabled)
        // The forgot-password link still answers.
        let requested = ""
        view.navigateToResetPassword.connect(function (mode) { requested = mode })
        tap(child("forgotPasswordLinkArea"), child("forgotPasswordLinkArea").width - 12, 5)
        compare(requested, "email")
        auth.answer()
        compare(auth.isLoading, false)
        verify(auth.isLoggedIn)
        compare(auth.userEmail, "demo@example.com")
        // A sign-in empties the form but keeps the address.
        compare(child("emailField").text, "demo@example.com")
        compare(child("passwordField").text, "")
    }

    function test_forgotPasswordFollowsMode() {
        let requested = []
        view.navigateToResetPassword.connect(function (mode) { requested.push(mode) })
        const area = child("forgotPasswordLinkArea")
        tap(area, 10, area.height / 2)   // the whole row takes the click, not only the text
        view.switchLoginMode("phone")
        child("forgotPasswordLink").forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(requested, ["email", "phone"])
        compare(auth.calls.length, 0)
    }

    function test_modeSwitchKeepsEmailOnly() {
        fill("a@b.cn", "", "secret", false)
        view.passwordVisible = true
        view.submitLogin()
        tap(child("switchLoginModeButton"))
        verify(view.phoneMode)
        verify(child("phoneInput").visible && !child("emailField").visible)
        compare(child("identifierLabel").text, Translations.t("phone_number"))
        compare(child("passwordField").text, "")
        compare(view.passwordVisible, false)
        compare(errorShown(), "")
        typeInto(child("phoneInputField"), "13800138000")
        tap(child("switchLoginModeButton"))
        verify(!view.phoneMode)
        compare(child("emailField").text, "a@b.cn")
        view.switchLoginMode("phone")
        compare(child("phoneInputField").text, "")
    }

    function test_registerLink() {
        let asked = 0
        view.navigateToRegister.connect(function () { ++asked })
        child("registerLinkButton").forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(asked, 1)
    }

    function test_phoneFieldTakesElevenDigitsOnly_data() {
        return [
            { tag: "letters", typed: "13a8", expected: "138" },
            { tag: "twelve", typed: "138001380001", expected: "13800138000" },
            { tag: "plus and blank", typed: "+86 138", expected: "86138" }
        ]
    }

    function test_phoneFieldTakesElevenDigitsOnly(data) {
        view.switchLoginMode("phone")
        const field = child("phoneInputField")
        field.forceActiveFocus()
        typeText(field, data.typed)
        compare(field.text, data.expected)
        compare(child("phonePrefix").text, "+86")
        verify(child("phoneFlag").showingFlag, "the flag is the bundled picture")
    }

    function test_phonePaste() {
        view.switchLoginMode("phone")
        const field = child("phoneInputField")
        field.forceActiveFocus()
        field.insert(0, "138001380001")
        compare(field.text, "13800138000")
        field.text = ""
        field.insert(0, "138 0013")
        compare(field.text, "", "a paste with a blank is refused whole")
    }

    // Shown in clear, the password still asks input methods for no prediction and no history; every
    // reset hides and empties it.
    function test_passwordVisibilityAndHints() {
        const field = child("passwordField")
        typeInto(field, "secret 1")
        compare(field.echoMode, TextInput.Password)
        tap(findChild(field, "visibilityToggle"))
        verify(view.passwordVisible)
        compare(field.echoMode, TextInput.Normal)
        compare(findChild(field, "visibilityIcon").source, "qrc:/icons/eye.svg")
        const sensitive = Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        compare(field.inputMethodHints & sensitive, sensitive)
        view.resetForm(false)
        compare(field.text, "")
        compare(field.echoMode, TextInput.Password)
        compare(findChild(field, "visibilityIcon").source, "qrc:/icons/eye-off.svg")
    }

    function test_resetsOnSessionAndVisibility() {
        fill("a@b.cn", "", "secret", false)
        view.switchLoginMode("phone")
        view.visible = false
        view.visible = true
        compare(view.loginMode, "email")
        compare(child("emailField").text, "")
        fill("a@b.cn", "", "secret", false)
        auth.isLoggedIn = true
        compare(child("emailField").text, "a@b.cn", "a sign-in elsewhere leaves the form alone")
        auth.signOut()
        compare(child("emailField").text, "")
        compare(child("passwordField").text, "")
    }

    // The user left the form while the panel was slow (the forgot-password link answers meanwhile) and
    // came back: the emptied form shows nothing of the abandoned sign-in, refused or accepted.
    function test_lateAnswerAfterTheFormWasLeft_data() {
        return [ { tag: "refused", refusal: "Invalid email or password" }, { tag: "accepted", refusal: "" } ]
    }

    function test_lateAnswerAfterTheFormWasLeft(data) {
        auth.answerLater = true
        fill("demo@example.com", "", "tervo-demo", false)
        tap(child("loginButton"))
        view.visible = false
        view.visible = true
        compare(child("emailField").text, "")
        if (data.refusal !== "")
            auth.refusals = { login: data.refusal }
        auth.answer()
        compare(auth.isLoading, false)
        compare(errorShown(), "")
        verify(!auth.isLoggedIn)
        // The next sign-in is the form's own again.
        auth.answerLater = false
        auth.refusals = { login: "Invalid email or password" }
        fill("demo@example.com", "", "tervo-demo", false)
        tap(child("loginButton"))
        compare(errorShown(), Translations.translateError("Invalid email or password"))
    }

    function test_focusRing() {
        child("loginButton").forceActiveFocus(Qt.TabFocusReason)
        fill("a@b.cn", "", "secret", false)
        child("loginButton").forceActiveFocus(Qt.TabFocusReason)
        verify(findChild(child("loginButton"), "focusRing").visible)
        keyClick(Qt.Key_Return)
        compare(auth.callCount("login"), 1)
    }

    // Tab walks the form in reading order and every stop shows the focus ring.
    function test_tabOrderShowsFocusRing() {
        fill("a@b.cn", "", "secret", false)
        child("emailField").forceActiveFocus(Qt.TabFocusReason)
        const order = ["emailField", "passwordField", "visibilityToggle", "forgotPasswordLink", "loginButton",
                       "switchLoginModeButton", "registerLinkButton"]
        for (let i = 0; i < order.length; ++i) {
            if (i > 0)
                keyClick(Qt.Key_Tab)
            const item = child(order[i])
            verify(item.activeFocus, order[i])
            verify(findChild(item, "focusRing").visible, order[i])
        }
    }

    function test_screenshots_data() {
        return [ { tag: "light", dark: false }, { tag: "dark", dark: true } ]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        const dir = testHarness.screenshotDir + "/"
        const mode = data.tag
        grabImage(stage).save(dir + "login-empty-" + mode + ".png")
        fill("demo@example.com", "", "tervo-demo", false)
        grabImage(stage).save(dir + "login-filled-" + mode + ".png")
        auth.answerLater = true
        tap(child("loginButton"))
        grabImage(stage).save(dir + "login-busy-" + mode + ".png")
        auth.refusals = { login: "Invalid email or password" }
        auth.answer()
        verify(errorShown() !== "")
        grabImage(stage).save(dir + "login-error-" + mode + ".png")
        view.switchLoginMode("phone")
        typeInto(child("phoneInputField"), "13800138000")
        child("passwordField").forceActiveFocus(Qt.TabFocusReason)
        grabImage(stage).save(dir + "login-phone-" + mode + ".png")
    }
}

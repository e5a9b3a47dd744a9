import QtQuick
import QtTest
import appclient

// The registration and the password-reset views against the `auth` mock. Both run the same tables:
// the steps over the session's states 0-6, the calls each click makes, the countdown, the password
// checklist and mismatch box, the form resets; then what only one of them does. Screenshots of every
// step in both palettes.
TestCase {
    id: testCase
    name: "CodeFlows"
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

    readonly property var kinds: ({
        register: {
            component: registerComponent, state: "registrationState", resetCall: "resetRegistrationState",
            send: ["sendVerificationCode", "sendPhoneVerificationCode"], verify: ["verifyCode", "verifyPhoneCode"],
            submit: ["registerAccount", "registerPhoneAccount"], submitKeys: ["create_account", "creating_account"],
            submitButton: "createButton", switchButton: "switchRegisterMethodButton",
            codeSent: "verificationCodeSent", sendFailed: "verificationCodeFailed",
            verifyFailed: "codeVerificationFailed", submitFailed: "registrationFailed"
        },
        reset: {
            component: resetComponent, state: "passwordResetState", resetCall: "resetPasswordResetState",
            send: ["sendPasswordResetCode", "sendPhonePasswordResetCode"],
            verify: ["verifyPasswordResetCode", "verifyPhonePasswordResetCode"],
            submit: ["resetPassword", "resetPhonePassword"], submitKeys: ["reset_password", "resetting_password"],
            submitButton: "resetButton", switchButton: "switchResetMethodButton",
            codeSent: "passwordResetCodeSent", sendFailed: "passwordResetCodeFailed",
            verifyFailed: "passwordResetCodeVerificationFailed", submitFailed: "passwordResetFailed"
        }
    })

    property var view: null
    property var kind: null

    function init() {
        auth.isLoggedIn = false
        auth.isLoading = false
        auth.userEmail = ""
        auth.phoneRegistrationEnabled = true
        auth.registrationState = 0
        auth.passwordResetState = 0
        auth.answerLater = false
        auth.refusals = ({})
        auth.clearCalls()
    }

    function cleanup() {
        auth.answer()
        auth.answerLater = false
        auth.isLoading = false
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function open(name) {
        kind = kinds[name]
        view = createTemporaryObject(kind.component, stage)
        verify(view)
        auth.clearCalls()
        return view
    }

    function setPhoneMode(phone) {
        if (phone === view.phoneMode)
            return
        if (view.registrationMode !== undefined)
            view.switchRegistrationMode(phone ? "phone" : "email")
        else
            view.resetMode = phone ? "phone" : "email"
        compare(view.phoneMode, phone)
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
        keyClick(Qt.Key_Delete)
        for (const ch of text) {
            if (ch.charCodeAt(0) < 128)
                keyClick(ch)
            else
                field.insert(field.cursorPosition, ch)
        }
    }

    function flows() {
        return [ { tag: "register", kind: "register" }, { tag: "reset", kind: "reset" } ]
    }

    function crossed(rows) {
        const out = []
        for (const f of flows())
            for (const r of rows) {
                const row = Object.assign({}, r, { kind: f.kind })
                row.tag = f.tag + ", " + r.tag
                out.push(row)
            }
        return out
    }

    // Contact, code, password or nothing (registration) / the success box (reset), from the session's
    // state alone; the primary button's text follows auth.isLoading, whichever step is shown.
    function test_steps_data() {
        const rows = []
        const steps = ["contact", "contact", "code", "code", "password", "password", "done"]
        for (let state = 0; state <= 6; ++state)
            for (const loading of [false, true])
                if (!loading || state % 2 === 1)
                    rows.push({ tag: "state " + state + (loading ? ", loading" : ""), state: state,
                                loading: loading, step: steps[state] })
        return crossed(rows)
    }

    function test_steps(data) {
        open(data.kind)
        auth[kind.state] = data.state
        auth.isLoading = data.loading
        compare(child("contactStep").visible, data.step === "contact")
        compare(child("codeStep").visible, data.step === "code")
        compare(child("passwordStep").visible, data.step === "password")
        compare(child("successBox").visible, data.step === "done" && data.kind === "reset")
        compare(child("loginLinkButton").visible, true)
        // The reset view hides its mode switch once done; the registration view's follows the offer only.
        compare(child(kind.switchButton).visible, !(data.kind === "reset" && data.step === "done"))
        const buttons = { contact: ["sendCodeButton", "send_verification_code", "sending"],
                          code: ["verifyButton", "confirm", "verifying"],
                          password: [kind.submitButton, kind.submitKeys[0], kind.submitKeys[1]] }
        if (data.step !== "done") {
            const b = buttons[data.step]
            compare(findChild(child(b[0]), "buttonLabel").text, Translations.t(data.loading ? b[2] : b[1]))
            compare(findChild(child(b[0]), "busyIndicator").visible, data.loading)
        }
        // While a request runs nothing that could start another one is enabled.
        for (const name of ["emailField", "phoneInputField", "codeField", "passwordField", "confirmPasswordField",
                            "inviteCodeField", "sendCodeButton", "verifyButton", kind.submitButton,
                            kind.switchButton, "loginLinkButton"]) {
            const item = findChild(view, name)
            if (item && data.loading)
                verify(!item.enabled, name)
        }
        if (data.loading) {
            verify(!view.resendLink.active)
            verify(!findChild(child("passwordField"), "visibilityToggle").enabled)
        }
    }

    // The whole flow through the view's own controls, with the mock answering at once as the real
    // blocking calls do: what each click calls, with what.
    function test_flow_data() {
        return crossed([
            { tag: "e-mail", phone: false, contact: "  New@Example.org ", pending: "New@Example.org", invite: "" },
            { tag: "e-mail, invite code", phone: false, contact: "new@example.org", pending: "new@example.org", invite: "AB12" },
            { tag: "phone", phone: true, contact: "13912345678", pending: "13912345678", invite: "" }
        ])
    }

    function test_flow(data) {
        open(data.kind)
        setPhoneMode(data.phone)
        typeInto(child(data.phone ? "phoneInputField" : "emailField"), data.contact)
        tap(child("sendCodeButton"))
        const i = data.phone ? 1 : 0
        compare(auth.callCount(kind.send[i]), 1)
        compare(auth.lastArgs(kind.send[i]), [data.pending])
        compare(child("codeStep").visible, true)
        compare(child("codeSentToText").text, Translations.t("enter_code_sent_to") + " "
                + (data.phone ? "+86 " + data.pending : data.pending))
        compare(view.resendCooldown, 60)
        compare(child(data.phone ? "phoneInputField" : "emailField").text, data.contact, "the field keeps the text as typed")

        child("codeField").forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(auth.callCount(kind.verify[i]), 0, "Enter in an empty code field verifies nothing")
        typeInto(child("codeField"), "123a5")
        keyClick(Qt.Key_Return)
        compare(auth.lastArgs(kind.verify[i]), [data.pending, "123a5"])
        compare(child("passwordStep").visible, true)
        compare(child("inviteCodeField").visible, data.kind === "register")

        typeInto(child("passwordField"), "abc12345")
        typeInto(child("confirmPasswordField"), "abc1234")
        keyClick(Qt.Key_Return)
        compare(auth.callCount(kind.submit[i]), 0, "Enter does nothing while the button is disabled")
        keyClick(Qt.Key_5)
        if (data.invite !== "")
            typeInto(child("inviteCodeField"), data.invite)
        child("confirmPasswordField").forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(auth.callCount(kind.submit[i]), 1)
        compare(auth.lastArgs(kind.submit[i]), data.kind === "register" ? [data.pending, "abc12345", data.invite]
                                                                       : [data.pending, "abc12345"])
        compare(auth[kind.state], 6)
        compare(child("passwordStep").visible, false)
        if (data.kind === "reset") {
            compare(child("successBoxText").text, Translations.t("password_reset_success"))
            verify(child("successBox").visible)
            verify(!child(kind.switchButton).visible)
        } else {
            verify(auth.isLoggedIn)
            compare(auth.userEmail, data.phone ? "+86 " + data.pending : data.pending)
        }
    }

    function test_contactRefused_data() {
        return [
            { tag: "register, invalid e-mail", kind: "register", email: "user@localhost", key: "error_invalid_email" },
            { tag: "register, blanks only", kind: "register", email: "   ", key: "error_invalid_email" },
            { tag: "register, plus alias", kind: "register", email: "user+x@example.com", key: "error_email_alias_not_allowed" },
            { tag: "register, dotted local part", kind: "register", email: "first.last@example.com", key: "error_email_alias_not_allowed" },
            { tag: "register, dot in domain only", kind: "register", email: "user@mail.example.com", key: "" },
            { tag: "reset, invalid e-mail", kind: "reset", email: "user@localhost", key: "error_invalid_email" },
            { tag: "reset, dotted local part", kind: "reset", email: "first.last@example.com", key: "" }
        ]
    }

    function test_contactRefused(data) {
        open(data.kind)
        view.pendingEmail = "earlier@example.com"
        typeInto(child("emailField"), data.email)
        verify(child("sendCodeButton").enabled)
        tap(child("sendCodeButton"))
        if (data.key === "") {
            compare(auth.callCount(kind.send[0]), 1)
            compare(errorShown(), "")
            return
        }
        compare(auth.calls.length, 0)
        compare(errorShown(), Translations.t(data.key))
        compare(view.pendingEmail, "earlier@example.com")
        compare(auth[kind.state], 0)
    }

    function test_sendButtonInPhoneMode_data() {
        return crossed([
            { tag: "valid", phone: "13800138000", enabled: true },
            { tag: "ten digits", phone: "1380013800", enabled: false },
            { tag: "second digit 2", phone: "12800138000", enabled: false }
        ])
    }

    function test_sendButtonInPhoneMode(data) {
        open(data.kind)
        setPhoneMode(true)
        typeInto(child("phoneInputField"), data.phone)
        compare(child("sendCodeButton").enabled, data.enabled)
        view.sendRequested()
        compare(auth.callCount(kind.send[1]), data.enabled ? 1 : 0)
        if (!data.enabled)
            compare(errorShown(), Translations.t("error_invalid_phone"))
    }

    // Refusals show translated, as plain text, and leave the step the session falls back to.
    function test_refusals_data() {
        return crossed([
            { tag: "send", at: 0, call: "send", raw: "Failed to send code", key: "error_send_code_failed", back: 0 },
            { tag: "verify", at: 2, call: "verify", raw: "Invalid code", key: "error_invalid_code", back: 2 },
            { tag: "panel text", at: 2, call: "verify", raw: "<i>code</i> expired", key: "", back: 2 }
        ])
    }

    function test_refusals(data) {
        open(data.kind)
        view.pendingEmail = "user@example.com"
        auth.refusals = { [kind[data.call][0]]: data.raw }
        auth[kind.state] = data.at
        if (data.call === "send") {
            typeInto(child("emailField"), "user@example.com")
            tap(child("sendCodeButton"))
        } else {
            typeInto(child("codeField"), "99")
            tap(child("verifyButton"))
        }
        compare(auth[kind.state], data.back)
        compare(errorShown(), data.key === "" ? data.raw : Translations.t(data.key))
        compare(child("errorBoxText").textFormat, Text.PlainText)
        if (data.call === "verify") {
            compare(child("codeField").text, "99")
            child("codeField").forceActiveFocus()
            keyClick(Qt.Key_1)
            compare(errorShown(), "", "an edit clears the error")
        } else {
            compare(child("emailField").text, "user@example.com")
        }
    }

    // A held key asks once, though every answer is a refusal that enables the step again at once.
    function test_heldKeyAsksOnce_data() {
        return crossed([
            { tag: "send button, Space", at: 0, call: "send", field: "emailField", text: "user@example.com",
              control: "sendCodeButton", key: Qt.Key_Space },
            { tag: "send button, Return", at: 0, call: "send", field: "emailField", text: "user@example.com",
              control: "sendCodeButton", key: Qt.Key_Return },
            { tag: "code field, Return", at: 2, call: "verify", field: "codeField", text: "12345",
              control: "codeField", key: Qt.Key_Return },
            { tag: "code field, Enter", at: 2, call: "verify", field: "codeField", text: "12345",
              control: "codeField", key: Qt.Key_Enter },
            { tag: "verify button, Space", at: 2, call: "verify", field: "codeField", text: "12345",
              control: "verifyButton", key: Qt.Key_Space },
            { tag: "password field, Return", at: 4, call: "submit", field: "passwordField", text: "abc12345",
              control: "confirmPasswordField", key: Qt.Key_Return }
        ])
    }

    function test_heldKeyAsksOnce(data) {
        open(data.kind)
        view.pendingEmail = "user@example.com"
        auth.refusals = { [kind[data.call][0]]: "Refused" }
        auth[kind.state] = data.at
        typeInto(child(data.field), data.text)
        if (data.call === "submit")
            typeInto(child("confirmPasswordField"), data.text)
        const control = child(data.control)
        tryVerify(function () { return control.visible && control.enabled }, testHarness.waitMs(10000))
        control.forceActiveFocus(Qt.TabFocusReason)
        testHarness.holdKey(view.Window.window, data.key, 4)
        compare(auth.callCount(kind[data.call][0]), 1)
        compare(auth[kind.state], data.at, "refused")
    }

    function test_submitRefused_data() {
        return crossed([ { tag: "refused" } ])
    }

    function test_submitRefused(data) {
        open(data.kind)
        auth.refusals = { [kind.submit[0]]: kind === kinds.register ? "Registration failed" : "Failed to reset password" }
        auth[kind.state] = 4
        typeInto(child("passwordField"), "abc12345")
        typeInto(child("confirmPasswordField"), "abc12345")
        tap(child(kind.submitButton))
        compare(auth[kind.state], 4)
        compare(errorShown(), Translations.t(kind === kinds.register ? "error_register_failed" : "error_reset_password_failed"))
        compare(child("passwordField").text, "abc12345")
        compare(child("confirmPasswordField").text, "abc12345")
    }

    // The countdown: 60 after a send, counting down once a second, the link active again at 0; a resend
    // starts it again and keeps the entered code; a failed resend returns to the contact step.
    function test_countdown_data() {
        return crossed([ { tag: "e-mail", phone: false }, { tag: "phone", phone: true } ])
    }

    function test_countdown(data) {
        open(data.kind)
        setPhoneMode(data.phone)
        typeInto(child(data.phone ? "phoneInputField" : "emailField"), data.phone ? "13800138000" : "me@example.com")
        tap(child("sendCodeButton"))
        const link = view.resendLink
        compare(findChild(link, "resendLinkText").text, Translations.t("resend_in").arg(60))
        verify(!link.active)
        verify(!findChild(link, "resendLinkArea").enabled)
        compare(findChild(link, "resendLinkText").color, Theme.authMutedTextColor)
        view.resendCooldown = 2
        tryCompare(view, "resendCooldown", 0, testHarness.waitMs(10000))
        compare(findChild(link, "resendLinkText").text, Translations.t("resend_code"))
        verify(link.active)
        compare(findChild(link, "resendLinkText").color, Theme.authAccentStrongColor)
        compare(findChild(link, "resendLinkArea").cursorShape, Qt.PointingHandCursor)

        // A resend: the contact step shows while it runs, the error stays until the session answers.
        typeInto(child("codeField"), "4711")
        view.showError("earlier")
        auth.answerLater = true
        tap(findChild(link, "resendLinkText"))
        const i = data.phone ? 1 : 0
        compare(auth.callCount(kind.send[i]), 2)
        compare(auth.lastArgs(kind.send[i]), [data.phone ? "13800138000" : "me@example.com"])
        verify(child("contactStep").visible)
        compare(errorShown(), "earlier")
        verify(!link.active)
        auth.answer()
        compare(view.resendCooldown, 60)
        compare(errorShown(), "")
        verify(child("codeStep").visible)
        compare(child("codeField").text, "4711")

        // A failed resend: back at the contact step with the error, the earlier contact still typed.
        view.resendCooldown = 0
        auth.answerLater = false
        auth.refusals = { [kind.send[i]]: "Failed to send code" }
        view.resendRequested()
        verify(child("contactStep").visible)
        compare(errorShown(), Translations.t("error_send_code_failed"))
        compare(child(data.phone ? "phoneInputField" : "emailField").text, data.phone ? "13800138000" : "me@example.com")
        compare(view.resendCooldown, 0)
    }

    function test_checklist_data() {
        return crossed([
            { tag: "empty", pw: "", marks: [false, false, false] },
            { tag: "seven letters", pw: "abcdefg", marks: [false, true, false] },
            { tag: "eight letters", pw: "abcdefgh", marks: [true, true, false] },
            { tag: "eight digits", pw: "12345678", marks: [true, false, true] },
            { tag: "letters and a digit", pw: "abcdefg1", marks: [true, true, true] }
        ])
    }

    function test_checklist(data) {
        open(data.kind)
        auth[kind.state] = 4
        typeInto(child("passwordField"), data.pw)
        typeInto(child("confirmPasswordField"), data.pw)
        const names = ["ruleLength", "ruleLetter", "ruleNumber"]
        for (let r = 0; r < 3; ++r) {
            const met = data.marks[r]
            compare(child(names[r] + "Mark").text, met ? "\u2713" : "\u25cb", names[r])
            compare(child(names[r] + "Mark").color, met ? Theme.authAccentStrongColor : Theme.authMutedTextColor)
            compare(child(names[r] + "Text").color, met ? Theme.authTextColor : Theme.authMutedTextColor)
        }
        compare(child("ruleLengthText").text, Translations.t("password_requirement_length").arg(8).arg(64))
        compare(child(kind.submitButton).enabled, data.marks.every(function (m) { return m }))
    }

    function test_mismatch_data() {
        return crossed([
            { tag: "empty confirmation", pw: "abc12345", confirm: "", box: false, enabled: false },
            { tag: "beginning", pw: "abc12345", confirm: "abc1", box: true, enabled: false },
            { tag: "letter case", pw: "abc12345", confirm: "ABC12345", box: true, enabled: false },
            { tag: "equal", pw: "abc12345", confirm: "abc12345", box: false, enabled: true },
            { tag: "equal but too short", pw: "abc1234", confirm: "abc1234", box: false, enabled: false }
        ])
    }

    function test_mismatch(data) {
        open(data.kind)
        auth[kind.state] = 4
        typeInto(child("passwordField"), data.pw)
        typeInto(child("confirmPasswordField"), data.confirm)
        compare(child("mismatchBox").visible, data.box)
        compare(child("mismatchBoxText").text, Translations.t("passwords_no_match"))
        compare(child(kind.submitButton).enabled, data.enabled)
        // The mismatch box and the error box show independently.
        view.showError("x")
        compare(child("mismatchBox").visible, data.box)
    }

    function test_passwordFields_data() {
        return crossed([ { tag: "fields" } ])
    }

    // At most 64 allowed characters; either eye shows both; shown in clear they keep the sensitive hints.
    function test_passwordFields(data) {
        open(data.kind)
        auth[kind.state] = 4
        const field = child("passwordField")
        typeInto(field, "ab c`d\u00e9")
        compare(field.text, "abcd")
        field.text = ""
        field.insert(0, "a".repeat(70))
        compare(field.text.length, 64)
        const confirm = child("confirmPasswordField")
        tap(findChild(confirm, "visibilityToggle"))
        verify(view.passwordsVisible)
        compare(field.echoMode, TextInput.Normal)
        compare(confirm.echoMode, TextInput.Normal)
        compare(findChild(field, "visibilityIcon").source, "qrc:/icons/eye.svg")
        const sensitive = Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        compare(field.inputMethodHints & sensitive, sensitive)
        compare(confirm.inputMethodHints & sensitive, sensitive)
        tap(findChild(field, "visibilityToggle"))
        compare(confirm.echoMode, TextInput.Password)
        // A seventh code character is cut off; letters go in on a physical keyboard.
        auth[kind.state] = 2
        typeInto(child("codeField"), "12ab567")
        compare(child("codeField").text, "12ab56")
    }

    // Every change of `active` (and in the reset view of `resetMode`) starts over: session state Idle,
    // every field empty, no countdown, no error, passwords hidden.
    function test_resetForm_data() {
        return [
            { tag: "register, shown", kind: "register", change: "active" },
            { tag: "register, hidden", kind: "register", change: "inactive" },
            { tag: "reset, shown", kind: "reset", change: "active" },
            { tag: "reset, hidden", kind: "reset", change: "inactive" },
            { tag: "reset, mode", kind: "reset", change: "mode" }
        ]
    }

    function test_resetForm(data) {
        open(data.kind)
        if (data.change === "active")
            view.active = false
        setPhoneMode(data.kind === "register")
        typeInto(child(data.kind === "register" ? "phoneInputField" : "emailField"),
                 data.kind === "register" ? "13800138000" : "me@example.com")
        tap(child("sendCodeButton"))
        typeInto(child("codeField"), "1234")
        auth[kind.state] = 4
        typeInto(child("passwordField"), "abc12345")
        typeInto(child("confirmPasswordField"), "abc12345")
        view.passwordsVisible = true
        view.showError("x")
        auth.clearCalls()
        if (data.change === "mode")
            view.resetMode = "phone"
        else
            view.active = !view.active
        compare(auth.callCount(kind.resetCall), 1)
        compare(auth[kind.state], 0)
        compare(view.pendingEmail, "")
        compare(view.pendingPhone, "")
        compare(view.resendCooldown, 0)
        compare(view.passwordsVisible, false)
        for (const name of ["emailField", "phoneInputField", "codeField", "passwordField", "confirmPasswordField", "inviteCodeField"])
            compare(child(name).text, "", name)
        compare(errorShown(), "")
        if (data.kind === "register")
            compare(view.registrationMode, "email")
        else
            compare(view.resetMode, data.change === "mode" ? "phone" : "email", "the host's mode stays")
    }

    function test_backLink_data() {
        return crossed([ { tag: "from the password step", state: 4 }, { tag: "from the end", state: 6 } ])
    }

    function test_backLink(data) {
        open(data.kind)
        auth[kind.state] = data.state
        let stateWhenAsked = -1
        view.navigateToLogin.connect(function () { stateWhenAsked = auth[kind.state] })
        child("loginLinkButton").forceActiveFocus(Qt.TabFocusReason)
        verify(findChild(child("loginLinkButton"), "focusRing").visible)
        keyClick(Qt.Key_Return)
        compare(stateWhenAsked, 0)
    }

    // The view was shown anew while a request waited (the user went to another view and back): the
    // late answer moves nothing, and the next calls go out with the contact typed since, never empty.
    function test_lateAnswerAfterTheViewWasShownAnew_data() {
        return crossed([ { tag: "send", step: 0, refused: false }, { tag: "send refused", step: 0, refused: true },
                         { tag: "verify", step: 1, refused: false }, { tag: "submit", step: 2, refused: false } ])
    }

    function test_lateAnswerAfterTheViewWasShownAnew(data) {
        open(data.kind)
        typeInto(child("emailField"), "old@example.org")
        auth.answerLater = data.step === 0
        tap(child("sendCodeButton"))
        if (data.step >= 1) {
            typeInto(child("codeField"), "123456")
            auth.answerLater = data.step === 1
            tap(child("verifyButton"))
        }
        if (data.step === 2) {
            typeInto(child("passwordField"), "abc12345")
            typeInto(child("confirmPasswordField"), "abc12345")
            auth.answerLater = true
            tap(child(kind.submitButton))
        }
        compare(auth.isLoading, true)
        view.active = false
        view.active = true
        if (data.refused)
            auth.refusals = { [kind.send[0]]: "Too frequent", [kind.verify[0]]: "Invalid code",
                              [kind.submit[0]]: "Failed" }
        auth.answer()
        compare(auth.isLoading, false)
        compare(auth[kind.state], 0)
        verify(child("contactStep").visible)
        compare(view.pendingEmail, "")
        compare(view.resendCooldown, 0)
        compare(errorShown(), "")
        verify(!auth.isLoggedIn)

        auth.answerLater = false
        auth.refusals = ({})
        auth.clearCalls()
        typeInto(child("emailField"), "new@example.org")
        tap(child("sendCodeButton"))
        typeInto(child("codeField"), "654321")
        tap(child("verifyButton"))
        compare(auth.callCount(kind.send[0]), 1)
        compare(auth.lastArgs(kind.send[0]), ["new@example.org"])
        compare(auth.callCount(kind.verify[0]), 1)
        compare(auth.lastArgs(kind.verify[0]), ["new@example.org", "654321"])
    }

    function test_registrationModeSwitch() {
        open("register")
        auth.phoneRegistrationEnabled = false
        verify(!child(kind.switchButton).visible)
        auth.phoneRegistrationEnabled = true
        verify(child(kind.switchButton).visible)
        typeInto(child("emailField"), "me@example.com")
        tap(child("sendCodeButton"))
        auth.clearCalls()
        tap(child(kind.switchButton))
        compare(auth.callCount("resetRegistrationState"), 1)
        verify(view.phoneMode)
        verify(child("contactStep").visible)
        compare(child("phonePrefix").text, "+86")
        verify(child("phoneFlag").showingFlag, "the flag is the bundled picture")
        compare(child("emailField").text, "")
        compare(child(kind.switchButton).text, Translations.t("register_with_email"))
    }

    // The panel withdraws telephone registration: at once when idle; while a request waits in its loop,
    // only after it delivered its outcome, so the running flow and the typed number stay meanwhile.
    function test_phoneOfferWithdrawn_data() {
        return [ { tag: "idle", loading: false }, { tag: "during a request", loading: true } ]
    }

    function test_phoneOfferWithdrawn(data) {
        open("register")
        setPhoneMode(true)
        typeInto(child("phoneInputField"), "13800138000")
        auth.clearCalls()
        auth.answerLater = data.loading
        if (data.loading)
            tap(child("sendCodeButton"))
        auth.phoneRegistrationEnabled = false
        auth.registrationMethodsChanged()
        if (data.loading) {
            verify(view.phoneMode)
            compare(child("phoneInputField").text, "13800138000")
            compare(auth.callCount("resetRegistrationState"), 0)
            auth.answer()
            compare(auth.registrationState, 2, "the outcome arrives in the flow it belongs to")
        }
        tryVerify(function () { return !view.phoneMode }, testHarness.waitMs(10000))
        compare(auth.registrationState, 0)
        verify(child("contactStep").visible)
    }

    function test_resetModeSwitchAsksTheHost() {
        open("reset")
        let asked = []
        view.resetModeChangeRequested.connect(function (mode) { asked.push(mode) })
        tap(child(kind.switchButton))
        compare(asked, ["phone"])
        verify(!view.phoneMode, "the host decides")
        // Shown in phone mode even without the offer, so the user can get back to e-mail.
        auth.phoneRegistrationEnabled = false
        verify(!child(kind.switchButton).visible)
        view.resetMode = "phone"
        verify(child(kind.switchButton).visible)
        compare(child("phonePrefix").text, "+86")
        verify(child("phoneFlag").showingFlag, "the flag is the bundled picture")
    }

    function test_shell_data() {
        return [
            { tag: "register 700", kind: "register", height: 700, shell: 620 },
            { tag: "register 500", kind: "register", height: 500, shell: 436 },
            { tag: "reset 700", kind: "reset", height: 700, shell: 560 },
            { tag: "reset 600", kind: "reset", height: 600, shell: 536 }
        ]
    }

    function test_shell(data) {
        open(data.kind)
        stage.height = data.height
        const shell = child("authShell")
        compare(shell.height, data.shell)
        compare(shell.radius, 34)
        compare(shell.y, (data.height - data.shell) / 2)
        // The password step is taller than a low card: it scrolls inside it.
        auth[kind.state] = 4
        tryCompare(child("authScroll"), "interactive", data.height === 500, testHarness.waitMs(10000))
        grabImage(stage).save(testHarness.screenshotDir + "/" + data.kind + "-height-" + data.height + ".png")
        stage.height = 740
    }

    function test_screenshots_data() {
        const rows = []
        for (const f of flows())
            for (const dark of [false, true])
                rows.push({ tag: f.tag + (dark ? " dark" : " light"), kind: f.kind, dark: dark })
        return rows
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        open(data.kind)
        const prefix = testHarness.screenshotDir + "/" + data.kind + "-"
        const suffix = data.dark ? "-dark.png" : "-light.png"
        const shoot = function (name) { grabImage(stage).save(prefix + name + suffix) }
        shoot("contact")
        view.sendRequested()
        shoot("contact-error")
        setPhoneMode(true)
        typeInto(child("phoneInputField"), "13800138000")
        shoot("contact-phone")
        setPhoneMode(false)
        typeInto(child("emailField"), "new@example.org")
        auth.answerLater = true
        tap(child("sendCodeButton"))
        shoot("contact-busy")
        auth.answerLater = false
        auth.answer()
        typeInto(child("codeField"), "123456")
        shoot("code")
        auth.refusals = { [kind.verify[0]]: "Invalid code" }
        tap(child("verifyButton"))
        shoot("code-error")
        auth.refusals = ({})
        tap(child("verifyButton"))
        compare(auth[kind.state], 4)
        typeInto(child("passwordField"), "abcdefgh")
        typeInto(child("confirmPasswordField"), "abcdefg")
        child("passwordField").forceActiveFocus(Qt.TabFocusReason)
        shoot("password-mismatch")
        typeInto(child("passwordField"), "abcdefg1")
        typeInto(child("confirmPasswordField"), "abcdefg1")
        view.passwordsVisible = true
        shoot("password")
        auth.answerLater = true
        tap(child(kind.submitButton))
        shoot("password-busy")
        auth.answer()
        compare(auth[kind.state], 6)
        shoot("done")
    }
}

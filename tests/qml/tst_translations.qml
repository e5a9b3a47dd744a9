import QtQuick
import QtTest
import appclient

TestCase {
    id: testCase
    name: "Translations"

    property var savedZh
    property var savedZhHant

    Component.onCompleted: {
        savedZh = Translations.zh
        savedZhHant = Translations.zhHant
    }

    // Language changes without a preference stay in memory, so the tests leave no file behind.
    function init() {
        verify(!Translations.hasLanguagePreference)
        Translations.currentLanguage = "en"
    }

    function cleanup() {
        Translations.zh = savedZh
        Translations.zhHant = savedZhHant
        Translations.currentLanguage = "en"
    }

    Text {
        id: boundLabel
        text: Translations.t("login")
    }

    // Texts as the back ends, the request layer and the panel produce them.
    function test_errorKey_data() {
        const rows = [
            // The back ends' own texts.
            ["Not logged in", "error_auth_required"],
            ["Authentication expired, please log in again", "error_auth_expired"],
            ["Connection timed out", "error_timeout"],
            ["Unable to connect to server", "error_connection"],
            ["Server error, please try again later", "error_server"],
            ["Login failed.", "error_login_failed"],
            ["Invalid email or password", "error_invalid_credentials"],
            ["Invalid verification code", "error_invalid_code"],
            ["Invalid phone number or password", "error_invalid_phone_credentials"],
            ["Invalid code", "error_invalid_code"],
            ["Failed to send code", "error_send_code_failed"],
            ["Registration failed", "error_register_failed"],
            ["Failed to reset password", "error_reset_password_failed"],
            ["Failed to fetch subscriptions", "error_fetch_failed"],
            ["Failed to fetch subscription config", "error_fetch_failed"],
            ["Failed to fetch site config", "error_fetch_failed"],
            ["Failed to fetch payment methods", "error_fetch_failed"],
            ["Failed to fetch current subscriptions", "error_fetch_failed"],
            ["Failed to fetch ticket detail", "error_fetch_failed"],
            ["Failed to create order", "error_order_failed"],
            ["Failed to checkout", "error_order_failed"],
            ["Missing order number", "error_order_failed"],
            ["No checkout URL in response", "error_checkout_url_missing"],
            ["App update URL is unavailable", "error_update_url_unavailable"],
            ["Balance payment method is unavailable", "balance_payment_unavailable"],
            ["Failed to create ticket", "error_ticket_failed"],
            ["Failed to create reply", "error_ticket_failed"],
            ["Failed to close ticket", "error_ticket_failed"],
            ["Failed to upload ticket image", "ticket_image_upload_failed"],
            ["Failed to read ticket image", "ticket_image_read_failed"],
            ["Unsupported ticket image format", "ticket_image_format_unsupported"],
            ["Failed to convert ticket image", "ticket_image_conversion_failed"],
            ["Ticket image exceeds maximum size", "ticket_image_too_large"],

            // Texts shown as they came.
            ["Failed to fetch tickets", ""],
            ["Failed to fetch announcements", ""],
            ["Failed to fetch order status", ""],
            ["Failed to claim free plan", ""],
            ["Not Found", ""],
            ["SSL handshake failed", ""],

            // The panel's messages.
            ["user does not exist", "error_user_not_found"],
            ["User not found", "error_user_not_found"],
            ["user not exist", "error_user_not_found"],
            ["user telephone not exist", "error_user_not_found"],
            ["user telephone exist", "error_user_not_found"],
            ["user does not found", "error_user_not_found"],
            ["mobile not bind", "error_user_not_found"],
            ["invalid credentials", "error_invalid_credentials"],
            ["user password error", "error_invalid_credentials"],
            ["Password error", "error_invalid_credentials"],
            ["wrong password", "error_invalid_credentials"],
            ["incorrect password", "error_invalid_credentials"],
            ["email or password error", "error_invalid_credentials"],
            ["account or password error", "error_invalid_credentials"],
            ["username or password error", "error_invalid_credentials"],
            ["user email error", "error_invalid_credentials"],
            ["email is a required field", "error_email_required"],
            ["invalid email", "error_invalid_email"],
            ["email format error", "error_invalid_email"],
            ["Email is invalid.", "error_invalid_email"],
            ["password is a required field", "error_password_required"],
            ["code is a required field", "error_code_required"],
            ["code error", "error_invalid_code"],
            ["verification code is invalid", "error_invalid_code"],
            ["verification code expired", "error_code_expired"],
            ["code expired", "error_code_expired"],
            ["email already exists", "error_email_taken"],
            ["email already registered", "error_email_taken"],
            ["user already exists", "error_email_taken"],
            ["telephone already exists", "error_phone_taken"],
            ["telephone exist", "error_phone_taken"],
            ["telephone already registered", "error_phone_taken"],
            ["mobile already bind", "error_phone_taken"],
            ["telephone number error", "error_invalid_phone"],
            ["invalid phone number", "error_invalid_phone"],
            ["sms login is not enabled", "error_phone_auth_disabled"],
            ["telephone login is not enabled", "error_phone_auth_disabled"],
            ["failed to send verification code", "error_send_code_failed"],
            ["authentication required", "error_auth_required"],
            ["Too many requests", "error_rate_limited"],
            ["feature not enabled", "free_plan_claim_unavailable"],
            ["Invalid access", "error_auth_expired"],
            ["请先登录", "error_auth_expired"],
            ["请先登陆", "error_auth_expired"],
            ["coupon does not exist", "coupon_invalid"],
            ["coupon not found", "coupon_invalid"],
            ["invalid coupon", "coupon_invalid"],
            ["success", "error_unknown"],
            ["Some panel message", ""],

            // Normalisation.
            ["  NOT\tLOGGED   IN!! ", "error_auth_required"],
            ["not\u00a0logged\u3000in\u2028", "error_auth_required"],
            ["Connection timed out\u3002", "error_timeout"],
            ["请先登录\uff01", "error_auth_expired"],
            ["Invalid code . !", "error_invalid_code"],
            ["FEATURE NOT ENABLED.", "free_plan_claim_unavailable"],
            ["Too many requests\uff1b\uff1f\uff1a", "error_rate_limited"],
            ["INVALID ACCESS", "error_auth_expired"],
            ["Server error please try again later", ""],
            ["Login failed,", ""],
            ["invalid code 123", ""],
            ["...", ""],
            ["   ", ""],
            ["user telephone exist 13800000000", "error_user_not_found"],
            ["User telephone not exist, please register first", "error_user_not_found"],
            // Names every JavaScript object carries are no phrases.
            ["constructor", ""],
            ["toString", ""],
            ["__proto__", ""],
            ["hasOwnProperty", ""]
        ]
        return rows.map(row => ({ tag: JSON.stringify(row[0]), raw: row[0], key: row[1] }))
    }

    function test_errorKey(data) {
        compare(Translations.errorKey(data.raw), data.key)
        compare(Translations.translateError(data.raw), data.key === "" ? data.raw : Translations.t(data.key))
    }

    function test_emptyFailureText_data() {
        return [
            { tag: "empty", raw: "" },
            { tag: "null", raw: null },
            { tag: "undefined", raw: undefined }
        ]
    }

    function test_emptyFailureText(data) {
        compare(Translations.errorKey(data.raw), "error_unknown")
        compare(Translations.translateError(data.raw), "Something went wrong. Please try again.")
        Translations.zh = { error_unknown: "出错了" }
        Translations.currentLanguage = "zh"
        compare(Translations.translateError(data.raw), "出错了")
    }

    function test_translateErrorInEachLanguage_data() {
        return [
            { tag: "en", language: "en" },
            { tag: "zh", language: "zh" },
            { tag: "zh-Hant", language: "zh-Hant" }
        ]
    }

    function test_translateErrorInEachLanguage(data) {
        Translations.zh = { error_timeout: "连接超时" }
        Translations.zhHant = { error_timeout: "連線逾時" }
        Translations.currentLanguage = data.language
        const timeout = { "en": "Connection timed out", "zh": "连接超时", "zh-Hant": "連線逾時" }
        compare(Translations.translateError("Connection timed out"), timeout[data.language])
        compare(Translations.translateError("Failed to fetch tickets"), "Failed to fetch tickets")
        // A key without a Chinese text falls back to English.
        compare(Translations.translateError("Invalid code"), "Invalid verification code")
    }

    function test_lookupFallback_data() {
        return [
            { tag: "en ignores Chinese", language: "en", key: "login", text: "Login" },
            { tag: "zh text", language: "zh", key: "login", text: "登录" },
            { tag: "zh empty falls to en", language: "zh", key: "email", text: "Email" },
            { tag: "zh missing falls to en", language: "zh", key: "password", text: "Password" },
            { tag: "zh-Hant text", language: "zh-Hant", key: "login", text: "登入" },
            { tag: "zh-Hant empty falls to zh", language: "zh-Hant", key: "logout", text: "退出登录" },
            { tag: "zh-Hant missing falls to zh", language: "zh-Hant", key: "store", text: "商店" },
            { tag: "zh-Hant missing everywhere", language: "zh-Hant", key: "password", text: "Password" },
            { tag: "unknown key en", language: "en", key: "no_such_key", text: "no_such_key" },
            { tag: "unknown key zh-Hant", language: "zh-Hant", key: "no_such_key", text: "no_such_key" },
            { tag: "prototype name", language: "zh-Hant", key: "constructor", text: "constructor" },
            { tag: "other language code", language: "fr", key: "login", text: "Login" }
        ]
    }

    function test_lookupFallback(data) {
        Translations.zh = { login: "登录", email: "", logout: "退出登录", store: "商店" }
        Translations.zhHant = { login: "登入", logout: "" }
        Translations.currentLanguage = data.language
        compare(Translations.t(data.key), data.text)
    }

    function test_boundTextsFollowTheLanguage() {
        Translations.zh = { login: "登录" }
        compare(boundLabel.text, "Login")
        Translations.currentLanguage = "zh"
        compare(boundLabel.text, "登录")
        Translations.currentLanguage = "zh-Hant"
        compare(boundLabel.text, "登录")
        Translations.currentLanguage = "en"
        compare(boundLabel.text, "Login")
    }

    function test_isChineseLanguage_data() {
        return [
            { tag: "zh", language: "en", code: "zh", chinese: true },
            { tag: "zh-Hant", language: "en", code: "zh-Hant", chinese: true },
            { tag: "zh-CN", language: "en", code: "zh-CN", chinese: true },
            { tag: "zh_CN", language: "zh", code: "zh_CN", chinese: false },
            { tag: "en", language: "zh", code: "en", chinese: false },
            { tag: "empty under zh", language: "zh", code: "", chinese: true },
            { tag: "empty under zh-Hant", language: "zh-Hant", code: "", chinese: true },
            { tag: "empty under en", language: "en", code: "", chinese: false },
            { tag: "omitted under zh-Hant", language: "zh-Hant", code: undefined, chinese: true }
        ]
    }

    function test_isChineseLanguage(data) {
        Translations.currentLanguage = data.language
        compare(Translations.isChineseLanguage(data.code), data.chinese)
    }

    function test_boolSettingValue_data() {
        return [
            { tag: "true", value: true, result: true },
            { tag: "text true", value: "true", result: true },
            { tag: "number 1", value: 1, result: true },
            { tag: "text 1", value: "1", result: true },
            { tag: "text True", value: "True", result: false },
            { tag: "text yes", value: "yes", result: false },
            { tag: "number 2", value: 2, result: false },
            { tag: "false", value: false, result: false },
            { tag: "empty", value: "", result: false },
            { tag: "absent", value: undefined, result: false }
        ]
    }

    function test_boolSettingValue(data) {
        compare(Translations.boolSettingValue(data.value), data.result)
    }

    // Texts whose exact characters are easy to lose in transcription.
    function test_exactEnglishTexts() {
        compare(Translations.t("total"), "Total: ")
        compare(Translations.t("discounted"), "Discounted: ")
        compare(Translations.t("quantity"), "Quantity:")
        const allowed = Translations.t("password_requirement_allowed_chars")
        compare(allowed.length, 92)
        verify(allowed.indexOf("; ' : \" \\ | , .") !== -1, allowed)
        compare(Translations.t("resend_in").arg(60), "Resend in 60s")
        compare(Translations.t("password_requirement_length").arg(8).arg(64), "8 to 64 characters")
        compare(Translations.t("copyright_template").arg(2026).arg(appInfo.name), "\u00a9 2026 Tervo VPN")
        compare(Translations.t("plan_capacity_summary"), "%1 \u00b7 %2")
        verify(Translations.t("invite_rewards_body").indexOf("you earn 15% of their spend") !== -1)
    }

    // Nothing above made a choice, so nothing reached the settings file.
    function test_zzNothingStoredWithoutChoice() {
        compare(testHarness.storedSetting("Language/language"), undefined)
        compare(testHarness.storedSetting("Language/languagePreferenceSaved"), undefined)
    }
}

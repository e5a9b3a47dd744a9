pragma Singleton

import QtQuick
import appclient

import "EnglishCatalogue.js" as EnglishCatalogue
import "SimplifiedChineseCatalogue.js" as SimplifiedChineseCatalogue
import "TraditionalChineseCatalogue.js" as TraditionalChineseCatalogue

// The interface language: the catalogues, the key lookup, the translation of failure texts and the
// user's language choice, kept in the settings file's Language group.
QtObject {
    id: root

    property string currentLanguage: "en"
    property bool hasLanguagePreference: false
    property bool _languageInitialized: false

    // appInfo is published before the module loads and never changes.
    readonly property bool _hasAppInfo: typeof appInfo !== "undefined" && appInfo !== null
    property url settingsFileLocation: _hasAppInfo && appInfo.settingsFileUrl ? appInfo.settingsFileUrl : ""
    readonly property string settingsFilePath: _hasAppInfo && appInfo.settingsFilePath
                                               ? String(appInfo.settingsFilePath)
                                               : _localPath(settingsFileLocation)

    // With an empty file name this falls back to the platform's default store.
    property StoredSettings languageSettings: StoredSettings {
        category: "Language"
        fileName: root.settingsFilePath
    }

    // Where earlier versions kept the choice; read once, never written.
    property StoredSettings legacyLanguageSettings: StoredSettings {
        category: "Language"
    }

    // Qt's own texts (its dialogs' labels and buttons) in the same language.
    property QtCatalogue qtCatalogue: QtCatalogue {
        language: root.currentLanguage
    }

    readonly property var supportedLanguages: [
        { code: "en", badge: "EN", label: "English", nativeLabel: "English" },
        { code: "zh", badge: "简中", label: "简体中文", nativeLabel: "简体中文" },
        { code: "zh-Hant", badge: "繁中", label: "繁體中文", nativeLabel: "繁體中文" }
    ]

    property var en: EnglishCatalogue.en
    property var zh: SimplifiedChineseCatalogue.zh
    property var zhHant: TraditionalChineseCatalogue.zhHant

    // Failure texts of the back ends, the request layer and the panel, in normal form, to catalogue
    // keys. A back end's failure text changes only together with this table.
    readonly property var errorPhrases: ({
        "user does not exist": "error_user_not_found",
        "user not found": "error_user_not_found",
        "user not exist": "error_user_not_found",
        "user telephone not exist": "error_user_not_found",
        "user telephone exist": "error_user_not_found",
        "user does not found": "error_user_not_found",
        "mobile not bind": "error_user_not_found",
        "invalid email or password": "error_invalid_credentials",
        "invalid credentials": "error_invalid_credentials",
        "user password error": "error_invalid_credentials",
        "password error": "error_invalid_credentials",
        "wrong password": "error_invalid_credentials",
        "incorrect password": "error_invalid_credentials",
        "email or password error": "error_invalid_credentials",
        "account or password error": "error_invalid_credentials",
        "username or password error": "error_invalid_credentials",
        "user email error": "error_invalid_credentials",
        "invalid phone number or password": "error_invalid_phone_credentials",
        "email is a required field": "error_email_required",
        "invalid email": "error_invalid_email",
        "email format error": "error_invalid_email",
        "email is invalid": "error_invalid_email",
        "password is a required field": "error_password_required",
        "code is a required field": "error_code_required",
        "invalid code": "error_invalid_code",
        "code error": "error_invalid_code",
        "invalid verification code": "error_invalid_code",
        "verification code is invalid": "error_invalid_code",
        "verification code expired": "error_code_expired",
        "code expired": "error_code_expired",
        "email already exists": "error_email_taken",
        "email already registered": "error_email_taken",
        "user already exists": "error_email_taken",
        "telephone already exists": "error_phone_taken",
        "telephone exist": "error_phone_taken",
        "telephone already registered": "error_phone_taken",
        "mobile already bind": "error_phone_taken",
        "telephone number error": "error_invalid_phone",
        "invalid phone number": "error_invalid_phone",
        "sms login is not enabled": "error_phone_auth_disabled",
        "telephone login is not enabled": "error_phone_auth_disabled",
        "failed to send code": "error_send_code_failed",
        "failed to send verification code": "error_send_code_failed",
        "failed to reset password": "error_reset_password_failed",
        "login failed": "error_login_failed",
        "registration failed": "error_register_failed",
        "authentication required": "error_auth_required",
        "not logged in": "error_auth_required",
        "authentication expired, please log in again": "error_auth_expired",
        "invalid access": "error_auth_expired",
        "请先登录": "error_auth_expired",
        "请先登陆": "error_auth_expired",
        "connection timed out": "error_timeout",
        "unable to connect to server": "error_connection",
        "server error, please try again later": "error_server",
        "too many requests": "error_rate_limited",
        "failed to fetch current subscriptions": "error_fetch_failed",
        "failed to fetch site config": "error_fetch_failed",
        "failed to fetch subscriptions": "error_fetch_failed",
        "failed to fetch payment methods": "error_fetch_failed",
        "failed to fetch ticket detail": "error_fetch_failed",
        "failed to fetch subscription config": "error_fetch_failed",
        "failed to check the price": "price_check_failed",
        "failed to check the coupon": "coupon_check_failed",
        "failed to create order": "error_order_failed",
        "failed to checkout": "error_order_failed",
        "missing order number": "error_order_failed",
        "no checkout url in response": "error_checkout_url_missing",
        "failed to create ticket": "error_ticket_failed",
        "failed to create reply": "error_ticket_failed",
        "failed to close ticket": "error_ticket_failed",
        "failed to read ticket image": "ticket_image_read_failed",
        "unsupported ticket image format": "ticket_image_format_unsupported",
        "failed to convert ticket image": "ticket_image_conversion_failed",
        "ticket image exceeds maximum size": "ticket_image_too_large",
        "failed to upload ticket image": "ticket_image_upload_failed",
        "app update url is unavailable": "error_update_url_unavailable",
        "feature not enabled": "free_plan_claim_unavailable",
        "coupon does not exist": "coupon_invalid",
        "coupon not found": "coupon_invalid",
        "invalid coupon": "coupon_invalid",
        "balance payment method is unavailable": "balance_payment_unavailable",
        "success": "error_unknown"
    })

    readonly property var _endPunctuation: [".", "!", "?", ";", ":", "\u3002", "\uff01", "\uff1f", "\uff1b", "\uff1a"]

    function _localPath(location) {
        var text = String(location || "")
        if (text.indexOf("file://") !== 0)
            return ""
        var path = decodeURIComponent(text.substring(7))
        // file:///C:/dir -> C:/dir
        if (/^\/[A-Za-z]:\//.test(path))
            path = path.substring(1)
        return path
    }

    function _catalogueText(catalogue, key) {
        if (!catalogue || !Object.prototype.hasOwnProperty.call(catalogue, key))
            return ""
        var text = catalogue[key]
        return typeof text === "string" ? text : ""
    }

    function t(key) {
        var name = String(key === undefined || key === null ? "" : key)
        var chain
        if (currentLanguage === "zh")
            chain = [zh, en]
        else if (currentLanguage === "zh-Hant")
            chain = [zhHant, zh, en]
        else
            chain = [en]
        for (var i = 0; i < chain.length; ++i) {
            var text = _catalogueText(chain[i], name)
            if (text !== "")
                return text
        }
        return name
    }

    function isChineseLanguage(code) {
        var language = code === undefined || code === null || code === "" ? currentLanguage : String(code)
        return language === "zh" || language.indexOf("zh-") === 0
    }

    function normalizeLanguageCode(code) {
        var text = code === undefined || code === null ? "" : String(code)
        for (var i = 0; i < supportedLanguages.length; ++i) {
            if (supportedLanguages[i].code === text)
                return text
        }
        return ""
    }

    function boolSettingValue(value) {
        return value === true || value === "true" || value === 1 || value === "1"
    }

    function systemLanguageCode() {
        // Not Qt.locale(): the default locale follows the interface language once it is set.
        var name = String(qtCatalogue.systemLocaleName).replace("_", "-").toLowerCase()
        if (name.indexOf("zh") !== 0)
            return "en"
        var traditional = ["tw", "hk", "mo", "hant"]
        for (var i = 0; i < traditional.length; ++i) {
            if (name.indexOf(traditional[i]) !== -1)
                return "zh-Hant"
        }
        return "zh"
    }

    function persistLanguagePreference(code) {
        var language = normalizeLanguageCode(code) || "en"
        languageSettings.setValue("language", language)
        languageSettings.setValue("languagePreferenceSaved", true)
    }

    function setLanguagePreference(code) {
        var language = normalizeLanguageCode(code) || "en"
        hasLanguagePreference = true
        currentLanguage = language
        persistLanguagePreference(language)
    }

    function initializeLanguage() {
        var savedLanguage = normalizeLanguageCode(languageSettings.value("language", ""))
        var savedPreference = boolSettingValue(languageSettings.value("languagePreferenceSaved", false))
        var legacyLanguage = normalizeLanguageCode(legacyLanguageSettings.value("language", ""))
        var legacyPreference = boolSettingValue(legacyLanguageSettings.value("languagePreferenceSaved", false))
        if (savedLanguage === "" && legacyLanguage !== "") {
            savedLanguage = legacyLanguage
            savedPreference = legacyPreference
        }
        // A stored Chinese language predates the marker and still counts as a choice; a stored "en"
        // without it was the old implicit default.
        hasLanguagePreference = savedLanguage !== "" && (savedPreference || savedLanguage !== "en")
        currentLanguage = hasLanguagePreference ? savedLanguage : systemLanguageCode()
        if (hasLanguagePreference)
            persistLanguagePreference(currentLanguage)
        _languageInitialized = true
    }

    onCurrentLanguageChanged: {
        if (_languageInitialized && hasLanguagePreference)
            persistLanguagePreference(currentLanguage)
    }

    function normalizedErrorPhrase(raw) {
        var space = "[\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff]"
        var edges = new RegExp("^" + space + "+|" + space + "+$", "g")
        var runs = new RegExp(space + "+", "g")
        var text = String(raw).replace(edges, "").toLowerCase().replace(runs, " ")
        while (text.length > 0 && _endPunctuation.indexOf(text.charAt(text.length - 1)) !== -1)
            text = text.substring(0, text.length - 1).replace(edges, "")
        return text
    }

    function errorKey(raw) {
        if (raw === undefined || raw === null || raw === "")
            return "error_unknown"
        var phrase = normalizedErrorPhrase(raw)
        if (phrase.indexOf("user telephone exist") === 0 || phrase.indexOf("user telephone not exist") === 0)
            return "error_user_not_found"
        if (Object.prototype.hasOwnProperty.call(errorPhrases, phrase))
            return errorPhrases[phrase]
        return ""
    }

    function translateError(raw) {
        var key = errorKey(raw)
        return key !== "" ? t(key) : raw
    }

    Component.onCompleted: initializeLanguage()
}

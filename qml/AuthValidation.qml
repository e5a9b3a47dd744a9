pragma Singleton
import QtQuick

// The account views' field rules, one definition for all three views. Pure functions, no state.
QtObject {
    // RFC 5322 dot-atom characters of a local part, without the backquote.
    readonly property var _localPart: /^[A-Za-z0-9!#$%&'*+\-.\/=?^_{|}~]+$/
    // Either case: the characters are tested as typed, since lower-casing turns some non-ASCII letters
    // (the Kelvin sign) into ASCII ones.
    readonly property var _domain: /^[A-Za-z0-9.\-]+$/
    readonly property var _topLabel: /^[A-Za-z]{2,63}$/
    readonly property var _whiteSpace: /\s/
    readonly property var _chinaMobile: /^1[3-9][0-9]{9}$/
    // Letters, digits and the printable ASCII symbols other than the backquote; also the password
    // fields' input validator (empty text allowed there).
    readonly property var passwordCharacters: /^[A-Za-z0-9!-\/:-@\[-_{-~]*$/

    function normalizedEmail(email) {
        return String(email === undefined || email === null ? "" : email).trim()
    }

    function validEmailAddress(email) {
        const value = normalizedEmail(email)
        if (value.length < 6 || value.length > 254 || _whiteSpace.test(value))
            return false
        const at = value.indexOf("@")
        if (at < 0 || value.indexOf("@", at + 1) >= 0)
            return false
        const local = value.substring(0, at)
        const domain = value.substring(at + 1)
        if (local.length < 1 || local.length > 64 || domain.length < 1 || domain.length > 253)
            return false
        if (local.charAt(0) === "." || local.charAt(local.length - 1) === "." || local.indexOf("..") >= 0)
            return false
        if (!_localPart.test(local))
            return false
        if (domain.indexOf(".") < 0 || domain.indexOf("..") >= 0 || !_domain.test(domain))
            return false
        const labels = domain.split(".")
        for (let i = 0; i < labels.length; ++i) {
            const label = labels[i]
            if (label.length < 1 || label.length > 63 || label.charAt(0) === "-"
                    || label.charAt(label.length - 1) === "-")
                return false
        }
        return _topLabel.test(labels[labels.length - 1])
    }

    function registerEmailAliasAllowed(email) {
        const value = normalizedEmail(email)
        const at = value.indexOf("@")
        const local = at < 0 ? value : value.substring(0, at)
        return local.indexOf("+") < 0 && local.indexOf(".") < 0
    }

    function validChinaPhone(phone) {
        return typeof phone === "string" && _chinaMobile.test(phone)
    }

    function passwordLengthValid(password, minLength, maxLength) {
        const text = String(password)
        return text.length >= minLength && text.length <= maxLength
    }

    function passwordHasLetter(password) {
        return /[A-Za-z]/.test(String(password))
    }

    function passwordHasNumber(password) {
        return /[0-9]/.test(String(password))
    }

    function passwordHasValidCharacters(password) {
        const text = String(password)
        return text.length > 0 && passwordCharacters.test(text)
    }
}

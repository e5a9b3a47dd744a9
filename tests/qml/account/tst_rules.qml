import QtQuick
import QtTest
import appclient

// The account field rules: e-mail address, registration alias, China mobile number and password.
TestCase {
    id: testCase
    name: "AccountRules"

    function repeat(text, count) {
        let out = ""
        for (let i = 0; i < count; ++i)
            out += text
        return out
    }

    function test_email_data() {
        const label63 = repeat("a", 63)
        // 64 + 1 + 63 + 1 + 63 + 1 + 61 = 254
        const longest = repeat("l", 64) + "@" + label63 + "." + label63 + "." + repeat("c", 61)
        return [
            { tag: "shortest", email: "a@b.cn", valid: true },
            { tag: "five characters", email: "a@b.c", valid: false },
            { tag: "surrounding blanks", email: "  user@example.com\t\n", valid: true },
            { tag: "no-break space around", email: "\u00a0user@example.com\u3000", valid: true },
            { tag: "blank inside", email: "us er@example.com", valid: false },
            { tag: "tab inside", email: "user@exa\tmple.com", valid: false },
            { tag: "no-break space inside", email: "user\u00a0x@example.com", valid: false },
            { tag: "no at", email: "user.example.com", valid: false },
            { tag: "two at", email: "us@er@example.com", valid: false },
            { tag: "local 64", email: repeat("a", 64) + "@example.com", valid: true },
            { tag: "local 65", email: repeat("a", 65) + "@example.com", valid: false },
            { tag: "label 63", email: "user@" + label63 + ".com", valid: true },
            { tag: "label 64", email: "user@" + label63 + "a.com", valid: false },
            { tag: "254 long", email: longest, valid: true },
            { tag: "255 long", email: longest + "c", valid: false },
            { tag: "local starts with dot", email: ".user@example.com", valid: false },
            { tag: "local ends with dot", email: "user.@example.com", valid: false },
            { tag: "local double dot", email: "us..er@example.com", valid: false },
            { tag: "local symbols", email: "a!#$%&'*+-/=?^_{|}~@example.com", valid: true },
            { tag: "local backquote", email: "us`er@example.com", valid: false },
            { tag: "local comma", email: "us,er@example.com", valid: false },
            { tag: "local brackets", email: "us(er)@example.com", valid: false },
            { tag: "local non-ASCII", email: "jos\u00e9@example.com", valid: false },
            { tag: "domain without dot", email: "user@localhost", valid: false },
            { tag: "domain leading dot", email: "user@.example.com", valid: false },
            { tag: "domain trailing dot", email: "user@example.com.", valid: false },
            { tag: "domain double dot", email: "user@example..com", valid: false },
            { tag: "label leading hyphen", email: "user@-example.com", valid: false },
            { tag: "label trailing hyphen", email: "user@example-.com", valid: false },
            { tag: "hyphen inside label", email: "user@my-example.com", valid: true },
            { tag: "underscore in domain", email: "user@ex_ample.com", valid: false },
            { tag: "top label digit", email: "user@example.c0m", valid: false },
            { tag: "top label hyphen", email: "user@example.co-m", valid: false },
            { tag: "top label one letter", email: "user@example.c", valid: false },
            { tag: "upper case", email: "User@Example.COM", valid: true },
            // Letters that only turn into ASCII when lower-cased: the Kelvin sign becomes "k".
            { tag: "Kelvin sign in domain", email: "user@\u212Aexample.com", valid: false },
            { tag: "Kelvin sign in top label", email: "user@example.\u212Ar", valid: false }
        ]
    }

    function test_email(data) {
        compare(AuthValidation.validEmailAddress(data.email), data.valid)
    }

    function test_normalizedEmail() {
        compare(AuthValidation.normalizedEmail("  User@Example.com \u00a0\n"), "User@Example.com")
        compare(AuthValidation.normalizedEmail(" a b "), "a b")
    }

    function test_alias_data() {
        return [
            { tag: "plain", email: "user@example.co.uk", allowed: true },
            { tag: "plus", email: "user+tag@example.com", allowed: false },
            { tag: "dot", email: "first.last@example.com", allowed: false },
            { tag: "blanks around", email: "  user@example.com ", allowed: true },
            { tag: "no at, dot", email: "user.name", allowed: false }
        ]
    }

    function test_alias(data) {
        compare(AuthValidation.registerEmailAliasAllowed(data.email), data.allowed)
        // Sign-in and reset take the same address.
        if (data.email.indexOf("@") > 0)
            verify(AuthValidation.validEmailAddress(data.email))
    }

    function test_chinaPhone_data() {
        return [
            { tag: "13", phone: "13800138000", valid: true },
            { tag: "19", phone: "19912345678", valid: true },
            { tag: "second digit 0", phone: "10800138000", valid: false },
            { tag: "second digit 1", phone: "11800138000", valid: false },
            { tag: "second digit 2", phone: "12800138000", valid: false },
            { tag: "ten digits", phone: "1380013800", valid: false },
            { tag: "twelve digits", phone: "138001380001", valid: false },
            { tag: "first digit 2", phone: "23800138000", valid: false },
            { tag: "blank before", phone: " 13800138000", valid: false },
            { tag: "country code", phone: "+8613800138000", valid: false },
            { tag: "separators", phone: "138-0013-8000", valid: false }
        ]
    }

    function test_chinaPhone(data) {
        compare(AuthValidation.validChinaPhone(data.phone), data.valid)
    }

    function test_password_data() {
        return [
            { tag: "eight, letter and digit", pw: "abcdefg1", length: true, letter: true, number: true, chars: true },
            { tag: "seven", pw: "abcdef1", length: false, letter: true, number: true, chars: true },
            { tag: "eight letters", pw: "abcdefgh", length: true, letter: true, number: false, chars: true },
            { tag: "eight digits", pw: "12345678", length: true, letter: false, number: true, chars: true },
            { tag: "64", pw: repeat("a1", 32), length: true, letter: true, number: true, chars: true },
            { tag: "65", pw: repeat("a1", 32) + "b", length: false, letter: true, number: true, chars: true },
            { tag: "every symbol", pw: "a1!\"#$%&'()*+,-./:;<=>?@[\\]^_{|}~", length: true, letter: true, number: true, chars: true },
            { tag: "blank", pw: "abcd 1234", length: true, letter: true, number: true, chars: false },
            { tag: "backquote", pw: "abcd`1234", length: true, letter: true, number: true, chars: false },
            { tag: "non-ASCII letter", pw: "\u00e9\u00e9\u00e9\u00e91234", length: true, letter: false, number: true, chars: false },
            { tag: "empty", pw: "", length: false, letter: false, number: false, chars: false }
        ]
    }

    function test_password(data) {
        compare(AuthValidation.passwordLengthValid(data.pw, 8, 64), data.length)
        compare(AuthValidation.passwordHasLetter(data.pw), data.letter)
        compare(AuthValidation.passwordHasNumber(data.pw), data.number)
        compare(AuthValidation.passwordHasValidCharacters(data.pw), data.chars)
    }
}

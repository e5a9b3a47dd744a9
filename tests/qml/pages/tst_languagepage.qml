import QtQuick
import QtTest
import appclient

// The language page: one row per language, the mark on the language in use, and when a click saves
// the choice.
TestCase {
    id: testCase
    name: "LanguagePage"
    visible: true
    when: windowShown
    width: 400
    height: 400

    Component {
        id: pageComponent
        Rectangle {
            property alias page: languagePage
            width: testCase.width
            height: testCase.height
            color: Theme.contentBackgroundColor
            LanguagePage {
                id: languagePage
                anchors.fill: parent
            }
        }
    }

    // Without a preference a change of language stays in memory, so the stored keys are removed
    // after each case and never written back behind the test's back.
    function cleanup() {
        Translations.hasLanguagePreference = false
        Translations.currentLanguage = "en"
        testHarness.removeStoredSetting("Language/language")
        testHarness.removeStoredSetting("Language/languagePreferenceSaved")
        Theme.darkMode = false
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function createPage() {
        const holder = createTemporaryObject(pageComponent, testCase)
        verify(holder)
        tryVerify(function () { return findChild(holder.page, "languageOption_zh-Hant") !== null }, testHarness.waitMs(10000))
        return holder.page
    }

    function row(page, code) {
        return child(page, "languageOption_" + code)
    }

    function marked(page) {
        return ["en", "zh", "zh-Hant"].filter(function (code) { return child(row(page, code), "languageCheck").visible })
    }

    function test_rows() {
        const page = createPage()
        const codes = ["en", "zh", "zh-Hant"]
        const names = ["English", "简体中文", "繁體中文"]
        let previousY = -1
        for (let i = 0; i < codes.length; ++i) {
            const option = row(page, codes[i])
            compare(child(option, "languageName").text, names[i])
            verify(!child(option, "languageLabel").visible, "label equals native label")
            compare(option.height, 60)
            compare(option.width, page.width)
            verify(option.y > previousY, "rows in list order")
            previousY = option.y
        }
        compare(row(page, "zh").y - row(page, "en").y, 64, "4 apart")
        compare(marked(page), ["en"])
        const current = child(row(page, "en"), "languageName")
        verify(Qt.colorEqual(current.color, Theme.accentColor))
        compare(current.font.weight, Font.Medium)
        compare(child(row(page, "zh"), "languageName").font.weight, Font.Normal)
    }

    // The start state, the clicked row, and whether the click saved a choice.
    function test_click_data() {
        return [
            { tag: "another row", language: "en", preference: true, click: "zh", saves: true, after: "zh" },
            { tag: "another row without a saved choice", language: "en", preference: false, click: "zh-Hant",
              saves: true, after: "zh-Hant" },
            { tag: "own row following the locale", language: "zh-Hant", preference: false, click: "zh-Hant",
              saves: true, after: "zh-Hant" },
            { tag: "own row once saved", language: "zh", preference: true, click: "zh", saves: false, after: "zh" }
        ]
    }

    function test_click(data) {
        Translations.hasLanguagePreference = data.preference
        Translations.currentLanguage = data.language
        testHarness.removeStoredSetting("Language/language")
        testHarness.removeStoredSetting("Language/languagePreferenceSaved")
        const page = createPage()
        compare(marked(page), [data.language])
        const title = Translations.t("language")
        mouseClick(row(page, data.click))
        compare(Translations.currentLanguage, data.after)
        verify(Translations.hasLanguagePreference)
        compare(marked(page), [data.after])
        if (data.saves) {
            compare(testHarness.storedSetting("Language/language"), data.after)
            compare(String(testHarness.storedSetting("Language/languagePreferenceSaved")), "true")
        } else {
            compare(testHarness.storedSetting("Language/language"), undefined, "no call for the marked row")
        }
        if (data.after !== data.language)
            verify(Translations.t("language") !== title, "the interface follows at once")
    }

    function test_rowFills() {
        const page = createPage()
        const current = row(page, "en")
        const other = row(page, "zh")
        verify(Qt.colorEqual(current.background.color, "#e3edf8"))
        verify(Qt.colorEqual(other.background.color, "transparent"))
        mouseMove(current)
        verify(Qt.colorEqual(current.background.color, "#e3edf8"), "the marked row keeps its fill")
        mouseMove(other)
        verify(Qt.colorEqual(other.background.color, "#eef4fb"))
        mousePress(other)
        verify(Qt.colorEqual(other.background.color, "#eef4fb"))
        mouseRelease(other)
    }

    function test_keyboard() {
        const page = createPage()
        const first = row(page, "en")
        first.forceActiveFocus(Qt.TabFocusReason)
        verify(child(first, "focusRing").visible)
        keyClick(Qt.Key_Tab)
        const second = row(page, "zh")
        verify(second.activeFocus)
        verify(child(second, "focusRing").visible)
        keyClick(Qt.Key_Return)
        compare(Translations.currentLanguage, "zh")
        compare(testHarness.storedSetting("Language/language"), "zh")
    }

    function test_screenshots_data() {
        return [
            { tag: "en light", language: "en", dark: false },
            { tag: "en dark", language: "en", dark: true },
            { tag: "zh light", language: "zh", dark: false },
            { tag: "zh-Hant dark", language: "zh-Hant", dark: true }
        ]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        Translations.currentLanguage = data.language
        const page = createPage()
        mouseMove(page, page.width / 2, page.height - 10)
        grabImage(page.parent).save(testHarness.screenshotDir + "/language_" + data.tag.replace(/ /g, "_") + ".png")
    }
}

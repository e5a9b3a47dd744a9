import QtQuick
import QtTest
import appclient

// The main screens in both Chinese scripts, light and dark: the sign-in view, the connection page with
// a plan and the open menu. Every text comes from the real catalogues; no visible line may run out of
// its box without eliding or wrapping.
TestCase {
    id: testCase
    name: "ChineseScreens"
    when: windowShown
    visible: true
    width: 400
    height: 850

    Component {
        id: viewComponent
        MainView {
            width: testCase.width
            height: testCase.height
        }
    }

    readonly property real gib: 1024 * 1024 * 1024

    function init() {
        auth.isLoggedIn = false
        auth.isInitializing = false
        auth.userEmail = ""
        service.isConnected = false
        service.resetChanges()
        subscribeHandler.setPlans([])
        subscribeHandler.hasFetchedNodes = false
    }

    function cleanup() {
        Theme.darkMode = false
        Translations.currentLanguage = "en"
        auth.isLoggedIn = false
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    // Visible, single-line texts that neither elide nor wrap and are wider than their box.
    function overflowingTexts(root) {
        const found = []
        const visit = function (item) {
            if (!item || !item.visible)
                return
            if (item.text !== undefined && item.implicitWidth !== undefined && item.elide !== undefined
                    && item.wrapMode !== undefined && item.width > 0 && item.elide === Text.ElideNone
                    && item.wrapMode === Text.NoWrap && item.implicitWidth > item.width + 1
                    && String(item.text).length > 0) {
                found.push(String(item.text))
            }
            for (let i = 0; i < item.children.length; ++i)
                visit(item.children[i])
        }
        visit(root)
        return found
    }

    function shoot(item, name) {
        grabImage(item).save(testHarness.screenshotDir + "/" + name + ".png")
    }

    function test_screens_data() {
        return [
            { tag: "simplified light", language: "zh", dark: false, title: "登录", menuEntry: "商店" },
            { tag: "simplified dark", language: "zh", dark: true, title: "登录", menuEntry: "商店" },
            { tag: "traditional light", language: "zh-Hant", dark: false, title: "登入", menuEntry: "商店" },
            { tag: "traditional dark", language: "zh-Hant", dark: true, title: "登入", menuEntry: "商店" }
        ]
    }

    function test_screens(data) {
        Translations.currentLanguage = data.language
        Theme.darkMode = data.dark
        const name = (data.language === "zh" ? "zh-hans" : "zh-hant") + (data.dark ? "-dark" : "-light")

        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        tryVerify(function () { return child(view, "menuOverlay").initialized }, testHarness.waitMs(10000))
        view.showLoginPage()
        const login = child(view, "loginView")
        tryVerify(function () { return login.visible }, testHarness.waitMs(10000))
        compare(child(view, "titleLogin").text, data.title)
        compare(overflowingTexts(login), [])
        // The tunnel still being stopped behind the sign-in view, as after a session's end.
        service.isConnected = true
        service.holdChanges = true
        verify(service.ToggleConnection())
        verify(child(view, "headerStopStatus").visible)
        compare(overflowingTexts(child(view, "headerRow")), [])
        shoot(view, "chinese-" + name + "-sign-in")
        service.finishChange()
        service.holdChanges = false

        // The plan list is there before the session, so the page has nothing to load.
        subscribeHandler.setPlans([{ url: "https://panel.example/api/subscribe?token=a", tier: "vip",
                                     has_remaining_traffic: true, traffic: 200 * gib, download: 30 * gib,
                                     upload: 11 * gib, expire_time: Date.now() + 40 * 86400000,
                                     reset_time: Date.now() + 12 * 86400000 }])
        auth.isLoggedIn = true
        auth.userEmail = "user@example.com"
        view.clearAuthPage()
        const page = child(view, "subscriptionsPage")
        tryVerify(function () { return page.visible }, testHarness.waitMs(10000))
        tryVerify(function () { return !page.showingSubscriptionLoadingState }, testHarness.waitMs(10000))
        compare(overflowingTexts(page), [])
        shoot(view, "chinese-" + name + "-connection")

        view.showMenuPage()
        tryCompare(child(view, "menuOverlay"), "x", 0, testHarness.waitMs(10000))
        const menu = child(view, "menuPage")
        compare(overflowingTexts(menu), [])
        shoot(view, "chinese-" + name + "-menu")
    }
}

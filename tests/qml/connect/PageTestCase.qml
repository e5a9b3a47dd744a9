import QtQuick
import QtTest
import appclient

// Shared fixture of the connection-page tests: resets the mocks, builds a page beside the test case and
// records what the page tells its host.
TestCase {
    id: pageTest

    readonly property string planUrl: "https://panel.example/sub/vip-token"
    readonly property string otherUrl: "https://panel.example/sub/other-token"
    property var messages: []
    property int loginRequests: 0
    property int storeRequests: 0

    when: windowShown
    width: 480
    height: 800

    Component {
        id: pageComponent
        SubscriptionsPage {
            width: 480
            height: 800
            active: true
        }
    }

    function plan(extra) {
        const record = { "url": planUrl, "tier": "vip", "has_remaining_traffic": true }
        if (extra)
            Object.assign(record, extra)
        return record
    }

    function resetMocks() {
        auth.isLoggedIn = false
        auth.isInitializing = false
        auth.keychainWaiting = false
        auth.clearCalls()
        service.isConnected = false
        service.selectedSubscription = ""
        service.selectedProxy = ""
        service.autoRoute = false
        service.tunEnabled = false
        service.hasPrivileges = true
        service.requiresPasswordInput = false
        service.elevationFailure = ""
        service.elevationRemedy = ""
        service.startFailure = ""
        service.resetChanges()
        service.selectResult = true
        service.privilegeResult = true
        service.grantsPrivileges = true
        service.stopFails = false
        service.startFails = false
        service.switchResult = true
        service.appliedProxy = ""
        service.during = ({})
        service.clearCalls()
        subscribeHandler.isLoading = false
        subscribeHandler.hasFetchedNodes = false
        subscribeHandler.planListFailed = false
        subscribeHandler.plans = []
        subscribeHandler.nodes = []
        subscribeHandler.remembered = ({})
        subscribeHandler.randomTag = ""
        subscribeHandler.fetchResult = true
        subscribeHandler.claimResult = true
        subscribeHandler.claimReply = { "signal": "claimed" }
        subscribeHandler.during = ({})
        subscribeHandler.clearCalls()
        messages = []
        loginRequests = 0
        storeRequests = 0
    }

    function resetLookAndLanguage() {
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function createPage() {
        const page = createTemporaryObject(pageComponent, pageTest.parent)
        verify(page)
        page.showMessage.connect(function (title, text) { pageTest.messages = pageTest.messages.concat([title]) })
        page.loginRequested.connect(function () { pageTest.loginRequests += 1 })
        page.openStoreRequested.connect(function () { pageTest.storeRequests += 1 })
        return page
    }

    // Signed in with the given plans listed, as after a completed fetch. The plans are there before the
    // page is made, so it schedules no first load of its own (one would fire 280 ms into the test).
    function signedInPage(plans, nodes) {
        auth.isLoggedIn = true
        subscribeHandler.setPlans(plans === undefined ? [plan()] : plans, nodes)
        const page = createPage()
        subscribeHandler.nodesFetched()
        settle(page)
        auth.clearCalls()
        service.clearCalls()
        subscribeHandler.clearCalls()
        return page
    }

    // Layouts are laid out on the next frame; clicks need the final geometry.
    function settle(page) {
        tryVerify(function () {
            const list = findChild(page, "subscriptionCardsList")
            const theCard = findChild(page, "subscriptionCard")
            return theCard ? list.height > 400 && theCard.width === list.width
                           : findChild(page, "emptyStateFlickable").height > 400
        }, testHarness.waitMs(10000))
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function card(page) {
        return child(page, "subscriptionCard")
    }

    function serviceCalls() {
        return service.calls.map(function (c) { return c.args.length ? c.name + ":" + c.args.join(",") : c.name })
    }

    function typeText(text) {
        for (let i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    function clickItem(item) {
        mouseClick(item, item.width / 2, item.height / 2)
    }

    Component {
        id: literalText
        Text { textFormat: Text.PlainText }
    }

    // Panel text must show as it came: a markup-looking text is as wide as its literal characters.
    function verifyShownLiterally(textItem) {
        const literal = createTemporaryObject(literalText, pageTest, { "text": textItem.text, "font": textItem.font })
        compare(textItem.implicitWidth, literal.implicitWidth, "shown literally: " + textItem.text)
    }

    function shot(item, name) {
        item.Window.window.color = Theme.contentBackgroundColor
        grabImage(item).save(testHarness.screenshotDir + "/" + name + (Theme.darkMode ? "-dark" : "-light") + ".png")
    }
}

import QtQuick
import QtQuick.Window
import QtTest
import appclient

// One gesture is one action across the window: a double click on a control that opens a layer leaves
// that layer open and asks the back end once.
TestCase {
    id: testCase
    name: "OneGesture"
    when: windowShown

    Component {
        id: mainComponent
        Main {}
    }

    readonly property string planUrl: "https://panel.example/sub/vip-token"

    function init() {
        // Each case's window starts at its default size, whatever size an earlier case's window kept.
        testHarness.removeStoredSetting("Window")
        versionChecker.isChecking = false
        versionChecker.checked = false
        versionChecker.updateRequired = false
        versionChecker.updateUrl = ""
        versionChecker.minimumVersion = ""
        auth.isInitializing = false
        auth.isLoggedIn = true
        auth.isLoading = false
        auth.userEmail = "user@example.com"
        auth.userBalance = 125
        auth.hasUserInfo = true
        trayHandler.available = true
        trayHandler.closeBehavior = "ask"
        announcement.setPopupAnnouncements([])
        announcement.setPageAnnouncements([{ "id": 3, "title": "Maintenance", "content": "Tonight." }])
        subscribeHandler.setPlans([{ "url": planUrl, "tier": "vip", "has_remaining_traffic": true, "id": 77,
                                     "subscribe_id": 11, "replacement": 5, "can_reset_traffic": true }],
                                  [[{ "name": "JP", "enabled": true }, { "name": "US", "enabled": true }]])
        store.hasStoreData = true
        store.hasPaymentMethods = true
        store.hasBalancePaymentMethod = true
        store.subscriptions = [{ id: 11, name: "Premium", unit_price: 15, unit_time: "Month", discount: [],
                                 replacement: 0, traffic: 0, reset_cycle: 0, device_limit: 0 }]
        store.paymentMethods = [{ id: 2, name: "Alipay", platform: "alipay", icon_url: "" },
                                { id: 3, name: "WeChat Pay", platform: "wechat", icon_url: "" }]
        ticket.ticketList = [{ id: 12, subject: "Cannot reach the route", content: "", status: 1 }]
        ticket.fetchedKeys = ({ "-1:1:50": true })
        ticket.detail = { id: 12, subject: "Cannot reach the route", content: "Times out.", status: 1,
                          created_at: 1, updated_at: 2, follow_count: 0 }
        ticket.follows = []
        service.clearCalls()
        store.clearCalls()
        ticket.clearCalls()
        announcement.clearCalls()
    }

    function child(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, name)
        return found
    }

    function readyWindow() {
        const win = createTemporaryObject(mainComponent, testCase)
        verify(win)
        tryVerify(function () { return win.visible && win.width > 0 })
        win.requestActivate()
        tryVerify(function () { return win.active }, testHarness.waitMs(10000))
        versionChecker.finishCheck(false, "https://example.com/")
        tryVerify(function () { return win.startupLoadingDelayElapsed }, testHarness.waitMs(10000))
        tryCompare(child(win, "loadingOverlay"), "active", false, testHarness.waitMs(10000))
        return win
    }

    function waitChild(parentItem, name) {
        let found = null
        tryVerify(function () { found = findChild(parentItem, name); return found !== null }, testHarness.waitMs(10000), name)
        return found
    }

    function showSection(win, section, pageName) {
        child(win, "mainContent").currentSection = section
        let page = null
        tryVerify(function () { page = findChild(win, pageName); return page !== null && page.visible }, testHarness.waitMs(10000))
        return page
    }

    // A control ready for the pointer: shown, enabled, laid out and not moving any more.
    function settled(item) {
        let last = ""
        tryVerify(function () {
            const at = item.mapToItem(null, 0, 0)
            const place = at.x + "," + at.y + "," + item.width + "," + item.height
            const still = place === last
            last = place
            return item.visible && item.enabled && item.width > 0 && still
        }, testHarness.waitMs(10000), "the control settles")
        return item
    }

    // Holds for `ms` of polling: a layer that closed in that time would be caught.
    function holdsFor(condition, ms, message) {
        const start = Date.now()
        let broken = false
        tryVerify(function () {
            broken = broken || !condition()
            return broken || Date.now() - start > ms
        }, ms + 10000)
        verify(!broken, message)
    }

    function popupShown(popup) {
        return function () { return popup.visible && popup.opened }
    }

    // `control`: what the user double-clicks, on the page it lives on; `shown`: the layer it opens is
    // open; `requests`: the back-end calls the click makes, and `expected` of them.
    // Each control twice: the second click at once (it lands where the layer will be) and while the
    // layer is still coming in (it lands on what the layer shows there so far).
    function test_doubleClickKeepsTheLayerOpen_data() {
        const rows = []
        for (const control of layerOpeners()) {
            for (const gap of [0, 150])
                rows.push(Object.assign({}, control, { tag: control.tag + ", " + gap + " ms", gap: gap }))
        }
        return rows
    }

    function layerOpeners() {
        const drawerOf = function (win) { return popupShown(child(win, "purchaseDrawer")) }
        return [
            { tag: "store plan row",
              control: function (win) { return child(showSection(win, 1, "storePage"), "planRow0") },
              shown: drawerOf,
              requests: function () { return store.callCount("preCreateOrder") }, expected: 1 },
            { tag: "reset-traffic card",
              control: function (win) {
                  const page = showSection(win, 1, "storePage")
                  page.syncCurrentUserSubscription()
                  return child(page, "resetTrafficCard")
              },
              shown: drawerOf,
              requests: function () { return store.callCount("preCreateOrder") }, expected: 0 },
            { tag: "reward redeem",
              control: function (win) { return child(showSection(win, 3, "rewardPage"), "redeemButton") },
              shown: function (win) { return popupShown(child(win, "redeemCheckoutDrawer")) },
              requests: function () { return store.callCount("createBalanceOrder") }, expected: 0 },
            { tag: "ticket row",
              control: function (win) { return waitChild(showSection(win, 2, "ticketPage"), "ticketRow") },
              shown: function (win) { return popupShown(child(win, "detailDrawer")) },
              requests: function () { return ticket.callCount("fetchTicketDetail") }, expected: 1 },
            { tag: "new ticket",
              control: function (win) { return child(showSection(win, 2, "ticketPage"), "createTicketButton") },
              shown: function (win) { return popupShown(child(win, "createTicketDialog")) },
              requests: function () { return ticket.callCount("createTicket") }, expected: 0 },
            { tag: "close ticket",
              control: function (win) {
                  const page = showSection(win, 2, "ticketPage")
                  page.openTicket(12)
                  tryCompare(child(win, "detailDrawer"), "opened", true, testHarness.waitMs(10000))
                  return child(win, "closeTicketButton")
              },
              shown: function (win) { return popupShown(child(win, "closeTicketDialog")) },
              requests: function () { return ticket.callCount("closeTicket") }, expected: 0 },
            { tag: "announcement row",
              control: function (win) { return waitChild(showSection(win, 5, "announcementPage"), "announcementRow0") },
              shown: function (win) { return popupShown(child(win, "announcementDialog")) },
              requests: function () { return 0 }, expected: 0 },
            { tag: "menu button",
              control: function (win) { return child(win, "menuButton") },
              shown: function (win) {
                  const view = child(win, "mainContent")
                  return function () { return view.showingMenu && child(win, "menuOverlay").x === 0 }
              },
              requests: function () { return 0 }, expected: 0 },
            { tag: "about entry",
              control: function (win) {
                  child(win, "mainContent").showMenuPage()
                  tryCompare(child(win, "menuOverlay"), "x", 0, testHarness.waitMs(10000))
                  return child(win, "versionLabel")
              },
              shown: function (win) {
                  let dialog = null
                  return function () {
                      dialog = dialog || findChild(win, "aboutDialog")
                      return !!dialog && dialog.visible && dialog.opened
                  }
              },
              requests: function () { return 0 }, expected: 0 },
            { tag: "route picker",
              control: function (win) { return child(showSection(win, 0, "subscriptionsPage"), "nodeSelectorButton") },
              shown: function (win) {
                  const picker = child(win, "nodePickerPage")
                  return function () { return picker.open && picker.opacity === 1 }
              },
              requests: function () { return service.callCount("ToggleConnection") }, expected: 0 },
            { tag: "no traffic prompt",
              control: function (win) {
                  subscribeHandler.setPlans([{ "url": planUrl, "tier": "vip", "has_remaining_traffic": false }],
                                            [[{ "name": "JP", "enabled": true }]])
                  return child(showSection(win, 0, "subscriptionsPage"), "powerMouseArea")
              },
              shown: function (win) { return popupShown(child(win, "noRemainingTrafficDialog")) },
              requests: function () { return service.callCount("ToggleConnection") }, expected: 0 }
        ]
    }

    function test_doubleClickKeepsTheLayerOpen(data) {
        const win = readyWindow()
        const control = settled(data.control(win))
        const shown = data.shown(win)
        verify(!shown(), "closed before the double click")
        const before = data.requests()
        testHarness.doubleClick(control, control.width / 2, control.height / 2, data.gap)
        tryVerify(shown, testHarness.waitMs(10000), "the layer opens")
        holdsFor(shown, 1000, "the layer stays open")
        compare(data.requests() - before, data.expected, "requests of the double click")
    }
}

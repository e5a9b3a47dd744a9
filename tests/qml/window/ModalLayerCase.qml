import QtQuick
import QtQuick.Window
import QtTest
import appclient

// Shared fixture of the modal-layer tests: the mocks a signed-in window shows its pages with, a window
// made ready for input, and every modal layer of the window with how to open, find and close it.
TestCase {
    id: layerCase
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
        auth.userEmail = "user@example.com"
        trayHandler.available = true
        trayHandler.closeBehavior = "ask"
        announcement.setPopupAnnouncements([])
        subscribeHandler.setPlans([{ "url": planUrl, "tier": "vip", "has_remaining_traffic": true }],
                                  [[{ "name": "JP", "enabled": true }, { "name": "US", "enabled": true }]])
        store.hasStoreData = true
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
        testHarness.clearOpenedUrls()
    }

    function child(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, name)
        return found
    }

    function readyWindow() {
        const win = createTemporaryObject(mainComponent, layerCase)
        verify(win)
        tryVerify(function () { return win.visible && win.width > 0 })
        win.requestActivate()
        tryVerify(function () { return win.active }, testHarness.waitMs(10000))
        versionChecker.finishCheck(false, "https://example.com/")
        tryVerify(function () { return win.startupLoadingDelayElapsed }, testHarness.waitMs(10000))
        tryCompare(child(win, "loadingOverlay"), "active", false, testHarness.waitMs(10000))
        return win
    }

    function showSection(win, section, pageName) {
        const view = child(win, "mainContent")
        view.currentSection = section
        let page = null
        tryVerify(function () { page = findChild(win, pageName); return page !== null && page.visible }, testHarness.waitMs(10000))
        return page
    }

    function popupItem(popup) {
        return popup.contentItem.parent
    }

    function inside(item, area) {
        for (let it = item; it; it = it.parent) {
            if (it === area)
                return true
        }
        return false
    }

    // Nothing in `root` waits for a layout: rows made as a layer opened have their place and size only
    // after the next polish, which a loaded machine may keep waiting.
    function laidOut(root) {
        const visit = function (item) {
            if (isPolishScheduled(item))
                return false
            for (let i = 0; i < item.children.length; ++i) {
                if (!visit(item.children[i]))
                    return false
            }
            return true
        }
        return visit(root)
    }

    function name(item) {
        return item ? (item.objectName || String(item)) : "nothing"
    }

    // Lists and scrolled pages: whatever has a content position.
    function scrollables(root) {
        const found = []
        const visit = function (item) {
            if (!item || !item.visible)
                return
            if (item.contentY !== undefined && item.contentHeight !== undefined && item.height > 0)
                found.push(item)
            for (let i = 0; i < item.children.length; ++i)
                visit(item.children[i])
        }
        visit(root)
        return found
    }

    Component {
        id: wheelSpyComponent
        // Beneath everything in the window: counts the wheel that nothing above it took.
        MouseArea {
            property int wheels: 0
            anchors.fill: parent
            z: -1000
            acceptedButtons: Qt.NoButton
            onWheel: function (wheel) { ++wheels }
        }
    }

    function wheelSpy(win) {
        return createTemporaryObject(wheelSpyComponent, win.contentItem)
    }

    // Each row opens one layer over a control that had the keyboard, names the layer's area and
    // closes it again. `holds`: the layer itself holds the keyboard when it opens, so Return and
    // Space there may be pressed and must do nothing.
    function layers() {
        return [
            { tag: "node picker", holds: true,
              beneath: function (win) {
                  return child(showSection(win, 0, "subscriptionsPage"), "powerButton")
              },
              open: function (win) { child(win, "subscriptionsPage").openNodePicker(0, planUrl) },
              area: function (win) { return child(win, "nodePickerPage") },
              close: function (win) { child(win, "subscriptionsPage").closeNodePicker() } },
            { tag: "side menu", holds: true,
              beneath: function (win) { return child(win, "menuButton") },
              open: function (win) { child(win, "mainContent").showMenuPage() },
              area: function (win) { return child(win, "menuOverlay") },
              close: function (win) { child(win, "mainContent").hideMenuPage() } },
            { tag: "payment overlay", holds: false,
              beneath: function (win) { return child(showSection(win, 1, "storePage"), "planRow0") },
              // A purchase of the page's own, its payment page opened in the browser.
              open: function (win) {
                  const purchase = store.newPurchase()
                  child(win, "storePage").showPurchase(purchase)
                  purchase.created("ORD-1")
                  purchase.offer("https://pay.example/ORD-1", "url")
              },
              area: function (win) { return child(win, "paymentOverlay") },
              close: function (win) { child(win, "storePage").returnToStoreFromPayment() } },
            { tag: "checkout sheet", holds: true,
              beneath: function (win) { return child(showSection(win, 1, "storePage"), "planRow0") },
              open: function (win) { child(win, "purchaseDrawer").open() },
              area: function (win) { return popupItem(child(win, "purchaseDrawer")) },
              close: function (win) { child(win, "purchaseDrawer").close() } },
            { tag: "ticket drawer", holds: true,
              beneath: function (win) { return child(showSection(win, 2, "ticketPage"), "createTicketButton") },
              // Counted once the drawer has slid in: until then its list may have no size yet.
              open: function (win) {
                  child(win, "ticketPage").openTicket(12)
                  tryCompare(child(win, "detailDrawer"), "opened", true, testHarness.waitMs(10000))
              },
              area: function (win) { return popupItem(child(win, "detailDrawer")) },
              close: function (win) { child(win, "detailDrawer").close() } },
            { tag: "new ticket dialog", holds: false,
              beneath: function (win) { return child(showSection(win, 2, "ticketPage"), "createTicketButton") },
              open: function (win) { child(win, "createTicketDialog").open() },
              area: function (win) { return popupItem(child(win, "createTicketDialog")) },
              close: function (win) { child(win, "createTicketDialog").close() } },
            { tag: "close ticket dialog", holds: false,
              beneath: function (win) { return child(showSection(win, 2, "ticketPage"), "createTicketButton") },
              open: function (win) { child(win, "closeTicketDialog").open() },
              area: function (win) { return popupItem(child(win, "closeTicketDialog")) },
              close: function (win) { child(win, "closeTicketDialog").close() } },
            { tag: "prompt", holds: false,
              beneath: function (win) {
                  return child(showSection(win, 0, "subscriptionsPage"), "powerButton")
              },
              open: function (win) { child(win, "noRemainingTrafficDialog").open() },
              area: function (win) { return popupItem(child(win, "noRemainingTrafficDialog")) },
              close: function (win) { child(win, "noRemainingTrafficDialog").close() } },
            { tag: "elevation prompt", holds: false,
              beneath: function (win) {
                  return child(showSection(win, 0, "subscriptionsPage"), "powerButton")
              },
              open: function (win) { child(win, "elevationDialog").open() },
              area: function (win) { return popupItem(child(win, "elevationDialog")) },
              close: function (win) { child(win, "elevationDialog").close() } },
            { tag: "close-choice overlay", holds: false,
              beneath: function (win) { return child(win, "menuButton") },
              open: function (win) { win.close() },
              area: function (win) { return popupItem(child(win, "closeChoiceOverlay")) },
              close: function (win) { win.dismissCloseChoiceOverlay() } },
            { tag: "notice dialog", holds: false,
              beneath: function (win) { return child(win, "menuButton") },
              open: function (win) { win.showMessage("Title", "Body") },
              area: function (win) { return popupItem(child(win, "messageDialog")) },
              close: function (win) { child(win, "messageDialog").close() } },
            { tag: "announcement dialog", holds: false,
              beneath: function (win) { return child(win, "menuButton") },
              open: function (win) { win.showAnnouncementDialog({ "id": 3, "title": "Maintenance", "content": "Tonight." }) },
              area: function (win) { return popupItem(child(win, "announcementDialog")) },
              close: function (win) { child(win, "announcementDialog").close() } },
            { tag: "about dialog", holds: false,
              beneath: function (win) { return child(win, "menuButton") },
              open: function (win) { child(win, "mainContent").openAboutDialog() },
              area: function (win) { return popupItem(child(win, "aboutDialog")) },
              close: function (win) { child(win, "aboutDialog").close() } }
        ]
    }
}

import QtQuick
import QtTest
import appclient
import "../Contrast.js" as Contrast

// Every control of the pages that Tab reaches shows the focus ring whole: in the ring's colour on all
// four sides (not clipped by a list or covered by a neighbour) and standing out from what it is drawn
// over, in light and dark. Text fields show their caret instead and are left out.
TestCase {
    id: testCase
    name: "FocusRings"
    when: windowShown
    width: 400
    height: 850

    Component {
        id: viewComponent
        MainView {
            width: testCase.width
            height: testCase.height
        }
    }

    readonly property var catalogue: [
        { id: 11, name: "Premium", unit_price: 15, unit_time: "Month", discount: [{ quantity: 3, discount: 90 }],
          replacement: 8, traffic: 100 * 1073741824, reset_cycle: 1, device_limit: 3 }
    ]
    readonly property var ownPlan: ({ url: "https://panel.example/api/subscribe?token=a", tier: "vip", id: 77,
                                      subscribe_id: 11, replacement: 5, can_reset_traffic: true,
                                      traffic: 10 * 1073741824, download: 1073741824, has_remaining_traffic: true })

    function init() {
        auth.isLoggedIn = true
        auth.isInitializing = false
        auth.userEmail = "user@example.com"
        auth.hasUserInfo = true
        service.isConnected = false
        subscribeHandler.isLoading = false
        subscribeHandler.setPlans([ownPlan])
        store.hasStoreData = true
        store.isLoading = false
        store.currencySymbol = "$"
        store.subscriptions = catalogue
        store.paymentMethods = [{ id: 2, name: "Alipay", platform: "alipay", icon_url: "" },
                                { id: 3, name: "WeChat Pay", platform: "wechat", icon_url: "" }]
        ticket.isLoading = false
        ticket.ticketList = [{ id: 12, subject: "Cannot connect", status: 0, created_at: 1700000000, updated_at: 1700000000 }]
        ticket.fetchedKeys = ({ "-1:1:50": true })
        ticket.detail = ({ id: 12, subject: "Cannot connect", status: 0, created_at: 1700000000 })
        const follows = []
        for (let i = 0; i < 12; ++i)
            follows.push({ id: i + 1, ticket_id: 12, type: 1, content: "Message " + (i + 1) + " of the conversation",
                           created_at: 1700000000 + i * 60, is_admin: i % 2 === 1 })
        ticket.follows = follows
        versionChecker.updateUrl = "https://example.com/"
    }

    function cleanup() {
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function child(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, name)
        return found
    }

    function pageOf(view, section) {
        return child(view, ["subscriptionsPage", "storePage", "ticketPage", "rewardPage", "languagePage",
                            "announcementPage", "websitePage"][section])
    }

    function showSection(view, section) {
        view.currentSection = section
        const page = pageOf(view, section)
        tryVerify(function () { return page.visible && page.width > 0 && page.parent.opacity === 1 }, testHarness.waitMs(10000))
        return page
    }

    // The item a scenario checks: a page, a layer over it or an account view.
    function scenarioRoot(view, scenario) {
        switch (scenario) {
        case "connect, no plan": {
            subscribeHandler.setPlans([])
            const page = showSection(view, 0)
            tryVerify(function () { return child(page, "freeTimeButton").enabled }, testHarness.waitMs(10000))
            return page
        }
        case "connect, plan":
            return showSection(view, 0)
        case "store": {
            const page = showSection(view, 1)
            page.syncCurrentUserSubscription()
            page.selectedPaymentIndex = 0
            tryVerify(function () { return child(page, "resetTrafficCard").activeFocusOnTab }, testHarness.waitMs(10000))
            return page
        }
        case "store checkout": {
            const page = showSection(view, 1)
            page.selectPlanItem(page.catalogPlanOptions[0])
            const drawer = child(page, "purchaseDrawer")
            tryCompare(drawer, "opened", true, testHarness.waitMs(10000))
            return drawer.contentItem
        }
        case "tickets":
            return showSection(view, 2)
        case "ticket conversation": {
            const page = showSection(view, 2)
            page.openTicket(12)
            const drawer = child(page, "detailDrawer")
            tryCompare(drawer, "opened", true, testHarness.waitMs(10000))
            return drawer.contentItem
        }
        case "rewards":
            return showSection(view, 3)
        case "language":
            return showSection(view, 4)
        case "announcements":
            announcement.setPageAnnouncements([{ id: 1, title: "Maintenance", content: "Short maintenance tonight.",
                                                 created_at: 1700000000 }])
            return showSection(view, 5)
        case "website":
            return showSection(view, 6)
        case "menu": {
            view.showMenuPage()
            tryCompare(child(view, "menuOverlay"), "x", 0, testHarness.waitMs(10000))
            return child(view, "menuPage")
        }
        case "sign-in":
        case "registration":
        case "password reset": {
            auth.isLoggedIn = false
            const name = { "sign-in": "loginView", "registration": "registerView", "password reset": "resetPasswordView" }[scenario]
            if (scenario === "registration")
                view.showRegisterPage()
            else if (scenario === "password reset")
                view.showResetPasswordPage("reset")
            else
                view.showLoginPage()
            const account = child(view, name)
            tryVerify(function () { return account.visible && account.opacity === 1 }, testHarness.waitMs(10000))
            return account
        }
        }
        fail("unknown scenario " + scenario)
    }

    // Visible controls that Tab stops on, in tree order; text inputs show a caret instead of a ring.
    function focusables(item, found) {
        if (!item || !item.visible || item.opacity === 0)
            return found
        if (item.activeFocusOnTab && item.enabled && item.cursorPosition === undefined)
            found.push(item)
        for (let i = 0; i < item.children.length; ++i)
            focusables(item.children[i], found)
        return found
    }

    // A control's ring is its child, or beside it when the control clips its own content.
    function ownRing(control) {
        for (const holder of [control, control.parent]) {
            for (let i = 0; i < holder.children.length; ++i) {
                const c = holder.children[i]
                if (c.objectName === "focusRing" && c.control === control)
                    return c
            }
        }
        return null
    }

    function name(control) {
        return control.objectName !== "" ? control.objectName
                                         : (control.Accessible.name || control.text || String(control))
    }

    // A control inside a scrolled list is brought into view first, as Tab would find it.
    function bringIntoView(control) {
        for (let p = control.parent; p; p = p.parent) {
            if (p.contentY === undefined || p.contentHeight === undefined || p.flicking === undefined)
                continue
            const top = control.mapToItem(p.contentItem, 0, 0).y
            const inView = top >= p.contentY && top + control.height <= p.contentY + p.height
            if (!inView) {
                const wanted = top + control.height / 2 - p.height / 2
                p.contentY = Math.max(p.originY, Math.min(wanted, p.originY + p.contentHeight - p.height))
            }
        }
    }

    function near(a, b) {
        return Math.abs(a.r - b.r) < 0.08 && Math.abs(a.g - b.g) < 0.08 && Math.abs(a.b - b.b) < 0.08
    }

    // Sides where the ring is missing: its outer two pixels carry the ring colour, and across its band
    // it stands out (3 : 1) from the picture without focus or from its own halo next to it.
    function missingSides(ring, plain, marked, window) {
        const origin = ring.mapToItem(window.contentItem, 0, 0)
        const x0 = origin.x, y0 = origin.y, w = ring.width, h = ring.height
        const depth = 2 * ring.border.width
        const sides = [
            { side: "top", x: x0 + w / 2, y: y0, dx: 0, dy: 1 },
            { side: "bottom", x: x0 + w / 2, y: y0 + h - 1, dx: 0, dy: -1 },
            { side: "left", x: x0, y: y0 + h / 2, dx: 1, dy: 0 },
            { side: "right", x: x0 + w - 1, y: y0 + h / 2, dx: -1, dy: 0 }
        ]
        const missing = []
        for (const s of sides) {
            let ringColoured = false
            let standsOut = false
            let previous = null
            for (let d = 0; d < depth + 1; ++d) {
                const px = Math.round(s.x + s.dx * d), py = Math.round(s.y + s.dy * d)
                if (px < 0 || py < 0 || px >= window.width || py >= window.height)
                    continue
                const now = marked.pixel(px, py)
                if (d <= ring.border.width && near(now, Theme.focusRingColor))
                    ringColoured = true
                if (Contrast.ratio(now, plain.pixel(px, py)) >= 3
                        || (previous && near(previous, Theme.focusRingColor) && Contrast.ratio(now, previous) >= 3))
                    standsOut = true
                previous = now
            }
            if (!ringColoured || !standsOut)
                missing.push(s.side + (ringColoured ? " (no contrast)" : ""))
        }
        return missing
    }

    function test_everyControlShowsItsRing_data() {
        const scenarios = ["connect, no plan", "connect, plan", "store", "store checkout", "tickets",
                           "ticket conversation", "rewards", "language", "announcements", "website", "menu",
                           "sign-in", "registration", "password reset"]
        const rows = []
        for (const dark of [false, true])
            for (const scenario of scenarios)
                rows.push({ tag: scenario + (dark ? ", dark" : ", light"), scenario: scenario, dark: dark })
        return rows
    }

    function test_everyControlShowsItsRing(data) {
        Theme.darkMode = data.dark
        const view = createTemporaryObject(viewComponent, testCase.parent)
        verify(view)
        tryVerify(function () { return child(view, "menuOverlay").initialized }, testHarness.waitMs(10000))
        const window = view.Window.window
        const root = scenarioRoot(view, data.scenario)
        // Laid out on the next frame: until then the controls have no size.
        tryVerify(function () {
            const found = focusables(root, [])
            return found.length > 0 && found.every(function (c) { return c.width > 0 && c.height > 0 })
        }, testHarness.waitMs(10000), "nothing laid out to focus in " + data.scenario)
        const controls = focusables(root, [])
        const faults = []
        for (const control of controls) {
            const ring = ownRing(control)
            if (!ring) {
                faults.push(name(control) + ": no ring")
                continue
            }
            bringIntoView(control)
            window.contentItem.forceActiveFocus()
            tryVerify(function () { return !ring.visible }, testHarness.waitMs(10000))
            const plain = grabImage(window.contentItem)
            control.forceActiveFocus(Qt.TabFocusReason)
            tryVerify(function () { return ring.visible }, testHarness.waitMs(10000), name(control))
            const marked = grabImage(window.contentItem)
            const missing = missingSides(ring, plain, marked, window)
            if (missing.length > 0) {
                faults.push(name(control) + ": " + missing.join(", "))
                marked.save(testHarness.screenshotDir + "/ring-fault-" + data.scenario.replace(/[^a-z]+/g, "-")
                            + "-" + name(control).replace(/[^A-Za-z0-9]+/g, "-") + ".png")
            }
        }
        compare(faults, [])
    }
}

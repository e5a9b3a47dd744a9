import QtQuick
import QtTest
import appclient

// The side menu: traffic and expiry figures of plan 0, the account card, the entries with and without
// a session, the appearance switch and the footer, alone and hosted by the main view.
TestCase {
    id: testCase
    name: "MenuPage"
    visible: true
    when: windowShown
    width: 400
    height: 850

    readonly property real gib: 1073741824
    readonly property real day: 86400000

    Component {
        id: menuComponent
        MenuPage {
            width: 376
            height: 826
        }
    }

    Component {
        id: viewComponent
        MainView {
            width: testCase.width
            height: testCase.height
        }
    }

    function init() {
        auth.isLoggedIn = false
        auth.userEmail = ""
        auth.clearCalls()
        service.isConnected = false
        service.stopFails = false
        service.clearCalls()
        subscribeHandler.setPlans([])
        subscribeHandler.hasFetchedNodes = false
        subscribeHandler.clearCalls()
    }

    function cleanup() {
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function createMenu(signedIn, plans, email) {
        if (plans !== undefined)
            subscribeHandler.setPlans(plans)
        const menu = createTemporaryObject(menuComponent, testCase, {
            isLoggedIn: signedIn,
            userEmail: email === undefined ? (signedIn ? "user@example.com" : "") : email
        })
        verify(menu)
        return menu
    }

    // The menu's signals in the order they came.
    function recordSignals(menu) {
        const log = []
        menu.sectionSelected.connect(function (index) { log.push("sectionSelected:" + index) })
        menu.themeToggleRequested.connect(function () { log.push("themeToggleRequested") })
        menu.loginRequested.connect(function () { log.push("loginRequested") })
        menu.logoutRequested.connect(function () { log.push("logoutRequested") })
        menu.closeRequested.connect(function () { log.push("closeRequested") })
        menu.aboutRequested.connect(function () { log.push("aboutRequested") })
        return log
    }

    function createView(signedIn, plans) {
        auth.isLoggedIn = signedIn
        auth.userEmail = signedIn ? "user@example.com" : ""
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        if (plans !== undefined)
            subscribeHandler.setPlans(plans)
        tryVerify(function () { return child(view, "menuOverlay").initialized }, testHarness.waitMs(10000))
        return view
    }

    function openMenu(view) {
        view.showMenuPage()
        tryCompare(child(view, "menuOverlay"), "x", 0, testHarness.waitMs(10000))
        return child(view, "menuPage")
    }

    function plan(fields) {
        return Object.assign({ url: "https://panel.example/api/subscribe?token=a", tier: "vip" }, fields)
    }

    // ---- traffic summary ----

    function test_trafficFigures_data() {
        const g = gib
        return [
            { tag: "nothing used", plan: { traffic: 10 * g, download: 0, upload: 0 },
              figures: "0 GB / 10.0 GB", remaining: "100%", ratio: 0, color: "#1565c0" },
            { tag: "partial", plan: { traffic: 100 * g, download: 30 * g, upload: 4 * g },
              figures: "34.0 GB / 100 GB", remaining: "66%", ratio: 0.34, color: "#1565c0" },
            { tag: "90 percent used", plan: { traffic: 10 * g, download: 6 * g, upload: 3 * g },
              figures: "9.0 GB / 10.0 GB", remaining: "10%", ratio: 0.9, color: "#c15c4a" },
            { tag: "exactly 0.6 used", plan: { traffic: 10 * g, download: 6 * g, upload: 0 },
              figures: "6.0 GB / 10.0 GB", remaining: "40%", ratio: 0.6, color: "#d97757" },
            { tag: "one byte below 0.6", plan: { traffic: 10 * g, download: 6 * g - 1, upload: 0 },
              figures: "6.0 GB / 10.0 GB", remaining: "40%", ratio: (6 * g - 1) / (10 * g), color: "#1565c0" },
            { tag: "exactly 0.82 used", plan: { traffic: 100 * g, download: 82 * g },
              figures: "82.0 GB / 100 GB", remaining: "18%", ratio: 0.82, color: "#c15c4a" },
            { tag: "exactly 0.94 used", plan: { traffic: 100 * g, upload: 94 * g },
              figures: "94.0 GB / 100 GB", remaining: "6%", ratio: 0.94, color: "#a9473a" },
            { tag: "full", plan: { traffic: 10 * g, download: 10 * g, upload: 0 },
              figures: "10.0 GB / 10.0 GB", remaining: "0%", ratio: 1, color: "#a9473a" },
            { tag: "over quota", plan: { traffic: 10 * g, download: 8 * g, upload: 4 * g },
              figures: "12.0 GB / 10.0 GB", remaining: "0%", ratio: 1, color: "#a9473a" },
            { tag: "one byte left", plan: { traffic: 10 * g, download: 10 * g - 1, upload: 0 },
              figures: "10.0 GB / 10.0 GB", remaining: "1%", ratio: (10 * g - 1) / (10 * g), color: "#a9473a" },
            { tag: "negative counts read as 0", plan: { traffic: 10 * g, download: -5 * g, upload: 1 * g },
              figures: "1.0 GB / 10.0 GB", remaining: "90%", ratio: 0.1, color: "#1565c0" },
            { tag: "figures as text", plan: { traffic: String(10 * g), download: String(5 * g), upload: "0" },
              figures: "5.0 GB / 10.0 GB", remaining: "50%", ratio: 0.5, color: "#1565c0" },
            { tag: "fractional byte counts", plan: { traffic: 10 * g, download: 3.2 * g, upload: 0.4 * g },
              figures: "3.6 GB / 10.0 GB", remaining: "64%", ratio: 0.36, color: "#1565c0" },
            { tag: "large allowance", plan: { traffic: 50 * 1024 * g, download: 45 * 1024 * g },
              figures: "45.0 TB / 50.0 TB", remaining: "10%", ratio: 0.9, color: "#c15c4a" }
        ]
    }

    function test_trafficFigures(data) {
        const menu = createMenu(true, [plan(data.plan)])
        verify(child(menu, "trafficSummaryCard").visible)
        verify(child(menu, "trafficUsageLabel").visible)
        compare(child(menu, "trafficUsageLabel").text, "Data used")
        compare(child(menu, "trafficFiguresText").text, data.figures)
        compare(menu.trafficRemainingPercentText(), data.remaining)
        compare(child(menu, "trafficRemainingText").text, data.remaining + " remaining")
        fuzzyCompare(menu.trafficUsageRatio(), data.ratio, 1e-12)
        verify(Qt.colorEqual(menu.trafficProgressColor(), data.color), String(menu.trafficProgressColor()))
        const track = child(menu, "trafficTrack")
        const fill = child(menu, "trafficFill")
        verify(track.visible)
        tryVerify(function () { return track.width > 0 }, testHarness.waitMs(10000))
        fuzzyCompare(fill.width, track.width * data.ratio, 0.001)
        compare(fill.visible, data.ratio > 0)
        tryVerify(function () { return Qt.colorEqual(fill.color, data.color) }, testHarness.waitMs(10000))
        verify(!child(menu, "resetTrafficButton").visible)
    }

    // Which blocks of the card show, for plans that leave parts of it out.
    function test_trafficCardVisibility_data() {
        const g = gib
        return [
            { tag: "no plan", signedIn: true, plans: [], card: false, data: false, button: false },
            { tag: "missing values", signedIn: true, plans: [{ tier: "free" }], card: false, data: false, button: false },
            { tag: "unlimited", signedIn: true, plans: [plan({ traffic: 0, download: 3 * g })],
              card: false, data: false, button: false },
            { tag: "unlimited with reset offer", signedIn: true,
              plans: [plan({ traffic: 0, can_reset_traffic: true })], card: true, data: false, button: true },
            { tag: "reset offer not a boolean", signedIn: true,
              plans: [plan({ traffic: 0, can_reset_traffic: "true" })], card: false, data: false, button: false },
            { tag: "limited with reset offer", signedIn: true,
              plans: [plan({ traffic: 10 * g, download: 10 * g, can_reset_traffic: true })],
              card: true, data: true, button: true },
            { tag: "signed out with a plan", signedIn: false,
              plans: [plan({ traffic: 10 * g, can_reset_traffic: true })], card: false, data: false, button: false }
        ]
    }

    function test_trafficCardVisibility(data) {
        const menu = createMenu(data.signedIn, data.plans)
        compare(child(menu, "trafficSummaryCard").visible, data.card)
        if (!data.card)
            return
        compare(child(menu, "trafficUsageLabel").visible, data.data)
        compare(child(menu, "trafficFiguresText").visible, data.data)
        compare(child(menu, "trafficTrack").visible, data.data)
        compare(child(menu, "trafficRemainingText").visible, data.data)
        compare(child(menu, "resetTrafficButton").visible, data.button)
        compare(menu.trafficRemainingPercentText() === "", !data.data)
        if (data.button && !data.data) {
            const button = child(menu, "resetTrafficButton")
            const card = child(menu, "trafficSummaryCard")
            tryVerify(function () { return button.mapToItem(card, 0, 0).x === 12 }, testHarness.waitMs(10000),
                      "alone at the left of the card")
        }
    }

    function test_signOutHidesCardAtOnce() {
        const menu = createMenu(true, [plan({ traffic: 10 * gib, download: gib })])
        verify(child(menu, "trafficSummaryCard").visible)
        menu.isLoggedIn = false
        verify(!child(menu, "trafficSummaryCard").visible)
        compare(menu.currentSubscription.traffic, 10 * gib, "the snapshot is still there")
    }

    function test_resetTrafficButtonOpensStore() {
        const menu = createMenu(true, [plan({ traffic: 10 * gib, can_reset_traffic: true })])
        const log = recordSignals(menu)
        const button = child(menu, "resetTrafficButton")
        compare(button.text, "Reset Traffic")
        verify(button.width >= 78)
        mouseClick(button)
        compare(log, ["sectionSelected:1", "closeRequested"])
    }

    function test_formatTrafficBytes_data() {
        return [
            { tag: "zero", bytes: 0, text: "0 GB" },
            { tag: "missing", bytes: undefined, text: "0 GB" },
            { tag: "negative", bytes: -20, text: "0 GB" },
            { tag: "one byte", bytes: 1, text: "1 B" },
            { tag: "1023 bytes", bytes: 1023, text: "1023 B" },
            { tag: "1 KiB", bytes: 1024, text: "1.0 KB" },
            { tag: "half up", bytes: 1280, text: "1.3 KB" },
            { tag: "1.5 KiB", bytes: 1536, text: "1.5 KB" },
            { tag: "100 KiB", bytes: 102400, text: "100 KB" },
            { tag: "no carry into MB", bytes: 1048575, text: "1024 KB" },
            { tag: "10 GiB", bytes: 10 * gib, text: "10.0 GB" },
            { tag: "100 GiB", bytes: 100 * gib, text: "100 GB" },
            { tag: "2048 TiB", bytes: 2048 * 1024 * 1024 * 1024 * 1024, text: "2048 TB" }
        ]
    }

    function test_formatTrafficBytes(data) {
        const menu = createMenu(true)
        compare(menu.formatTrafficBytes(data.bytes, true), data.text)
    }

    // A fixed clock, so the day count does not depend on when the test runs.
    function test_resetDays_data() {
        const at = function (iso) { return Date.parse(iso) }
        const now = at("2025-03-10T08:00:00Z")
        return [
            { tag: "no reset time", now: now, reset: undefined, days: -1 },
            { tag: "zero", now: now, reset: 0, days: -1 },
            { tag: "negative", now: now, reset: -5, days: -1 },
            { tag: "1 ms ahead", now: now, reset: now + 1, days: 1 },
            { tag: "exactly one day", now: now, reset: now + day, days: 1 },
            { tag: "one day and 1 ms", now: now, reset: now + day + 1, days: 2 },
            { tag: "in the past", now: now, reset: now - 3 * day, days: 0 },
            { tag: "last evening of January", now: at("2025-01-31T12:00:00Z"), reset: at("2025-01-31T16:00:00Z"), days: 1 },
            { tag: "end of February", now: at("2025-02-28T10:00:00Z"), reset: at("2025-03-01T10:00:00Z"), days: 1 },
            { tag: "end of February, leap year", now: at("2024-02-28T10:00:00Z"), reset: at("2024-03-01T10:00:00Z"), days: 2 },
            { tag: "end of April to end of May", now: at("2025-04-30T00:00:00Z"), reset: at("2025-05-31T00:00:00Z"), days: 31 },
            { tag: "new year", now: at("2024-12-31T23:59:59Z"), reset: at("2025-01-01T00:00:00Z"), days: 1 }
        ]
    }

    function test_resetDays(data) {
        const fields = { traffic: 10 * gib, download: gib }
        if (data.reset !== undefined)
            fields.reset_time = data.reset
        const menu = createMenu(true, [plan(fields)])
        menu.clockNow = data.now
        compare(menu.resetDaysRemaining(), data.days)
        const text = child(menu, "resetDaysText")
        compare(text.visible, data.days >= 0)
        compare(text.text, data.days >= 0 ? "Days until reset " + data.days + "d" : "")
    }

    // The count is taken again each time the menu opens, not only when the plan list changes.
    function test_resetDaysTakenAgainOnOpen() {
        const view = createView(true, [plan({ traffic: 10 * gib, reset_time: Date.now() + 3 * day - 3600000 })])
        const menu = openMenu(view)
        const text = child(menu, "resetDaysText")
        compare(text.text, "Days until reset 3d")
        for (let i = 1; i <= 2; ++i) {
            view.hideMenuPage()
            tryCompare(child(view, "menuOverlay"), "visible", false, testHarness.waitMs(10000))
            menu.clockNow = Date.now() - i * day     // as if the menu had last opened days ago
            compare(text.text, "Days until reset " + (3 + i) + "d")
            openMenu(view)
            compare(text.text, "Days until reset 3d")
        }
    }

    // The snapshot follows the plan list, and keeps its figures when a fetch fails.
    function test_snapshotFollowsPlanList() {
        const first = plan({ traffic: 10 * gib, download: gib })
        const menu = createMenu(true, [first])
        compare(child(menu, "trafficFiguresText").text, "1.0 GB / 10.0 GB")
        first.download = 5 * gib                     // the back end's copies never change underneath
        subscribeHandler.failFetch("Connection timed out")
        compare(child(menu, "trafficFiguresText").text, "1.0 GB / 10.0 GB")
        subscribeHandler.setPlans([plan({ traffic: 20 * gib, download: 2 * gib }), first])
        compare(child(menu, "trafficFiguresText").text, "2.0 GB / 20.0 GB")
        subscribeHandler.setPlans([])
        compare(Object.keys(menu.currentSubscription).length, 0)
        verify(!child(menu, "trafficSummaryCard").visible)
    }

    function test_darkModeRecoloursTrackAndAccentFill() {
        const menu = createMenu(true, [plan({ traffic: 10 * gib, download: gib })])
        verify(Qt.colorEqual(menu.trafficTrackColor(), "#c9d8e8"))
        Theme.darkMode = true
        verify(Qt.colorEqual(menu.trafficTrackColor(), "#2a394d"))
        verify(Qt.colorEqual(menu.trafficProgressColor(), "#7cb6ff"))
        subscribeHandler.setPlans([plan({ traffic: 10 * gib, download: 10 * gib })])
        verify(Qt.colorEqual(menu.trafficProgressColor(), "#a9473a"))
    }

    // ---- account card ----

    function test_expiry_data() {
        const at = function (iso) { return Date.parse(iso) }
        return [
            { tag: "signed out", signedIn: false, plans: [], column: false },
            { tag: "no plan", signedIn: true, plans: [], column: true, date: "No valid subscription", time: null },
            { tag: "plan list not answered yet", signedIn: true, plans: [], unanswered: true,
              column: true, date: "Loading...", time: null },
            { tag: "plan list failed", signedIn: true, plans: [], unanswered: true, failed: true,
              column: true, date: "Could not load", time: null },
            { tag: "refresh failed: the plan stays", signedIn: true, failed: true,
              plans: [plan({ expire_time: at("2024-12-31T16:00:00Z") })],
              column: true, date: "2025-01-01", time: "00:00 UTC+8" },
            { tag: "no expiry time", signedIn: true, plans: [plan({ expire_time: 0 })],
              column: true, date: "No expiration limit", time: null },
            { tag: "expiry missing", signedIn: true, plans: [plan({})],
              column: true, date: "No expiration limit", time: null },
            { tag: "negative expiry", signedIn: true, plans: [plan({ expire_time: -1000 })],
              column: true, date: "No expiration limit", time: null },
            { tag: "midnight new year in UTC+8", signedIn: true, plans: [plan({ expire_time: at("2024-12-31T16:00:00Z") })],
              column: true, date: "2025-01-01", time: "00:00 UTC+8" },
            { tag: "20:00 UTC on 31 December", signedIn: true, plans: [plan({ expire_time: at("2024-12-31T20:00:00Z") })],
              column: true, date: "2025-01-01", time: "04:00 UTC+8" },
            { tag: "end of February", signedIn: true, plans: [plan({ expire_time: at("2025-02-28T16:00:00Z") })],
              column: true, date: "2025-03-01", time: "00:00 UTC+8" },
            { tag: "leap day", signedIn: true, plans: [plan({ expire_time: at("2024-02-28T16:00:00Z") })],
              column: true, date: "2024-02-29", time: "00:00 UTC+8" },
            { tag: "seconds dropped", signedIn: true, plans: [plan({ expire_time: at("2025-06-30T15:59:59.999Z") })],
              column: true, date: "2025-06-30", time: "23:59 UTC+8" },
            { tag: "in the past", signedIn: true, plans: [plan({ expire_time: at("2020-01-01T00:05:00Z") })],
              column: true, date: "2020-01-01", time: "08:05 UTC+8" }
        ]
    }

    function test_expiry(data) {
        const menu = createMenu(data.signedIn, data.plans)
        if (data.unanswered)
            subscribeHandler.hasFetchedNodes = false
        if (data.failed)
            subscribeHandler.failFetch("Server error, please try again later")
        const column = child(menu, "expiryColumn")
        compare(column.visible, data.column)
        if (!data.column)
            return
        compare(column.width, 96)
        compare(child(menu, "expiryLabel").text, "Expires")
        compare(child(menu, "expiryDateText").text, data.date)
        const time = child(menu, "expiryTimeText")
        compare(time.visible, data.time !== null)
        if (data.time !== null)
            compare(time.text, data.time)
    }

    function test_tierBadge_data() {
        return [
            { tag: "free", signedIn: true, tier: "free", badge: true, crown: false, label: "Free" },
            { tag: "trial", signedIn: true, tier: "vip_trial", badge: true, crown: true, label: "VIP Trial" },
            { tag: "vip", signedIn: true, tier: "vip", badge: true, crown: true, label: "VIP" },
            { tag: "no plan", signedIn: true, tier: null, badge: false },
            { tag: "signed out", signedIn: false, tier: "vip", badge: false }
        ]
    }

    function test_tierBadge(data) {
        const menu = createMenu(data.signedIn, data.tier === null ? [] : [plan({ tier: data.tier })])
        const badge = child(menu, "tierBadge")
        compare(badge.visible, data.badge)
        if (!data.badge)
            return
        compare(child(menu, "tierCrown").visible, data.crown)
        compare(child(menu, "tierLabel").text, data.label)
        compare(badge.height, 24)
    }

    function test_accountNameLine_data() {
        return [
            { tag: "signed out", signedIn: false, email: "", text: "Please log in", size: 15, hint: true },
            { tag: "e-mail", signedIn: true, email: "user@example.com", text: "user@example.com", size: 16, hint: false },
            { tag: "telephone", signedIn: true, email: "+86 13800138000", text: "+86 13800138000", size: 16, hint: false },
            { tag: "markup stays text", signedIn: true, email: "<b>x</b><img src=\"http://e.example/a.png\">@example.com",
              text: "<b>x</b><img src=\"http://e.example/a.png\">@example.com", size: 16, hint: false },
            { tag: "empty while signed in", signedIn: true, email: "", text: "", size: 16, hint: false }
        ]
    }

    function test_accountNameLine(data) {
        const menu = createMenu(data.signedIn, [], data.email)
        const name = child(menu, "accountNameText")
        compare(name.textFormat, Text.PlainText)
        compare(name.text, data.text)
        compare(name.font.pixelSize, data.size)
        compare(child(menu, "loginHintText").visible, data.hint)
        if (data.hint)
            compare(child(menu, "loginHintText").text, "Click to log in")
    }

    function test_longEmailIsElided() {
        const menu = createMenu(true, [plan({ expire_time: Date.parse("2025-01-01T00:00:00Z") })],
                                "a.very.long.address.for.testing.purposes@subdomain.example.com")
        tryVerify(function () { return child(menu, "expiryColumn").width > 0 }, testHarness.waitMs(10000))
        verify(child(menu, "accountNameText").truncated)
        compare(child(menu, "expiryColumn").width, 96)
    }

    function test_avatarAndIdentity_data() {
        return [
            { tag: "signed out, avatar", signedIn: false, target: "defaultAvatar", log: ["loginRequested", "closeRequested"] },
            { tag: "signed out, identity", signedIn: false, target: "profileSummaryTapArea", log: ["loginRequested", "closeRequested"] },
            { tag: "signed in, avatar", signedIn: true, target: "defaultAvatar", log: [] },
            { tag: "signed in, identity", signedIn: true, target: "profileSummaryTapArea", log: [] }
        ]
    }

    function test_avatarAndIdentity(data) {
        const menu = createMenu(data.signedIn, [plan({ tier: "vip" })])
        const log = recordSignals(menu)
        mouseClick(child(menu, data.target))
        compare(log, data.log)
    }

    function test_closeButton() {
        const menu = createMenu(true)
        const log = recordSignals(menu)
        const button = child(menu, "closeButton")
        compare([button.width, button.height], [40, 40])
        mouseClick(button)
        compare(log, ["closeRequested"])
    }

    // ---- entries ----

    function test_entries_data() {
        const rows = []
        const names = ["connectButton", "storeButton", "ticketButton", "rewardButton", "languageButton",
                       "announcementButton", "officialSiteButton"]
        const titles = ["Connect", "Store", "Support", "Rewards", "Language", "Announcement", "Official Site"]
        for (let s = 0; s < 2; ++s) {
            for (let i = 0; i < 7; ++i) {
                const locked = s === 0 && (i === 1 || i === 2 || i === 5)
                rows.push({ tag: (s ? "signed in, " : "signed out, ") + titles[i], signedIn: s === 1, index: i,
                            name: names[i], title: titles[i], locked: locked,
                            log: locked ? [] : ["sectionSelected:" + i, "closeRequested"] })
            }
        }
        return rows
    }

    function test_entries(data) {
        const menu = createMenu(data.signedIn)
        menu.currentSection = -1
        const entry = child(menu, data.name)
        const log = recordSignals(menu)
        compare(child(entry, "entryTitle").text, data.title)
        compare(entry.enabled, !data.locked)
        const lock = child(entry, "entryLock")
        compare(lock.visible, data.locked)
        const title = child(entry, "entryTitle")
        verify(Qt.colorEqual(title.color, data.locked ? "#9aa6b5" : "#171717"))
        verify(Qt.colorEqual(child(entry, "entryIcon").tint, data.locked ? "#b2bcc8" : "#3a4555"))
        mouseMove(entry)
        verify(Qt.colorEqual(entry.background.color, data.locked ? "transparent" : "#eef4fb"),
               "hover feedback only when usable")
        mouseClick(entry)
        compare(log, data.log)
    }

    function test_sessionChangeLocksAndUnlocks() {
        const menu = createMenu(false)
        const names = ["storeButton", "ticketButton", "announcementButton"]
        names.forEach(function (n) { verify(!child(menu, n).enabled) })
        menu.isLoggedIn = true
        names.forEach(function (n) { verify(child(menu, n).enabled && !child(child(menu, n), "entryLock").visible) })
        menu.isLoggedIn = false
        names.forEach(function (n) { verify(!child(menu, n).enabled && child(child(menu, n), "entryLock").visible) })
    }

    function test_currentEntry_data() {
        return [
            { tag: "connect", section: 0, name: "connectButton", iconAccent: true },
            { tag: "rewards", section: 3, name: "rewardButton", iconAccent: true },
            { tag: "language keeps its globe colour", section: 4, name: "languageButton", iconAccent: false }
        ]
    }

    function test_currentEntry(data) {
        const menu = createMenu(true)
        menu.currentSection = data.section
        const entry = child(menu, data.name)
        verify(Qt.colorEqual(entry.background.color, "#e3edf8"))
        const title = child(entry, "entryTitle")
        verify(Qt.colorEqual(title.color, "#1565c0"))
        compare(title.font.weight, Font.Medium)
        verify(Qt.colorEqual(child(entry, "entryIcon").tint, data.iconAccent ? "#1565c0" : "#3a4555"))
        mouseMove(entry)
        verify(Qt.colorEqual(entry.background.color, "#e3edf8"), "hover keeps the current fill")
        const other = child(menu, data.section === 0 ? "rewardButton" : "connectButton")
        compare(child(other, "entryTitle").font.weight, Font.Normal)
        verify(Qt.colorEqual(other.background.color, "transparent"))
    }

    function test_footerEntry_data() {
        return [
            { tag: "signed in", signedIn: true, title: "Logout", log: ["logoutRequested", "closeRequested"] },
            { tag: "signed out", signedIn: false, title: "Click to log in", log: ["loginRequested", "closeRequested"] }
        ]
    }

    function test_footerEntry(data) {
        const menu = createMenu(data.signedIn)
        const log = recordSignals(menu)
        const entry = child(menu, "logoutButton")
        compare(child(entry, "entryTitle").text, data.title)
        compare(entry.iconSource, "qrc:/icons/logout.svg")
        mouseClick(entry)
        compare(log, data.log)
    }

    function test_versionLabelOpensAbout() {
        const menu = createMenu(false)
        const log = recordSignals(menu)
        const label = child(menu, "versionLabel")
        compare(label.text, "v1.1.0")
        verify(Qt.colorEqual(label.color, "#6f7886"))
        mouseMove(label)
        verify(Qt.colorEqual(label.color, "#1565c0"))
        mouseClick(label)
        compare(log, ["aboutRequested"])
    }

    function test_footerAtBottomWhenMenuFits() {
        const menu = createMenu(true)
        const flick = child(menu, "menuFlickable")
        const label = child(menu, "versionLabel")
        const bottomGap = function () { return menu.height - label.mapToItem(menu, 0, label.height).y }
        tryVerify(function () { return Math.abs(bottomGap() - 6) < 1 }, testHarness.waitMs(10000), "footer at the bottom")
        compare(flick.contentHeight, flick.height + 1)
        menu.height = 420                             // too short: everything scrolls, the spacer shrinks
        tryCompare(child(menu, "footerSpacer"), "height", 12, testHarness.waitMs(10000))
        verify(flick.contentHeight > 420)
    }

    // At the window's default height the fullest menu (plan with traffic and a reset offer) shows its
    // footer, the only way to About, without scrolling, in every language; each opening starts at the top.
    function test_footerReadableAtDefaultHeight_data() {
        return [ { tag: "en", language: "en" }, { tag: "zh", language: "zh" }, { tag: "zh-Hant", language: "zh-Hant" } ]
    }

    function test_footerReadableAtDefaultHeight(data) {
        Translations.currentLanguage = data.language
        const view = createView(true, [plan({ traffic: 10 * gib, download: 2 * gib, can_reset_traffic: true,
                                              expire_time: 1893456000 })])
        compare(view.height, 850)
        let menu = openMenu(view)
        const flick = child(menu, "menuFlickable")
        const label = child(menu, "versionLabel")
        verify(child(menu, "resetTrafficButton").visible)
        const labelBottom = function () { return label.mapToItem(flick, 0, label.height).y }
        tryVerify(function () { return labelBottom() > 0 && labelBottom() <= flick.height }, testHarness.waitMs(10000),
                  "footer inside the view: " + labelBottom() + " of " + flick.height)
        compare(flick.contentY, 0)

        // Scrolled and closed, it opens at the top again with its close button in view.
        flick.contentY = 40
        view.hideMenuPage()
        tryCompare(child(view, "menuOverlay"), "visible", false, testHarness.waitMs(10000))
        menu = openMenu(view)
        compare(flick.contentY, 0)
        verify(child(menu, "closeButton").mapToItem(flick, 0, 0).y >= 0)
    }

    // ---- appearance ----

    function test_themeSwitch() {
        const menu = createMenu(false)
        const log = recordSignals(menu)
        const button = child(menu, "themeButton")
        const knob = child(button, "themeSwitchKnob")
        compare(knob.x, 3)
        compare(button.iconSource, "qrc:/icons/sun.svg")
        verify(Qt.colorEqual(child(button, "themeSwitchTrack").color, "#dce4ef"))
        mouseClick(button)
        compare(log, ["themeToggleRequested"])
        compare(Theme.darkMode, false, "the host switches, not the menu")
        Theme.darkMode = true
        compare(button.iconSource, "qrc:/icons/moon.svg")
        verify(Qt.colorEqual(child(button, "themeSwitchTrack").color, "#7cb6ff"))
        tryCompare(knob, "x", 21, testHarness.waitMs(10000))
    }

    // Through the host: the switch flips the palette, the menu stays open and the choice is stored.
    function test_themeSwitchPersisted() {
        const view = createView(false)
        const menu = openMenu(view)
        mouseClick(child(menu, "themeButton"))
        compare(Theme.darkMode, true)
        verify(view.showingMenu)
        tryVerify(function () { return String(testHarness.storedSetting("Theme/darkMode", false)) === "true" }, testHarness.waitMs(10000))
        mouseClick(child(menu, "themeButton"))
        compare(Theme.darkMode, false)
        tryVerify(function () { return String(testHarness.storedSetting("Theme/darkMode", false)) === "false" }, testHarness.waitMs(10000))
    }

    // ---- through the host ----

    function test_signOutThroughHost_data() {
        return [
            { tag: "disconnected", connected: false },
            { tag: "connected", connected: true }
        ]
    }

    function test_signOutThroughHost(data) {
        const view = createView(true, [plan({ traffic: 10 * gib })])
        service.isConnected = data.connected
        const menu = openMenu(view)
        mouseClick(child(menu, "logoutButton"))
        verify(service.callCount("endSession") >= 1)
        verify(!service.isConnected)
        compare(auth.callCount("logout"), 1)
        compare([view.currentSection, view.authPage, view.showingMenu], [0, "login", false])
    }

    function test_sectionThroughHost() {
        const view = createView(true)
        const menu = openMenu(view)
        mouseClick(child(menu, "ticketButton"))
        verify(!view.showingMenu)
        tryCompare(view, "currentSection", 2, testHarness.waitMs(10000))
        compare(menu.currentSection, 2)
    }

    function test_hiddenMenuLeavesTabOrder() {
        const view = createView(true)
        const overlay = child(view, "menuOverlay")
        verify(!overlay.visible)
        openMenu(view)
        verify(overlay.visible)
        view.hideMenuPage()
        tryCompare(overlay, "visible", false, testHarness.waitMs(10000))
    }

    // ---- keyboard ----

    function test_keyboard() {
        const menu = createMenu(false)
        const log = recordSignals(menu)
        const close = child(menu, "closeButton")
        close.forceActiveFocus(Qt.TabFocusReason)
        verify(child(close, "focusRing").visible)
        keyClick(Qt.Key_Tab)
        const connect = child(menu, "connectButton")
        verify(connect.activeFocus)
        verify(child(connect, "focusRing").visible)
        verify(!child(close, "focusRing").visible)
        keyClick(Qt.Key_Tab)
        verify(child(menu, "rewardButton").activeFocus, "locked entries are skipped")
        keyClick(Qt.Key_Return)
        compare(log, ["sectionSelected:3", "closeRequested"])
        log.length = 0
        child(menu, "themeButton").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Enter)
        compare(log, ["themeToggleRequested"])
        log.length = 0
        const label = child(menu, "versionLabel")
        label.forceActiveFocus(Qt.TabFocusReason)
        verify(child(label, "focusRing").visible)
        keyClick(Qt.Key_Return)
        compare(log, ["aboutRequested"])
        log.length = 0
        keyClick(Qt.Key_Escape)
        compare(log, ["closeRequested"])
    }

    function test_mouseFocusShowsNoRing() {
        const menu = createMenu(true)
        const entry = child(menu, "connectButton")
        mousePress(entry)
        verify(!child(entry, "focusRing").visible)
        mouseRelease(entry)
    }

    // ---- screenshots ----

    function test_screenshots_data() {
        const g = gib
        const expiry = Date.parse("2026-03-31T15:30:00Z")
        const rows = []
        const states = [
            { name: "free", signedIn: true, email: "user@example.com",
              plans: [plan({ tier: "free", traffic: 10 * g, download: 3.2 * g, upload: 0.4 * g,
                             expire_time: expiry, reset_time: Date.now() + 12 * day - 3600000 })] },
            { name: "vip", signedIn: true, email: "a.rather.long.mailbox.name@subdomain.example.com",
              plans: [plan({ tier: "vip", traffic: 200 * g, download: 160 * g, upload: 14 * g,
                             expire_time: expiry, reset_time: Date.now() + 5 * day - 3600000,
                             can_reset_traffic: true })] },
            { name: "signedout", signedIn: false, email: "", plans: [] }
        ]
        for (let d = 0; d < 2; ++d)
            for (let s = 0; s < states.length; ++s)
                rows.push(Object.assign({ tag: states[s].name + (d ? " dark" : " light"), dark: d === 1, language: "en" },
                                        states[s]))
        rows.push(Object.assign({}, states[1], { tag: "vip zh", name: "vip_zh", dark: false, language: "zh" }))
        rows.push(Object.assign({}, states[2], { tag: "signedout zh-Hant", name: "signedout_zh-Hant", dark: true,
                                                 language: "zh-Hant" }))
        return rows
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        Translations.currentLanguage = data.language
        auth.userEmail = data.email
        const view = createView(data.signedIn, data.plans)
        auth.userEmail = data.email
        view.currentSection = 3
        const menu = openMenu(view)
        if (data.signedIn)
            child(menu, "connectButton").forceActiveFocus(Qt.TabFocusReason)
        grabImage(view).save(testHarness.screenshotDir + "/menu_" + data.name + (data.dark ? "_dark" : "_light") + ".png")
    }
}

import QtQuick
import QtTest
import appclient
import "../TabWalk.js" as TabWalk

// The node picker: opening and refresh, row marks, the click decision tables, staging and start, and
// the live switch.
PageTestCase {
    id: testCase
    name: "NodePicker"

    readonly property var vipClusters: [{ "name": "JP", "enabled": true }, { "name": "US", "enabled": true },
                                        { "name": "Tokyo Fast", "enabled": true }]
    readonly property var freeClusters: [{ "name": "JP", "enabled": false }, { "name": "US", "enabled": false }]

    function init() {
        resetMocks()
    }

    function cleanup() {
        resetLookAndLanguage()
    }

    function openPicker(page) {
        page.openNodePicker(0, planUrl)
        const picker = child(page, "nodePickerPage")
        tryCompare(picker, "opacity", 1, testHarness.waitMs(10000))
        return picker
    }

    function row(picker, name) {
        const list = child(picker, "nodePickerList")
        if (name === "Auto")
            return list.headerItem.children[0]
        for (let i = 0; i < list.count; ++i) {
            const item = list.itemAtIndex(i)
            if (item && item.clusterName === name)
                return item
        }
        verify(false, "row " + name)
    }

    // ---- opening and refresh ----

    function test_refresh_data() {
        return [
            { tag: "closed: nothing changes", open: false, plans: "reordered", index: 0, url: "URL" },
            { tag: "reordered: follows the URL", open: true, plans: "reordered", index: 1, url: "URL" },
            { tag: "plan gone: old index", open: true, plans: "gone", index: 0, url: "https://panel.example/sub/third" },
            { tag: "signed out: emptied, stays", open: true, plans: "signedOut", index: 0, url: "" }
        ]
    }

    function test_refresh(data) {
        const page = signedInPage([plan()], [vipClusters])
        if (data.open)
            openPicker(page)
        else
            page.openNodePicker(0, planUrl), page.closeNodePicker()
        const subst = function (s) { return s.replace("URL", planUrl) }
        if (data.plans === "reordered")
            subscribeHandler.setPlans([plan({ "url": otherUrl }), plan()], [[], vipClusters])
        else if (data.plans === "gone")
            subscribeHandler.setPlans([plan({ "url": "https://panel.example/sub/third" })], [freeClusters])
        else
            page.refreshNodePickerModel(), auth.signOut(), page.nodePickerOpen = true, page.refreshNodePickerModel()
        compare([page.nodePickerSubscriptionIndex, page.nodePickerSubscriptionUrl], [data.index, subst(data.url)])
        if (data.plans === "signedOut")
            compare(page.nodePickerNodes, [])
    }

    // A session that ends closes the picker, so the next account never finds it open.
    function test_closesWhenSessionEnds() {
        const page = signedInPage([plan()], [vipClusters])
        openPicker(page)
        auth.signOut()
        compare(page.nodePickerOpen, false)
        tryCompare(child(page, "nodePickerPage"), "visible", false, testHarness.waitMs(10000))
    }

    // ---- marks ----

    function test_rowMarks_data() {
        return [
            { tag: "disconnected", connected: false, marked: [] },
            { tag: "running another plan", connected: true, url: "OTHER", proxy: "JP-1", auto: false, marked: [] },
            { tag: "running this plan automatically", connected: true, url: "URL", proxy: "JP-1", auto: true, marked: ["Auto"] },
            { tag: "running this plan on a cluster", connected: true, url: "URL", proxy: "US-2", auto: false, marked: ["US"] }
        ]
    }

    function test_rowMarks(data) {
        const page = signedInPage([plan()], [vipClusters])
        const picker = openPicker(page)
        service.isConnected = data.connected
        service.selectedSubscription = (data.url || "").replace("URL", planUrl).replace("OTHER", otherUrl)
        service.selectedProxy = data.proxy || ""
        service.autoRoute = !!data.auto
        const marked = ["Auto", "JP", "US", "Tokyo Fast"].filter(function (n) { return row(picker, n).active })
        compare(marked, data.marked)
    }

    function test_rowLooks_data() {
        return [
            { tag: "VIP", tier: "vip", clusters: "vip", autoTitle: "Auto", enabled: [true, true, true],
              trailing: "chevron-right", names: ["Japan", "United States", "Tokyo Fast"] },
            { tag: "free", tier: "free", clusters: "free", autoTitle: "Free Route", enabled: [false, false],
              trailing: "lock", names: ["Japan", "United States"] }
        ]
    }

    function test_rowLooks(data) {
        const clusters = data.clusters === "vip" ? vipClusters : freeClusters
        const page = signedInPage([plan({ "tier": data.tier })], [clusters])
        const picker = openPicker(page)
        compare(child(picker, "autoRouteTitle").text, data.autoTitle)
        for (let i = 0; i < clusters.length; ++i) {
            const r = row(picker, clusters[i].name)
            compare(r.routeEnabled, data.enabled[i])
            compare(r.contentOpacity, data.enabled[i] ? 1.0 : 0.46)
            compare(child(r, "nodePickerRowName").text, data.names[i])
            verify(String(child(r, "pickerRowTrailing").source).indexOf(data.trailing) >= 0)
        }
    }

    // ---- click tables ----

    function test_autoRowClick_data() {
        return [
            { tag: "another plan runs", connected: true, url: "OTHER", open: true, messages: ["Different Subscription"], calls: [] },
            { tag: "marked: only closes", connected: true, url: "URL", auto: true, open: false, calls: [] },
            { tag: "no traffic left", traffic: false, open: false, dialog: "noRemainingTrafficDialog", calls: [] },
            { tag: "no node drawn", tag_: "", open: false, messages: ["No route available"], calls: [] },
            { tag: "connected: live switch and flash", connected: true, url: "URL", auto: false, proxy: "US-2",
              open: false, calls: ["selectProxyAuto:JP-7"], flash: true },
            { tag: "disconnected: stage and connect", open: false,
              calls: ["selectSubscription:URL", "selectProxyAuto:JP-7", "clearPendingConnection", "tunEnabled=true",
                      "selectSubscription:URL", "ToggleConnection"], sweep: true }
        ]
    }

    function test_autoRowClick(data) {
        const page = signedInPage([plan({ "has_remaining_traffic": data.traffic === false ? false : true })], [vipClusters])
        const picker = openPicker(page)
        subscribeHandler.randomTag = data.tag_ === undefined ? "JP-7" : data.tag_
        const subst = function (s) { return s.replace("URL", planUrl).replace("OTHER", otherUrl) }
        service.isConnected = !!data.connected
        service.selectedSubscription = subst(data.url || "")
        service.autoRoute = !!data.auto
        service.selectedProxy = data.proxy || (data.connected ? "JP-1" : "")
        service.clearCalls()
        clickItem(row(picker, "Auto"))
        compare(serviceCalls(), data.calls.map(subst))
        compare(page.nodePickerOpen, data.open)
        compare(messages, data.messages || [])
        tryCompare(child(page, "noRemainingTrafficDialog"), "visible", data.dialog === "noRemainingTrafficDialog", testHarness.waitMs(10000))
        compare(card(page).reconnectInProgress, !!data.flash)
        compare(card(page).connectInProgress, !!data.sweep)
    }

    function test_clusterRowClick_data() {
        return [
            { tag: "locked: upgrade prompt, picker stays", tier: "free", cluster: "JP", open: true, dialog: "vipUpgradeDialog", calls: [] },
            { tag: "locked while another plan runs", tier: "free", cluster: "JP", connected: true, url: "OTHER",
              open: true, dialog: "vipUpgradeDialog", calls: [] },
            { tag: "another plan runs", cluster: "JP", connected: true, url: "OTHER", open: true,
              messages: ["Different Subscription"], calls: [] },
            { tag: "marked: only closes", cluster: "US", connected: true, url: "URL", proxy: "US-2", open: false, calls: [] },
            { tag: "no traffic left", cluster: "JP", traffic: false, open: false, dialog: "noRemainingTrafficDialog", calls: [] },
            { tag: "no node drawn", cluster: "JP", tag_: "", open: false, messages: ["No route available"], calls: [] },
            { tag: "connected: live switch", cluster: "JP", connected: true, url: "URL", proxy: "US-2", open: false,
              calls: ["selectProxy:JP-7"], flash: true },
            { tag: "connected: switch refused", cluster: "JP", connected: true, url: "URL", proxy: "US-2", open: false,
              refuse: true, calls: ["selectProxy:JP-7"], flash: false, toast: "Route not changed", marked: "US" },
            { tag: "disconnected: stage and connect", cluster: "JP", open: false,
              calls: ["selectSubscription:URL", "selectProxy:JP-7", "clearPendingConnection", "tunEnabled=true",
                      "selectSubscription:URL", "ToggleConnection"], sweep: true },
            { tag: "disconnected: staging refused", cluster: "JP", selectFails: true, open: false,
              messages: ["No route available"], calls: ["selectSubscription:URL"] }
        ]
    }

    function test_clusterRowClick(data) {
        const tier = data.tier || "vip"
        const page = signedInPage([plan({ "tier": tier, "has_remaining_traffic": data.traffic === false ? false : true })],
                                  [tier === "free" ? freeClusters : vipClusters])
        const picker = openPicker(page)
        subscribeHandler.randomTag = data.tag_ === undefined ? "JP-7" : data.tag_
        const subst = function (s) { return s.replace("URL", planUrl).replace("OTHER", otherUrl) }
        service.isConnected = !!data.connected
        service.selectedSubscription = subst(data.url || "")
        service.selectedProxy = data.proxy || (data.connected ? "JP-1" : "")
        service.autoRoute = false
        service.switchResult = !data.refuse
        service.selectResult = !data.selectFails
        service.clearCalls()
        clickItem(row(picker, data.cluster))
        compare(serviceCalls(), data.calls.map(subst))
        compare(page.nodePickerOpen, data.open)
        compare(messages, data.messages || [])
        for (const name of ["noRemainingTrafficDialog", "vipUpgradeDialog"])
            tryCompare(child(page, name), "visible", data.dialog === name, testHarness.waitMs(10000))
        compare(card(page).reconnectInProgress, !!data.flash)
        compare(card(page).connectInProgress, !!data.sweep)
        const flash = child(page, "claimFlash")
        compare(flash.active, !!data.toast)
        if (data.toast) {
            compare([flash.title, flash.success], [data.toast, false])
            compare(picker.activeCluster, data.marked, "the picker marks what the engine really uses")
        }
    }

    // A second pick while a live switch waits in its nested loop cannot start another switch.
    function test_noSecondPickDuringSwitch() {
        const page = signedInPage([plan()], [vipClusters])
        const picker = openPicker(page)
        service.isConnected = true
        service.selectedSubscription = planUrl
        service.selectedProxy = "US-2"
        subscribeHandler.randomTag = "JP-7"
        service.during = {
            "selectProxy": function () {
                clickItem(row(picker, "Tokyo Fast"))
                clickItem(row(picker, "Auto"))
                wait(50)
            }
        }
        service.clearCalls()
        clickItem(row(picker, "JP"))
        compare(serviceCalls(), ["selectProxy:JP-7"])
    }

    // While a live switch waits for the controller the card takes no input: no disconnect (the power button
    // says why), no second switch nested in the first, no flash on a stopped card. A refused switch leaves
    // the marks on the node the engine really uses.
    function test_cardHeldDuringSwitch_data() {
        return [
            { tag: "power click, switch made", input: "powerClick", refuse: false },
            { tag: "power key, switch refused", input: "powerKey", refuse: true },
            { tag: "route entry click and a pick, switch refused", input: "routeClick", refuse: true },
            { tag: "route entry key and a pick, switch made", input: "routeKey", refuse: false }
        ]
    }

    function test_cardHeldDuringSwitch(data) {
        const page = signedInPage([plan()], [vipClusters])
        const picker = openPicker(page)
        service.isConnected = true
        service.selectedSubscription = planUrl
        service.selectedProxy = "US-2"
        service.appliedProxy = "US-2"
        subscribeHandler.randomTag = "JP-7"
        const theCard = card(page)
        const hero = child(theCard, "cardHero")
        const routeButton = child(theCard, "nodeSelectorButton")
        let waits = 0
        service.during = {
            "selectProxy": function () {
                if (++waits > 1)
                    return
                subscribeHandler.randomTag = "Tokyo Fast-3"
                tryCompare(picker, "visible", false, testHarness.waitMs(10000))    // faded out: clicks reach the card
                if (data.input === "powerClick") {
                    clickItem(child(hero, "powerMouseArea"))
                } else if (data.input === "powerKey") {
                    hero.button.forceActiveFocus(Qt.TabFocusReason)
                    keyClick(Qt.Key_Space)
                } else {
                    if (data.input === "routeClick") {
                        clickItem(routeButton)
                    } else {
                        routeButton.forceActiveFocus(Qt.TabFocusReason)
                        keyClick(Qt.Key_Return)
                    }
                    if (page.nodePickerOpen) {
                        tryCompare(picker, "opacity", 1, testHarness.waitMs(10000))
                        clickItem(row(picker, "Tokyo Fast"))
                    }
                }
                wait(50)
                service.switchResult = !data.refuse
            }
        }
        service.clearCalls()
        clickItem(row(picker, "JP"))
        compare(serviceCalls(), ["selectProxy:JP-7"])
        verify(service.isConnected)
        compare(page.nodePickerOpen, false)
        compare(theCard.reconnectInProgress, !data.refuse)
        const flash = child(page, "claimFlash")
        compare(flash.active, data.refuse || data.input.startsWith("power"))
        if (flash.active)
            compare(flash.title, data.refuse ? "Route not changed" : "Please wait")
        const used = subscribeHandler.clusterForTag(0, service.appliedProxy)
        compare(used, data.refuse ? "US" : "JP")
        compare(theCard.selectedCluster, used)
        compare(picker.activeCluster, used)
    }

    // During the fade-out the picker is still visible but takes no clicks.
    function test_closingPickerIgnoresClicks() {
        const page = signedInPage([plan()], [vipClusters])
        const picker = openPicker(page)
        subscribeHandler.randomTag = "JP-7"
        page.closeNodePicker()
        verify(picker.visible)
        mouseClick(row(picker, "JP"))
        compare(service.calls, [])
    }

    // Keyboard: Tab reaches the back button and the rows, Enter picks.
    function test_keyboard() {
        const page = signedInPage([plan()], [vipClusters])
        const picker = openPicker(page)
        child(picker, "nodePickerBackButton").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        verify(row(picker, "Auto").activeFocus)
        keyClick(Qt.Key_Tab)
        verify(row(picker, "JP").activeFocus)
        subscribeHandler.randomTag = "JP-7"
        keyClick(Qt.Key_Return)
        verify(service.isConnected)
        compare(page.nodePickerOpen, false)
    }

    // A long list makes only the rows near sight, in the order the view needed them: Tab and Backtab
    // still walk the countries in the list's order, bringing each into sight, and Backtab from the
    // first country goes back to Auto.
    function test_tabWalksALongList() {
        const many = []
        for (let i = 0; i < 300; ++i)
            many.push({ "name": "Route " + i, "enabled": true })
        const page = signedInPage([plan()], [many])
        const picker = openPicker(page)
        const list = child(picker, "nodePickerList")
        tryCompare(list, "count", 300, testHarness.waitMs(10000))
        TabWalk.walk(testCase, list, function (i) { return row(picker, "Route " + i) },
                     function () { return testCase.Window.activeFocusItem }, 30)
        keyClick(Qt.Key_Backtab)
        verify(row(picker, "Auto").activeFocus, "Backtab leaves the countries for Auto")
    }

    // Escape goes back from wherever the keyboard is in the picker, and nothing is picked.
    function test_escapeGoesBack_data() {
        return [
            { tag: "as it opens", focus: "" },
            { tag: "on the back button", focus: "back" },
            { tag: "on a route", focus: "JP" }
        ]
    }

    function test_escapeGoesBack(data) {
        const page = signedInPage([plan()], [vipClusters])
        const picker = openPicker(page)
        if (data.focus === "back")
            child(picker, "nodePickerBackButton").forceActiveFocus(Qt.TabFocusReason)
        else if (data.focus !== "")
            row(picker, data.focus).forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Escape)
        compare(page.nodePickerOpen, false)
        tryCompare(picker, "visible", false, testHarness.waitMs(10000))
        compare(service.calls, [])
    }

    // A plan refresh while the picker is open keeps the keyboard focus on the route it was on: a list reset
    // used to hand it to the first country, where the next Return connected there.
    function test_refreshKeepsKeyboardFocus_data() {
        const de = { "name": "DE", "enabled": true }
        return [
            { tag: "same routes, on a country", focus: "US", clusters: vipClusters },
            { tag: "same routes, on Auto", focus: "Auto", clusters: vipClusters },
            { tag: "a country added in front", focus: "US", clusters: [de].concat(vipClusters) },
            { tag: "the focused country gone", focus: "US", clusters: [vipClusters[0], vipClusters[2]], gone: true }
        ]
    }

    function test_refreshKeepsKeyboardFocus(data) {
        const page = signedInPage([plan()], [vipClusters])
        const picker = openPicker(page)
        const focused = row(picker, data.focus)
        focused.forceActiveFocus(Qt.TabFocusReason)
        subscribeHandler.setPlans([plan()], [data.clusters])
        compare(page.nodePickerNodes, data.clusters)
        const list = child(picker, "nodePickerList")
        tryCompare(list, "count", data.clusters.length, testHarness.waitMs(10000))
        if (data.gone) {
            // The removed row keeps the focus only until it is deleted.
            tryVerify(function () {
                const item = testCase.Window.activeFocusItem
                return !item || item.objectName !== "nodePickerRow_" + data.focus
            }, testHarness.waitMs(10000))
            for (let i = 0; i < list.count; ++i)
                verify(!list.itemAtIndex(i).activeFocus, "no other country takes the focus")
            keyClick(Qt.Key_Return)
            compare(service.calls, [])
            return
        }
        verify(focused.activeFocus, "the focus stays on " + data.focus)
        verify(row(picker, data.focus) === focused)
    }

    // Cluster names come from node tags: they show as they came, in the picker and on the route entry.
    function test_clusterNamesShownLiterally() {
        const name = "<b>JP</b> <img src=x> Fast"
        subscribeHandler.remembered = { [planUrl]: name }
        const page = signedInPage([plan()], [[{ "name": name, "enabled": true }]])
        verifyShownLiterally(child(child(page, "nodeSelectorButton"), "routeEntryLabel"))
        const picker = openPicker(page)
        verifyShownLiterally(child(row(picker, name), "nodePickerRowName"))
    }

    // ---- screenshots ----

    function test_screenshots_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        let page = signedInPage([plan({ "tier": "free" })], [freeClusters.concat([{ "name": "ZZ", "enabled": false }])])
        let picker = openPicker(page)
        shot(page, "picker-free")
        page.destroy()
        wait(0)
        page = signedInPage([plan()], [vipClusters.concat([{ "name": "ZZ", "enabled": true }])])
        picker = openPicker(page)
        mouseMove(row(picker, "US"), 20, 20)
        shot(page, "picker-vip")
        service.isConnected = true
        service.selectedSubscription = planUrl
        service.selectedProxy = "JP-1"
        row(picker, "Tokyo Fast").forceActiveFocus(Qt.TabFocusReason)
        shot(page, "picker-connected")
        service.isConnected = false
    }
}

import QtQuick
import QtTest
import appclient

// The power hero's states and timings, the route entry's leading slot, the empty state and the
// free-plan claim.
PageTestCase {
    id: testCase
    name: "PowerHeroAndEmptyState"

    function init() {
        resetMocks()
    }

    function cleanup() {
        resetLookAndLanguage()
    }

    Timer {
        id: ticker
        property int ticks: 0
        interval: 33
        repeat: true
        onTriggered: ++ticks
    }

    function hero(page) {
        return child(card(page), "cardHero")
    }

    // Runs `start` and waits until the ring's angle has gone past `deg`, seen at each change: a check
    // between waits can miss a whole sweep when a busy machine runs the test late.
    function startAndSeeSweepPast(theHero, deg, start) {
        let passed = false
        const watch = function () { passed = passed || theHero.sweepDeg > deg }
        theHero.sweepDegChanged.connect(watch)
        start()
        tryVerify(function () { return passed }, testHarness.waitMs(10000))
        theHero.sweepDegChanged.disconnect(watch)
    }

    // ---- hero ----

    function test_heroStates_data() {
        return [
            { tag: "disconnected", action: "none", status: "Click Connect", connected: false, ring: false },
            { tag: "connected", action: "connected", status: "Connected", connected: true, ring: false },
            { tag: "connecting", action: "sweep", status: "Connecting...", connected: false, ring: true },
            { tag: "reconnect flash while connected", action: "flash", status: "Connecting...", connected: false, ring: true }
        ]
    }

    function test_heroStates(data) {
        const page = signedInPage()
        if (data.action === "connected" || data.action === "flash") {
            service.isConnected = true
            service.selectedSubscription = planUrl
        }
        if (data.action === "sweep")
            page.showConnectProgress(0)
        if (data.action === "flash")
            page.flashReconnect(0)
        const theCard = card(page)
        compare(theCard.statusText, data.status)
        compare(theCard.displayedConnected, data.connected)
        compare(hero(page).ringVisible, data.ring)
        const corona = child(hero(page), "powerCorona")
        compare(Qt.colorEqual(corona.color, data.connected ? page.successSoftColor : page.accentSoftColor), true)
    }

    // Connect sweep: "not connected" while it fills, the real state at 1500 ms, ring gone at 1920 ms.
    function test_sweepTimeline() {
        const page = signedInPage()
        const theCard = card(page)
        const theHero = hero(page)
        let atHandOver = null
        theCard.connectInProgressChanged.connect(function () {
            if (!theCard.connectInProgress)
                atHandOver = [theHero.sweepDeg, theHero.ringVisible, theCard.displayedConnected]
        })
        theCard.handlePowerClick()
        verify(service.isConnected)
        verify(theCard.connectInProgress)
        compare(theCard.displayedConnected, false)
        tryVerify(function () { return atHandOver !== null }, testHarness.waitMs(10000))
        compare(atHandOver, [360, true, true], "full ring, connected look")
        tryCompare(theHero, "ringVisible", false, testHarness.waitMs(10000))
        compare(theHero.sweepDeg, 0)
    }

    // While the connect's work still runs (the prompt is open), the sweep goes round again and the card
    // goes on showing "Connecting..."; the real state is handed over once the work is done.
    function test_sweepWaitsForTheWork() {
        const page = signedInPage()
        const theCard = card(page)
        const theHero = hero(page)
        service.connectionChanging = true
        page.showConnectProgress(0)
        let rounds = 0
        let last = 0
        theHero.sweepDegChanged.connect(function () {
            if (theHero.sweepDeg < last - 180)
                ++rounds
            last = theHero.sweepDeg
        })
        tryVerify(function () { return rounds >= 1 }, testHarness.waitMs(10000))
        verify(theCard.connectInProgress)
        compare(theCard.statusText, "Connecting...")
        verify(theHero.ringVisible)
        let atHandOver = null
        theCard.connectInProgressChanged.connect(function () {
            if (!theCard.connectInProgress)
                atHandOver = [theHero.sweepDeg, theCard.displayedConnected]
        })
        service.isConnected = true
        service.selectedSubscription = planUrl
        service.connectionChanging = false
        tryVerify(function () { return atHandOver !== null }, testHarness.waitMs(10000))
        compare(atHandOver, [360, true], "full ring, connected look")
        tryCompare(theHero, "ringVisible", false, testHarness.waitMs(10000))
    }

    // The flash takes over a running sweep and stops it; a sweep during the flash's retraction stops
    // the flash.
    function test_newerRingAnimationWins() {
        const page = signedInPage()
        const theCard = card(page)
        const theHero = hero(page)
        service.isConnected = true
        service.selectedSubscription = planUrl
        startAndSeeSweepPast(theHero, 60, function () { theCard.startConnectProgressAnimation() })
        page.flashReconnect(0)
        verify(!theHero.powerProgressAnim.running, "the sweep stopped")
        verify(theHero.reconnectFlashAnim.running)
        compare([theCard.connectInProgress, theCard.reconnectInProgress], [false, true])
        let atRetraction = null
        theCard.reconnectInProgressChanged.connect(function () {
            if (theCard.reconnectInProgress || atRetraction !== null)
                return
            const flashWasRunning = theHero.reconnectFlashAnim.running
            theCard.startConnectProgressAnimation()
            atRetraction = [flashWasRunning, theHero.reconnectFlashAnim.running, theCard.connectInProgress]
        })
        tryVerify(function () { return atRetraction !== null }, testHarness.waitMs(10000))
        compare(atRetraction, [true, false, true], "the sweep stopped the retracting flash")
        tryCompare(theHero, "ringVisible", false, testHarness.waitMs(10000))
        compare(theHero.sweepDeg, 0)
    }

    // A second flash restarts from an empty ring and keeps the not-connected look until its own end.
    function test_flashRestarts() {
        const page = signedInPage()
        service.isConnected = true
        service.selectedSubscription = planUrl
        const theCard = card(page)
        const theHero = hero(page)
        startAndSeeSweepPast(theHero, 120, function () { page.flashReconnect(0) })
        page.flashReconnect(0)
        verify(theHero.sweepDeg < 120)
        verify(theCard.reconnectInProgress)
        tryCompare(theCard, "displayedConnected", true, testHarness.waitMs(10000))
        tryCompare(theHero, "ringVisible", false, testHarness.waitMs(10000))
    }

    // The pulse plays over the hover growth and the button returns to its hover scale after it.
    function test_pulseAndHover() {
        const page = signedInPage()
        const theHero = hero(page)
        const area = child(theHero, "powerMouseArea")
        mouseMove(area, area.width / 2, area.height / 2)
        tryCompare(theHero, "buttonScale", 1.08, testHarness.waitMs(10000))
        let lowest = 2
        theHero.buttonScaleChanged.connect(function () { lowest = Math.min(lowest, theHero.buttonScale) })
        theHero.pulse()
        verify(theHero.powerPulse.running)
        tryCompare(theHero.powerPulse, "running", false, testHarness.waitMs(10000))
        verify(lowest < 1.0, "the button dipped: " + lowest)
        tryCompare(theHero, "buttonScale", 1.08, testHarness.waitMs(10000))
        compare([theHero.tapRing.opacity, theHero.tapRing.scale, theHero.tapFlash.opacity, theHero.tapFlash.scale],
                [0, 0.86, 0, 0.78])
        mouseMove(page, 5, 5)
        tryCompare(theHero, "buttonScale", 1.0, testHarness.waitMs(10000))
        mouseMove(area, area.width / 2, area.height / 2)
        tryCompare(theHero, "buttonScale", 1.08, testHarness.waitMs(10000))
    }

    // The blob loops advance only while their hero can be seen: they pause with the page, the window or
    // the state that hides the hero, and go on when it is shown again.
    function test_blobLoopsOnlyOnScreen_data() {
        return [
            { tag: "page hidden", hide: "page" },
            { tag: "window hidden", hide: "window" },
            { tag: "window minimised", hide: "minimise" },
            { tag: "plan list emptied", hide: "plans" },
            { tag: "window layer over the page", hide: "covered" },
            { tag: "route picker over the page", hide: "picker" }
        ]
    }

    function test_blobLoopsOnlyOnScreen(data) {
        const page = signedInPage()
        const win = page.Window.window
        const emptyHero = child(page, "emptyHero")
        tryCompare(hero(page), "blobLoopsRunning", true, testHarness.waitMs(10000))
        compare(emptyHero.blobLoopsRunning, false, "the empty state is not shown")
        if (data.hide === "page") {
            page.visible = false
            tryCompare(hero(page), "blobLoopsRunning", false, testHarness.waitMs(10000))
            page.visible = true
        } else if (data.hide === "window" || data.hide === "minimise") {
            if (data.hide === "window")
                win.hide()
            else
                win.showMinimized()
            tryCompare(hero(page), "blobLoopsRunning", false, testHarness.waitMs(10000))
            win.showNormal()
        } else if (data.hide === "covered") {
            page.covered = true
            tryCompare(hero(page), "blobLoopsRunning", false, testHarness.waitMs(10000))
            page.covered = false
        } else if (data.hide === "picker") {
            page.openNodePicker(0, planUrl)
            tryCompare(hero(page), "blobLoopsRunning", false, testHarness.waitMs(10000))
            page.closeNodePicker()
        } else {
            subscribeHandler.setPlans([])
            settle(page)
            tryCompare(emptyHero, "blobLoopsRunning", true, testHarness.waitMs(10000))
            subscribeHandler.setPlans([plan()])
            settle(page)
            tryCompare(emptyHero, "blobLoopsRunning", false, testHarness.waitMs(10000))
        }
        tryCompare(hero(page), "blobLoopsRunning", true, testHarness.waitMs(10000))
    }

    // The drift moves while the hero is shown, holds still while it is hidden and goes on from where it
    // stood: no jump over the time it was away.
    function test_driftHoldsWhileHidden() {
        const page = signedInPage()
        const field = child(hero(page), "blobField")
        tryCompare(hero(page), "blobLoopsRunning", true, testHarness.waitMs(10000))
        const start = field.driftA
        tryVerify(function () { return field.driftA !== start }, testHarness.waitMs(10000), "the drift moves while shown")
        page.visible = false
        tryCompare(hero(page), "blobLoopsRunning", false, testHarness.waitMs(10000))
        const held = [field.driftA, field.driftB, field.breathe]
        // Ten turns of a timer as fast as the drift's: had the drift gone on, it would have moved by now.
        ticker.ticks = 0
        ticker.start()
        tryVerify(function () { return ticker.ticks >= 10 }, testHarness.waitMs(10000))
        ticker.stop()
        compare([field.driftA, field.driftB, field.breathe], held, "nothing moves while hidden")
        page.visible = true
        tryVerify(function () { return field.driftA !== held[0] }, testHarness.waitMs(10000), "the drift goes on when shown")
        verify(Math.abs(field.driftA - held[0]) < 0.1, "resumed from " + held[0] + " at " + field.driftA)
        for (const value of [field.driftA, field.driftB, field.breathe])
            verify(value >= 0 && value <= 1, "within the loop: " + value)
    }

    // Idle, the page draws only as often as the drift is sampled: at most 30 frames a second, not 60. What
    // the page does just after it is made (layouts, images) may draw more, so the rate is read once settled.
    function test_idlePageDrawsAtTheDriftRate() {
        const page = signedInPage()
        const win = page.Window.window
        tryCompare(hero(page), "blobLoopsRunning", true, testHarness.waitMs(10000))
        const frames = []
        const started = Date.now()
        const stamp = function () { frames.push(Date.now()) }
        win.frameSwapped.connect(stamp)
        tryVerify(function () {
            const now = Date.now()
            if (now - started < 1000)
                return false
            const lastSecond = frames.filter(function (t) { return t > now - 1000 }).length
            return lastSecond > 0 && lastSecond <= 36
        }, testHarness.waitMs(15000), "at most 36 frames a second once settled")
        win.frameSwapped.disconnect(stamp)
    }

    // ---- route entry ----

    function test_routeLeadingSlot_data() {
        return [
            { tag: "auto", remembered: "auto", tier: "vip", shown: "routeShuffleIcon", label: "Auto" },
            { tag: "auto on a free plan", remembered: "auto", tier: "free", shown: "routeShuffleIcon", label: "Free Route" },
            { tag: "cluster with a flag", remembered: "JP", tier: "vip", shown: "flag", label: "Japan" },
            { tag: "flag picture missing", remembered: "ZZ", tier: "vip", shown: "globe", label: "ZZ" },
            { tag: "cluster without a code", remembered: "Tokyo Fast", tier: "vip", shown: "globe", label: "Tokyo Fast" },
            { tag: "no cluster known", remembered: "", tier: "vip", shown: "routePinIcon", label: "Auto" },
            { tag: "connected automatically shows Auto", remembered: "JP", tier: "vip", connectedAuto: true,
              shown: "routeShuffleIcon", label: "Auto" }
        ]
    }

    function test_routeLeadingSlot(data) {
        subscribeHandler.remembered = data.remembered === "auto" ? {} : { [planUrl]: data.remembered }
        const page = signedInPage([plan({ "tier": data.tier })])
        if (data.connectedAuto) {
            service.isConnected = true
            service.selectedSubscription = planUrl
            service.selectedProxy = "JP-VIP-01"
            service.autoRoute = true
        }
        const button = child(page, "nodeSelectorButton")
        compare(child(button, "routeEntryLabel").text, data.label)
        const flag = child(button, "routeClusterFlag")
        const shown = []
        if (child(button, "routeShuffleIcon").visible) shown.push("routeShuffleIcon")
        if (child(button, "routePinIcon").visible) shown.push("routePinIcon")
        if (flag.visible)
            tryVerify(function () { return findChild(flag, "clusterFlagImage").status !== Image.Loading }, testHarness.waitMs(10000))
        if (flag.visible && findChild(flag, "clusterFlagImage").visible) shown.push("flag")
        if (flag.visible && findChild(flag, "clusterGlobeIcon").visible) shown.push("globe")
        compare(shown, [data.shown])
    }

    function test_routeClick_data() {
        return [
            { tag: "traffic left", traffic: true, picker: true, dialog: false },
            { tag: "traffic unknown", traffic: undefined, picker: true, dialog: false },
            { tag: "no traffic left", traffic: false, picker: false, dialog: true }
        ]
    }

    function test_routeClick(data) {
        const record = plan({ "has_remaining_traffic": data.traffic })
        if (data.traffic === undefined)
            delete record.has_remaining_traffic
        const page = signedInPage([record])
        const button = child(page, "nodeSelectorButton")
        button.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        compare(page.nodePickerOpen, data.picker)
        tryCompare(child(page, "noRemainingTrafficDialog"), "visible", data.dialog, testHarness.waitMs(10000))
        if (data.picker)
            compare([page.nodePickerSubscriptionIndex, page.nodePickerSubscriptionUrl], [0, planUrl])
    }

    // ---- empty state ----

    function test_emptyState_data() {
        return [
            { tag: "signed out", signedIn: false, status: "Not signed in", label: "Sign in", login: 1, store: 0 },
            { tag: "stored session being read", signedIn: false, initializing: true, status: "Restoring your session...",
              label: "Sign in", login: 1, store: 0 },
            { tag: "keychain silent, window free", signedIn: false, keychainWaiting: true,
              status: "Your keychain has not answered yet", label: "Sign in", login: 1, store: 0 },
            { tag: "signed in without a plan", signedIn: true, status: "No active plan", label: "Purchase Plan", login: 0, store: 1 },
            { tag: "first load running", signedIn: true, loading: true, status: "No active plan", label: "Purchase Plan", login: 0, store: 0 }
        ]
    }

    function test_emptyState(data) {
        auth.isInitializing = !!data.initializing
        auth.keychainWaiting = !!data.keychainWaiting
        const page = data.signedIn ? signedInPage([]) : createPage()
        settle(page)
        if (data.loading)
            page.pendingInitialSubscriptionLoad = true
        verify(child(page, "emptyStateFlickable").visible)
        verify(!child(page, "subscriptionCardsList").visible)
        const emptyHero = child(page, "emptyHero")
        compare(child(emptyHero, "emptyPowerStatusText").text, data.status)
        compare(child(child(page, "emptyNodeSelectorButton"), "routeEntryLabel").text, data.label)
        emptyHero.clicked()
        verify(emptyHero.powerPulse.running, "the pulse plays even when the action is ignored")
        clickItem(child(page, "emptyNodeSelectorButton"))
        compare([loginRequests, storeRequests], [data.login * 2, data.store * 2])
        verify(!emptyHero.ringVisible)
        compare(emptyHero.connectedColours, false)
        const flick = child(page, "emptyStateFlickable")
        verify(flick.contentHeight >= flick.height + 1, "always drags vertically")
    }

    function test_claimOutcome_data() {
        return [
            { tag: "claimed", reply: { "signal": "claimed" }, success: true,
              title: "Free plan claimed", message: "Your free plan is ready. Choose a route and connect." },
            { tag: "wait, hours and minutes", reply: { "signal": "unavailable", "seconds": 3601 }, success: false,
              title: "Free plan unavailable", message: "You can claim again in 1h 1m." },
            { tag: "unavailable without a wait", reply: { "signal": "unavailable", "seconds": 0 }, success: false,
              title: "Free plan unavailable", message: "Free plan time can only be claimed when you do not have an active plan." },
            { tag: "time-out", reply: { "signal": "failed", "error": "Connection timed out" }, success: false,
              title: "Connection error", message: "Please restart the app and try again." },
            { tag: "expired session", reply: { "signal": "failed", "error": "Authentication expired, please log in again" },
              success: false, title: "Something went wrong", message: "Please refresh this page and try again." },
            { tag: "not logged in", reply: { "signal": "failed", "error": "Not logged in" }, success: false,
              title: "Claim failed", message: "Please log in to continue" },
            { tag: "unknown panel text unchanged", reply: { "signal": "failed", "error": "<i>Closed</i> today" },
              success: false, title: "Claim failed", message: "<i>Closed</i> today" },
            { tag: "generic failure", reply: { "signal": "failed", "error": "Failed to claim free plan" }, success: false,
              title: "Claim failed", message: "Failed to claim free plan" },
            { tag: "no signal at all", reply: { "signal": "none" }, result: false, title: null }
        ]
    }

    function test_claimOutcome(data) {
        const page = signedInPage([])
        subscribeHandler.claimReply = data.reply
        subscribeHandler.claimResult = data.result === undefined ? data.reply.signal === "claimed" : data.result
        let busyDuringCall = null
        subscribeHandler.during = {
            "claimFreeSubscription": function () {
                busyDuringCall = [page.claimFreeInProgress, child(page, "freeTimeLabel").text, child(page, "freeTimeButton").enabled]
                clickItem(child(page, "freeTimeButton"))    // a second tap while the call waits
                wait(50)
            }
        }
        clickItem(child(page, "freeTimeButton"))
        compare(subscribeHandler.callCount("claimFreeSubscription"), 1)
        compare(busyDuringCall, [true, "Processing...", false])
        compare(page.claimFreeInProgress, false)
        const flash = child(page, "claimFlash")
        compare(flash.active, data.title !== null)
        if (data.title !== null) {
            compare([flash.success, flash.title, flash.message], [data.success, data.title, data.message])
            verifyShownLiterally(child(flash, "flashMessageText"))
        }
    }

    function test_claimWhileSignedOut() {
        const page = createPage()
        settle(page)
        clickItem(child(page, "freeTimeButton"))
        compare(subscribeHandler.callCount("claimFreeSubscription"), 0)
        compare(loginRequests, 1)
    }

    function test_claimButtonFollowsActive() {
        const page = signedInPage([])
        const button = child(page, "freeTimeButton")
        page.active = false
        verify(!button.enabled)
        tryCompare(button, "opacity", 0.68, testHarness.waitMs(10000))
        clickItem(button)
        compare(subscribeHandler.callCount("claimFreeSubscription"), 0)
        page.active = true
        tryCompare(button, "opacity", 1.0, testHarness.waitMs(10000))
    }

    function test_waitingTime_data() {
        return [
            { tag: "1", seconds: 1, text: "You can claim again in 1m." },
            { tag: "60", seconds: 60, text: "You can claim again in 1m." },
            { tag: "61", seconds: 61, text: "You can claim again in 2m." },
            { tag: "3540", seconds: 3540, text: "You can claim again in 59m." },
            { tag: "3541", seconds: 3541, text: "You can claim again in 1h." },
            { tag: "3600", seconds: 3600, text: "You can claim again in 1h." },
            { tag: "3601", seconds: 3601, text: "You can claim again in 1h 1m." },
            { tag: "5400", seconds: 5400, text: "You can claim again in 1h 30m." },
            { tag: "86400", seconds: 86400, text: "You can claim again in 24h." },
            { tag: "missing", seconds: undefined, text: "You can claim again in 1m." }
        ]
    }

    function test_waitingTime(data) {
        const page = createPage()
        compare(page.formatClaimRemaining(data.seconds), data.text)
    }

    // ---- screenshots ----

    function test_screenshots_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        subscribeHandler.remembered = { [planUrl]: "JP" }
        const page = signedInPage()
        const theHero = hero(page)
        shot(page, "hero-disconnected-flag")
        startAndSeeSweepPast(theHero, 170, function () { card(page).startConnectProgressAnimation() })
        shot(page, "hero-connecting")
        service.isConnected = true
        service.selectedSubscription = planUrl
        service.selectedProxy = "Tokyo Fast-1"
        tryCompare(theHero, "ringVisible", false, testHarness.waitMs(10000))
        shot(page, "hero-connected-globe")
        startAndSeeSweepPast(theHero, 170, function () { page.flashReconnect(0) })
        shot(page, "hero-reconnect-flash")
        tryCompare(theHero, "ringVisible", false, testHarness.waitMs(10000))
        service.autoRoute = true
        child(page, "nodeSelectorButton").forceActiveFocus(Qt.TabFocusReason)
        shot(page, "route-auto-focused")

        subscribeHandler.setPlans([])
        auth.isLoggedIn = false
        settle(page)
        shot(page, "empty-signed-out")
        auth.isLoggedIn = true
        page.claimFreeInProgress = true
        tryCompare(child(page, "freeTimeButton"), "opacity", 0.68, testHarness.waitMs(10000))
        shot(page, "empty-claiming")
        page.claimFreeInProgress = false
        service.isConnected = false
    }
}

import QtQuick
import QtTest
import appclient

// The connection page: loading, failure display, the power button's connect flow, the privilege check
// and the elevation, upgrade and no-traffic dialogs.
PageTestCase {
    id: testCase
    name: "ConnectionPage"

    function init() {
        resetMocks()
    }

    function cleanup() {
        resetLookAndLanguage()
    }

    // ---- loading ----

    function test_loadingRule_data() {
        return [
            { tag: "signed out, fetch running", signedIn: false, loading: true, expected: false },
            { tag: "session being restored", signedIn: true, initializing: true, expected: true },
            { tag: "pull running", signedIn: true, manual: true, expected: true },
            { tag: "load scheduled", signedIn: true, pending: true, expected: true },
            { tag: "first fetch, whoever started it", signedIn: true, loading: true, expected: true },
            { tag: "later fetch", signedIn: true, loading: true, fetched: true, expected: false },
            { tag: "idle", signedIn: true, expected: false }
        ]
    }

    function test_loadingRule(data) {
        auth.isLoggedIn = data.signedIn
        auth.isInitializing = !!data.initializing
        subscribeHandler.isLoading = !!data.loading
        subscribeHandler.hasFetchedNodes = !!data.fetched
        const page = createPage()
        page.manualRefreshInProgress = !!data.manual
        page.pendingInitialSubscriptionLoad = !!data.pending
        compare(page.showingSubscriptionLoadingState, data.expected)
        compare(child(page, "subscriptionsLoadingOverlay").active, data.expected)
    }

    // The texts of every item of `item` that is shown.
    function shownTexts(item) {
        let texts = []
        if (!item.visible)
            return texts
        if (typeof item.text === "string" && item.text !== "")
            texts.push(item.text)
        for (let i = 0; i < item.children.length; ++i)
            texts = texts.concat(shownTexts(item.children[i]))
        return texts
    }

    // What stands in the plan card's place says only what is known: the no-plan texts and their actions
    // once the panel has answered that the account holds no plan; a load that failed, with nothing on
    // show, says so and offers a retry; while the first list loads, neither.
    function test_whatStandsInThePlansPlace_data() {
        const serverError = "Server error, please try again later"
        return [
            { tag: "first fetch running", loading: true, state: "loading" },
            { tag: "first fetch not yet started", state: "loading" },
            { tag: "first fetch failed: server error", fail: serverError, state: "failed" },
            { tag: "first fetch failed: session expired", fail: "Authentication expired, please log in again",
              state: "failed" },
            { tag: "first fetch failed: time-out", fail: "Connection timed out", state: "failed" },
            { tag: "first fetch failed while a stored plan is connected", fail: serverError, connected: true,
              state: "failed" },
            { tag: "a download failed at the first fetch", fail: "Failed to fetch subscription config",
              state: "failed" },
            { tag: "a refresh failed: the plan stays", plans: true, fail: "Failed to fetch subscription config",
              state: "plans" },
            { tag: "list came empty", empty: true, state: "none" },
            { tag: "empty list being fetched again", empty: true, loading: true, state: "none" },
            { tag: "refresh of an empty list failed", empty: true, fail: serverError, state: "failed" }
        ]
    }

    function test_whatStandsInThePlansPlace(data) {
        auth.isLoggedIn = true
        service.isConnected = !!data.connected
        service.selectedSubscription = data.connected ? planUrl : ""
        if (data.empty || data.plans)
            subscribeHandler.setPlans(data.plans ? [plan()] : [])
        subscribeHandler.isLoading = !!data.loading
        const page = createPage()
        if (data.fail)
            subscribeHandler.failFetch(data.fail)
        compare(page.planState, data.state)
        const texts = shownTexts(page)
        for (const noPlanText of ["No active plan", "Purchase Plan", "Claim free plan time"])
            compare(texts.indexOf(noPlanText) >= 0, data.state === "none", noPlanText)
        for (const failureText of ["Your plans could not be loaded.", "Try again"])
            compare(texts.indexOf(failureText) >= 0, data.state === "failed", failureText)
        compare(texts.indexOf("Connected") >= 0, !!data.connected, "the running tunnel")
        compare(texts.indexOf("Click Connect") >= 0, data.state === "plans", "the plan card")
        if (data.loading)
            compare(child(page, "subscriptionsLoadingOverlay").active, !data.empty)
    }

    // Signed in, and the page's first load of the plans failed.
    function failedLoadPage() {
        auth.isLoggedIn = true
        const page = createPage()
        tryCompare(subscribeHandler, "calls", [{ "name": "fetchNodes", "args": [] }], testHarness.waitMs(10000))
        subscribeHandler.failFetch("Server error, please try again later")
        tryVerify(function () { return child(page, "planFailureFlickable").height > 400 }, testHarness.waitMs(10000))
        subscribeHandler.clearCalls()
        return page
    }

    // "Try again" loads the plans once, however often it is pressed while that runs; the plans that come
    // take the note's place.
    function test_retryAfterAFailedLoad() {
        const page = failedLoadPage()
        const retry = child(page, "loadFailureRetry")
        clickItem(retry)
        clickItem(retry)
        tryCompare(subscribeHandler, "calls", [{ "name": "fetchNodes", "args": [] }], testHarness.waitMs(10000))
        wait(0)
        compare(subscribeHandler.callCount("fetchNodes"), 1)
        verify(child(page, "planLoadFailure").busy)
        subscribeHandler.setPlans([plan()])
        subscribeHandler.nodesFetched()
        compare(page.planState, "plans")
        verify(!child(page, "subscriptionsLoadingOverlay").active)
        verify(card(page).visible)
    }

    // A tunnel that runs while the plans could not be loaded (a stored plan resumed at start) shows as
    // connected, and its power button stops it.
    function test_connectedWhileTheLoadFailed() {
        service.isConnected = true
        service.selectedSubscription = planUrl
        const page = failedLoadPage()
        const hero = child(page, "failureHero")
        tryVerify(function () { return hero.visible && hero.height > 0 && hero.width > 0 }, testHarness.waitMs(10000))
        compare(hero.connectedLook, true)
        compare(child(hero, "powerStatusText").text, "Connected")
        service.clearCalls()
        clickItem(child(hero, "powerMouseArea"))
        compare(serviceCalls(), ["ToggleConnection"])
        verify(!service.isConnected)
        tryVerify(function () { return !findChild(page, "failureHero") }, testHarness.waitMs(10000))
        verify(child(page, "planLoadFailure").visible)
    }

    function test_ensureLoaded_data() {
        return [
            { tag: "signed in, nothing fetched", signedIn: true, fetches: 1 },
            { tag: "signed out", signedIn: false, fetches: 0 },
            { tag: "session being restored", signedIn: true, initializing: true, fetches: 0 },
            { tag: "already fetched", signedIn: true, fetched: true, fetches: 0 },
            { tag: "page left within the delay", signedIn: true, leave: true, fetches: 0 }
        ]
    }

    function test_ensureLoaded(data) {
        auth.isLoggedIn = data.signedIn
        auth.isInitializing = !!data.initializing
        subscribeHandler.hasFetchedNodes = !!data.fetched
        const page = createPage()
        subscribeHandler.clearCalls()
        page.ensureSubscriptionsLoaded()
        compare(page.pendingInitialSubscriptionLoad, data.fetches > 0 || !!data.leave)
        if (data.leave)
            page.active = false
        if (data.fetches > 0)
            tryCompare(subscribeHandler, "calls", [{ "name": "fetchNodes", "args": [] }], testHarness.waitMs(10000))
        else
            // Once no deferred load is pending, a scheduled fetch would have happened.
            tryVerify(function () { return !findChild(page, "deferredSubscriptionRefreshTimer").running }, testHarness.waitMs(10000))
        compare(subscribeHandler.callCount("fetchNodes"), data.fetches)
        if (data.fetches === 0)
            verify(!page.pendingInitialSubscriptionLoad)
        else
            verify(page.pendingInitialSubscriptionLoad, "until the fetch ends")
    }

    function test_fetchFailureDisplay_data() {
        return [
            { tag: "expired session", error: "Authentication expired, please log in again",
              inline: "", flash: ["Something went wrong", "Please refresh this page and try again."] },
            { tag: "time-out", error: "Connection timed out",
              inline: "", flash: ["Connection error", "Please restart the app and try again."] },
            { tag: "no connection", error: "Unable to connect to server",
              inline: "", flash: ["Connection error", "Please restart the app and try again."] },
            { tag: "configuration download", error: "Failed to fetch subscription config",
              inline: "Failed to load data. Please try again.", flash: null },
            { tag: "server error", error: "Server error, please try again later",
              inline: "Server error, please try again later", flash: null },
            { tag: "empty text", error: "", inline: "Something went wrong. Please try again.", flash: null },
            { tag: "unknown panel text, shown as it came", error: "<b>Quota</b> <img src=x>",
              inline: "<b>Quota</b> <img src=x>", flash: null }
        ]
    }

    function test_fetchFailureDisplay(data) {
        const page = signedInPage()
        page.fetchErrorMessage = "earlier failure"
        page.pendingInitialSubscriptionLoad = true
        page.manualRefreshInProgress = true
        subscribeHandler.failFetch(data.error)
        compare(page.pendingInitialSubscriptionLoad, false)
        compare(page.manualRefreshInProgress, false)
        compare(page.fetchErrorMessage, data.inline)
        compare(child(page, "fetchErrorText").visible, data.inline !== "")
        if (data.inline !== "")
            verifyShownLiterally(child(page, "fetchErrorText"))
        const flash = child(page, "claimFlash")
        compare(flash.active, data.flash !== null)
        if (data.flash) {
            compare([flash.title, flash.message], data.flash)
            compare(flash.success, false)
        }
        subscribeHandler.nodesFetched()
        compare(page.fetchErrorMessage, "", "a completed fetch clears the inline error")
    }

    function test_manualRefresh_data() {
        return [
            { tag: "refetches even when fetched", signOut: false, fetchResult: true, fetches: 1, flag: true },
            { tag: "refused fetch lowers the flag", signOut: false, fetchResult: false, fetches: 1, flag: false },
            { tag: "sign-out before the deferred call", signOut: true, fetchResult: true, fetches: 0, flag: false }
        ]
    }

    function test_manualRefresh(data) {
        const page = signedInPage()
        subscribeHandler.fetchResult = data.fetchResult
        page.manualRefreshSubscriptions()
        verify(page.manualRefreshInProgress)
        page.manualRefreshSubscriptions()    // a second pull while one runs does nothing
        if (data.signOut)
            auth.signOut()
        tryVerify(function () { return data.fetches === 0 || subscribeHandler.callCount("fetchNodes") > 0 }, testHarness.waitMs(10000))
        wait(0)
        compare(subscribeHandler.callCount("fetchNodes"), data.fetches)
        compare(page.manualRefreshInProgress, data.flag)
    }

    // The account's prompts and notices (the upgrade and no-traffic prompts, its connect's password
    // prompt, a notice that stays until closed) end with its session: none shows for the next account.
    function test_signOutClosesTheAccountsLayers_data() {
        return [ { tag: "upgrade", open: "showVipUpgradePrompt", layer: "vipUpgradeDialog", up: "opened" },
                 { tag: "no traffic", open: "showNoRemainingTraffic", layer: "noRemainingTrafficDialog",
                   up: "opened" },
                 { tag: "password prompt", layer: "elevationDialog", up: "opened" },
                 { tag: "notice with a command", layer: "claimFlash", up: "active" } ]
    }

    function test_signOutClosesTheAccountsLayers(data) {
        const page = signedInPage()
        const layer = child(page, data.layer)
        if (data.open)
            page[data.open]()
        else if (data.layer === "elevationDialog")
            layer.open()
        else
            page.reportConnectFailure(Translations.t("elevation_helper_missing"), "sudo cmake --install /src/build")
        tryCompare(layer, data.up, true, testHarness.waitMs(10000))
        auth.signOut()
        compare(layer[data.up], false)
        tryCompare(layer, "visible", false, testHarness.waitMs(10000))
    }

    function test_pullEnabled_data() {
        return [
            { tag: "idle", expected: true },
            { tag: "page not shown", inactive: true, expected: false },
            { tag: "signed out", signedOut: true, expected: false },
            { tag: "picker open", picker: true, expected: false },
            { tag: "claim running", claim: true, expected: false },
            { tag: "loading", loading: true, expected: false }
        ]
    }

    function test_pullEnabled(data) {
        const page = signedInPage()
        const pull = child(page, "subscriptionsPullToRefresh")
        if (data.inactive) page.active = false
        if (data.signedOut) auth.isLoggedIn = false
        if (data.picker) page.openNodePicker(0, planUrl)
        if (data.claim) page.claimFreeInProgress = true
        if (data.loading) page.pendingInitialSubscriptionLoad = true
        compare(pull.enabled, data.expected)
    }

    // A real pull reloads the plan list: on the card, also after it was fetched once, and where a failed
    // load stands.
    function test_pullReloads_data() {
        return [
            { tag: "plan card", view: "subscriptionCardsList" },
            { tag: "failed load", failed: true, view: "planFailureFlickable" }
        ]
    }

    function test_pullReloads(data) {
        const page = data.failed ? failedLoadPage() : signedInPage()
        const view = child(page, data.view)
        mousePress(view, view.width / 2, 40)
        for (let y = 40; y <= 400; y += 20)
            mouseMove(view, view.width / 2, y)
        mouseRelease(view, view.width / 2, 400)
        tryCompare(subscribeHandler, "calls", [{ "name": "fetchNodes", "args": [] }], testHarness.waitMs(10000))
        verify(page.manualRefreshInProgress)
        subscribeHandler.nodesFetched()
        verify(!page.manualRefreshInProgress)
    }

    // ---- power button ----

    function test_powerClick_data() {
        return [
            { tag: "signed out", signedOut: true, calls: [], login: 1 },
            { tag: "no traffic left", plan: { "has_remaining_traffic": false }, calls: [], dialog: "noRemainingTrafficDialog" },
            { tag: "traffic unknown counts as left", plan: { "has_remaining_traffic": undefined },
              calls: ["clearPendingConnection", "tunEnabled=true", "selectSubscription:URL", "ToggleConnection"],
              connected: true, sweep: true },
            { tag: "no available route", plan: { "routable": false }, calls: [], messages: ["No route available"] },
            { tag: "no configuration URL", plan: { "url": "" }, calls: [], messages: ["No route available"] },
            { tag: "service refuses the plan", selectFails: true,
              calls: ["clearPendingConnection", "tunEnabled=true", "selectSubscription:URL"],
              messages: ["No route available"], sweep: true },
            { tag: "disconnected", calls: ["clearPendingConnection", "tunEnabled=true", "selectSubscription:URL", "ToggleConnection"],
              connected: true, sweep: true },
            { tag: "connected to this plan: disconnect", connectedTo: "URL", calls: ["ToggleConnection"], connected: false },
            { tag: "this plan's stop fails", connectedTo: "URL", stopFails: true, calls: ["ToggleConnection"],
              connected: true, flash: "Unable to disconnect" },
            { tag: "connected to another plan", connectedTo: "OTHER",
              calls: ["clearPendingConnection", "tunEnabled=true", "ToggleConnection", "selectSubscription:URL", "ToggleConnection"],
              connected: true, sweep: true },
            { tag: "other plan's stop fails: stop there", connectedTo: "OTHER", stopFails: true,
              calls: ["clearPendingConnection", "tunEnabled=true", "ToggleConnection"],
              connected: true, selected: "OTHER", sweep: true, flash: "Unable to disconnect" }
        ]
    }

    function test_powerClick(data) {
        const record = plan(data.plan)
        if (data.plan && data.plan.has_remaining_traffic === undefined && "has_remaining_traffic" in data.plan)
            delete record.has_remaining_traffic
        const page = signedInPage([record])
        const subst = function (s) { return s.replace("URL", planUrl).replace("OTHER", otherUrl) }
        if (data.connectedTo) {
            service.isConnected = true
            service.selectedSubscription = subst(data.connectedTo)
        }
        service.stopFails = !!data.stopFails
        service.selectResult = !data.selectFails
        if (data.signedOut)
            auth.isLoggedIn = false
        service.clearCalls()
        const theCard = card(page)
        theCard.handlePowerClick()
        compare(serviceCalls(), data.calls.map(subst))
        compare(messages, data.messages || [])
        compare(loginRequests, data.login || 0)
        compare(theCard.connectInProgress, !!data.sweep)
        if (data.connected !== undefined)
            compare(service.isConnected, data.connected)
        if (data.selected)
            compare(service.selectedSubscription, subst(data.selected))
        for (const name of ["noRemainingTrafficDialog", "vipUpgradeDialog", "elevationDialog"])
            compare(child(page, name).visible, data.dialog === name, name)
        const flash = child(page, "claimFlash")
        compare(flash.active, !!data.flash)
        if (data.flash)
            compare(flash.title, data.flash)
        // A click during the sweep is ignored.
        if (data.sweep) {
            service.clearCalls()
            theCard.handlePowerClick()
            compare(service.calls, [])
        }
    }

    // The sweep's look: "not connected" for its whole filling phase, then the real state.
    function test_connectSweepLook() {
        const page = signedInPage()
        const theCard = card(page)
        const hero = child(theCard, "cardHero")
        clickItem(child(hero, "powerMouseArea"))
        verify(service.isConnected, "connected within the click")
        compare(theCard.statusText, "Connecting...")
        compare(theCard.displayedConnected, false)
        verify(hero.ringVisible)
        tryCompare(theCard, "statusText", "Connected", testHarness.waitMs(10000))
        compare(theCard.displayedConnected, true)
        tryCompare(hero, "ringVisible", false, testHarness.waitMs(10000))
        compare(hero.sweepDeg, 0)
    }

    // The power button is in the Tab order, shows the focus ring and connects on Enter.
    function test_keyboardConnects() {
        const page = signedInPage()
        const button = child(card(page), "powerButton")
        button.forceActiveFocus(Qt.TabFocusReason)
        verify(child(button, "focusRing").visible)
        keyClick(Qt.Key_Return)
        verify(service.isConnected)
        verify(card(page).connectInProgress)
    }

    // One gesture is one action: the second click of a double click, a held key's repeats and clicks while
    // the service call of the first one waits are ignored, so a double click never undoes itself.
    function test_oneGestureOneAction_data() {
        const connect = ["clearPendingConnection", "tunEnabled=true", "selectSubscription:URL", "ToggleConnection"]
        return [
            { tag: "double click, connected", connected: true, gesture: "double", calls: ["ToggleConnection"] },
            { tag: "double click, disconnected", connected: false, gesture: "double", calls: connect },
            { tag: "held Space, connected", connected: true, gesture: "key", key: Qt.Key_Space, calls: ["ToggleConnection"] },
            { tag: "held Return, disconnected", connected: false, gesture: "key", key: Qt.Key_Return, calls: connect },
            { tag: "clicks while the stop waits", connected: true, gesture: "during", calls: ["ToggleConnection"] },
            { tag: "clicks while the start waits", connected: false, gesture: "during", calls: connect }
        ]
    }

    function test_oneGestureOneAction(data) {
        const page = signedInPage()
        service.isConnected = data.connected
        service.selectedSubscription = data.connected ? planUrl : ""
        const theCard = card(page)
        const hero = child(theCard, "cardHero")
        const area = child(hero, "powerMouseArea")
        const button = child(hero, "powerButton")
        if (data.gesture === "during") {
            let waits = 0
            service.during = {
                "ToggleConnection": function () {
                    if (++waits > 1)
                        return
                    // The sweep ignores clicks anyway: what is left to guard is the call itself.
                    theCard.connectInProgress = false
                    clickItem(area)
                    button.forceActiveFocus(Qt.TabFocusReason)
                    keyClick(Qt.Key_Return)
                    wait(50)
                }
            }
        }
        service.clearCalls()
        if (data.gesture === "double") {
            mouseDoubleClickSequence(area, area.width / 2, area.height / 2)
        } else if (data.gesture === "key") {
            button.forceActiveFocus(Qt.TabFocusReason)
            testHarness.holdKey(page.Window.window, data.key, 4)
        } else {
            clickItem(area)
        }
        compare(serviceCalls(), data.calls.map(function (s) { return s.replace("URL", planUrl) }))
        compare(service.isConnected, !data.connected)
        // A click of its own while the change runs is told why it changes nothing.
        const flash = child(page, "claimFlash")
        compare(flash.active, data.gesture === "during")
        if (flash.active)
            compare(flash.title, "Please wait")
    }

    // While a change runs that no sweep shows (a disconnect, a route switch), the card says what runs, a
    // stopping tunnel is not shown connected, and a click on the power button says why it does nothing.
    function test_changeUnderWay_data() {
        return [
            { tag: "disconnect", status: "Disconnecting...", connectedLook: false,
              message: "The VPN connection is still being stopped. Try again once it has stopped." },
            { tag: "route switch", status: "Connected", connectedLook: true,
              message: "The route is still being changed. Try again once it is done." }
        ]
    }

    function test_changeUnderWay(data) {
        const page = signedInPage()
        service.isConnected = true
        service.selectedSubscription = planUrl
        service.proxyTags = ["US-1", "JP-1"]
        const theCard = card(page)
        const hero = child(theCard, "cardHero")
        compare(theCard.statusText, "Connected")
        service.holdChanges = true
        if (data.tag === "disconnect")
            clickItem(child(hero, "powerMouseArea"))
        else
            verify(service.selectProxy("JP-1"))
        verify(service.connectionChanging)
        compare(theCard.statusText, data.status)
        compare(hero.connectedLook, data.connectedLook)
        compare(child(hero, "powerStatusText").text, data.status)
        service.clearCalls()
        clickItem(child(hero, "powerMouseArea"))
        compare(service.calls, [])
        const flash = child(page, "claimFlash")
        compare(flash.active, true)
        compare(flash.title, "Please wait")
        compare(flash.message, data.message)
        service.finishChange()
        compare(theCard.statusText, data.tag === "disconnect" ? "Click Connect" : "Connected")
    }

    // The empty state's hero and route entry ask once per double click or held key too.
    function test_emptyStateOneGestureOneAction_data() {
        return [
            { tag: "hero", control: "emptyPowerButton", area: "emptyPowerMouseArea" },
            { tag: "route entry", control: "emptyNodeSelectorButton", area: "emptyNodeSelectorArea" }
        ]
    }

    function test_emptyStateOneGestureOneAction(data) {
        const page = createPage()
        settle(page)
        const area = child(page, data.area)
        mouseDoubleClickSequence(area, area.width / 2, area.height / 2)
        compare(loginRequests, 1)
        child(page, data.control).forceActiveFocus(Qt.TabFocusReason)
        testHarness.holdKey(page.Window.window, Qt.Key_Space, 4)
        compare(loginRequests, 2)
    }

    // A start that fails is told once the sweep hands the look back.
    function test_engineStartFailureIsReported() {
        const page = signedInPage()
        service.startFails = true
        const theCard = card(page)
        theCard.handlePowerClick()
        verify(!service.isConnected)
        const flash = child(page, "claimFlash")
        verify(!flash.active, "not during the sweep")
        tryCompare(theCard, "statusText", "Click Connect", testHarness.waitMs(10000))
        tryCompare(flash, "active", true, testHarness.waitMs(10000))
        compare([flash.title, flash.success], ["Unable to connect", false])
    }

    // The status line never offers "Click Connect" while the ring is still on screen after a failed start.
    function test_statusWaitsForTheRing() {
        const page = signedInPage()
        service.startFails = true
        const theCard = card(page)
        const hero = child(theCard, "cardHero")
        const seen = []
        const note = function () { seen.push(theCard.statusText + (hero.ringVisible ? " (ring)" : "")) }
        theCard.statusTextChanged.connect(note)
        hero.ringVisibleChanged.connect(note)
        theCard.handlePowerClick()
        tryVerify(function () { return !hero.ringVisible && theCard.statusText === "Click Connect" }, testHarness.waitMs(10000))
        verify(seen.indexOf("Click Connect (ring)") < 0, seen.join(" | "))
    }

    // A failed start waiting for the sweep's end goes with its card: a plan list that empties during the
    // sweep leaves no failure for the next, successful connect.
    function test_startFailureGoesWithItsCard() {
        const page = signedInPage()
        service.startFails = true
        card(page).handlePowerClick()
        verify(page.connectFailureAfterSweep)
        subscribeHandler.setPlans([])
        settle(page)
        subscribeHandler.setPlans([plan()])
        settle(page)
        service.startFails = false
        const theCard = card(page)
        theCard.handlePowerClick()
        verify(service.isConnected)
        tryCompare(theCard, "statusText", "Connected", testHarness.waitMs(10000))
        tryCompare(child(theCard, "cardHero"), "ringVisible", false, testHarness.waitMs(10000))
        verify(!child(page, "claimFlash").active, "no failure told after a successful connect")
    }

    // A failed start tells its cause when the service names one, else asks to try again.
    function test_startFailureCauseIsTold_data() {
        return [
            { tag: "no cause", cause: "", text: "The VPN engine could not be started. Please try again." },
            { tag: "proxy port taken", cause: "proxy_port_in_use",
              text: "Port 1080 on this computer is used by another program, so the local proxy cannot start. Close that program and connect again." },
            { tag: "engine library missing", cause: "engine_missing",
              text: "The VPN engine library is missing or damaged, so the connection cannot start. Reinstall the app, then connect again." },
            { tag: "configuration not stored", cause: "config_not_written",
              text: "Could not save the connection settings: the disk is full or read-only. Free some space or make it writable, then connect again." }
        ]
    }

    function test_startFailureCauseIsTold(data) {
        const page = signedInPage()
        service.startFails = true
        service.startFailure = data.cause
        const theCard = card(page)
        theCard.handlePowerClick()
        verify(!service.isConnected)
        const flash = child(page, "claimFlash")
        tryCompare(flash, "active", true, testHarness.waitMs(10000))
        compare([flash.title, flash.message, flash.success], ["Unable to connect", data.text, false])
    }

    // A connect that succeeds after a failed one takes the failure's card away at once: "Unable to
    // connect" never stands beside "Connected".
    function test_startFailureGoesWithTheNextConnect() {
        const page = signedInPage()
        service.startFails = true
        service.startFailure = "config_not_written"
        const theCard = card(page)
        theCard.handlePowerClick()
        const flash = child(page, "claimFlash")
        tryCompare(flash, "active", true, testHarness.waitMs(10000))
        service.startFails = false
        theCard.handlePowerClick()
        verify(service.isConnected)
        verify(!flash.active, "the failure's card is still up beside the connection")
    }

    // ---- privilege check ----

    function test_privilegeCheck_data() {
        return [
            { tag: "privileged", privileged: true, password: false,
              calls: ["clearPendingConnection", "tunEnabled=true", "selectSubscription:URL", "ToggleConnection"], pending: "" },
            { tag: "system prompt granted here", privileged: false, password: false, result: true, grants: true,
              calls: ["preparePendingConnection:URL", "requestPrivileges", "clearPendingConnection", "tunEnabled=true",
                      "selectSubscription:URL", "ToggleConnection"], pending: "" },
            { tag: "elevated copy started", privileged: false, password: false, result: true, grants: false,
              calls: ["preparePendingConnection:URL", "requestPrivileges"], pending: "URL" },
            { tag: "refused", privileged: false, password: false, result: false,
              calls: ["preparePendingConnection:URL", "requestPrivileges", "clearPendingConnection"], pending: "" },
            { tag: "password needed", privileged: false, password: true, calls: [], pending: "URL", dialog: true }
        ]
    }

    function test_privilegeCheck(data) {
        const page = signedInPage()
        service.hasPrivileges = data.privileged
        service.requiresPasswordInput = data.password
        service.privilegeResult = data.result === undefined ? true : data.result
        service.grantsPrivileges = data.grants === undefined ? true : data.grants
        service.clearCalls()
        card(page).handlePowerClick()
        const subst = function (s) { return s.replace("URL", planUrl) }
        compare(serviceCalls(), data.calls.map(subst))
        compare(page.pendingConnectSubscriptionUrl, subst(data.pending))
        compare(child(page, "elevationDialog").visible, !!data.dialog)
        compare(page.pendingConnectAction !== null, !!data.dialog)
    }

    // A refused system prompt says its cause once the sweep ends, from the power button and from a
    // country picked while disconnected alike; a dismissed prompt says nothing.
    function test_elevationFailureIsTold_data() {
        const rows = [
            { cause: "helper_missing", remedy: "sudo cmake --install /src/build",
              text: "The TUN helper is not installed. Run this command in a terminal:" },
            { cause: "pkexec_missing", remedy: "sudo apt-get install pkexec",
              text: "pkexec is not installed. Run this command in a terminal:" },
            { cause: "helper_pkexec_missing", remedy: "sudo apt-get install pkexec && sudo cmake --install /src/build",
              text: "TUN helper and pkexec not installed. Run this command in a terminal:" },
            { cause: "auth_agent_missing", remedy: "sudo apt-get install lxpolkit; lxpolkit &",
              text: "No polkit authentication agent is running. Run this command in a terminal:" },
            { cause: "helper_running", text: "Another TUN helper is already running. Close the other copy of the app and try again." },
            { cause: "helper_left", remedy: "sudo kill -KILL 4242",
              text: "A TUN helper left by an earlier run of the app has not ended yet. Wait for it to end, or run this command in a terminal:" },
            { cause: "helper_failed", text: "The TUN helper could not be started. Please try again." },
            { cause: "", text: "" }
        ]
        const table = []
        for (const via of ["power button", "country picked"])
            for (const row of rows)
                table.push({ tag: via + ": " + (row.cause || "prompt dismissed"), via: via, cause: row.cause,
                             remedy: row.remedy || "", text: row.text })
        return table
    }

    function test_elevationFailureIsTold(data) {
        const page = signedInPage()
        service.hasPrivileges = false
        service.privilegeResult = false
        service.elevationFailure = data.cause
        service.elevationRemedy = data.remedy
        const theCard = card(page)
        if (data.via === "power button") {
            theCard.handlePowerClick()
        } else {
            page.openNodePicker(0, planUrl)
            page.pickNodeRoute("JP-7", false)
        }
        compare(service.callCount("requestPrivileges"), 1)
        const flash = child(page, "claimFlash")
        verify(theCard.connectInProgress, "the sweep runs")
        verify(!flash.active, "not during the sweep")
        tryCompare(theCard, "connectInProgress", false, testHarness.waitMs(10000))
        if (data.text === "") {
            // Past the point where a cause would have shown.
            tryCompare(theCard, "statusText", "Click Connect", testHarness.waitMs(10000))
            verify(!flash.active, "a dismissed prompt shows nothing")
            return
        }
        tryCompare(flash, "active", true, testHarness.waitMs(10000))
        compare([flash.title, flash.message, flash.command, flash.success],
                ["Unable to connect", data.text, data.remedy, false])
        compare(flash.lasting, data.remedy !== "")
        if (data.remedy === "")
            return
        // Set up meanwhile: the next connect succeeds, and the message has done its work.
        service.hasPrivileges = true
        theCard.handlePowerClick()
        tryCompare(service, "isConnected", true, testHarness.waitMs(10000))
        tryCompare(flash, "active", false, testHarness.waitMs(10000))
    }

    // ---- elevation dialog ----

    function openElevation(page) {
        service.hasPrivileges = false
        service.requiresPasswordInput = true
        card(page).handlePowerClick()
        const dialog = child(page, "elevationDialog")
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        service.clearCalls()
        return dialog
    }

    function test_elevationOutcome_data() {
        return [
            { tag: "granted here: the kept step runs once", result: true, grants: true, open: false,
              calls: ["preparePendingConnection:URL", "requestPrivilegesWithPassword:secret", "clearPendingConnection",
                      "tunEnabled=true", "selectSubscription:URL", "ToggleConnection"], pending: "", connected: true },
            { tag: "elevated copy started: the step is dropped, the stored connection stays", result: true, grants: false,
              open: false, calls: ["preparePendingConnection:URL", "requestPrivilegesWithPassword:secret"],
              pending: "URL", connected: false },
            { tag: "wrong password", result: false, open: true,
              calls: ["preparePendingConnection:URL", "requestPrivilegesWithPassword:secret"],
              pending: "URL", connected: false, error: "Authentication failed. Please check your password." }
        ]
    }

    function test_elevationOutcome(data) {
        const page = signedInPage()
        const dialog = openElevation(page)
        service.privilegeResult = data.result
        service.grantsPrivileges = !!data.grants
        const field = child(page, "elevationPasswordField")
        verify(field.activeFocus)
        verify(!child(page, "elevationSubmitButton").enabled, "nothing to submit yet")
        keyClick(Qt.Key_Return)
        compare(service.calls, [], "Enter in an empty field does nothing")
        typeText("secret")
        verify(child(page, "elevationSubmitButton").enabled)
        keyClick(Qt.Key_Return)
        const subst = function (s) { return s.replace("URL", planUrl) }
        compare(serviceCalls(), data.calls.map(subst))
        tryCompare(dialog, "visible", data.open, testHarness.waitMs(10000))
        compare(page.pendingConnectSubscriptionUrl, subst(data.pending))
        compare(page.pendingConnectAction, data.open ? page.pendingConnectAction : null)
        compare(service.isConnected, data.connected)
        compare(field.text, "", "the password never lingers")
        if (data.error) {
            compare(dialog.errorMessage, data.error)
            verify(field.activeFocus)
            verify(page.pendingConnectAction !== null, "kept for the next try")
        }
    }

    // Every close but a successful submit drops the waiting connection, the kept step and the password.
    function test_elevationAbandoned_data() {
        return [
            { tag: "Cancel", how: "cancel" },
            { tag: "Cancel from the keyboard", how: "cancelKey" },
            { tag: "Escape", how: "escape" },
            { tag: "press outside", how: "outside" },
            { tag: "Cancel after a failed attempt", how: "cancel", failFirst: true }
        ]
    }

    function test_elevationAbandoned(data) {
        const page = signedInPage()
        const dialog = openElevation(page)
        const field = child(page, "elevationPasswordField")
        if (data.failFirst) {
            service.privilegeResult = false
            typeText("wrong")
            keyClick(Qt.Key_Return)
            compare(service.callCount("preparePendingConnection"), 1)
        }
        typeText("typed")
        service.clearCalls()
        if (data.how === "cancel") {
            clickItem(child(page, "elevationCancelButton"))
        } else if (data.how === "cancelKey") {
            keyClick(Qt.Key_Tab)
            verify(child(page, "elevationCancelButton").activeFocus)
            verify(child(child(page, "elevationCancelButton"), "focusRing").visible)
            keyClick(Qt.Key_Return)
        }
        else if (data.how === "escape")
            keyClick(Qt.Key_Escape)
        else
            mouseClick(page, 5, 5)
        tryCompare(dialog, "visible", false, testHarness.waitMs(10000))
        compare(serviceCalls(), ["clearPendingConnection"])
        compare(page.pendingConnectAction, null)
        compare(page.pendingConnectSubscriptionUrl, "")
        compare(field.text, "")
        // The next opening starts clean.
        card(page).connectInProgress = false
        openElevation(page)
        compare(dialog.errorMessage, "")
    }

    // Submit and Enter cannot run twice while the request waits.
    function test_elevationSubmitOnce() {
        const page = signedInPage()
        openElevation(page)
        service.privilegeResult = false
        let reentered = 0
        service.during = {
            "requestPrivilegesWithPassword": function () {
                reentered += 1
                if (reentered === 1) {
                    keyClick(Qt.Key_Return)
                    clickItem(child(page, "elevationSubmitButton"))
                }
            }
        }
        typeText("secret")
        keyClick(Qt.Key_Return)
        compare(service.callCount("requestPrivilegesWithPassword"), 1)
        verify(child(page, "elevationDialog").visible)
    }

    // The kept step belongs to the page: it still connects after the card was rebuilt meanwhile.
    function test_keptStepOutlivesTheCard() {
        const page = signedInPage()
        openElevation(page)
        subscribeHandler.setPlans([])
        subscribeHandler.setPlans([plan()])
        typeText("secret")
        keyClick(Qt.Key_Return)
        compare(serviceCalls(), ["preparePendingConnection:" + planUrl, "requestPrivilegesWithPassword:secret",
                                 "clearPendingConnection", "tunEnabled=true", "selectSubscription:" + planUrl,
                                 "ToggleConnection"])
        verify(service.isConnected)
    }

    // ---- prompts ----

    function test_prompts_data() {
        return [
            { tag: "upgrade, narrow page", open: "showVipUpgradePrompt", dialog: "vipUpgradeDialog",
              cancel: "vipUpgradeCancelButton", store: "vipUpgradeStoreButton", pageWidth: 400, width: 352,
              title: "Unlock VIP Premium Routes" },
            { tag: "no traffic, wide page", open: "showNoRemainingTraffic", dialog: "noRemainingTrafficDialog",
              cancel: "noTrafficCancelButton", store: "noTrafficStoreButton", pageWidth: 480, width: 420,
              title: "No remaining traffic" }
        ]
    }

    function test_prompts(data) {
        const page = signedInPage()
        page.width = data.pageWidth
        const dialog = child(page, data.dialog)
        page[data.open]()
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        compare(dialog.width, data.width)
        compare(child(dialog.contentItem, "promptTitle").text, data.title)
        mouseClick(page, 3, 3)
        verify(dialog.visible, "a press outside does not close it")
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false, testHarness.waitMs(10000))

        // Tab reaches both buttons; Enter on Cancel closes without the store.
        page[data.open]()
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        const cancel = child(dialog.contentItem, data.cancel)
        const store = child(dialog.contentItem, data.store)
        verify(cancel.activeFocus)
        keyClick(Qt.Key_Tab)
        verify(store.activeFocus)
        keyClick(Qt.Key_Backtab)
        keyClick(Qt.Key_Return)
        tryCompare(dialog, "visible", false, testHarness.waitMs(10000))
        compare(storeRequests, 0)

        // The store button closes the dialog and the picker and asks for the store.
        page.openNodePicker(0, planUrl)
        page[data.open]()
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        clickItem(store)
        tryCompare(dialog, "visible", false, testHarness.waitMs(10000))
        compare(page.nodePickerOpen, false)
        compare(storeRequests, 1)
    }

    // ---- resumed connection ----

    function test_connectProgressForUrl_data() {
        return [
            { tag: "empty", url: "", result: false, pending: "kept", sweep: false },
            { tag: "plan 0", url: "URL", result: true, pending: "", sweep: true },
            { tag: "plan 1: no card plays", url: "OTHER", result: true, pending: "", sweep: false },
            { tag: "not listed yet", url: "https://panel.example/sub/later", result: false,
              pending: "https://panel.example/sub/later", sweep: false }
        ]
    }

    function test_connectProgressForUrl(data) {
        const page = signedInPage([plan(), plan({ "url": otherUrl })])
        page.pendingResumeProgressSubscriptionUrl = "kept"
        const subst = function (s) { return s.replace("URL", planUrl).replace("OTHER", otherUrl) }
        compare(page.showConnectProgressForSubscriptionUrl(subst(data.url)), data.result)
        compare(page.pendingResumeProgressSubscriptionUrl, data.pending)
        compare(card(page).connectInProgress, data.sweep)
    }

    // A resume announced before the plan is listed plays its sweep after the fetch that lists it.
    function test_resumeBeforeFirstFetch() {
        auth.isLoggedIn = true
        const page = createPage()
        service.pendingConnectionResumeStarted(planUrl)
        compare(page.pendingResumeProgressSubscriptionUrl, planUrl)
        subscribeHandler.setPlans([plan({ "url": otherUrl })])
        subscribeHandler.nodesFetched()
        compare(page.pendingResumeProgressSubscriptionUrl, planUrl, "kept through a fetch without it")
        subscribeHandler.setPlans([plan()])
        subscribeHandler.nodesFetched()
        compare(page.pendingResumeProgressSubscriptionUrl, "")
        verify(card(page).connectInProgress)
    }

    // ---- screenshots ----

    function test_screenshots_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        auth.isLoggedIn = true
        let page = createPage()
        page.pendingInitialSubscriptionLoad = true
        shot(page.Window.window.contentItem, "connect-loading")
        page.destroy()
        wait(0)

        // The first load failed, with and without a stored plan's tunnel running.
        page = failedLoadPage()
        shot(page, "connect-load-failed")
        service.isConnected = true
        service.selectedSubscription = planUrl
        tryVerify(function () { return findChild(page, "failureHero") && findChild(page, "failureHero").height > 0 }, testHarness.waitMs(10000))
        shot(page, "connect-load-failed-connected")
        service.isConnected = false
        service.selectedSubscription = ""
        page.destroy()
        wait(0)

        page = signedInPage()
        subscribeHandler.failFetch("Server error, please try again later")
        shot(page, "connect-failure")
        page.fetchErrorMessage = ""
        shot(page, "connect-not-connected")

        service.isConnected = true
        service.selectedSubscription = planUrl
        service.autoRoute = true
        shot(page, "connect-connected")

        // A disconnect under way, and the power button's answer to a click meanwhile.
        service.holdChanges = true
        card(page).handlePowerClick()
        card(page).handlePowerClick()
        tryCompare(child(page, "claimFlash"), "opacity", 1, testHarness.waitMs(10000))
        shot(page, "connect-disconnecting")
        service.finishChange()
        service.holdChanges = false
        child(page, "claimFlash").dismiss()

        service.isConnected = false
        service.hasPrivileges = false
        service.requiresPasswordInput = true
        card(page).handlePowerClick()
        const elevation = child(page, "elevationDialog")
        tryCompare(elevation, "opened", true, testHarness.waitMs(10000))
        service.privilegeResult = false
        typeText("wrong")
        keyClick(Qt.Key_Return)
        shot(page, "connect-elevation-dialog")
        keyClick(Qt.Key_Escape)
        tryCompare(elevation, "visible", false, testHarness.waitMs(10000))

        for (const [open, dialogName] of [["showVipUpgradePrompt", "vipUpgradeDialog"],
                                           ["showNoRemainingTraffic", "noRemainingTrafficDialog"]]) {
            const dialog = child(page, dialogName)
            page[open]()
            tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
            keyClick(Qt.Key_Tab)    // the keyboard ring on the store button
            shot(page, "connect-" + dialogName)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false, testHarness.waitMs(10000))
        }
    }
}

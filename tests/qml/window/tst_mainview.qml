import QtQuick
import QtTest
import appclient

// The main view: navigation transitions, the account-session sequences, sign-out, header titles and
// the About dialog.
TestCase {
    id: testCase
    name: "MainView"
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

    function init() {
        auth.isLoggedIn = false
        auth.isInitializing = false
        auth.userEmail = ""
        auth.clearCalls()
        service.isConnected = false
        service.stopFails = false
        service.startFails = false
        service.resetChanges()
        service.clearCalls()
        subscribeHandler.hasFetchedNodes = false
        subscribeHandler.planListFailed = false
        subscribeHandler.isLoading = false
        subscribeHandler.clearCalls()
        store.hasStoreData = false
        store.clearCalls()
        ticket.clearCalls()
        announcement.hasFetchedPageAnnouncements = false
        announcement.clearCalls()
        versionChecker.updateUrl = "https://example.com/"
        testHarness.clearOpenedUrls()
    }

    // The test window resized by a test, with its size before, restored after it.
    property var resizedWindow: null

    function cleanup() {
        if (resizedWindow) {
            resizedWindow.window.width = resizedWindow.width
            resizedWindow.window.height = resizedWindow.height
            resizedWindow = null
        }
        subscribeHandler.plans = []
        subscribeHandler.claimReply = { "signal": "claimed" }
        service.hasPrivileges = true
        service.privilegeResult = true
        service.elevationFailure = ""
        service.elevationRemedy = ""
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function child(view, name) {
        const found = findChild(view, name)
        verify(found, name)
        return found
    }

    function createView() {
        // TestCase itself is never visible; the view goes beside it.
        const view = createTemporaryObject(viewComponent, testCase.parent)
        verify(view)
        tryVerify(function () { return child(view, "menuOverlay").initialized })
        return view
    }

    function signedInView() {
        auth.isLoggedIn = true
        auth.userEmail = "user@example.com"
        const view = createView()
        wait(0)
        return view
    }

    function pageOf(view, section) {
        return child(view, ["subscriptionsPage", "storePage", "ticketPage", "rewardPage", "languagePage",
                            "announcementPage", "websitePage"][section])
    }

    // A page not shown yet does not exist, so it is not active either.
    function activeSections(view) {
        const names = ["subscriptionsPage", "storePage", "ticketPage", "rewardPage", "languagePage",
                       "announcementPage", "websitePage"]
        const list = []
        for (let i = 0; i < 7; ++i) {
            const page = findChild(view, names[i])
            if (page && page.active)
                list.push(i)
        }
        return list
    }

    // The About dialog is made the first time the menu asks for it.
    function openAbout(view) {
        view.showMenuPage()
        child(view, "menuPage").aboutRequested()
        const about = child(view, "aboutDialog")
        tryCompare(about, "opened", true)
        return about
    }

    // ---- navigation ----

    // Each row: the state before, one event, and the state after the deferred steps have run.
    function test_transitions_data() {
        return [
            { tag: "menu button", signedIn: false, start: [0, ""], event: "menuButton", end: [0, "", true] },
            { tag: "menu close", signedIn: false, start: [0, "", true], event: "close", end: [0, "", false] },
            { tag: "store without session", signedIn: false, start: [0, "", true], event: "section1", end: [0, "", false] },
            { tag: "tickets without session", signedIn: false, start: [0, "", true], event: "section2", end: [0, "", false] },
            { tag: "announcements without session", signedIn: false, start: [0, "", true], event: "section5", end: [0, "", false] },
            { tag: "rewards without session", signedIn: false, start: [0, "", true], event: "section3", end: [3, "", false] },
            { tag: "store with session", signedIn: true, start: [0, "", true], event: "section1", end: [1, "", false] },
            { tag: "rewards from sign-in view", signedIn: false, start: [0, "login", true], event: "section3", end: [3, "", false] },
            { tag: "current section again", signedIn: false, start: [4, "", true], event: "section4", end: [4, "", false] },
            { tag: "menu sign-in entry", signedIn: false, start: [3, "", true], event: "menuLogin", end: [3, "login", false] },
            { tag: "connection page sign-in", signedIn: false, start: [0, ""], event: "pageLogin", end: [0, "login", false] },
            { tag: "rewards page sign-in", signedIn: false, start: [3, ""], event: "rewardLogin", end: [3, "login", false] },
            { tag: "open store", signedIn: true, start: [0, ""], event: "openStore", end: [1, "", false] },
            { tag: "open store from rewards", signedIn: true, start: [3, ""], event: "rewardStore", end: [1, "", false] },
            { tag: "to registration", signedIn: false, start: [0, "login"], event: "register", end: [0, "register", false] },
            { tag: "registration back", signedIn: false, start: [0, "register"], event: "registerBack", end: [0, "login", false] },
            { tag: "reset back", signedIn: false, start: [0, "reset"], event: "resetBack", end: [0, "login", false] },
            { tag: "theme switch keeps menu", signedIn: false, start: [0, "", true], event: "theme", end: [0, "", true] },
            { tag: "about keeps menu", signedIn: false, start: [0, "", true], event: "about", end: [0, "", true] }
        ]
    }

    function test_transitions(data) {
        auth.isLoggedIn = data.signedIn
        const view = createView()
        view.currentSection = data.start[0]
        view.authPage = data.start[1]
        view.showingMenu = !!data.start[2]
        // Only rows that start with the menu open use it.
        const menu = findChild(view, "menuPage")
        const darkBefore = Theme.darkMode
        switch (data.event) {
        case "menuButton": mouseClick(child(view, "menuButton")); break
        case "close": menu.closeRequested(); break
        case "menuLogin": menu.loginRequested(); menu.closeRequested(); break
        case "pageLogin": child(view, "subscriptionsPage").loginRequested(); break
        case "rewardLogin": child(view, "rewardPage").loginRequested(); break
        case "openStore": child(view, "subscriptionsPage").openStoreRequested(); break
        case "rewardStore": child(view, "rewardPage").openStoreRequested(); break
        case "register": child(view, "loginView").navigateToRegister(); break
        case "registerBack": child(view, "registerView").navigateToLogin(); break
        case "resetBack": child(view, "resetPasswordView").navigateToLogin(); break
        case "theme": menu.themeToggleRequested(); break
        case "about": menu.aboutRequested(); break
        default:
            const section = Number(data.event.substring(7))
            const allowed = data.signedIn || !view.requiresLogin(section)
            menu.sectionSelected(section)
            compare(view.showingMenu, allowed ? false : !!data.start[2], "an allowed choice hides the menu at once")
            menu.closeRequested()
        }
        wait(0)
        compare([view.currentSection, view.authPage, view.showingMenu], data.end)
        if (data.event === "theme")
            compare(Theme.darkMode, !darkBefore)
        if (data.event === "about") {
            tryCompare(child(view, "aboutDialog"), "opened", true)
            child(view, "aboutDialog").close()
        }
    }

    function test_resetMode_data() {
        return [
            { tag: "phone", mode: "phone", expected: "phone" },
            { tag: "email", mode: "email", expected: "email" },
            { tag: "empty", mode: "", expected: "email" },
            { tag: "other", mode: "PHONE", expected: "email" }
        ]
    }

    function test_resetMode(data) {
        const view = createView()
        view.showLoginPage()
        child(view, "loginView").navigateToResetPassword(data.mode)
        compare(view.authPage, "reset")
        compare(view.resetPasswordMode, data.expected)
        compare(child(view, "resetPasswordView").resetMode, data.expected)
        child(view, "resetPasswordView").resetModeChangeRequested(data.mode === "phone" ? "email" : "phone")
        compare(view.resetPasswordMode, data.mode === "phone" ? "email" : "phone")
        compare(view.authPage, "reset")
    }

    function test_activeFlagsFollowState() {
        const view = createView()
        view.currentSection = 1     // makes the store page
        view.currentSection = 0
        compare(activeSections(view), [0])
        compare(child(view, "sectionStack").currentIndex, 0)
        view.showMenuPage()
        compare(activeSections(view), [], "no page is active under the menu")
        compare(child(view, "storePage").menuOpen, true)
        view.hideMenuPage()
        compare(activeSections(view), [0])
        view.showRegisterPage()
        compare(child(view, "sectionStack").currentIndex, 8)
        verify(child(view, "registerView").active)
        view.showMenuPage()
        verify(child(view, "registerView").active, "the account views stay active under the menu")
        view.showResetPasswordPage("email")
        compare(child(view, "sectionStack").currentIndex, 9)
        verify(!child(view, "registerView").active && child(view, "resetPasswordView").active)
        view.showLoginPage()
        compare(child(view, "sectionStack").currentIndex, 7)
        compare(activeSections(view), [])
        view.clearAuthPage()
        compare(activeSections(view), [0])
    }

    // Only the connection page is made with the view; every other page, the menu and the About dialog
    // are made when first shown, and a page once made is kept with its state.
    function test_pagesAreMadeWhenFirstShown() {
        const view = createView()
        const later = ["storePage", "ticketPage", "rewardPage", "languagePage", "announcementPage",
                       "websitePage", "loginView", "registerView", "resetPasswordView", "menuPage",
                       "aboutDialog"]
        compare(later.filter(function (n) { return findChild(view, n) !== null }), [])
        view.currentSection = 1
        const store = child(view, "storePage")
        const stack = child(view, "sectionStack")
        tryVerify(function () { return store.width === stack.width && store.height === stack.height },
                  testHarness.waitMs(10000), "the page fills the stack")
        store.paymentOverlayOpen = true
        view.currentSection = 3
        view.showLoginPage()
        view.clearAuthPage()
        view.currentSection = 1
        verify(child(view, "storePage") === store, "the same page comes back")
        verify(store.paymentOverlayOpen, "with its state")
        verify(store.active)
        compare(later.filter(function (n) { return findChild(view, n) !== null }),
                ["storePage", "rewardPage", "loginView"])
        store.paymentOverlayOpen = false
        view.showMenuPage()
        const overlay = child(view, "menuOverlay")
        const menu = child(view, "menuPage")
        tryVerify(function () { return menu.width === overlay.width - 24 && menu.height === overlay.height - 24 },
                  testHarness.waitMs(10000), "the menu fills the overlay within its margins")
        const about = openAbout(view)
        tryVerify(function () { return Math.abs(about.x + about.width / 2 - view.width / 2) < 1 }, testHarness.waitMs(10000),
                  "the About dialog is centred on the view")
        about.close()
    }

    // A page made by being shown sees its `active` flag turn true, so it starts its own load as a page
    // made up front did.
    function test_pageMadeOnChoiceLoadsItsData_data() {
        return [
            { tag: "store", section: 1, backend: store, call: "ensureStoreData" },
            { tag: "tickets", section: 2, backend: ticket, call: "ensureTickets" },
            { tag: "announcements", section: 5, backend: announcement, call: "ensurePageAnnouncements" }
        ]
    }

    function test_pageMadeOnChoiceLoadsItsData(data) {
        const view = signedInView()
        view.showMenuPage()
        child(view, "menuPage").sectionSelected(data.section)
        tryCompare(view, "currentSection", data.section)
        verify(pageOf(view, data.section).active)
        tryVerify(function () { return data.backend.callCount(data.call) === 1 }, testHarness.waitMs(10000))
    }

    function test_menuSlides() {
        const view = createView()
        const overlay = child(view, "menuOverlay")
        compare(overlay.x, -overlay.width, "parked without a visible slide")
        // Turned back from the first position part way in, however long the frames take.
        let reversedAt = NaN
        const after = []
        overlay.xChanged.connect(function () {
            if (isNaN(reversedAt) && overlay.x > -overlay.width && overlay.x < 0) {
                reversedAt = overlay.x
                view.hideMenuPage()
            } else if (!isNaN(reversedAt)) {
                after.push(overlay.x)
            }
        })
        view.showMenuPage()
        tryVerify(function () { return !isNaN(reversedAt) }, testHarness.waitMs(10000))
        tryCompare(overlay, "x", -overlay.width, testHarness.waitMs(10000))
        verify(after.length > 0)
        for (let i = 0; i < after.length; ++i)
            verify(after[i] < (i ? after[i - 1] : reversedAt), "reverses from where it is: " + after)
    }

    function test_resizeDoesNotSlideMenu_data() {
        return [
            { tag: "parked, wider", from: 360, to: 480, open: false },
            { tag: "parked, narrower", from: 480, to: 360, open: false },
            { tag: "open, wider", from: 360, to: 480, open: true }
        ]
    }

    // Only opening and closing slide the menu: a window resize moves it with the width at once, so
    // no strip of a parked menu comes into view over the menu button.
    function test_resizeDoesNotSlideMenu(data) {
        const view = createView()
        const overlay = child(view, "menuOverlay")
        view.width = data.from
        if (data.open)
            view.showMenuPage()
        tryCompare(overlay, "x", data.open ? 0 : -data.from, testHarness.waitMs(10000))
        view.width = data.to
        compare(overlay.width, data.to)
        for (let frame = 0; frame < 20; ++frame) {
            compare(overlay.x, data.open ? 0 : -data.to, "frame " + frame)
            wait(16)
        }
    }

    function test_menuBlocksInputBeneath() {
        const view = createView()
        // The menu button would only open the menu again, so watch it and the page beneath directly.
        const buttonClicks = createTemporaryObject(buttonSpy, testCase, { target: child(view, "menuButton") })
        const page = child(view, "subscriptionsPage")
        const beneath = createTemporaryObject(pressCounter, page)
        view.showMenuPage()
        tryCompare(child(view, "menuOverlay"), "x", 0, testHarness.waitMs(10000))
        // Places the menu's own controls leave free: its margins and the logo.
        mouseClick(view, 6, 32)           // beside the menu's close button, over the menu button's row
        mouseClick(view, 5, view.height - 5, Qt.RightButton)
        mouseClick(view, view.width / 2, 32)
        mouseClick(view, view.width - 5, view.height / 2)
        compare(buttonClicks.count, 0)
        compare(beneath.presses, 0)
        verify(view.showingMenu)

        // Once the menu has slid away, the same clicks arrive again.
        view.hideMenuPage()
        tryCompare(child(view, "menuOverlay"), "x", -child(view, "menuOverlay").width, testHarness.waitMs(10000))
        mouseClick(view, view.width / 2, view.height / 2)
        compare(beneath.presses, 1)
        mouseClick(view, 20, 20)
        compare(buttonClicks.count, 1)
    }

    Timer {
        id: ticker
        property int ticks: 0
        interval: 33
        repeat: true
        onTriggered: ++ticks
    }

    function test_heroRestsUnderFullWindowLayers_data() {
        return [
            { tag: "side menu", layer: "menu" },
            { tag: "a window layer over the view", layer: "window" }
        ]
    }

    // Under the opened menu (or a layer of the window over the whole view) the connection page cannot be
    // seen: its hero's drift holds still, and goes on from where it stood once the layer has gone.
    function test_heroRestsUnderFullWindowLayers(data) {
        auth.isLoggedIn = true
        subscribeHandler.setPlans([{ "url": "https://panel.example/sub/vip-token", "tier": "vip",
                                     "has_remaining_traffic": true }])
        const view = createView()
        const hero = child(view, "cardHero")
        const field = child(hero, "blobField")
        tryCompare(hero, "blobLoopsRunning", true, testHarness.waitMs(10000))
        const start = field.driftA
        tryVerify(function () { return field.driftA !== start }, testHarness.waitMs(10000), "the drift moves while shown")

        if (data.layer === "menu") {
            view.showMenuPage()
            tryCompare(child(view, "menuOverlay"), "covering", true, testHarness.waitMs(10000))
        } else {
            view.covered = true
        }
        tryCompare(hero, "blobLoopsRunning", false, testHarness.waitMs(10000))
        const held = [field.driftA, field.driftB, field.breathe]
        // Ten turns of a timer as fast as the drift's: had the drift gone on, it would have moved by now.
        ticker.ticks = 0
        ticker.start()
        tryVerify(function () { return ticker.ticks >= 10 }, testHarness.waitMs(10000))
        ticker.stop()
        compare([field.driftA, field.driftB, field.breathe], held, "nothing moves under the layer")

        if (data.layer === "menu")
            view.hideMenuPage()
        else
            view.covered = false
        tryCompare(hero, "blobLoopsRunning", true, testHarness.waitMs(10000))
        tryVerify(function () { return field.driftA !== held[0] }, testHarness.waitMs(10000), "the drift goes on")
        verify(Math.abs(field.driftA - held[0]) < 0.1, "resumed from " + held[0] + " at " + field.driftA)
    }

    Component {
        id: buttonSpy
        SignalSpy { signalName: "clicked" }
    }

    Component {
        id: pressCounter
        MouseArea {
            property int presses: 0
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: presses++
        }
    }

    function test_paymentOverlayBlocksMenuOnlyInStore() {
        auth.isLoggedIn = true
        const view = createView()
        view.currentSection = 1     // makes the store page
        view.currentSection = 0
        const store = child(view, "storePage")
        store.paymentOverlayOpen = true
        verify(!view.menuBlockedByPayment)
        view.currentSection = 1
        verify(view.menuBlockedByPayment && !view.canShowStartupAnnouncement)
        const button = child(view, "menuButton")
        verify(!button.enabled)
        compare(button.opacity, 0.38)
        mouseClick(button)
        verify(!view.showingMenu)
        store.paymentOverlayOpen = false
        verify(button.enabled && view.canShowStartupAnnouncement)
    }

    // ---- account session ----

    function test_startWithoutSessionLoadsNothing() {
        const view = createView()
        wait(400)
        compare(view.authPage, "")
        compare(subscribeHandler.callCount("fetchNodes"), 0)
    }

    function test_restoredSessionLoadsCurrentSectionOnce() {
        const view = createView()
        view.showMenuPage()         // makes the menu page
        view.hideMenuPage()
        auth.isInitializing = true
        auth.isInitializing = false
        auth.isLoggedIn = true
        auth.userEmail = "user@example.com"
        auth.sessionRestored()
        wait(0)
        compare(view.authPage, "")
        compare(child(view, "menuPage").userEmail, "user@example.com")
        verify(child(view, "subscriptionsPage").pendingInitialSubscriptionLoad)
        tryCompare(subscribeHandler, "calls", [{ "name": "fetchNodes", "args": [] }], testHarness.waitMs(10000))
        wait(400)
        compare(subscribeHandler.callCount("fetchNodes"), 1)
    }

    function test_expiredSessionAtStartShowsSignIn() {
        const view = createView()
        auth.isLoggedIn = false     // the session start emits isLoggedInChanged without a session
        auth.isLoggedInChanged()
        compare([view.currentSection, view.authPage, view.showingMenu], [0, "login", false])
    }

    function test_signInReturnsToConnectionAndLoadsOnce() {
        const view = createView()
        view.currentSection = 3
        view.showLoginPage()
        auth.signIn("user@example.com")    // isLoggedInChanged, then loginSucceeded
        compare([view.currentSection, view.authPage, view.showingMenu], [0, "", false])
        tryCompare(subscribeHandler, "calls", [{ "name": "fetchNodes", "args": [] }], testHarness.waitMs(10000))
        wait(400)
        compare(subscribeHandler.callCount("fetchNodes"), 1, "one load after sign-in")
    }

    function test_registrationKeepsSection() {
        const view = createView()
        view.currentSection = 3
        view.showRegisterPage()
        auth.isLoggedIn = true            // a registration signs in without loginSucceeded
        wait(0)
        compare([view.currentSection, view.authPage, view.showingMenu], [3, "", false])
    }

    function test_sessionEndedElsewhereShowsSignIn() {
        const view = signedInView()
        view.currentSection = 3
        view.showMenuPage()
        auth.signOut()
        compare([view.currentSection, view.authPage, view.showingMenu], [0, "login", false])
    }

    // The panel ends the session (auth.signOut() is the back end's own end of it, not the menu's): a
    // running tunnel is stopped as a sign-out stops it, and the window says why.
    function test_sessionEndedWhileConnected_data() {
        return [
            { tag: "disconnected", connected: false, stopFails: false, message: [] },
            { tag: "connected", connected: true, stopFails: false,
              message: ["Signed out", "Your session has ended, so the VPN connection was stopped. Sign in again to reconnect."] },
            { tag: "engine does not stop", connected: true, stopFails: true,
              message: ["Signed out", "Your session has ended, but the VPN connection could not be stopped. Exit the app from the tray menu to stop it."] }
        ]
    }

    function test_sessionEndedWhileConnected(data) {
        const view = signedInView()
        service.isConnected = data.connected
        service.stopFails = data.stopFails
        const messages = []
        view.showMessage.connect(function (title, text) { messages.push(title, text) })
        auth.signOut()
        compare(service.callCount("endSession"), 1)
        compare(service.callCount("ToggleConnection"), 0)
        compare(service.isConnected, data.stopFails)
        compare(messages, data.message)
        compare(view.authPage, "login")
    }

    function test_connectionLostSaysWhy() {
        const view = signedInView()
        const messages = []
        view.showMessage.connect(function (title, text) { messages.push(title, text) })
        service.connectionLost("helper_stopped")
        compare(messages, ["Disconnected", "The TUN helper stopped, so the VPN connection ended. Connect again to restart it."])
    }

    function test_ensureCurrentSectionLoaded_data() {
        return [
            { tag: "connection", section: 0, backend: subscribeHandler, call: "fetchNodes" },
            { tag: "store", section: 1, backend: store, call: "ensureStoreData" },
            { tag: "tickets", section: 2, backend: ticket, call: "ensureTickets" },
            { tag: "announcements", section: 5, backend: announcement, call: "ensurePageAnnouncements" }
        ]
    }

    function test_ensureCurrentSectionLoaded(data) {
        const view = signedInView()
        view.currentSection = data.section
        view.showLoginPage()
        // On a slow machine the page's own first load may have gone out while the view was made.
        const before = data.backend.callCount(data.call)
        view.ensureCurrentSectionLoaded()
        wait(400)
        compare(data.backend.callCount(data.call), before, "nothing while an account view is shown")
        view.clearAuthPage()
        view.ensureCurrentSectionLoaded()
        tryVerify(function () { return data.backend.callCount(data.call) === before + 1 }, testHarness.waitMs(10000))
    }

    function test_signOut_data() {
        return [
            { tag: "disconnected", connected: false, stopFails: false, loggedOut: true },
            { tag: "connected", connected: true, stopFails: false, loggedOut: true },
            { tag: "engine does not stop", connected: true, stopFails: true, loggedOut: false }
        ]
    }

    function test_signOut(data) {
        const view = signedInView()
        service.isConnected = data.connected
        service.stopFails = data.stopFails
        const order = []
        const messages = []
        const recordLogout = function () { order.push("logout:" + service.isConnected) }
        view.showMessage.connect(function (title, text) { messages.push(title) })
        auth.isLoggedInChanged.connect(recordLogout)
        view.showMenuPage()
        const menu = child(view, "menuPage")
        menu.logoutRequested()
        menu.closeRequested()
        auth.isLoggedInChanged.disconnect(recordLogout)
        verify(service.callCount("endSession") >= 1)
        compare(service.callCount("ToggleConnection"), 0)
        compare(auth.callCount("logout"), data.loggedOut ? 1 : 0)
        compare(view.showingMenu, false)
        if (data.loggedOut) {
            compare(order, ["logout:false"], "the engine is stopped before the session ends")
            compare(view.authPage, "login")
            compare(messages, [])
        } else {
            verify(auth.isLoggedIn, "still signed in, so the connection can still be stopped")
            verify(service.isConnected)
            compare(view.authPage, "")
            compare(messages, ["Still connected"])
        }
    }

    // A sign-out, or a session ended by the panel, while a connect or a disconnect still waits on the
    // engine or the prompt (the window runs meanwhile): the service gives a connect up (a stop runs to its
    // end), the tunnel is stopped, then the session ends as usual and nothing of the page's flow follows.
    // No tunnel is left running behind the sign-in page.
    function test_sessionEndDuringAChange_data() {
        return [
            { tag: "sign-out during a connect", menu: true, connected: false },
            { tag: "session ended by the panel during a connect", menu: false, connected: false },
            { tag: "sign-out during a disconnect", menu: true, connected: true },
            { tag: "session ended by the panel during a disconnect", menu: false, connected: true },
            { tag: "sign-out during a disconnect the helper does not answer", menu: true, connected: true,
              unanswered: true },
            { tag: "session ended by the panel during a disconnect the helper does not answer", menu: false,
              connected: true, unanswered: true }
        ]
    }

    function test_sessionEndDuringAChange(data) {
        const view = signedInView()
        const messages = []
        view.showMessage.connect(function (title, text) { messages.push(title, text) })
        service.isConnected = data.connected
        service.helperAnswers = !data.unanswered
        service.holdChanges = true
        verify(service.ToggleConnection())
        verify(service.connectionChanging)
        const stopStatus = child(view, "headerStopStatus")
        if (data.menu) {
            view.showMenuPage()
            child(view, "menuPage").logoutRequested()
        } else {
            auth.signOut()
            compare(view.authPage, "login")
        }
        verify(service.callCount("endSession") >= 1)
        if (data.connected) {
            // A stop is not given up: the session's end follows it, and the window shows it under way,
            // on the sign-in view too.
            verify(service.connectionChanging)
            verify(data.menu === auth.isLoggedIn, "a sign-out waits for the stop")
            verify(stopStatus.visible)
            compare(stopStatus.text, "Disconnecting...")
            service.finishChange()
        }
        tryCompare(service, "connectionChanging", false, testHarness.waitMs(10000))
        verify(!stopStatus.visible)
        compare(service.isConnected, false)
        compare(service.callCount("ToggleConnection"), 1, "nothing runs after the change that was given up")
        // A helper let go without its answer is told, with how to end it; the stop is not claimed.
        const unanswered = "The TUN helper did not answer, so the VPN connection may stay up until it ends. "
                           + "To end it now, run this command in a terminal: sudo kill -KILL 4242"
        if (data.menu) {
            tryCompare(auth, "isLoggedIn", false, testHarness.waitMs(10000))
            compare(auth.callCount("logout"), 1)
            compare(messages, data.unanswered ? ["TUN helper not answering", unanswered] : [])
        } else if (data.unanswered) {
            compare(messages, ["Signed out", "Your session has ended, but the TUN helper did not answer, so "
                               + "the VPN connection may stay up until it ends. To end it now, run this "
                               + "command in a terminal: sudo kill -KILL 4242"])
        } else {
            compare(messages, ["Signed out", "Your session has ended, so the VPN connection was stopped. Sign in again to reconnect."])
        }
        compare(view.authPage, "login")
        if (!data.unanswered)
            return
        // Once that helper has ended, the message no longer names it.
        const revised = []
        view.messageRevised.connect(function (title, text, revisedText) { revised.push(title, text, revisedText) })
        service.unansweredHelper = 0
        compare(revised, [messages[0], messages[1],
                          data.menu ? "The TUN helper did not answer, but it has ended since, and the VPN connection with it."
                                    : "Your session has ended, so the VPN connection was stopped. Sign in again to reconnect."])
    }

    // A disconnect the TUN helper does not answer outside a session's end: said once, with how to end it.
    function test_unansweredStopIsTold() {
        const view = signedInView()
        const messages = []
        view.showMessage.connect(function (title, text) { messages.push(title, text) })
        service.isConnected = true
        service.helperAnswers = false
        verify(service.ToggleConnection())
        compare(service.isConnected, false)
        compare(messages, ["TUN helper not answering", "The TUN helper did not answer, so the VPN connection "
                           + "may stay up until it ends. To end it now, run this command in a terminal: "
                           + "sudo kill -KILL 4242"])
    }

    // ---- stand-in pages: the loading overlay ends with every load path ----

    function test_loadingOverlayEndsWithEveryPath_data() {
        return [
            { tag: "fetch refused", path: "refused" },
            { tag: "fetch failed", path: "failed" },
            { tag: "page left during the wait", path: "left" },
            { tag: "session ended during the wait", path: "signedOut" }
        ]
    }

    function test_loadingOverlayEndsWithEveryPath(data) {
        const view = signedInView()
        const page = child(view, "subscriptionsPage")
        const overlay = findChild(page, "subscriptionsLoadingOverlay")
        // Refused from the start: the deferred fetch may go out before the next line runs.
        if (data.path === "refused")
            subscribeHandler.fetchResult = false
        view.ensureCurrentSectionLoaded()
        wait(0)
        verify(overlay.active)
        switch (data.path) {
        case "refused":
            tryCompare(subscribeHandler, "calls", [{ "name": "fetchNodes", "args": [] }], testHarness.waitMs(10000))
            subscribeHandler.fetchResult = true
            break
        case "failed":
            tryVerify(function () { return subscribeHandler.callCount("fetchNodes") === 1 }, testHarness.waitMs(10000))
            subscribeHandler.isLoading = true
            verify(overlay.active)
            subscribeHandler.failFetch("Connection timed out")
            break
        case "left":
            view.showMenuPage()
            break
        case "signedOut":
            auth.signOut()
            break
        }
        verify(!overlay.active)
        wait(400)
        verify(!overlay.active)
    }

    // ---- header ----

    function test_headerShowsExactlyOneTitle() {
        const view = createView()
        const names = ["titleConnect", "titleStore", "titleTickets", "titleRewards", "titleLanguage",
                       "titleAnnouncement", "titleOfficialSite"]
        const authNames = { "login": "titleLogin", "register": "titleRegister", "reset": "titleReset" }
        const all = names.concat(["titleLogin", "titleRegister", "titleReset"])
        const pages = ["", "login", "register", "reset"]
        for (let p = 0; p < pages.length; ++p) {
            for (let s = 0; s < 7; ++s) {
                view.authPage = pages[p]
                view.currentSection = s
                const expected = pages[p] === "" ? names[s] : authNames[pages[p]]
                const shown = all.filter(function (n) { return child(view, n).visible })
                compare(shown, [expected], pages[p] + "/" + s)
                verify(child(view, "headerDivider").visible)
            }
        }
    }

    function test_headerTitles_data() {
        return [
            { tag: "connect", section: 0, page: "", text: "Connect" },
            { tag: "store", section: 1, page: "", text: "Store" },
            { tag: "support", section: 2, page: "", text: "Support" },
            { tag: "rewards", section: 3, page: "", text: "Rewards" },
            { tag: "language", section: 4, page: "", text: "Language" },
            { tag: "announcement", section: 5, page: "", text: "Announcement" },
            { tag: "official site", section: 6, page: "", text: "Official Site" },
            { tag: "login", section: 2, page: "login", text: "Login" },
            { tag: "register", section: 2, page: "register", text: "Create Account" },
            { tag: "reset", section: 2, page: "reset", text: "Reset Password" }
        ]
    }

    function test_headerTitles(data) {
        const view = createView()
        view.currentSection = data.section
        view.authPage = data.page
        const names = ["titleConnect", "titleStore", "titleTickets", "titleRewards", "titleLanguage",
                       "titleAnnouncement", "titleOfficialSite", "titleLogin", "titleRegister", "titleReset"]
        const shown = names.map(function (n) { return child(view, n) }).filter(function (t) { return t.visible })
        compare(shown.length, 1)
        compare(shown[0].text, data.text)
        compare(shown[0].font.pixelSize, 24)
    }

    // ---- About dialog ----

    function test_aboutLinks_data() {
        return [
            { tag: "plain", base: "https://example.com",
              terms: "https://example.com/en/docs/terms-of-service",
              privacy: "https://example.com/en/docs/privacy-policy" },
            { tag: "one slash", base: "https://example.com/",
              terms: "https://example.com/en/docs/terms-of-service",
              privacy: "https://example.com/en/docs/privacy-policy" },
            { tag: "several slashes", base: "https://example.com///",
              terms: "https://example.com/en/docs/terms-of-service",
              privacy: "https://example.com/en/docs/privacy-policy" },
            { tag: "with a path", base: "https://example.com/site/",
              terms: "https://example.com/site/en/docs/terms-of-service",
              privacy: "https://example.com/site/en/docs/privacy-policy" },
            { tag: "empty", base: "", terms: "", privacy: "" }
        ]
    }

    function test_aboutLinks(data) {
        const view = createView()
        versionChecker.updateUrl = data.base
        const about = openAbout(view)
        compare(about.termsUrl, data.terms)
        compare(about.privacyUrl, data.privacy)
        mouseClick(findChild(about.contentItem, "termsRow"))
        mouseClick(findChild(about.contentItem, "privacyRow"))
        compare(testHarness.openedUrls, data.terms === "" ? [] : [data.terms, data.privacy])
        verify(about.visible, "opening a link leaves the dialog open")
        about.close()
    }

    function test_aboutOpensOnlyWebAddresses() {
        const view = createView()
        versionChecker.updateUrl = "file:///tmp"
        const about = openAbout(view)
        mouseClick(findChild(about.contentItem, "termsRow"))
        compare(testHarness.openedUrls, [])
        about.close()
    }

    function test_aboutTexts() {
        const view = createView()
        const about = openAbout(view)
        compare(findChild(about.contentItem, "aboutName").text, "Tervo VPN")
        compare(findChild(about.contentItem, "aboutVersion").text, "Version 1.1.0")
        compare(findChild(about.contentItem, "aboutCopyright").text, "© " + new Date().getFullYear() + " Tervo VPN")
    }

    // ---- page messages at the smallest window ----

    function test_messageAtTheSmallestWindow_data() {
        const rows = []
        for (const dark of [false, true]) {
            const look = dark ? "dark" : "light"
            rows.push({ tag: "TUN helper and pkexec missing, " + look, dark: dark, about: "power",
                        keep: ["powerCluster", "nodeSelectorButton"] })
            rows.push({ tag: "free plan unavailable, " + look, dark: dark, about: "claim", keep: ["freeTimeButton"] })
        }
        return rows
    }

    // At the window's smallest size (360 x 560) a failure that asks the user to act leaves what it is
    // about in view (the card's controls: the power button with its halo and ring and the route entry,
    // or the claim button), shows its whole text and stays long enough to be read, well past a short
    // confirmation's 2.8 s.
    function test_messageAtTheSmallestWindow(data) {
        Theme.darkMode = data.dark
        auth.isLoggedIn = true
        subscribeHandler.setPlans(data.about === "power"
                                  ? [{ "url": "https://panel.example/sub/vip-token", "tier": "vip",
                                       "has_remaining_traffic": true }] : [])
        const view = createView()
        // The view fills the window, as in the app: the card's room ends at the window's edge.
        const win = view.Window.window
        testCase.resizedWindow = { window: win, width: win.width, height: win.height }
        win.width = 360
        win.height = 560
        view.width = 360
        view.height = 560
        tryVerify(function () { return win.width === 360 && win.height === 560 }, testHarness.waitMs(10000))
        const page = child(view, "subscriptionsPage")
        const flash = child(page, "claimFlash")
        const keep = data.keep.map(function (name) { return child(page, name) })
        tryVerify(function () { return page.height > 400 && keep.every(function (item) { return item.width > 0 }) },
                  testHarness.waitMs(10000))
        let shownAt = 0
        let hiddenAt = 0
        flash.activeChanged.connect(function () {
            if (flash.active)
                shownAt = Date.now()
            else if (shownAt > 0 && hiddenAt === 0)
                hiddenAt = Date.now()
        })
        if (data.about === "power") {
            service.hasPrivileges = false
            service.privilegeResult = false
            // The longest of the set-up texts, with a build folder of a usual length.
            service.elevationFailure = "helper_pkexec_missing"
            service.elevationRemedy = "sudo apt-get install pkexec && sudo cmake --install /home/user/tervo/build"
            child(view, "subscriptionCard").handlePowerClick()
        } else {
            subscribeHandler.claimReply = { "signal": "unavailable", "seconds": 0 }
            page.claimFreePlan()
        }
        tryCompare(flash, "active", true, testHarness.waitMs(10000))
        verify(flash.message.length > 60, flash.message)
        // Settled where it shows.
        tryVerify(function () {
            return flash.opacity === 1 && flash.y === flash.shownY
        }, testHarness.waitMs(10000))
        grabImage(view).save(testHarness.screenshotDir + "/flash_smallest_" + data.about
                             + (data.dark ? "_dark" : "_light") + ".png")
        const card = view.mapFromItem(flash, 0, 0, flash.width, flash.height)
        // The set-up remedy, with its command and buttons, has no room clear of the power button here;
        // it stays until closed instead.
        for (const item of (flash.lasting ? [] : keep)) {
            const area = view.mapFromItem(item, 0, 0, item.width, item.height)
            verify(card.y >= area.y + area.height || card.y + card.height <= area.y,
                   "the card " + [card.y, card.y + card.height] + " leaves " + item.objectName + " "
                   + [area.y, area.y + area.height] + " in view")
        }
        verify(card.y >= 0 && card.y + card.height <= view.height, "inside the window")
        verify(!child(flash, "flashMessageText").truncated, "the whole text shows")

        if (data.about === "power") {
            // The set-up remedy stays, clear of the page title, past 10 s and past the time a message
            // of its length would have gone; its command can be selected and copied, and it closes.
            const titleItem = child(view, "titleConnect")
            const title = view.mapFromItem(titleItem, 0, 0, titleItem.width, titleItem.height)
            verify(card.y >= title.y + title.height,
                   "the card " + card.y + " leaves the title " + [title.y, title.y + title.height] + " in view")
            const stayUntil = shownAt + Math.max(10000, flash.shownFor + 1000)
            tryVerify(function () { return Date.now() >= stayUntil }, testHarness.waitMs(60000))
            verify(flash.active && flash.visible && flash.opacity === 1, "still shown")
            const command = child(flash, "flashCommandText")
            compare(command.text, service.elevationRemedy)
            mouseDrag(command, 2, command.height / 2, command.width, command.height)
            verify(command.selectedText.length > 10, "selected: " + command.selectedText)
            mouseClick(child(flash, "flashCopyButton"))
            const paste = createTemporaryQmlObject("import QtQuick; TextInput {}", testCase)
            paste.paste()
            compare(paste.text, service.elevationRemedy)
            mouseClick(child(flash, "flashCloseButton"))
            tryCompare(flash, "active", false, testHarness.waitMs(10000))
            return
        }
        tryCompare(flash, "active", false, testHarness.waitMs(60000))
        const characters = flash.title.length + flash.message.length
        verify(hiddenAt - shownAt >= 50 * characters,
               "shown " + (hiddenAt - shownAt) + " ms for " + characters + " characters")
    }

    // The set-up remedy as it shows in each language and palette, at the smallest window and a tall one:
    // clear of the page title, inside the window, its whole text and command in view.
    function test_remedyScreens_data() {
        const rows = []
        for (const size of [[360, 560], [400, 850]])
            for (const lang of ["en", "zh", "zh-Hant"])
                for (const dark of [false, true])
                    rows.push({ tag: size.join("x") + ", " + lang + (dark ? ", dark" : ", light"),
                                width: size[0], height: size[1], lang: lang, dark: dark })
        return rows
    }

    function test_remedyScreens(data) {
        Theme.darkMode = data.dark
        auth.isLoggedIn = true
        subscribeHandler.setPlans([{ "url": "https://panel.example/sub/vip-token", "tier": "vip",
                                     "has_remaining_traffic": true }])
        const view = createView()
        Translations.currentLanguage = data.lang
        // The view fills the window, as in the app: the card's room ends at the window's edge.
        const win = view.Window.window
        testCase.resizedWindow = { window: win, width: win.width, height: win.height }
        win.width = data.width
        win.height = data.height
        view.width = data.width
        view.height = data.height
        tryVerify(function () { return win.width === data.width && win.height === data.height }, testHarness.waitMs(10000))
        const page = child(view, "subscriptionsPage")
        const flash = child(page, "claimFlash")
        tryVerify(function () { return page.height > 400 && child(page, "powerCluster").width > 0 }, testHarness.waitMs(10000))
        service.hasPrivileges = false
        service.privilegeResult = false
        service.elevationFailure = "helper_pkexec_missing"
        service.elevationRemedy = "sudo apt-get install pkexec && sudo cmake --install /home/user/tervo/build"
        child(view, "subscriptionCard").handlePowerClick()
        tryCompare(flash, "active", true, testHarness.waitMs(10000))
        tryCompare(child(view, "subscriptionCard"), "statusText", Translations.t("tap_connect"), testHarness.waitMs(10000))
        tryVerify(function () { return flash.opacity === 1 && flash.y === flash.shownY }, testHarness.waitMs(10000))
        waitForRendering(view)
        grabImage(view).save(testHarness.screenshotDir + "/remedy_" + data.width + "x" + data.height + "_"
                             + data.lang + (data.dark ? "_dark" : "_light") + ".png")
        const card = view.mapFromItem(flash, 0, 0, flash.width, flash.height)
        const titleItem = child(view, "titleConnect")
        const title = view.mapFromItem(titleItem, 0, 0, titleItem.width, titleItem.height)
        verify(card.y >= title.y + title.height, "the card " + card.y + " leaves the title in view")
        verify(card.y + card.height <= view.height, "inside the window")
        for (const name of ["flashTitle", "flashMessageText"])
            verify(!child(flash, name).truncated, name + " shows whole")
        const command = child(flash, "flashCommandText")
        const box = child(flash, "flashCommandBox")
        verify(command.height <= box.height, "the command inside its box")
        flash.dismiss()
    }

    // ---- screenshots ----

    function test_screenshots_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        const suffix = data.dark ? "_dark" : "_light"
        const view = signedInView()
        subscribeHandler.hasFetchedNodes = true
        waitForRendering(view)
        grabImage(view).save(testHarness.screenshotDir + "/mainview_menu_closed" + suffix + ".png")
        view.showMenuPage()
        tryCompare(child(view, "menuOverlay"), "x", 0, testHarness.waitMs(10000))
        waitForRendering(view)
        grabImage(view).save(testHarness.screenshotDir + "/mainview_menu_open" + suffix + ".png")
        const about = openAbout(view)
        view.hideMenuPage()
        tryCompare(child(view, "menuOverlay"), "x", -view.width, testHarness.waitMs(10000))
        waitForRendering(view)
        grabImage(testCase).save(testHarness.screenshotDir + "/about_dialog" + suffix + ".png")
        about.close()
        tryCompare(about, "visible", false)
    }
}

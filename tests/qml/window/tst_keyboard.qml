import QtQuick
import QtQuick.Window
import QtTest
import appclient

// The window shell from the keyboard: Tab order, Return/Enter and Escape on the version gate, the
// close-choice overlay and each dialog, and the focus ring that shows where the keyboard is.
TestCase {
    id: testCase
    name: "Keyboard"
    when: windowShown

    Component {
        id: mainComponent
        Main {}
    }

    function init() {
        // Each case's window starts at its default size, whatever size an earlier case's window kept.
        testHarness.removeStoredSetting("Window")
        versionChecker.isChecking = false
        versionChecker.checked = false
        versionChecker.updateRequired = false
        versionChecker.updateUrl = ""
        versionChecker.errorMessage = ""
        versionChecker.minimumVersion = ""
        versionChecker.clearCalls()
        auth.isInitializing = false
        auth.isLoggedIn = false
        trayHandler.available = true
        trayHandler.closeBehavior = "ask"
        trayHandler.exitRequested = false
        trayHandler.clearCalls()
        announcement.setPopupAnnouncements([])
        testHarness.clearOpenedUrls()
    }

    function cleanup() {
        Theme.darkMode = false
    }

    function child(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, name)
        return found
    }

    // A window that has the keyboard, so key clicks reach it.
    function activeWindow() {
        const win = createTemporaryObject(mainComponent, testCase)
        verify(win)
        tryVerify(function () { return win.visible && win.width > 0 })
        win.requestActivate()
        tryVerify(function () { return win.active }, testHarness.waitMs(10000))
        return win
    }

    function readyWindow() {
        const win = activeWindow()
        versionChecker.finishCheck(false, "https://example.com/")
        tryVerify(function () { return win.startupLoadingDelayElapsed }, testHarness.waitMs(10000))
        tryCompare(child(win, "loadingOverlay"), "active", false, testHarness.waitMs(10000))
        return win
    }

    function gateWindow(url) {
        const win = activeWindow()
        versionChecker.minimumVersion = "2.0.0"
        versionChecker.finishCheck(true, url, url === "" ? "timeout" : "")
        verify(child(win, "versionBlocker").visible)
        return win
    }

    function focused(win) {
        return win.activeFocusItem
    }

    function ringOf(control) {
        const ring = findChild(control, "focusRing")
        verify(ring, "focus ring of " + control.objectName)
        return ring
    }

    // Tab from the current focus through `names` in order, then around to the first again; Backtab
    // walks back. At every stop only the focused control shows its ring.
    function checkTabCycle(win, names) {
        const controls = names.map(function (name) { return child(win, name) })
        for (let round = 0; round < controls.length + 1; ++round) {
            keyClick(Qt.Key_Tab)
            const current = controls[round % controls.length]
            tryVerify(function () { return focused(win) === current }, testHarness.waitMs(10000),
                      "Tab " + (round + 1) + " should reach " + current.objectName + ", is on "
                      + (focused(win) ? focused(win).objectName : "nothing"))
            for (let i = 0; i < controls.length; ++i)
                compare(ringOf(controls[i]).visible, controls[i] === current, controls[i].objectName)
        }
        keyClick(Qt.Key_Backtab)
        const last = controls[controls.length - 1]
        tryVerify(function () { return focused(win) === last }, testHarness.waitMs(10000), "Backtab walks back to " + last.objectName)
        verify(ringOf(last).visible)
    }

    // ---- version gate ----

    function test_gateTabOrderAndKeys() {
        const win = gateWindow("https://example.com/download")
        // The default button takes the keyboard when the screen appears.
        tryVerify(function () { return focused(win) === child(win, "exitButton") }, testHarness.waitMs(10000))
        checkTabCycle(win, ["downloadButton", "exitButton"])

        keyClick(Qt.Key_Escape)
        verify(child(win, "versionBlocker").visible, "Escape does not dismiss the gate")

        keyClick(Qt.Key_Tab)
        tryVerify(function () { return focused(win) === child(win, "downloadButton") }, testHarness.waitMs(10000))
        keyClick(Qt.Key_Return)
        compare(testHarness.openedUrls, ["https://example.com/download"])
        compare(trayHandler.callCount("exitApplication"), 0)

        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Enter)
        compare(trayHandler.callCount("exitApplication"), 1)
    }

    function test_gateReturnOnDefaultButton() {
        // Check failed: no download button; Return at once takes the default, the OK button.
        const win = gateWindow("")
        verify(!child(win, "downloadButton").visible)
        tryVerify(function () { return focused(win) === child(win, "exitButton") }, testHarness.waitMs(10000))
        keyClick(Qt.Key_Return)
        compare(trayHandler.callCount("exitApplication"), 1)
    }

    // ---- close-choice overlay ----

    function openCloseChoice(win) {
        win.close()
        const overlay = child(win, "closeChoiceOverlay")
        tryCompare(overlay, "opened", true, testHarness.waitMs(10000))
        return overlay
    }

    function test_closeChoiceTabOrderAndEscape() {
        const win = readyWindow()
        const overlay = openCloseChoice(win)
        tryVerify(function () { return focused(win) === child(win, "closeChoiceOkButton") }, testHarness.waitMs(10000))
        checkTabCycle(win, ["closeChoiceDismissButton", "minimizeToTrayOption", "exitAppOption",
                            "rememberCloseChoice", "closeChoiceOkButton"])
        keyClick(Qt.Key_Escape)
        verify(overlay.visible, "Escape does not close the overlay")
    }

    function test_closeChoiceKeys_data() {
        return [
            // Tabs from the default OK button, then the keys pressed there.
            { tag: "Return on OK keeps the tray default", tabs: 0, keys: [Qt.Key_Return], exits: 0, hidden: true,
              behavior: "tray" },
            { tag: "Return on the exit option, then OK", tabs: 3, keys: [Qt.Key_Return], then: [Qt.Key_Tab, Qt.Key_Tab],
              finish: Qt.Key_Return, exits: 1, hidden: false, behavior: "exit" },
            { tag: "Enter on the dismiss button", tabs: 1, keys: [Qt.Key_Enter], exits: 0, hidden: false,
              dismissed: true, behavior: "tray" }
        ]
    }

    function test_closeChoiceKeys(data) {
        const win = readyWindow()
        const overlay = openCloseChoice(win)
        tryVerify(function () { return focused(win) === child(win, "closeChoiceOkButton") }, testHarness.waitMs(10000))
        for (let i = 0; i < data.tabs; ++i)
            keyClick(Qt.Key_Tab)
        for (const key of data.keys)
            keyClick(key)
        compare(win.selectedCloseBehavior, data.behavior)
        for (const key of (data.then || []))
            keyClick(key)
        if (data.finish !== undefined) {
            compare(focused(win), child(win, "closeChoiceOkButton"))
            keyClick(data.finish)
        }
        // An exit ends the program (not the mock's), so only the other two close the overlay.
        if (data.exits === 0)
            tryCompare(overlay, "visible", false, testHarness.waitMs(10000))
        compare(trayHandler.callCount("exitApplication"), data.exits)
        compare(trayHandler.callCount("minimizeToTray"), data.hidden ? 1 : 0)
        if (data.dismissed)
            verify(win.visible)
    }

    function test_rememberToggledByKeyboard() {
        const win = readyWindow()
        openCloseChoice(win)
        const remember = child(win, "rememberCloseChoice")
        tryVerify(function () { return focused(win) === child(win, "closeChoiceOkButton") }, testHarness.waitMs(10000))
        keyClick(Qt.Key_Backtab)
        compare(focused(win), remember)
        keyClick(Qt.Key_Space)
        verify(remember.checked)
        keyClick(Qt.Key_Return)
        verify(!remember.checked)
    }

    // ---- loading overlays ----

    function test_keyboardUnderLoadingOverlay_data() {
        return [
            // Signed out, so the connection page loads nothing beneath it.
            { tag: "start-up overlay", section: 0, overlay: "loadingOverlay", signedOut: true },
            { tag: "connection page", section: 0, overlay: "subscriptionsLoadingOverlay" },
            { tag: "store page", section: 1, overlay: "storeLoadingOverlay" },
            { tag: "ticket page", section: 2, overlay: "ticketLoadingOverlay" },
            { tag: "rewards page", section: 3, overlay: "rewardLoadingOverlay" },
            { tag: "announcement page", section: 5, overlay: "announcementLoadingOverlay" }
        ]
    }

    // What the veil keeps from the pointer it keeps from the keyboard: Tab reaches nothing beneath and
    // Space or Return acts on nothing; a dialog above it keeps its keys; afterwards the keyboard is back
    // where it was.
    function test_keyboardUnderLoadingOverlay(data) {
        auth.isLoggedIn = !data.signedOut
        const win = readyWindow()
        const view = child(win, "mainContent")
        view.selectMenuSection(data.section)
        tryCompare(view, "currentSection", data.section, testHarness.waitMs(10000))
        const overlay = child(win, data.overlay)
        const menuButton = child(win, "menuButton")
        menuButton.forceActiveFocus(Qt.TabFocusReason)
        overlay.active = true
        const beneath = function () {
            for (let at = focused(win); at; at = at.parent)
                if (at === view)
                    return true
            return false
        }
        verify(!beneath(), "the focus leaves what the veil covers")
        const keys = [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Backtab, Qt.Key_Space, Qt.Key_Return]
        for (const key of keys) {
            keyClick(key)
            verify(!beneath(), "key " + key + " reached " + (focused(win) ? focused(win).objectName : "nothing"))
        }
        verify(!view.showingMenu)

        win.showMessage("Title", "Body")
        const dialog = child(win, "messageDialog")
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        tryVerify(function () { return focused(win) === child(win, "messageOkButton") }, testHarness.waitMs(10000))
        keyClick(Qt.Key_Return)
        tryCompare(dialog, "visible", false, testHarness.waitMs(10000))
        verify(!beneath())

        overlay.active = false
        tryVerify(function () { return focused(win) === menuButton }, testHarness.waitMs(10000))
        keyClick(Qt.Key_Space)
        tryVerify(function () { return view.showingMenu }, testHarness.waitMs(10000))
    }

    // The start-up veil over a page's: the keyboard stays with the veils until the last one goes,
    // whichever goes first.
    function test_keyboardUnderStackedOverlays_data() {
        return [
            { tag: "start-up veil goes first", first: "loadingOverlay", last: "ticketLoadingOverlay" },
            { tag: "page veil goes first", first: "ticketLoadingOverlay", last: "loadingOverlay" }
        ]
    }

    function test_keyboardUnderStackedOverlays(data) {
        auth.isLoggedIn = true
        const win = readyWindow()
        const view = child(win, "mainContent")
        view.selectMenuSection(2)
        tryCompare(view, "currentSection", 2, testHarness.waitMs(10000))
        const menuButton = child(win, "menuButton")
        menuButton.forceActiveFocus(Qt.TabFocusReason)
        child(win, "ticketLoadingOverlay").active = true
        child(win, "loadingOverlay").active = true
        child(win, data.first).active = false
        verify(focused(win) && focused(win).keyboardShield === true, "a veil still holds the keyboard")
        keyClick(Qt.Key_Space)
        verify(!view.showingMenu)
        child(win, data.last).active = false
        tryVerify(function () { return focused(win) === menuButton }, testHarness.waitMs(10000))
    }

    // ---- dialogs ----

    function test_noticeDialogKeys_data() {
        return [
            { tag: "Return closes from OK", tabs: 0, key: Qt.Key_Return },
            { tag: "Enter closes from OK", tabs: 0, key: Qt.Key_Enter },
            { tag: "Return on the close button", tabs: 1, key: Qt.Key_Return },
            { tag: "Escape", tabs: 0, key: Qt.Key_Escape }
        ]
    }

    function test_noticeDialogKeys(data) {
        const win = readyWindow()
        const menuButton = child(win, "menuButton")
        menuButton.forceActiveFocus(Qt.TabFocusReason)
        win.showMessage("Title", "Body")
        const dialog = child(win, "messageDialog")
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        tryVerify(function () { return focused(win) === child(win, "messageOkButton") }, testHarness.waitMs(10000))
        for (let i = 0; i < data.tabs; ++i)
            keyClick(Qt.Key_Tab)
        if (data.tabs === 1)
            compare(focused(win), child(win, "messageCloseX"))
        keyClick(data.key)
        tryCompare(dialog, "visible", false, testHarness.waitMs(10000))
        compare(focused(win), menuButton, "the keyboard goes back to where it was")
    }

    function test_noticeDialogTabOrder() {
        const win = readyWindow()
        win.showMessage("Title", "Body")
        tryCompare(child(win, "messageDialog"), "opened", true, testHarness.waitMs(10000))
        tryVerify(function () { return focused(win) === child(win, "messageOkButton") }, testHarness.waitMs(10000))
        checkTabCycle(win, ["messageCloseX", "messageOkButton"])
    }

    // Its × is its only control: Tab or Shift+Tab leave the keyboard there and show its ring.
    function test_announcementDialogKeys_data() {
        return [
            { tag: "Tab, Return", move: Qt.Key_Tab, key: Qt.Key_Return },
            { tag: "Tab, Space", move: Qt.Key_Tab, key: Qt.Key_Space },
            { tag: "Shift+Tab, Escape", move: Qt.Key_Backtab, key: Qt.Key_Escape }
        ]
    }

    function test_announcementDialogKeys(data) {
        const win = readyWindow()
        win.showAnnouncementDialog({ "id": 3, "title": "Maintenance", "content": "<p>Tonight.</p>" })
        const dialog = child(win, "announcementDialog")
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        const closeX = child(win, "announcementCloseX")
        tryVerify(function () { return focused(win) === closeX }, testHarness.waitMs(10000))
        verify(!ringOf(closeX).visible, "no ring before the keyboard is used")
        keyClick(data.move)
        compare(focused(win), closeX, "its only control keeps the keyboard")
        tryVerify(function () { return ringOf(closeX).visible }, testHarness.waitMs(10000), "the ring shows")
        keyClick(data.move)
        compare(focused(win), closeX)
        verify(ringOf(closeX).visible, "and stays")
        keyClick(data.key)
        tryCompare(dialog, "visible", false, testHarness.waitMs(10000))
    }

    // The main view makes the About dialog when it first opens.
    function openAbout(win) {
        child(win, "mainContent").openAboutDialog()
        const about = child(win, "aboutDialog")
        tryCompare(about, "opened", true, testHarness.waitMs(10000))
        return about
    }

    function test_aboutDialogKeys() {
        const win = readyWindow()
        const about = openAbout(win)
        tryCompare(about, "opened", true, testHarness.waitMs(10000))
        tryVerify(function () { return focused(win) === child(win, "aboutCloseButton") }, testHarness.waitMs(10000))
        checkTabCycle(win, ["termsRow", "privacyRow", "aboutCloseButton"])

        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Return)
        compare(testHarness.openedUrls, ["https://example.com/en/docs/terms-of-service"])
        verify(about.visible)
        keyClick(Qt.Key_Escape)
        tryCompare(about, "visible", false, testHarness.waitMs(10000))

        about.open()
        tryCompare(about, "opened", true, testHarness.waitMs(10000))
        tryVerify(function () { return focused(win) === child(win, "aboutCloseButton") }, testHarness.waitMs(10000))
        keyClick(Qt.Key_Return)
        tryCompare(about, "visible", false, testHarness.waitMs(10000))
    }

    // ---- side menu ----

    function test_menuFromKeyboard() {
        const win = readyWindow()
        const menuButton = child(win, "menuButton")
        const view = child(win, "mainContent")
        menuButton.forceActiveFocus(Qt.TabFocusReason)
        verify(ringOf(menuButton).visible)
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/focus_menu_button_light.png")
        keyClick(Qt.Key_Return)
        tryVerify(function () { return view.showingMenu }, testHarness.waitMs(10000))

        // The About dialog opened from the menu closes back to the open menu, which Escape then closes.
        child(win, "menuPage").aboutRequested()
        const about = child(win, "aboutDialog")
        tryCompare(about, "opened", true, testHarness.waitMs(10000))
        keyClick(Qt.Key_Escape)
        tryCompare(about, "visible", false, testHarness.waitMs(10000))
        verify(view.showingMenu)

        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !view.showingMenu }, testHarness.waitMs(10000))
        compare(focused(win), menuButton, "the keyboard returns to the menu button")
    }

    // ---- the ring itself ----

    function test_focusedButtonDiffersFromUnfocused_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    // The gate's two buttons, pixel for pixel: with the keyboard on one, it no longer looks like the
    // other (the ring drawn around it in the theme's ring colour). A mouse press shows no ring.
    function test_focusedButtonDiffersFromUnfocused(data) {
        Theme.darkMode = data.dark
        const win = gateWindow("https://example.com/download")
        const button = child(win, "exitButton")
        const ring = ringOf(button)
        // Focus given by the program, as when the screen appears, shows no ring.
        tryVerify(function () { return focused(win) === button }, testHarness.waitMs(10000))
        verify(!ring.visible)
        const plain = grabImage(win.contentItem)
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Tab)
        compare(focused(win), button)
        verify(ring.visible)
        const marked = grabImage(win.contentItem)
        marked.save(testHarness.screenshotDir + "/focus_gate_ok" + (data.dark ? "_dark" : "_light") + ".png")

        const topLeft = button.mapToItem(win.contentItem, 0, 0)
        let changed = 0
        let ringColoured = 0
        for (let x = Math.round(topLeft.x) + 20; x < topLeft.x + button.width - 20; x += 4) {
            const y = Math.round(topLeft.y) - 3
            if (!Qt.colorEqual(plain.pixel(x, y), marked.pixel(x, y)))
                ++changed
            if (Qt.colorEqual(marked.pixel(x, y), Theme.focusRingColor))
                ++ringColoured
        }
        verify(changed > 10, "pixels changed above the button: " + changed)
        verify(ringColoured > 10, "ring-coloured pixels above the button: " + ringColoured)
        // Inside the button nothing changes: the ring sits outside the control.
        compare(plain.pixel(topLeft.x + button.width / 2, topLeft.y + 6),
                marked.pixel(topLeft.x + button.width / 2, topLeft.y + 6))

        mousePress(child(win, "downloadButton"))
        mouseRelease(child(win, "downloadButton"))
        verify(!ringOf(child(win, "downloadButton")).visible, "no ring after a mouse press")
        verify(!ring.visible)
    }

    // ---- screenshots ----

    function test_screenshots_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        const suffix = data.dark ? "_dark" : "_light"
        const win = readyWindow()

        openCloseChoice(win)
        tryVerify(function () { return focused(win) === child(win, "closeChoiceOkButton") }, testHarness.waitMs(10000))
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Tab)
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/focus_close_choice_option" + suffix + ".png")
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Tab)
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/focus_close_choice_remember" + suffix + ".png")
        win.dismissCloseChoiceOverlay()
        tryCompare(child(win, "closeChoiceOverlay"), "visible", false, testHarness.waitMs(10000))

        win.showMessage("Notice", "Your plan was renewed.")
        tryCompare(child(win, "messageDialog"), "opened", true, testHarness.waitMs(10000))
        keyClick(Qt.Key_Tab)
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/focus_notice_close" + suffix + ".png")
        keyClick(Qt.Key_Tab)
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/focus_notice_ok" + suffix + ".png")
        keyClick(Qt.Key_Escape)
        tryCompare(child(win, "messageDialog"), "visible", false, testHarness.waitMs(10000))

        win.showAnnouncementDialog({ "id": 3, "title": "Maintenance", "content": "<p>Tonight.</p>" })
        tryCompare(child(win, "announcementDialog"), "opened", true, testHarness.waitMs(10000))
        keyClick(Qt.Key_Tab)
        tryVerify(function () { return ringOf(child(win, "announcementCloseX")).visible }, testHarness.waitMs(10000))
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/focus_announcement_close" + suffix + ".png")
        keyClick(Qt.Key_Escape)
        tryCompare(child(win, "announcementDialog"), "visible", false, testHarness.waitMs(10000))

        const about = openAbout(win)
        keyClick(Qt.Key_Tab)
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/focus_about_link" + suffix + ".png")
        keyClick(Qt.Key_Escape)
        tryCompare(about, "visible", false, testHarness.waitMs(10000))
    }
}

import QtQuick
import QtQuick.Window
import QtTest
import appclient

// The main window: start-up sequence and overlay, remembered size, version gate and close handling.
TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    // QML timers run on the animation clock, which runs a frame or more ahead of Date.now() when frames
    // come late on a loaded machine (seen: 22 ms). Still far below the delays these tests tell apart.
    readonly property int timerSlackMs: 100

    Component {
        id: mainComponent
        Main {}
    }

    Component {
        id: firstFrameProbe
        FirstFrame {}
    }

    StoredSettings {
        id: storedWindow
        category: "Window"
        fileName: appInfo.settingsFilePath
    }

    function resetMocks() {
        versionChecker.isChecking = false
        versionChecker.checked = false
        versionChecker.updateRequired = false
        versionChecker.updateUrl = ""
        versionChecker.errorMessage = ""
        versionChecker.minimumVersion = ""
        versionChecker.clearCalls()
        auth.isInitializing = false
        auth.isLoggedIn = false
        auth.clearCalls()
        auth.during = ({})
        trayHandler.available = true
        trayHandler.closeBehavior = "ask"
        trayHandler.exitRequested = false
        trayHandler.clearCalls()
        testHarness.clearOpenedUrls()
    }

    function init() {
        resetMocks()
        testHarness.removeStoredSetting("Window/width")
        testHarness.removeStoredSetting("Window/height")
    }

    function cleanup() {
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function child(win, name) {
        const found = findChild(win, name)
        verify(found, name)
        return found
    }

    // Shown, with its first frame drawn.
    function createWindow() {
        const win = createTemporaryObject(mainComponent, testCase)
        verify(win)
        const frame = createTemporaryObject(firstFrameProbe, testCase, { window: win })
        tryVerify(function () { return win.visible && win.width > 0 && frame.swapped })
        return win
    }

    // A window whose version check has ended with use allowed and whose 800 ms have passed.
    function readyWindow() {
        const win = createWindow()
        versionChecker.finishCheck(false, "https://example.com/")
        tryVerify(function () { return win.startupLoadingDelayElapsed }, testHarness.waitMs(10000))
        return win
    }

    function storeSize(w, h) {
        storedWindow.setValue("width", w)
        storedWindow.setValue("height", h)
    }

    // ---- start-up ----

    function test_startupRequestsCheckAndWaitsForGate() {
        const win = createWindow()
        compare(versionChecker.callCount("checkMinimumSupportedVersion"), 1)
        compare(auth.callCount("initializeSession"), 0)
        compare(win.sessionInitializationRequested, false)
        compare(win.windowSizeInitialized, true)
        verify(child(win, "loadingOverlay").active)
        compare(child(win, "versionBlocker").visible, false)
    }

    function test_sessionStartsOnceWhenAllowedAndOverlayHolds800ms() {
        const created = Date.now()
        const win = createWindow()
        const overlay = child(win, "loadingOverlay")
        let goneAt = 0
        overlay.activeChanged.connect(function () {
            if (!overlay.active && !goneAt)
                goneAt = Date.now()
        })
        versionChecker.finishCheck(false, "https://example.com/")
        compare(auth.callCount("initializeSession"), 1)
        verify(win.sessionInitializationRequested)
        verify(overlay.active || win.startupLoadingDelayElapsed, "the overlay stays for the minimum time")
        tryVerify(function () { return !overlay.active }, testHarness.waitMs(10000))
        verify(goneAt - created >= 800 - timerSlackMs, "overlay went after " + (goneAt - created) + " ms")

        // The gate flipping again never starts a second session.
        versionChecker.checkMinimumSupportedVersion()
        compare(versionChecker.canUseApp, false)
        versionChecker.finishCheck(false, "https://example.com/")
        compare(versionChecker.canUseApp, true)
        compare(auth.callCount("initializeSession"), 1)
    }

    // A gate that answers before the window has drawn holds up neither its first frame nor anything
    // in it: that frame shows the start-up veil alone, and the main view and the session start (the
    // keychain read) follow it, in that order.
    function test_gateAnsweredBeforeFirstFrame() {
        const win = createTemporaryObject(mainComponent, testCase)
        verify(win)
        const frame = createTemporaryObject(firstFrameProbe, testCase, { window: win })
        versionChecker.finishCheck(false, "https://example.com/")
        verify(versionChecker.canUseApp)
        verify(!frame.swapped)
        verify(!findChild(win, "mainContent"), "the main view waits for the first frame")
        compare(auth.callCount("initializeSession"), 0, "the session start waits for the first frame")
        verify(child(win, "loadingOverlay").active)

        let viewAtSessionStart = null
        auth.during = { "initializeSession": function () { viewAtSessionStart = findChild(win, "mainContent") } }
        tryVerify(function () { return frame.swapped })
        tryCompare(win, "sessionInitializationRequested", true)
        compare(auth.callCount("initializeSession"), 1)
        const main = child(win, "mainContent")
        compare(viewAtSessionStart, main, "the view that shows the session's outcome was there first")
        verify(main.visible)
        verify(main.enabled)
    }

    function test_overlayStaysWhileSessionStarts() {
        const win = readyWindow()
        const overlay = child(win, "loadingOverlay")
        verify(!overlay.active)
        auth.isInitializing = true
        verify(overlay.active)
        auth.isInitializing = false
        verify(!overlay.active)
    }

    function test_overlayStaysWhileCheckRuns() {
        const win = createWindow()
        const overlay = child(win, "loadingOverlay")
        tryVerify(function () { return win.startupLoadingDelayElapsed }, testHarness.waitMs(10000))
        verify(versionChecker.isChecking)
        verify(overlay.active)
        versionChecker.finishCheck(false, "https://example.com/")
        verify(!overlay.active)
    }

    function test_trayMenuTextsSentAtStartAndOnLanguageChange() {
        createWindow()
        compare(trayHandler.callCount("setMenuTranslations"), 1)
        const map = trayHandler.lastArgs("setMenuTranslations")[0]
        compare(Object.keys(map).sort(),
                ["ask_every_time", "close_behavior", "exit_application", "minimize_to_tray", "open_app"])
        compare(map.open_app, "Open app")
        compare(map.exit_application, "Exit app")
        Translations.currentLanguage = "zh"
        compare(trayHandler.callCount("setMenuTranslations"), 2)
        compare(trayHandler.lastArgs("setMenuTranslations")[0].open_app, Translations.t("open_app"))
    }

    function test_noTrayTextsWithoutTray() {
        trayHandler.available = false
        createWindow()
        Translations.currentLanguage = "zh"
        compare(trayHandler.callCount("setMenuTranslations"), 0)
    }

    // ---- remembered size ----

    function test_storedSize_data() {
        return [
            { tag: "nothing stored", stored: null, expected: [400, 850] },
            { tag: "usable size", stored: [450, 700], expected: [450, 700] },
            { tag: "too narrow", stored: [300, 700], expected: [400, 700] },
            { tag: "too wide", stored: [1000, 700], expected: [400, 700] },
            { tag: "too low and too high", stored: [450, 100], expected: [450, 850] },
            { tag: "not numbers", stored: ["wide", "tall"], expected: [400, 850] }
        ]
    }

    function test_storedSize(data) {
        if (data.stored)
            storeSize(data.stored[0], data.stored[1])
        const win = createWindow()
        // Xvfb's 1600 x 1000 screen leaves the fixed limits untouched.
        compare([win.desktopMinWidth, win.desktopMinHeight, win.desktopMaxWidth, win.desktopMaxHeight],
                [360, 560, 480, 900])
        compare([win.savedDesktopWidth, win.savedDesktopHeight], data.expected)
        tryCompare(win, "width", data.expected[0])
        tryCompare(win, "height", data.expected[1])
        compare([win.minimumWidth, win.minimumHeight, win.maximumWidth, win.maximumHeight], [360, 560, 480, 900])
    }

    function test_sizeSavedOnce250msAfterLastChange() {
        const win = createWindow()
        const saveTimer = child(win, "windowSizeSaveTimer")
        // Every change and every save, as they happen: a loaded machine may stretch the pauses below.
        let lastChange = 0
        const saves = []
        const changed = function () { lastChange = Date.now() }
        win.widthChanged.connect(changed)
        win.heightChanged.connect(changed)
        saveTimer.triggered.connect(function () { saves.push(Date.now() - lastChange) })
        wait(400)
        compare(saves.length, 0, "the start-up size is not written")
        compare(testHarness.storedSetting("Window/width"), undefined, "the start-up size is not written")

        for (let w = 410; w <= 470; w += 10) {
            win.width = w
            tryCompare(win, "width", w)
            wait(100)
        }
        win.height = 720
        tryCompare(win, "height", 720)
        // A pause stretched past 250 ms may save a size on the way; the last save holds the final size.
        tryVerify(function () {
            return Number(testHarness.storedSetting("Window/width")) === 470
                    && Number(testHarness.storedSetting("Window/height")) === 720
        }, testHarness.waitMs(10000))
        verify(saves.length >= 1)
        for (let i = 0; i < saves.length; ++i)
            verify(saves[i] >= 250 - timerSlackMs, "saved " + saves[i] + " ms after a change")
    }

    // ---- version gate ----

    function test_gateVariants_data() {
        return [
            { tag: "update required", url: "https://example.com/download", error: "", minimum: "2.0.0",
              title: "Update Required", message: "An update is required to continue using the app.",
              details: "Current version: 1.1.0\nMinimum supported: 2.0.0", download: true },
            { tag: "check failed", url: "", error: "Connection refused", minimum: "",
              title: "Version Check Failed",
              message: "Unable to verify this app version. Please check your connection and reopen the app.",
              details: "Current version: 1.1.0", download: false },
            { tag: "update address not a web address", url: "file:///tmp/setup.exe", error: "", minimum: "2.0.0",
              title: "Update Required", message: "An update is required to continue using the app.",
              details: "Current version: 1.1.0\nMinimum supported: 2.0.0", download: false }
        ]
    }

    function test_gateVariants(data) {
        const win = createWindow()
        versionChecker.minimumVersion = data.minimum
        versionChecker.finishCheck(true, data.url, data.error)
        const blocker = child(win, "versionBlocker")
        verify(blocker.visible, "shown at once, before the 800 ms")
        verify(!win.startupLoadingDelayElapsed)
        compare(child(win, "versionBlockerTitle").text, data.title)
        compare(child(win, "versionBlockerMessage").text, data.message)
        compare(child(win, "versionBlockerDetails").text, data.details)
        compare(child(win, "downloadButton").visible, data.download)
        verify(child(win, "exitButton").visible)
        tryVerify(function () { return win.startupLoadingDelayElapsed }, testHarness.waitMs(10000))
        compare(auth.callCount("initializeSession"), 0, "a blocked gate never starts the session")
    }

    function test_gateDownloadOpensUpdateAddress() {
        const win = createWindow()
        versionChecker.minimumVersion = "2.0.0"
        versionChecker.finishCheck(true, "https://example.com/download", "")
        const button = child(win, "downloadButton")
        waitForRendering(win.contentItem)
        mouseClick(button)
        compare(testHarness.openedUrls, ["https://example.com/download"])
        verify(child(win, "versionBlocker").visible)
    }

    function test_gateOkEndsProgram_data() {
        return [
            { tag: "with tray", tray: true, trayExit: 1, checkerExit: 0 },
            { tag: "without tray", tray: false, trayExit: 0, checkerExit: 1 }
        ]
    }

    function test_gateOkEndsProgram(data) {
        trayHandler.available = data.tray
        const win = createWindow()
        versionChecker.finishCheck(true, "", "timeout")
        waitForRendering(win.contentItem)
        mouseClick(child(win, "exitButton"))
        compare(trayHandler.callCount("exitApplication"), data.trayExit)
        compare(versionChecker.callCount("exitApplication"), data.checkerExit)
    }

    function test_gateCardWidth_data() {
        return [{ tag: "360 wide", width: 360, card: 324 }, { tag: "400 wide", width: 400, card: 340 }]
    }

    function test_gateCardWidth(data) {
        const win = createWindow()
        versionChecker.finishCheck(true, "", "timeout")
        win.width = data.width
        tryCompare(win, "width", data.width)
        tryCompare(child(win, "versionBlockerCard"), "width", data.card)
    }

    function test_gateSwallowsInput() {
        const win = createWindow()
        const beneath = Qt.createQmlObject(
            "import QtQuick; MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; property int presses: 0; onPressed: presses++ }",
            win.contentItem)
        versionChecker.finishCheck(true, "", "timeout")
        waitForRendering(win.contentItem)
        const card = child(win, "versionBlockerCard")
        mouseClick(win.contentItem, 5, 5)
        mouseClick(win.contentItem, 5, 5, Qt.RightButton)
        mouseClick(card, 10, 10)
        compare(beneath.presses, 0)
        beneath.destroy()
    }

    // ---- close handling ----

    function test_closeDecision_data() {
        return [
            { tag: "no tray, ask", tray: false, exitRequested: false, update: false, behavior: "ask",
              visible: false, exits: 0, minimizes: 0, overlay: false },
            { tag: "no tray, tray", tray: false, exitRequested: false, update: false, behavior: "tray",
              visible: false, exits: 0, minimizes: 0, overlay: false },
            { tag: "exit requested", tray: true, exitRequested: true, update: false, behavior: "tray",
              visible: true, exits: 1, minimizes: 0, overlay: false },
            { tag: "update required, tray", tray: true, exitRequested: false, update: true, behavior: "tray",
              visible: true, exits: 1, minimizes: 0, overlay: false },
            { tag: "update required, ask", tray: true, exitRequested: false, update: true, behavior: "ask",
              visible: true, exits: 1, minimizes: 0, overlay: false },
            { tag: "exit", tray: true, exitRequested: false, update: false, behavior: "exit",
              visible: true, exits: 1, minimizes: 0, overlay: false },
            { tag: "tray", tray: true, exitRequested: false, update: false, behavior: "tray",
              visible: false, exits: 0, minimizes: 1, overlay: false },
            { tag: "ask", tray: true, exitRequested: false, update: false, behavior: "ask",
              visible: true, exits: 0, minimizes: 0, overlay: true }
        ]
    }

    function test_closeDecision(data) {
        trayHandler.available = data.tray
        trayHandler.closeBehavior = data.behavior
        const win = createWindow()
        versionChecker.finishCheck(data.update, data.update ? "" : "https://example.com/", data.update ? "x" : "")
        trayHandler.exitRequested = data.exitRequested
        trayHandler.clearCalls()
        win.close()
        tryCompare(win, "visible", data.visible)
        compare(trayHandler.callCount("exitApplication"), data.exits)
        compare(trayHandler.callCount("minimizeToTray"), data.minimizes)
        compare(child(win, "closeChoiceOverlay").visible, data.overlay)
        compare(trayHandler.callCount("setCloseBehavior"), 0)
    }

    function openOverlay(win) {
        win.close()
        const overlay = child(win, "closeChoiceOverlay")
        tryCompare(overlay, "opened", true)
        waitForRendering(win.contentItem)
        return overlay
    }

    function test_overlayResetsAtEveryOpening() {
        const win = readyWindow()
        const overlay = openOverlay(win)
        const tray = child(win, "minimizeToTrayOption")
        const exit = child(win, "exitAppOption")
        const remember = child(win, "rememberCloseChoice")
        verify(tray.checked && !exit.checked && !remember.checked)

        mouseClick(exit)
        mouseClick(remember)
        compare(win.selectedCloseBehavior, "exit")
        verify(exit.checked && !tray.checked && remember.checked)

        // Closing again while open keeps it open and resets the choice.
        win.close()
        verify(overlay.visible)
        verify(tray.checked && !exit.checked && !remember.checked)

        mouseClick(exit)
        mouseClick(child(win, "closeChoiceDismissButton"))
        tryCompare(overlay, "visible", false)
        verify(win.visible)
        compare(trayHandler.closeBehavior, "ask")
        compare(trayHandler.callCount("exitApplication"), 0)

        openOverlay(win)
        verify(tray.checked && !exit.checked && !remember.checked)
    }

    function test_overlayIgnoresEscapeAndOutsidePresses() {
        const win = readyWindow()
        const overlay = openOverlay(win)
        keyClick(Qt.Key_Escape)
        mouseClick(win.contentItem, 3, 3)
        verify(overlay.visible)
    }

    function test_applyCloseChoice_data() {
        return [
            { tag: "tray, not remembered", choice: "tray", remember: false, stored: "ask", exits: 0, visible: false },
            { tag: "tray, remembered", choice: "tray", remember: true, stored: "tray", exits: 0, visible: false },
            { tag: "exit, not remembered", choice: "exit", remember: false, stored: "ask", exits: 1, visible: true },
            { tag: "exit, remembered", choice: "exit", remember: true, stored: "exit", exits: 1, visible: true },
            // Closed while the version check ran; the check then requires an update.
            { tag: "tray, remembered, update required meanwhile", choice: "tray", remember: true, gate: true,
              stored: "ask", exits: 1, visible: true },
            { tag: "tray, update required meanwhile", choice: "tray", remember: false, gate: true,
              stored: "ask", exits: 1, visible: true },
            { tag: "exit, remembered, update required meanwhile", choice: "exit", remember: true, gate: true,
              stored: "exit", exits: 1, visible: true }
        ]
    }

    function test_applyCloseChoice(data) {
        const win = data.gate ? createWindow() : readyWindow()
        const overlay = openOverlay(win)
        if (data.gate) {
            versionChecker.finishCheck(true, "https://example.com/download")
            verify(child(win, "versionBlocker").visible)
        }
        mouseClick(child(win, data.choice === "exit" ? "exitAppOption" : "minimizeToTrayOption"))
        if (data.remember)
            mouseClick(child(win, "rememberCloseChoice"))
        mouseClick(child(win, "closeChoiceOkButton"))
        compare(trayHandler.closeBehavior, data.stored)
        compare(trayHandler.callCount("exitApplication"), data.exits)
        tryCompare(win, "visible", data.visible)
        if (data.exits === 0) {
            compare(trayHandler.callCount("minimizeToTray"), 1)
            tryCompare(overlay, "visible", false)
        } else {
            compare(trayHandler.callCount("minimizeToTray"), 0)
            verify(overlay.visible, "stays up until the program has ended")
        }
    }

    function test_showRequestRestoresWindowAndDropsOverlay() {
        const win = readyWindow()
        const overlay = openOverlay(win)
        trayHandler.requestShowWindow()
        tryCompare(overlay, "visible", false)
        verify(win.visible)
        compare(trayHandler.callCount("setCloseBehavior"), 0)
        compare(trayHandler.closeBehavior, "ask")

        trayHandler.closeBehavior = "tray"
        win.close()
        tryCompare(win, "visible", false)
        trayHandler.requestShowWindow()
        tryCompare(win, "visible", true)
        compare(win.visibility, Window.Windowed)
    }

    function test_overlayFollowsWindowSize() {
        const win = readyWindow()
        const overlay = openOverlay(win)
        win.width = 370
        tryCompare(win, "width", 370)
        tryCompare(overlay, "width", 370)
        compare(overlay.height, win.height)
        tryCompare(child(win, "closeChoiceCard"), "width", 334)
    }

    // ---- screenshots ----

    function shoot(win, name) {
        waitForRendering(win.contentItem)
        const image = grabImage(win.contentItem)
        image.save(testHarness.screenshotDir + "/" + name + (Theme.darkMode ? "_dark" : "_light") + ".png")
    }

    function test_screenshots_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark

        let win = createWindow()
        shoot(win, "window_startup_overlay")
        win.destroy()

        resetMocks()
        win = createWindow()
        versionChecker.minimumVersion = "2.0.0"
        versionChecker.finishCheck(true, "https://example.com/download", "")
        shoot(win, "window_gate_update_required")
        win.destroy()

        resetMocks()
        win = createWindow()
        versionChecker.finishCheck(true, "", "Connection refused")
        shoot(win, "window_gate_check_failed")
        win.destroy()

        resetMocks()
        win = readyWindow()
        openOverlay(win)
        shoot(win, "window_close_choice")
    }
}

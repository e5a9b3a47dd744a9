import QtQuick
import QtTest
import appclient

import "qrc:/appclient/SafeUrl.js" as SafeUrl
import "../Contrast.js" as Contrast

// The window's notice dialog and announcement dialog, and when a popup announcement opens.
TestCase {
    id: testCase
    name: "WindowDialogs"
    when: windowShown

    // QML timers run on the animation clock, which runs a frame or more ahead of Date.now() when frames
    // come late on a loaded machine (seen: 22 ms). Still far below the delays these tests tell apart.
    readonly property int timerSlackMs: 100

    Component {
        id: mainComponent
        Main {}
    }

    readonly property var announcementA: ({ "id": 7, "title": "Maintenance", "content": "<p>Tonight.</p>" })
    readonly property var announcementB: ({ "id": 8, "title": "New routes", "content": "<p>Two more.</p>" })

    function init() {
        versionChecker.isChecking = false
        versionChecker.checked = false
        versionChecker.updateRequired = false
        versionChecker.errorMessage = ""
        auth.isInitializing = false
        auth.isLoggedIn = false
        trayHandler.available = true
        announcement.setPopupAnnouncements([])
        testHarness.clearOpenedUrls()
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

    function createWindow() {
        const win = createTemporaryObject(mainComponent, testCase)
        verify(win)
        tryVerify(function () { return win.visible && win.width > 0 })
        versionChecker.finishCheck(false, "https://example.com/")
        return win
    }

    function readyWindow() {
        const win = createWindow()
        tryVerify(function () { return win.canShowStartupAnnouncement }, 10000)
        return win
    }

    function dialogOf(win) {
        return child(win, "announcementDialog")
    }

    // ---- popup timing ----

    function test_listBeforeDelayOpens300msAfterIt() {
        const created = Date.now()
        const win = createWindow()
        announcement.setPopupAnnouncements([announcementA])
        const dialog = dialogOf(win)
        tryCompare(dialog, "visible", true, 10000)
        const elapsed = Date.now() - created
        verify(elapsed >= 1100 - timerSlackMs, "opened after " + elapsed + " ms")
        compare(win.lastPopupAnnouncementId, 7)
        compare(child(win, "announcementTitleText").text, "Maintenance")
    }

    function test_listAfterDelayOpens300msAfterReply() {
        const win = readyWindow()
        const dialog = dialogOf(win)
        let openedAt = 0
        dialog.visibleChanged.connect(function () {
            if (dialog.visible && !openedAt)
                openedAt = Date.now()
        })
        const arrived = Date.now()
        announcement.setPopupAnnouncements([announcementA, announcementB])
        tryCompare(dialog, "visible", true, 10000)
        verify(openedAt - arrived >= 300 - timerSlackMs, "opened after " + (openedAt - arrived) + " ms")
        compare(win.activeAnnouncement.id, 7, "only the first entry is shown")
    }

    function test_sessionStartHoldsPopup() {
        const win = readyWindow()
        auth.isInitializing = true
        announcement.setPopupAnnouncements([announcementA])
        wait(500)
        verify(!dialogOf(win).visible)
        auth.isInitializing = false
        tryCompare(dialogOf(win), "visible", true, 10000)
    }

    function test_popupMemory() {
        const win = readyWindow()
        const dialog = dialogOf(win)
        announcement.setPopupAnnouncements([announcementA])
        tryCompare(dialog, "visible", true, 10000)
        dialog.close()
        tryCompare(dialog, "visible", false)

        // Fetched again (a sign-out and sign-in): the same first entry does not open again.
        announcement.setPopupAnnouncements([])
        announcement.setPopupAnnouncements([announcementA])
        wait(500)
        verify(!dialog.visible)

        announcement.setPopupAnnouncements([announcementB, announcementA])
        tryCompare(dialog, "visible", true, 10000)
        compare(win.lastPopupAnnouncementId, 8)
        dialog.close()
        tryCompare(dialog, "visible", false)

        announcement.setPopupAnnouncements([announcementA])
        tryCompare(dialog, "visible", true, 10000)
        compare(win.activeAnnouncement.id, 7)
    }

    function test_unusableFirstEntry_data() {
        return [
            { tag: "id 0 before any popup", entry: { "id": 0, "title": "Zero" } },
            { tag: "no id", entry: { "title": "No id" } },
            { tag: "null id", entry: { "id": null, "title": "Null" } }
        ]
    }

    function test_unusableFirstEntry(data) {
        const win = readyWindow()
        announcement.setPopupAnnouncements([data.entry, announcementB])
        wait(500)
        verify(!dialogOf(win).visible)
    }

    function test_paymentOverlayHoldsPopup() {
        const win = readyWindow()
        const view = child(win, "mainContent")
        view.currentSection = 1
        const storePage = child(win, "storePage")
        storePage.paymentOverlayOpen = true
        verify(!win.canShowStartupAnnouncement)
        announcement.setPopupAnnouncements([announcementA])
        wait(500)
        verify(!dialogOf(win).visible)
        const closed = Date.now()
        storePage.paymentOverlayOpen = false
        tryCompare(dialogOf(win), "visible", true, 10000)
        verify(Date.now() - closed >= 300 - timerSlackMs)
        view.currentSection = 0
    }

    function test_listWhileDialogOpenWaitsForNextTrigger() {
        const win = readyWindow()
        const dialog = dialogOf(win)
        win.showAnnouncementDialog(announcementB)
        tryCompare(dialog, "opened", true)
        announcement.setPopupAnnouncements([announcementA])
        wait(500)
        compare(win.activeAnnouncement.id, 8)
        dialog.close()
        tryCompare(dialog, "visible", false)
        wait(500)
        verify(!dialog.visible, "closing triggers nothing")
        announcement.setPopupAnnouncements([announcementA])
        tryCompare(dialog, "visible", true, 10000)
        compare(win.activeAnnouncement.id, 7)
    }

    function test_pageAnnouncementReplacesPopupWithoutMemory() {
        const win = readyWindow()
        announcement.setPopupAnnouncements([announcementA])
        tryCompare(dialogOf(win), "visible", true, 10000)
        const view = child(win, "mainContent")
        view.currentSection = 5     // makes the announcements page
        view.currentSection = 0
        child(win, "announcementPage").announcementSelected(announcementB)
        compare(win.activeAnnouncement.id, 8)
        verify(dialogOf(win).visible)
        compare(win.lastPopupAnnouncementId, 7)
    }

    // ---- notice dialog ----

    function test_showMessage_data() {
        return [
            { tag: "title and text", title: "No route available", text: "Try later.",
              shownTitle: "No route available", shownText: "Try later." },
            { tag: "empty title", title: "", text: "Body", shownTitle: "Notice", shownText: "Body" },
            { tag: "missing title and text", title: undefined, text: undefined, shownTitle: "Notice", shownText: "" }
        ]
    }

    function test_showMessage(data) {
        const win = readyWindow()
        if (data.title === undefined)
            win.showMessage()
        else
            child(win, "subscriptionsPage").showMessage(data.title, data.text)
        const dialog = child(win, "messageDialog")
        tryCompare(dialog, "opened", true)
        compare(child(win, "messageTitleText").text, data.shownTitle)
        compare(child(win, "messageBodyText").text, data.shownText)
        mouseClick(child(win, "messageOkButton"))
        tryCompare(dialog, "visible", false)
    }

    function test_dialogWidths_data() {
        return [
            { tag: "360", width: 360, notice: 324, announcement: 324 },
            { tag: "380", width: 380, notice: 340, announcement: 344 },
            { tag: "400", width: 400, notice: 340, announcement: 360 }
        ]
    }

    function test_dialogWidths(data) {
        const win = readyWindow()
        win.width = data.width
        tryCompare(win, "width", data.width)
        win.showMessage("Width", "")
        tryCompare(child(win, "messageDialog"), "width", data.notice)
        child(win, "messageDialog").close()
        win.showAnnouncementDialog(announcementA)
        tryCompare(dialogOf(win), "width", data.announcement)
    }

    // ---- announcement content ----

    function test_linksOpenOnlyWhenWebAddresses() {
        const win = readyWindow()
        win.showAnnouncementDialog({ "id": 3, "title": "  ", "content": "<a href=\"https://example.com/a\">a</a>" })
        compare(child(win, "announcementTitleText").text, "Notice", "a blank title falls back")
        const content = child(win, "announcementContent")
        content.linkActivated("javascript:alert(1)")
        content.linkActivated("file:///etc/passwd")
        content.linkActivated("https://example.com/a")
        compare(testHarness.openedUrls, ["https://example.com/a"])
        verify(dialogOf(win).visible, "the dialog stays open")
    }

    function test_noRemoteImages() {
        const win = readyWindow()
        win.showAnnouncementDialog({ "id": 4, "title": "Images",
            "content": "<p>Hi</p><img src=\"https://tracker.example/p.png\"><table background=\"http://x.example/b.png\"><tr><td>x</td></tr></table>" })
        const text = child(win, "announcementContent").text
        verify(text.indexOf("tracker.example") < 0, text)
        verify(text.indexOf("x.example") < 0, text)
        verify(text.indexOf("<p>Hi</p>") >= 0, text)
    }

    function test_withoutRemoteImages_data() {
        return [
            { tag: "plain text", html: "Hello <b>there</b>", expected: "Hello <b>there</b>" },
            { tag: "remote image", html: "a<img src=\"https://t.example/p.png\" width=1>b", expected: "ab" },
            { tag: "unquoted src", html: "a<IMG SRC=http://t.example/p.png>b", expected: "ab" },
            { tag: "relative image", html: "a<img src=\"p.png\">b", expected: "ab" },
            { tag: "inline data image", html: "<img src=\"data:image/png;base64,AAAA\">",
              expected: "<img src=\"data:image/png;base64,AAAA\">" },
            { tag: "background attribute", html: "<td background='http://t.example/b.png'>x</td>", expected: "<td>x</td>" },
            { tag: "style url", html: "<p style=\"background-image: url(http://t.example/b.png)\">x</p>",
              expected: "<p style=\"background-image: none\">x</p>" },
            { tag: "style block", html: "<style>@import \"http://t.example/s.css\"; p { background: url(http://t.example/b.png) }</style><p>x</p>",
              expected: "<style> p { background: none }</style><p>x</p>" },
            { tag: "url in the text stays", html: "<p>see url(x)</p>", expected: "<p>see url(x)</p>" },
            { tag: "missing", html: undefined, expected: "" }
        ]
    }

    function test_withoutRemoteImages(data) {
        compare(SafeUrl.withoutRemoteImages(data.html), data.expected)
    }

    function test_longBodyScrollsWithin80Percent() {
        const win = readyWindow()
        let body = ""
        for (let i = 0; i < 80; ++i)
            body += "<p>Line " + i + " of a long announcement.</p>"
        win.showAnnouncementDialog({ "id": 5, "title": "Long", "content": body })
        const dialog = dialogOf(win)
        tryCompare(dialog, "opened", true)
        verify(dialog.height <= win.height * 0.8 + 1, dialog.height + " of " + win.height)
        verify(child(win, "announcementFlick").interactive)
        dialog.close()
        tryCompare(dialog, "visible", false)
        win.showAnnouncementDialog(announcementA)
        tryCompare(dialog, "opened", true)
        tryVerify(function () { return !child(win, "announcementFlick").interactive })
        tryVerify(function () { return dialog.height < win.height * 0.5 })
    }

    function test_modalLayerDimsWindow_data() {
        return [
            { tag: "notice, light", dialog: "messageDialog", dark: false },
            { tag: "notice, dark", dialog: "messageDialog", dark: true },
            { tag: "announcement, dark", dialog: "announcementDialog", dark: true },
            { tag: "about, dark", dialog: "aboutDialog", dark: true }
        ]
    }

    // Behind each dialog the window gets darker, in both palettes (the style's own layer lightened a
    // dark window).
    function test_modalLayerDimsWindow(data) {
        Theme.darkMode = data.dark
        const win = readyWindow()
        tryCompare(child(win, "loadingOverlay"), "active", false, 10000)
        const x = 5
        const y = win.height - 5
        const before = grabImage(win.contentItem).pixel(x, y)
        if (data.dialog === "messageDialog")
            win.showMessage("Title", "Body")
        else if (data.dialog === "announcementDialog")
            win.showAnnouncementDialog(announcementA)
        else
            child(win, "mainContent").openAboutDialog()
        const dialog = child(win, data.dialog)
        tryCompare(dialog, "opened", true, 10000)
        const after = grabImage(win.contentItem).pixel(x, y)
        verify(Contrast.luminance(after) < Contrast.luminance(before) * 0.8,
               "before " + before + ", behind the dialog " + after)
        dialog.close()
    }

    // ---- screenshots ----

    function test_screenshots_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        const suffix = data.dark ? "_dark" : "_light"
        const win = readyWindow()
        win.showMessage("No route available",
                        "No route is available for your current plan. Please try again later or purchase a plan.")
        const notice = child(win, "messageDialog")
        tryCompare(notice, "opened", true)
        waitForRendering(win.contentItem)
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/notice_dialog" + suffix + ".png")
        notice.close()
        tryCompare(notice, "visible", false)
        win.showAnnouncementDialog({ "id": 9, "title": "Scheduled maintenance on Sunday night",
            "content": "<p>Some routes restart between <b>02:00</b> and <b>03:00</b>.</p><p>Details: <a href=\"https://example.com/status\">status page</a></p>" })
        tryCompare(dialogOf(win), "opened", true)
        waitForRendering(win.contentItem)
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/announcement_dialog" + suffix + ".png")
    }
}

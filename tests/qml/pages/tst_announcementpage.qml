import QtQuick
import QtTest
import appclient
import "../TabWalk.js" as TabWalk

// The announcement page: the lazy first load, refresh, failure routing, rows and their titles.
TestCase {
    id: testCase
    name: "AnnouncementPage"
    when: windowShown
    visible: true
    width: 420
    height: 640

    Component {
        id: pageComponent
        AnnouncementPage {
            width: testCase.width
            height: testCase.height
        }
    }

    SignalSpy {
        id: timerSpy
        signalName: "triggered"
    }

    SignalSpy {
        id: selectedSpy
        signalName: "announcementSelected"
    }

    function entry(id, title) {
        return { id: id, title: title, content: "<p>Body " + id + "</p>", show: true, pinned: false, popup: false,
                 created_at: 1700000000, updated_at: 1700000000 }
    }

    function init() {
        auth.isLoggedIn = true
        auth.userEmail = "user@example.com"
        announcement.isLoading = false
        announcement.hasFetchedPageAnnouncements = false
        announcement.pageAnnouncements = []
        announcement.nextPageAnnouncements = [entry(1, "Welcome"), entry(2, "New routes")]
        announcement.pageFetchFailure = ""
        announcement.pageAnnouncementsFailed = false
        announcement.clearCalls()
    }

    function cleanup() {
        announcement.pageAnnouncementsCut = false
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function createPage(active) {
        const page = createTemporaryObject(pageComponent, testCase, { active: active === true })
        verify(page)
        selectedSpy.target = page
        selectedSpy.clear()
        return page
    }

    function rowTitles(page) {
        const titles = []
        for (let i = 0; i < announcement.pageAnnouncementCount; ++i)
            titles.push(findChild(page, "announcementRow" + i).contentItem.text)
        return titles
    }

    // The rows the page has made, in sight or about to be.
    function madeRows(page) {
        const rows = []
        const content = findChild(page, "announcementScroll").contentItem
        for (let i = 0; i < content.children.length; ++i) {
            const child = content.children[i]
            if (child.objectName.indexOf("announcementRow") === 0)
                rows.push(child)
        }
        return rows
    }

    function entries(count, firstId) {
        const list = []
        for (let i = 0; i < count; ++i)
            list.push(entry(firstId + i, "Notice " + (firstId + i)))
        return list
    }

    function overlayShown(page) {
        return findChild(page.Window.window.contentItem, "pageLoadingOverlayLayer").visible
    }

    function test_firstVisitLoadsAfterTheDelay() {
        const page = createPage(false)
        page.active = true
        verify(page.showingPageLoading)
        compare(announcement.callCount("ensurePageAnnouncements"), 0)
        tryCompare(announcement, "hasFetchedPageAnnouncements", true, testHarness.waitMs(10000))
        compare(announcement.callCount("fetchPageAnnouncements"), 1)
        verify(!page.showingPageLoading)
        tryVerify(function () { return findChild(page, "announcementRow1") !== null }, testHarness.waitMs(10000))
        compare(rowTitles(page), ["Welcome", "New routes"])

        // Entering again for the same user: rows at once, no timer, no overlay.
        page.active = false
        announcement.clearCalls()
        page.active = true
        verify(!page.pendingPageRefresh)
        verify(!page.showingPageLoading)
        compare(announcement.callCount("ensurePageAnnouncements"), 1)
        compare(announcement.callCount("fetchPageAnnouncements"), 0)
    }

    function test_leavingBeforeTheDelayLoadsNothing() {
        const page = createPage(true)
        verify(page.pendingPageRefresh)
        page.active = false
        verify(!page.pendingPageRefresh)
        verify(!page.showingPageLoading)
        const timer = findChild(page, "deferredAnnouncementRefreshTimer")
        verify(!timer.running)
        compare(announcement.callCount("ensurePageAnnouncements"), 0)
    }

    function test_waitsWhileTheBackEndIsBusy() {
        announcement.isLoading = true
        const page = createPage(true)
        const timer = findChild(page, "deferredAnnouncementRefreshTimer")
        timerSpy.target = timer
        timerSpy.clear()
        // The timer fires and re-arms while a fetch runs and nothing is fetched for this user.
        tryVerify(function () { return timerSpy.count >= 2 }, testHarness.waitMs(10000))
        verify(timer.running)
        compare(announcement.callCount("ensurePageAnnouncements"), 0)
        announcement.isLoading = false
        tryCompare(announcement, "hasFetchedPageAnnouncements", true, testHarness.waitMs(10000))
        compare(announcement.callCount("fetchPageAnnouncements"), 1)
    }

    function test_failureRouting_data() {
        return [
            { tag: "expired session", error: "Authentication expired, please log in again", flash: "Something went wrong", line: "" },
            { tag: "timeout", error: "Connection timed out", flash: "Connection error", line: "" },
            { tag: "no connection", error: "Unable to connect to server", flash: "Connection error", line: "" },
            { tag: "server error", error: "Server error, please try again later", flash: "", line: "Server error, please try again later" },
            { tag: "not signed in", error: "Not logged in", flash: "", line: "Please log in to continue" },
            { tag: "unknown text unchanged", error: "Failed to fetch announcements", flash: "", line: "Failed to fetch announcements" },
            { tag: "markup stays text", error: "<b>Maintenance</b>", flash: "", line: "<b>Maintenance</b>" }
        ]
    }

    function test_failureRouting(data) {
        announcement.pageFetchFailure = data.error
        const page = createPage(true)
        tryCompare(page, "pendingPageRefresh", false, testHarness.waitMs(10000))
        compare(announcement.callCount("fetchPageAnnouncements"), 1)
        const line = findChild(page, "announcementErrorLine")
        compare(page.errorMessage, data.line)
        compare(line.visible, data.line !== "")
        compare(line.textFormat, Text.PlainText)
        const flash = findChild(page, "announcementFlash")
        compare(flash.active, data.flash !== "")
        if (data.flash !== "")
            compare(flash.title, data.flash)
        // A list that failed before any came is no empty list: the page says it failed, with a retry.
        verify(!findChild(page, "announcementEmptyLine").parent.visible)
        const note = findChild(page, "announcementLoadFailure")
        verify(note.parent.visible)
        compare(findChild(note, "loadFailureText").text, "Announcements could not be loaded.")
    }

    // The failure's retry loads again; the empty line only once the panel answered with no notice.
    function test_failedFirstLoadRetried_data() {
        return [
            { tag: "connection error", language: "en", error: "Unable to connect to server",
              note: "Announcements could not be loaded.", next: 3 },
            { tag: "time-out, Simplified Chinese", language: "zh", error: "Connection timed out",
              note: "公告加载失败。", next: 3 },
            { tag: "server error, answered empty", language: "en", error: "Server error, please try again later",
              note: "Announcements could not be loaded.", next: 0 }
        ]
    }

    function test_failedFirstLoadRetried(data) {
        Translations.currentLanguage = data.language
        announcement.pageFetchFailure = data.error
        const page = createPage(true)
        tryCompare(page, "pendingPageRefresh", false, testHarness.waitMs(10000))
        const note = findChild(page, "announcementLoadFailure")
        const empty = findChild(page, "announcementEmptyLine")
        verify(note.parent.visible)
        verify(!empty.parent.visible)
        compare(findChild(note, "loadFailureText").text, data.note)

        announcement.pageFetchFailure = ""
        announcement.nextPageAnnouncements = entries(data.next, 1)
        const retry = findChild(note, "loadFailureRetry")
        mouseClick(retry, retry.width / 2, retry.height / 2)
        tryCompare(page, "manualRefreshInProgress", false, testHarness.waitMs(10000))
        compare(announcement.callCount("fetchPageAnnouncements"), 2)
        verify(!note.parent.visible)
        compare(announcement.pageAnnouncementCount, data.next)
        compare(empty.parent.visible, data.next === 0)
        if (data.next > 0)
            tryCompare(findChild(page, "announcementScroll"), "count", data.next, testHarness.waitMs(10000))
    }

    function test_failureWhileInactiveIsDropped() {
        const page = createPage(false)
        announcement.operationFailed("Server error, please try again later")
        compare(page.errorMessage, "")
        verify(!findChild(page, "announcementFlash").active)
    }

    // A refresh that keeps the count still shows the new titles.
    function test_refreshWithTheSameCountShowsNewTitles() {
        announcement.setPageAnnouncements([entry(1, "Old one"), entry(2, "Old two")])
        const page = createPage(true)
        compare(rowTitles(page), ["Old one", "Old two"])
        announcement.nextPageAnnouncements = [entry(3, "New one"), entry(4, "New two")]
        page.manualRefreshAnnouncements()
        verify(page.showingPageLoading)
        tryCompare(page, "manualRefreshInProgress", false, testHarness.waitMs(10000))
        compare(rowTitles(page), ["New one", "New two"])
    }

    function test_manualRefreshRefusedOrFailed() {
        announcement.setPageAnnouncements([entry(1, "One")])
        const page = createPage(true)
        auth.isLoggedIn = false
        page.manualRefreshAnnouncements()
        verify(!page.manualRefreshInProgress)
        auth.isLoggedIn = true
        announcement.pageFetchFailure = "Server error, please try again later"
        page.manualRefreshAnnouncements()
        tryCompare(page, "manualRefreshInProgress", false, testHarness.waitMs(10000))
        compare(announcement.callCount("fetchPageAnnouncements"), 1)
        compare(rowTitles(page), ["One"])
    }

    function test_titles_data() {
        return [
            { tag: "plain", title: "Welcome", shown: "Welcome" },
            { tag: "trimmed", title: "  Spaced  ", shown: "Spaced" },
            { tag: "blank", title: "   ", shown: "Announcement 2" },
            { tag: "missing", title: undefined, shown: "Announcement 2" },
            { tag: "markup shown as text", title: "<i>News</i>", shown: "<i>News</i>" }
        ]
    }

    function test_titles(data) {
        announcement.setPageAnnouncements([entry(1, "First"), entry(2, data.title)])
        const page = createPage(true)
        compare(rowTitles(page)[1], data.shown)
        compare(findChild(page, "announcementRow1").contentItem.textFormat, Text.PlainText)
    }

    function test_rowOpensItsAnnouncement() {
        announcement.setPageAnnouncements([entry(1, "First"), entry(2, "Second")])
        const page = createPage(true)
        const row = findChild(page, "announcementRow1")
        // Columns place their rows on the next polish.
        tryCompare(row, "y", page.rowHeight, testHarness.waitMs(10000))
        mouseClick(row)
        compare(selectedSpy.count, 1)
        compare(selectedSpy.signalArguments[0][0].id, 2)
        // The same row again, and by keyboard.
        row.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        compare(selectedSpy.count, 2)
        compare(selectedSpy.signalArguments[1][0].id, 2)
    }

    // Ten thousand notices: only the rows in sight are made, each reading its own announcement, and Tab
    // walks the rows in order, bringing each into sight.
    function test_longListMakesTheRowsInSight() {
        announcement.setPageAnnouncements(entries(10000, 1))
        announcement.pageReads.count = 0
        const page = createPage(true)
        const list = findChild(page, "announcementScroll")
        tryVerify(function () { return findChild(page, "announcementRow0") !== null }, testHarness.waitMs(10000))
        const inSight = Math.ceil(list.height / page.rowHeight)
        verify(madeRows(page).length <= 3 * inSight, madeRows(page).length + " rows made for " + inSight + " in sight")
        verify(announcement.pageReads.count <= 3 * inSight, announcement.pageReads.count + " announcements read")

        TabWalk.walk(testCase, list, function (i) { return findChild(page, "announcementRow" + i) },
                     function () { return page.Window.activeFocusItem }, 30)

        list.positionViewAtEnd()
        tryVerify(function () { return findChild(page, "announcementRow9999") !== null }, testHarness.waitMs(10000))
        compare(findChild(page, "announcementRow9999").contentItem.text, "Notice 10000")
        verify(madeRows(page).length <= 6 * inSight)
    }

    function test_cutListSaysSo_data() {
        return [
            { tag: "cut", cut: true, language: "en", line: "Showing the first 3 notices." },
            { tag: "cut, Simplified Chinese", cut: true, language: "zh", line: "仅显示前 3 条公告。" },
            { tag: "whole", cut: false, language: "en", line: "" }
        ]
    }

    // The back end kept the first notices of a longer list: a muted line under the card says so.
    function test_cutListSaysSo(data) {
        Translations.currentLanguage = data.language
        announcement.pageAnnouncementsCut = data.cut
        announcement.setPageAnnouncements(entries(3, 1))
        const page = createPage(true)
        const line = findChild(page, "announcementsCutLine")
        verify(line)
        compare(line.visible, data.line !== "")
        if (data.line === "")
            return
        compare(line.text, data.line)
        compare(line.textFormat, Text.PlainText)
        verify(Qt.colorEqual(line.color, Theme.mutedTextColor))
        const card = findChild(page, "announcementCard")
        tryVerify(function () { return line.mapToItem(card, 0, 0).y >= card.height }, testHarness.waitMs(10000))
        announcement.pageAnnouncementsCut = false
        verify(!line.visible)
    }

    function test_signOutClearsThePage() {
        announcement.pageFetchFailure = "Server error, please try again later"
        const page = createPage(true)
        tryCompare(page, "errorMessage", "Server error, please try again later", testHarness.waitMs(10000))
        auth.isLoggedIn = false
        compare(page.errorMessage, "")
        verify(!page.pendingPageRefresh)
    }

    function test_screenshots() {
        const shots = [{ dark: false, name: "announcement-page-light" }, { dark: true, name: "announcement-page-dark" }]
        // The list the back end cut, with its line under the card.
        announcement.pageAnnouncementsCut = true
        for (let i = 0; i < shots.length; ++i) {
            Theme.darkMode = shots[i].dark
            announcement.setPageAnnouncements([entry(1, "New routes in Singapore and Frankfurt"),
                                               entry(2, "Welcome to Tervo VPN"),
                                               entry(3, "Scheduled maintenance on Sunday between 02:00 and 03:00 UTC for the routes in Europe and Asia")])
            const page = createPage(true)
            const backdrop = createTemporaryObject(backdropComponent, testCase)
            page.parent = backdrop
            const row = findChild(page, "announcementRow1")
            row.forceActiveFocus(Qt.TabFocusReason)
            grabImage(backdrop).save(testHarness.screenshotDir + "/" + shots[i].name + ".png")
        }
        announcement.setPageAnnouncements([])
        const empty = createPage(true)
        grabImage(empty).save(testHarness.screenshotDir + "/announcement-page-empty.png")

        // A first load that failed: the error line, and the failure with its retry.
        for (let i = 0; i < shots.length; ++i) {
            Theme.darkMode = shots[i].dark
            announcement.hasFetchedPageAnnouncements = false
            announcement.pageAnnouncements = []
            announcement.pageFetchFailure = "Server error, please try again later"
            const page = createPage(true)
            const backdrop = createTemporaryObject(backdropComponent, testCase)
            page.parent = backdrop
            tryCompare(page, "pendingPageRefresh", false, testHarness.waitMs(10000))
            grabImage(backdrop).save(testHarness.screenshotDir + "/announcement-page-failed-"
                                     + (shots[i].dark ? "dark" : "light") + ".png")
        }
    }

    Component {
        id: backdropComponent
        Rectangle {
            width: testCase.width
            height: testCase.height
            color: Theme.appBackgroundColor
        }
    }
}

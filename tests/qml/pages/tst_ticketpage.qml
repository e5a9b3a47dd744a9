import QtQuick
import QtTest
import appclient
import "../TabWalk.js" as TabWalk

// The support page and its drawer against the `ticket` mock: filters and the one page of 50 it asks
// for, the lazy load, pull-to-refresh, the new-request dialog, failure routing, the drawer's states, the
// conversation and the composer's rules; screenshots light and dark.
TestCase {
    id: testCase
    name: "TicketPage"
    when: windowShown
    visible: true
    width: 420
    height: 720

    readonly property string picture: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAKAAAABkCAIAAACO1KzYAAABGklEQVR42u3bsQ2EMAxAUZZgD5a6PRnhREN/A1BQUd4EICBWFMyT/gR5DbJNt6ybEtd5AsACLMACLMACLMCA9RLg/jOq8QADBgxYgAVYgAVYgAEDBgwYsAALsAALMGALfwt/ARZgARZgARZgwJ4AsAALsAALsGKBv/NPJwMMGDBgwIABAwYMGDBgAQYMGLBRpQALMGABFmABFmABFmAZVT5h3AgYMGDAgAEDjmwahr0APxv4gDacGXBt4JO6UcaAqwJf0g0xBlwP+IZuuTHgSsC3dQuNjSq3pj6sAL9Rt8QYMGABFmDAgAEDBgwYMGDAMskSYLW/TVLyfbCSX3Qo+U2Wkl9Vys9nAizAAizAAgxYgAVYgAVYgHXcH2rjou3/85pxAAAAAElFTkSuQmCC"

    Rectangle {
        id: stage
        anchors.fill: parent
        color: Theme.contentBackgroundColor
    }

    Component {
        id: pageComponent
        TicketPage {
            anchors.fill: parent
        }
    }

    property var page: null

    function sampleTickets() {
        return [
            { id: 12, subject: "Cannot reach the Singapore route", content: "", status: 1 },
            { id: 11, subject: "Invoice for my yearly plan", content: "", status: 2 },
            { id: 10, subject: "Odd state", content: "", status: 3 },
            { id: 9, subject: "Change the e-mail address of my account", content: "", status: 4 }
        ]
    }

    function sampleDetail(status) {
        return { id: 12, subject: "Cannot reach the Singapore route",
                 content: "Since this morning the Singapore route times out.", status: status === undefined ? 1 : status,
                 created_at: 1, updated_at: 2, follow_count: 3 }
    }

    function sampleFollows() {
        return [
            { id: 1, ticket_id: 12, from: "User", type: 1, content: "It times out after about ten seconds.", created_at: 3, is_admin: false },
            { id: 2, ticket_id: 12, from: "User", type: 2, content: "", picture: testHarness.heldPicture(picture), created_at: 4,
              is_admin: false },
            { id: 3, ticket_id: 12, from: "Support", type: 1, content: "Thanks, we are looking into it.", created_at: 5, is_admin: true }
        ]
    }

    function init() {
        auth.isLoggedIn = true
        auth.userEmail = "user@example.com"
        ticket.isLoading = false
        ticket.isUploadingImage = false
        ticket.ticketList = sampleTickets()
        ticket.ticketsCut = false
        ticket.detail = ({})
        ticket.follows = []
        ticket.fetchedKeys = ({ "-1:1:50": true })
        ticket.fetchResult = true
        ticket.ticketsFailed = false
        ticket.detailFailed = false
        ticket.detailResult = true
        ticket.createResult = true
        ticket.followResult = true
        ticket.closeResult = true
        ticket.duringCall = null
        ticket.clearCalls()
    }

    function cleanup() {
        if (page) {
            // Popups live in the window's overlay: let them finish closing before the page goes.
            for (const name of ["detailDrawer", "createTicketDialog", "closeTicketDialog"]) {
                child(name).close()
                tryCompare(child(name), "visible", false, testHarness.waitMs(10000))
            }
        }
        ticket.duringCall = null
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function createPage(active) {
        page = createTemporaryObject(pageComponent, stage)
        verify(page)
        page.active = active === undefined ? true : active
        return page
    }

    SignalSpy {
        id: deferredSpy
        signalName: "triggered"
    }

    function child(name, parentItem) {
        const found = findChild(parentItem === undefined ? page : parentItem, name)
        verify(found, name)
        return found
    }

    function rows() {
        const list = child("ticketList")
        const found = []
        for (let i = 0; i < list.contentItem.children.length; ++i) {
            const c = list.contentItem.children[i]
            // A removed row waits for its deletion with index -1.
            if (c.objectName === "ticketRow" && c.visible && c.index >= 0)
                found.push(c)
        }
        found.sort(function (a, b) { return a.index - b.index })
        return found
    }

    function openDrawer(detail, follows) {
        ticket.detail = detail
        ticket.follows = follows === undefined ? [] : follows
        page.openTicket(detail.id === undefined ? 12 : detail.id)
        const drawer = child("detailDrawer")
        tryCompare(drawer, "opened", true, testHarness.waitMs(10000))
        return drawer
    }

    function shoot(item, name) {
        waitForRendering(item, 200)
        grabImage(item).save(testHarness.screenshotDir + "/" + name + ".png")
    }


    // Two test clicks in a row carry close time stamps and would make a double click, which a button
    // does not take as a click: each click comes a double-click interval after the last.
    function click(item) {
        mouseClick(item, item.width / 2, item.height / 2, Qt.LeftButton, Qt.NoModifier,
                   Qt.styleHints.mouseDoubleClickInterval + 20)
    }

    function overlayActive() {
        return child("ticketLoadingOverlay").active
    }

    function listCalls() {
        return ticket.calls.filter(function (c) { return c.name === "fetchTickets" || c.name === "ensureTickets" })
    }

    function toast() {
        const flash = child("ticketFlash")
        return flash.active ? [flash.title, flash.message] : []
    }

    // ---- list ----

    function test_filters_data() {
        return [
            { tag: "pending", filter: -2, ids: [12, 11, 10], texts: ["Pending", "Pending", "Loading..."],
              colors: ["accent", "accent", "muted"] },
            { tag: "closed", filter: 4, ids: [9], texts: ["Closed"], colors: ["closed"] }
        ]
    }

    function test_filters(data) {
        ticket.fetchedKeys = ({ "-1:1:50": true, "4:1:50": true })
        createPage()
        page.statusFilter = data.filter
        tryCompare(page, "visibleTickets", ticket.ticketList.filter(function (t) { return data.ids.indexOf(t.id) >= 0 }), testHarness.waitMs(10000))
        tryVerify(function () { return rows().length === data.ids.length }, testHarness.waitMs(10000))
        const expectedColor = { "accent": page.statusActiveColor, "muted": Theme.mutedTextColor, "closed": page.statusClosedColor }
        const shown = rows()
        for (let i = 0; i < shown.length; ++i) {
            compare(child("ticketNumber", shown[i]).text, "#" + data.ids[i])
            compare(child("ticketStatus", shown[i]).text, data.texts[i])
            compare(child("ticketStatus", shown[i]).color, expectedColor[data.colors[i]])
        }
    }

    // Each row: the cache before, the back end busy or not, and what the page asks for when shown.
    function test_lazyLoad_data() {
        return [
            { tag: "cached list at once", cached: true, filter: -2, calls: [["ensureTickets", 1, 50, -1]], overlay: false },
            { tag: "uncached after the wait", cached: false, filter: -2, calls: [["ensureTickets", 1, 50, -1]], overlay: true },
            { tag: "closed filter", cached: false, filter: 4, calls: [["ensureTickets", 1, 50, 4]], overlay: true },
            { tag: "waits while busy", cached: false, filter: -2, busy: true, calls: [["ensureTickets", 1, 50, -1]], overlay: true },
            { tag: "page left in the wait", cached: false, filter: -2, leave: true, calls: [], overlay: true },
            { tag: "signed out", cached: false, filter: -2, signedOut: true, calls: [], overlay: false }
        ]
    }

    function test_lazyLoad(data) {
        ticket.fetchedKeys = data.cached ? ({ "-1:1:50": true }) : ({})
        auth.isLoggedIn = !data.signedOut
        createPage(false)
        page.statusFilter = data.filter
        ticket.isLoading = !!data.busy
        page.active = true
        compare(overlayActive(), data.overlay, "overlay at once")
        if (data.leave)
            page.active = false
        if (data.busy) {
            // The deferred load fires and re-arms while the back end is busy.
            deferredSpy.target = child("deferredTicketsRefreshTimer")
            deferredSpy.clear()
            tryVerify(function () { return deferredSpy.count >= 2 }, testHarness.waitMs(10000))
            compare(listCalls(), [], "no list call while the back end is busy")
            ticket.isLoading = false
        }
        const expected = data.calls.map(function (c) { return { "name": c[0], "args": c.slice(1) } })
        tryCompare(testCase, "lastListCalls", expected, testHarness.waitMs(10000))
        tryVerify(function () { return !child("deferredTicketsRefreshTimer").running }, testHarness.waitMs(10000))
        compare(listCalls(), expected, "nothing more")
        verify(!overlayActive())
    }

    property var lastListCalls: listCalls()
    Connections {
        target: ticket
        function onCallsChanged() { testCase.lastListCalls = testCase.listCalls() }
    }

    function test_filterSwitch() {
        createPage()
        tryCompare(page, "visibleTickets", ticket.ticketList.slice(0, 3), testHarness.waitMs(10000))
        ticket.clearCalls()
        click(child("pendingFilterButton"))
        tryVerify(function () { return !child("deferredTicketsRefreshTimer").running }, testHarness.waitMs(10000))
        compare(listCalls(), [], "the selected filter again loads nothing")
        click(child("closedFilterButton"))
        compare(page.visibleTickets, [ticket.ticketList[3]], "rows of the other filter hide at once")
        verify(overlayActive(), "first visit of the closed filter")
        tryCompare(testCase, "lastListCalls", [{ "name": "ensureTickets", "args": [1, 50, 4] }], testHarness.waitMs(10000))
        ticket.fetchedKeys = ({ "-1:1:50": true, "4:1:50": true })
        ticket.clearCalls()
        click(child("pendingFilterButton"))
        compare(listCalls(), [{ "name": "ensureTickets", "args": [1, 50, -1] }], "the cached list comes back at once")
        verify(!overlayActive())
    }

    // Every reload asks for the first page of 50 of the shown filter, whatever started it.
    function test_reloads_data() {
        return [
            { tag: "pull, pending", filter: -2, how: "pull", args: [1, 50, -1] },
            { tag: "pull, closed", filter: 4, how: "pull", args: [1, 50, 4] },
            { tag: "after a new request", filter: -2, how: "created", args: [1, 50, -1] },
            { tag: "after a new request, closed filter", filter: 4, how: "created", args: [1, 50, 4] },
            { tag: "after closing a ticket", filter: -2, how: "closed", args: [1, 50, -1] }
        ]
    }

    function test_reloads(data) {
        ticket.fetchedKeys = ({ "-1:1:50": true, "4:1:50": true })
        createPage()
        page.statusFilter = data.filter
        ticket.clearCalls()
        if (data.how === "pull")
            page.manualRefreshTickets()
        else if (data.how === "created")
            ticket.ticketCreated(5)
        else
            ticket.ticketClosed()
        tryVerify(function () { return ticket.callCount("fetchTickets") === 1 }, testHarness.waitMs(10000))
        compare(ticket.lastArgs("fetchTickets"), data.args)
        compare(ticket.callCount("ensureTickets"), 0, "a reload never comes from the cache")
    }

    function test_pullToRefresh_data() {
        return [
            { tag: "reload ends", busy: false, result: true, calls: 1 },
            { tag: "reload refused", busy: false, result: false, calls: 1 },
            { tag: "answered without a request while busy", busy: true, result: true, calls: 1 },
            { tag: "page left before the step", leave: true, calls: 0 },
            { tag: "signed out", signedOut: true, calls: 0 }
        ]
    }

    function test_pullToRefresh(data) {
        createPage()
        tryVerify(function () { return ticket.callCount("ensureTickets") === 1 }, testHarness.waitMs(10000))
        ticket.clearCalls()
        ticket.fetchResult = data.result !== false
        ticket.isLoading = !!data.busy
        auth.isLoggedIn = !data.signedOut
        page.manualRefreshTickets()
        page.manualRefreshTickets()
        if (data.leave)
            page.active = false
        wait(0)
        wait(0)
        compare(ticket.callCount("fetchTickets"), data.calls, "one reload for two pulls")
        // The flag, and with it the window-wide overlay, falls however the reload ended.
        compare(page.manualRefreshInProgress, false)
        verify(!overlayActive())
    }

    function test_pullOffWhileCovered_data() {
        return [
            { tag: "shown", cover: "", enabled: true },
            { tag: "drawer open", cover: "drawer", enabled: false },
            { tag: "dialog open", cover: "dialog", enabled: false },
            { tag: "inactive", cover: "inactive", enabled: false },
            { tag: "signed out", cover: "signedOut", enabled: false }
        ]
    }

    function test_pullOffWhileCovered(data) {
        createPage()
        if (data.cover === "drawer")
            openDrawer(sampleDetail(1))
        else if (data.cover === "dialog")
            child("createTicketDialog").open()
        else if (data.cover === "inactive")
            page.active = false
        else if (data.cover === "signedOut")
            auth.isLoggedIn = false
        tryCompare(child("ticketPullToRefresh"), "enabled", data.enabled, testHarness.waitMs(10000))
    }

    // "No requests" only once the panel listed none; before that, nothing, or the failure with a retry.
    function test_emptyList_data() {
        return [
            { tag: "idle", loading: false, shown: true },
            { tag: "loading", loading: true, shown: false },
            // What the panel answered stays when a reload fails.
            { tag: "answered, a reload failed", failed: true, shown: true },
            { tag: "not answered yet", unanswered: true, shown: false },
            { tag: "failed before any list", unanswered: true, failed: true, shown: false,
              note: "Your support requests could not be loaded." },
            { tag: "failed, Simplified Chinese", language: "zh", unanswered: true, failed: true, shown: false,
              note: "咨询记录加载失败。" },
            { tag: "failed, Traditional Chinese", language: "zh-Hant", unanswered: true, failed: true, shown: false,
              note: "諮詢記錄載入失敗。" }
        ]
    }

    function test_emptyList(data) {
        Translations.currentLanguage = data.language === undefined ? "en" : data.language
        ticket.ticketList = []
        if (data.unanswered)
            ticket.fetchedKeys = ({})
        ticket.ticketsFailed = !!data.failed
        createPage()
        tryVerify(function () { return !child("deferredTicketsRefreshTimer").running }, testHarness.waitMs(10000))
        ticket.isLoading = !!data.loading
        const text = child("emptyTicketsText")
        compare(text.visible, data.shown)
        const list = child("ticketList")
        if (data.shown) {
            compare(text.text, "No support requests yet")
            verify(list.contentHeight > list.height, "an empty list can still be pulled")
        }
        const note = child("ticketsLoadFailure")
        compare(note.visible, data.note !== undefined)
        if (data.note !== undefined) {
            compare(child("loadFailureText", note).text, data.note)
            verify(list.contentHeight > list.height, "a failed list can still be pulled")
        }
    }

    // The failure's retry reloads the shown filter; the list replaces the failure once it came.
    function test_failedListRetried_data() {
        return [
            { tag: "answered", result: true, rows: 3 },
            { tag: "failed again", result: false, rows: 0 }
        ]
    }

    function test_failedListRetried(data) {
        const tickets = ticket.ticketList
        ticket.ticketList = []
        ticket.fetchedKeys = ({})
        ticket.ticketsFailed = true
        createPage()
        tryVerify(function () { return !child("deferredTicketsRefreshTimer").running }, testHarness.waitMs(10000))
        ticket.clearCalls()
        ticket.fetchResult = data.result
        if (data.result)
            ticket.ticketList = tickets
        const note = child("ticketsLoadFailure")
        click(child("loadFailureRetry", note))
        tryVerify(function () { return ticket.callCount("fetchTickets") === 1 }, testHarness.waitMs(10000))
        compare(ticket.lastArgs("fetchTickets"), [1, 50, -1])
        tryCompare(page, "manualRefreshInProgress", false, testHarness.waitMs(10000))
        tryVerify(function () { return rows().length === data.rows }, testHarness.waitMs(10000))
        compare(note.visible, !data.result)
        verify(!child("emptyTicketsText").visible)
    }

    function test_plainText() {
        ticket.ticketList = [{ id: 3, subject: "<b>bold</b> & <i>more</i>", status: 1 }]
        createPage()
        tryVerify(function () { return rows().length === 1 }, testHarness.waitMs(10000))
        const subject = child("ticketSubject", rows()[0])
        compare(subject.textFormat, Text.PlainText)
        compare(subject.text, "<b>bold</b> & <i>more</i>")
        const drawer = openDrawer({ id: 3, subject: "<h1>Big</h1>", content: "<img src='x'>", status: 1 })
        compare(child("drawerTitle").textFormat, Text.PlainText)
        tryVerify(function () { return findChild(child("followsList"), "messageText") !== null }, testHarness.waitMs(10000))
        const body = child("messageText", child("followsList"))
        compare(body.textFormat, Text.PlainText)
        compare(body.text, "<img src='x'>")
    }

    // ---- new-request dialog ----

    function openDialog() {
        const dialog = child("createTicketDialog")
        // A list not fetched yet (another filter) veils the page until it loads, and the veil takes the
        // click: its load waits on the animation clock, which lags on a loaded machine or a first window.
        tryVerify(function () { return !overlayActive() }, testHarness.waitMs(10000), "the page's list has loaded")
        click(child("createTicketButton"))
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        return dialog
    }

    function test_submitRule_data() {
        return [
            { tag: "both empty", subject: "", content: "", enabled: false },
            { tag: "no content", subject: "Title", content: "", enabled: false },
            { tag: "blank subject", subject: "   ", content: "Body", enabled: false },
            { tag: "blank content", subject: "Title", content: " \n\t ", enabled: false },
            { tag: "both filled, trimmed when sent", subject: "  Title ", content: "\n Body text \n", enabled: true,
              sent: ["Title", "Body text"] }
        ]
    }

    function test_submitRule(data) {
        createPage()
        openDialog()
        child("subjectInput").text = data.subject
        child("contentInput").text = data.content
        compare(child("submitButton").enabled, data.enabled)
        click(child("submitButton"))
        if (data.sent)
            compare(ticket.lastArgs("createTicket"), data.sent)
        else
            compare(ticket.callCount("createTicket"), 0)
    }

    // What stays typed after sending: only a created request empties the dialog.
    function test_createOutcome_data() {
        return [
            { tag: "created", result: true, open: false, kept: false, box: "", toast: [] },
            { tag: "refused", result: false, error: "Failed to create ticket", open: true, kept: true,
              box: "Request failed. Please try again.", toast: [] },
            { tag: "connection lost", result: false, error: "Unable to connect to server", open: true, kept: true,
              box: "Please restart the app and try again.", toast: [] },
            { tag: "session expired", result: false, error: "Authentication expired, please log in again", open: false,
              kept: true, box: "", toast: ["Something went wrong", "Please refresh this page and try again."] }
        ]
    }

    function test_createOutcome(data) {
        createPage()
        const dialog = openDialog()
        ticket.createResult = data.result
        if (!data.result)
            ticket.duringCall = function (name) { if (name === "createTicket") ticket.operationFailed(data.error) }
        child("subjectInput").text = "Slow speeds"
        child("contentInput").text = "Every evening."
        ticket.clearCalls()
        click(child("submitButton"))
        compare(ticket.callCount("createTicket"), 1)
        tryCompare(dialog, "visible", data.open, testHarness.waitMs(10000))
        compare(child("subjectInput").text, data.kept ? "Slow speeds" : "")
        compare(child("contentInput").text, data.kept ? "Every evening." : "")
        compare(child("createErrorBox").visible, data.box !== "")
        compare(child("createErrorBoxText").text, data.box)
        compare(toast(), data.toast)
        if (data.result)
            compare(ticket.lastArgs("fetchTickets"), [1, 50, -1], "the list is fetched anew")
    }

    function test_submitOnlyOnce() {
        createPage()
        openDialog()
        child("subjectInput").text = "Slow speeds"
        child("contentInput").text = "Every evening."
        ticket.duringCall = function (name) {
            if (name !== "createTicket")
                return
            // The request waits: the user clicks again and presses Return in the subject.
            click(child("submitButton"))
            child("subjectInput").forceActiveFocus()
            keyClick(Qt.Key_Return)
        }
        click(child("submitButton"))
        compare(ticket.callCount("createTicket"), 1)
    }

    function test_dialogDismiss_data() {
        return [
            { tag: "cancel button", how: "cancel" },
            { tag: "escape", how: "escape" }
        ]
    }

    function test_dialogDismiss(data) {
        createPage()
        const dialog = openDialog()
        child("subjectInput").text = "Slow speeds"
        child("contentInput").text = "Every evening."
        if (data.how === "cancel")
            click(child("cancelButton"))
        else
            keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false, testHarness.waitMs(10000))
        compare(ticket.callCount("createTicket"), 0)
        compare([child("subjectInput").text, child("contentInput").text], ["", ""])
    }

    function test_dialogKeyboard() {
        createPage()
        const dialog = openDialog()
        verify(child("subjectInput").activeFocus, "the subject takes the focus")
        keyClick(Qt.Key_Tab)
        verify(child("contentInput").activeFocus)
        keyClick(Qt.Key_Tab)
        verify(child("cancelButton").activeFocus, "Tab leaves the content field")
        verify(child("focusRing", child("cancelButton")).visible)
        child("subjectInput").text = "Slow speeds"
        child("contentInput").text = "Every evening."
        keyClick(Qt.Key_Tab)
        verify(child("submitButton").activeFocus)
        keyClick(Qt.Key_Return)
        compare(ticket.lastArgs("createTicket"), ["Slow speeds", "Every evening."])
        tryCompare(dialog, "visible", false, testHarness.waitMs(10000))
    }

    // ---- failures ----

    function test_failureRouting_data() {
        return [
            { tag: "session expired", error: "Authentication expired, please log in again", closes: true,
              toast: ["Something went wrong", "Please refresh this page and try again."] },
            { tag: "panel refusal of the session", error: "invalid access", closes: true,
              toast: ["Something went wrong", "Please refresh this page and try again."] },
            { tag: "timeout", error: "Connection timed out",
              toast: ["Connection error", "Please restart the app and try again."] },
            { tag: "no connection", error: "Unable to connect to server",
              toast: ["Connection error", "Please restart the app and try again."] },
            { tag: "known phrase", error: "Failed to create reply", toast: ["Request failed", "Request failed. Please try again."] },
            { tag: "unknown text unchanged", error: "Failed to fetch tickets", toast: ["Request failed", "Failed to fetch tickets"] },
            { tag: "empty", error: "", toast: ["Request failed", Translations.t("error_unknown")] }
        ]
    }

    function test_failureRouting(data) {
        createPage()
        const drawer = openDrawer(sampleDetail(1))
        ticket.operationFailed(data.error)
        compare(toast(), data.toast)
        tryCompare(drawer, "visible", !data.closes, testHarness.waitMs(10000))
    }

    // ---- drawer ----

    // A detail that failed says so in the title, with a retry in place of the conversation, and no tick
    // asks again behind it.
    function test_drawerStates_data() {
        return [
            { tag: "detail failed", detail: {}, fetchOk: false, number: "", title: "This request could not be loaded",
              status: "", color: "muted", composer: true, timer: false, canType: false },
            { tag: "open ticket", detail: sampleDetail(1), number: "#12", title: "Cannot reach the Singapore route",
              status: "Pending", color: "accent", composer: true, timer: true, canType: true },
            { tag: "answered ticket", detail: sampleDetail(2), number: "#12", title: "Cannot reach the Singapore route",
              status: "Pending", color: "accent", composer: true, timer: true, canType: true },
            { tag: "closed ticket", detail: sampleDetail(4), number: "#12", title: "Cannot reach the Singapore route",
              status: "Closed", color: "closed", composer: false, timer: false, canType: false },
            { tag: "image reply running", detail: sampleDetail(1), uploading: true, number: "#12",
              title: "Cannot reach the Singapore route", status: "Pending", color: "accent", composer: true, timer: false,
              canType: false }
        ]
    }

    function test_drawerStates(data) {
        createPage()
        ticket.detailResult = data.fetchOk !== false
        openDrawer(data.detail)
        ticket.isUploadingImage = !!data.uploading
        const expectedColor = { "accent": page.statusActiveColor, "muted": Theme.mutedTextColor, "closed": page.statusClosedColor }
        compare(child("drawerNumber").text, data.number)
        compare(child("drawerTitle").text, data.title)
        compare(child("drawerStatus").visible, data.status !== "")
        if (data.status !== "") {
            compare(child("drawerStatus").text, data.status)
            compare(child("drawerStatus").color, expectedColor[data.color])
        }
        compare(child("detailLoadFailure").visible, data.fetchOk === false)
        compare(child("composer").visible, data.composer)
        compare(child("closedNotice").visible, !data.composer)
        compare(child("refreshTimer").running, data.timer)
        compare(child("replyInput").enabled, data.canType)
        compare(child("uploadImageButton").enabled, data.canType)
    }

    function test_conversation() {
        createPage()
        const held = testHarness.heldPicture(picture)
        const follows = [
            { id: 1, from: "Support", type: 1, content: "Staff answer", is_admin: true },
            { id: 2, from: "User", type: "2", content: "", picture: held, is_admin: false },
            { id: 3, from: "User", type: 2, content: "https://example.com/a.png", is_admin: false },
            { id: 4, from: "User", type: 2, content: "file:///etc/passwd.png", is_admin: false },
            { id: 5, from: "User", type: 2, content: "data:text/html;base64,PGI+", is_admin: false },
            { id: 6, from: "User", type: 2, content: picture, is_admin: false }
        ]
        openDrawer(sampleDetail(1), follows)
        const list = child("followsList")
        compare(list.count, 7, "the description first, then every reply")
        const sides = []
        const sources = []
        const bubbles = []
        for (let i = 0; i < list.count; ++i) {
            list.positionViewAtIndex(i, ListView.Contain)
            list.forceLayout()
            const message = list.itemAtIndex(i)
            verify(message, "message " + i)
            const bubble = message.children[1]
            sides.push(child("messageName", message).text + (bubble.x === 0 ? ":left" : ":right"))
            bubbles.push({ color: String(bubble.color), height: bubble.height })
            if (message.isImage)
                sources.push(child("messageImage", message).source.toString())
        }
        compare(sides, ["You:right", "Admin:left", "You:right", "You:right", "You:right", "You:right", "You:right"])
        compare(bubbles[0].color, String(Theme.ownBubbleColor))
        compare(bubbles[1].color, String(Theme.otherBubbleColor))
        // Only the picture the back end holds loads, as a picture of the ticket's conversation; a reply's
        // content is no picture's source, and leaves the empty bubble of the normal size.
        compare(sources, ["image://picture/ticket-12/" + encodeURIComponent(held), "", "", "", ""])
        compare(bubbles[3].height, bubbles[2].height)
        verify(bubbles[3].height >= 180)
    }

    // A long conversation is read from the keyboard: Tab reaches it, the keys scroll it.
    function test_conversationScrollsByKeyboard() {
        createPage()
        const follows = []
        for (let i = 0; i < 14; ++i)
            follows.push({ id: i + 1, from: "User", type: 1, content: "Line " + i + " of a long talk", is_admin: i % 2 === 0 })
        openDrawer(sampleDetail(1), follows)
        const list = child("followsList")
        const bottom = function () { return list.originY + list.contentHeight - list.height }
        tryVerify(function () { return list.contentHeight > list.height * 1.5 && Math.abs(list.contentY - bottom()) < 1 },
                  testHarness.waitMs(10000), "opens at the newest message")
        list.forceActiveFocus(Qt.TabFocusReason)
        verify(list.activeFocusOnTab)
        verify(findChild(list.parent, "focusRing").visible)
        keyClick(Qt.Key_Home)
        tryVerify(function () { return Math.abs(list.contentY - list.originY) < 1 }, testHarness.waitMs(10000), "Home")
        keyClick(Qt.Key_Down)
        tryVerify(function () { return list.contentY > list.originY + 1 }, testHarness.waitMs(10000), "Down")
        const afterDown = list.contentY
        keyClick(Qt.Key_PageDown)
        tryVerify(function () { return list.contentY > afterDown + list.height / 2 }, testHarness.waitMs(10000), "Page Down")
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_End)
        tryVerify(function () { return Math.abs(list.contentY - bottom()) < 1 }, testHarness.waitMs(10000), "End")
        keyClick(Qt.Key_PageUp)
        tryVerify(function () { return list.contentY < bottom() - list.height / 2 }, testHarness.waitMs(10000), "Page Up")
    }

    // A message picture is loaded past the image cache, and the 5 s refresh of an unchanged conversation
    // keeps it as it is: no second load or decode.
    function test_picturesUncachedAndKeptOnRefresh() {
        createPage()
        openDrawer(sampleDetail(1), sampleFollows())
        const list = child("followsList")
        list.positionViewAtIndex(2, ListView.Contain)
        list.forceLayout()
        const image = child("messageImage", list.itemAtIndex(2))
        tryCompare(image, "status", Image.Ready, testHarness.waitMs(10000))
        compare(image.cache, false)
        let changes = 0
        const counter = function () { ++changes }
        image.statusChanged.connect(counter)
        ticket.follows = sampleFollows()
        child("refreshTimer").triggered()
        list.forceLayout()
        compare(child("messageImage", list.itemAtIndex(2)), image, "the same bubble")
        compare(image.status, Image.Ready)
        compare(changes, 0)
        image.statusChanged.disconnect(counter)
    }

    // A conversation of many pictures (300 replies, each a different picture of 1440 x 1440 pixels, 1.1 MB
    // at a bubble's decode size) whose newest reply is a progressive JPEG of a few hundred bytes declaring
    // 30000 x 30000 (libjpeg would keep about 2.7 GB of coefficients for it), read from the newest reply to
    // the first: the memory stays within twice the conversation's picture budget (the pictures and their
    // textures) and some slack, the JPEG shows as a missing picture does and every other picture shows.
    function test_manyLargePicturesStayWithinTheBudget() {
        createPage()
        const follows = []
        for (let i = 0; i < 300; ++i)
            follows.push({ id: i + 1, ticket_id: 12, from: "Support", type: 2,
                           picture: testHarness.heldPicture(testHarness.zeroPicture(1440, i)), created_at: i, is_admin: true })
        follows.push({ id: 301, ticket_id: 12, from: "Support", type: 2,
                       picture: testHarness.heldPicture(testHarness.progressiveJpeg(30000)), created_at: 301, is_admin: true })
        const bound = 2 * 128 + 64
        testHarness.startMemoryPeak()
        openDrawer(sampleDetail(1), follows)
        const list = child("followsList")
        const shown = ({})
        const missing = ({})
        function settled() {
            let seen = 0
            for (let i = 0; i < list.contentItem.children.length; ++i) {
                const message = list.contentItem.children[i]
                const image = findChild(message, "messageImage")
                if (!image || !image.visible)
                    continue
                if (image.status === Image.Loading || image.status === Image.Null)
                    return false
                if (image.status === Image.Error)
                    missing[message.entry.id] = true
                else
                    shown[message.entry.id] = true
                ++seen
            }
            return seen > 0
        }
        // Read a page at a time with the keyboard. Each step also ends once the memory has passed the
        // bound, so that a failure does not exhaust the machine.
        list.forceActiveFocus(Qt.TabFocusReason)
        tryVerify(function () { return settled() || testHarness.memoryNowMb() > bound }, testHarness.waitMs(20000))
        while (!list.atYBeginning && testHarness.memoryNowMb() <= bound) {
            keyClick(Qt.Key_PageUp)
            tryVerify(function () { return settled() || testHarness.memoryNowMb() > bound }, testHarness.waitMs(20000))
        }
        const peak = testHarness.memoryPeakMb()
        console.log("conversation read: " + Math.round(peak) + " MB above the start at the peak")
        verify(peak < bound, Math.round(peak) + " MB above the start")
        compare(Object.keys(missing), ["301"])
        compare(Object.keys(shown).length, 300)
    }

    // The back end keeps the first requests of a long list and the newest messages of a long conversation:
    // the list says so at its end, the conversation above its first message.
    function test_cutSigns_data() {
        return [
            { tag: "nothing left out", cut: false },
            { tag: "left out", cut: true },
            { tag: "left out, dark, in Traditional Chinese", cut: true, dark: true, language: "zh-Hant" }
        ]
    }

    function test_cutSigns(data) {
        if (data.language)
            Translations.currentLanguage = data.language
        Theme.darkMode = !!data.dark
        ticket.ticketsCut = data.cut
        createPage()
        const list = child("ticketList")
        list.positionViewAtEnd()
        const listSign = child("ticketsCutText")
        compare(listSign.visible, data.cut)
        compare(listSign.text, Translations.t("tickets_cut").arg(4))
        if (data.cut) {
            verify(listSign.mapToItem(list.contentItem, 0, 0).y > rows()[rows().length - 1].y, "below the last request")
            shoot(testCase, "ticket-list-cut-" + (data.dark ? "dark" : "light"))
        }

        const detail = sampleDetail(1)
        detail.follows_cut = data.cut
        openDrawer(detail, sampleFollows())
        const conversation = child("followsList")
        conversation.positionViewAtBeginning()
        const sign = child("conversationCutText")
        compare(sign.visible, data.cut)
        compare(sign.text, Translations.t("ticket_messages_cut"))
        if (data.cut) {
            tryVerify(function () { return conversation.itemAtIndex(0) !== null }, testHarness.waitMs(10000))
            verify(sign.mapToItem(conversation.contentItem, 0, sign.height).y <= conversation.itemAtIndex(0).y,
                   "above the first message")
            shoot(testCase, "ticket-drawer-cut-" + (data.dark ? "dark" : "light"))
        }
    }

    function test_emptyConversation() {
        createPage()
        openDrawer({ id: 12, subject: "Quiet", content: "", status: 1 }, [])
        compare(child("followsList").count, 0)
    }

    function typeReply(text) {
        const field = child("replyInput")
        field.forceActiveFocus()
        field.text = text
    }

    // The composer's rules. Each row: what is typed, how it is sent, the back end's state and answer.
    function test_reply_data() {
        return [
            { tag: "return sends trimmed", text: "  hello  ", key: Qt.Key_Return, sent: [12, "hello"], left: "" },
            { tag: "button sends", text: "hi there", button: true, sent: [12, "hi there"], left: "" },
            { tag: "spaces only", text: "   ", key: Qt.Key_Return, buttonEnabled: false, left: "   " },
            { tag: "keypad enter sends nothing", text: "hello", key: Qt.Key_Enter, left: "hello" },
            { tag: "failure keeps the text", text: "hello", key: Qt.Key_Return, result: false, sent: [12, "hello"],
              left: "hello" },
            { tag: "sent while a detail load runs", text: "hello", button: true, loading: true, sent: [12, "hello"],
              left: "" }
        ]
    }

    function test_reply(data) {
        createPage()
        openDrawer(sampleDetail(1))
        ticket.followResult = data.result !== false
        ticket.isLoading = !!data.loading
        typeReply(data.text)
        if (data.buttonEnabled !== undefined)
            compare(child("replyButton").enabled, data.buttonEnabled)
        if (data.loading)
            verify(!child("uploadImageButton").enabled, "no picture while another call runs")
        ticket.clearCalls()
        if (data.button)
            click(child("replyButton"))
        else
            keyClick(data.key)
        ticket.isLoading = false
        compare(ticket.callsOf("createFollow").map(function (c) { return c.args }), data.sent ? [data.sent] : [])
        compare(child("replyInput").text, data.left)
        if (data.sent && data.result !== false)
            compare(ticket.lastArgs("fetchTicketDetail"), [12], "the conversation is reloaded")
    }

    function test_replyOnlyOnce() {
        createPage()
        openDrawer(sampleDetail(1))
        typeReply("hello")
        let readOnlyDuring = false
        ticket.duringCall = function (name) {
            if (name !== "createFollow")
                return
            readOnlyDuring = child("replyInput").readOnly
            keyClick(Qt.Key_Return)
            click(child("replyButton"))
        }
        keyClick(Qt.Key_Return)
        compare(ticket.callCount("createFollow"), 1)
        verify(readOnlyDuring, "the text cannot change while it is sent")
        compare(child("replyInput").text, "")
    }

    // A held key sends once, though each refusal hands the form back at once: a reply that timed out
    // but reached the panel must not be posted again by the key's repeats.
    function test_heldKeySendsOnce_data() {
        return [
            { tag: "reply field, Return", form: "reply", control: "replyInput", key: Qt.Key_Return, call: "createFollow" },
            { tag: "reply button, Space", form: "reply", control: "replyButton", key: Qt.Key_Space, call: "createFollow" },
            { tag: "reply button, Return", form: "reply", control: "replyButton", key: Qt.Key_Return, call: "createFollow" },
            { tag: "subject field, Return", form: "create", control: "subjectInput", key: Qt.Key_Return, call: "createTicket" },
            { tag: "submit button, Space", form: "create", control: "submitButton", key: Qt.Key_Space, call: "createTicket" },
            { tag: "submit button, Enter", form: "create", control: "submitButton", key: Qt.Key_Enter, call: "createTicket" }
        ]
    }

    function test_heldKeySendsOnce(data) {
        createPage()
        if (data.form === "reply") {
            openDrawer(sampleDetail(1))
            ticket.followResult = false
            typeReply("hello")
        } else {
            openDialog()
            ticket.createResult = false
            ticket.duringCall = function (name) { if (name === "createTicket") ticket.operationFailed("Failed to create ticket") }
            child("subjectInput").text = "Slow speeds"
            child("contentInput").text = "Every evening."
        }
        ticket.clearCalls()
        const control = child(data.control)
        tryVerify(function () { return control.visible && control.enabled }, testHarness.waitMs(10000))
        control.forceActiveFocus(Qt.TabFocusReason)
        testHarness.holdKey(control.Window.window, data.key, 4)
        compare(ticket.callCount(data.call), 1)
    }

    // Opening another ticket: nothing of the first one stays, and no reply can reach the wrong one.
    function test_openAnotherTicket() {
        createPage()
        const drawer = openDrawer(sampleDetail(1), sampleFollows())
        typeReply("for ticket 12")
        drawer.close()
        tryCompare(drawer, "visible", false, testHarness.waitMs(10000))
        ticket.detailResult = false
        page.openTicket(11)
        tryCompare(drawer, "opened", true, testHarness.waitMs(10000))
        compare(drawer.currentTicketId, 11)
        compare(child("drawerTitle").text, "This request could not be loaded")
        compare(child("followsList").count, 0)
        compare(child("replyInput").text, "", "the draft of the other ticket is gone")
        verify(!child("replyInput").enabled)
        verify(!child("uploadImageButton").enabled)
        verify(!child("replyButton").enabled)
        // A late answer about the first ticket is not shown under this one.
        ticket.ticketDetailFetched()
        compare(child("drawerTitle").text, "This request could not be loaded")
        ticket.detail = { id: 11, subject: "Invoice for my yearly plan", content: "Please.", status: 2 }
        ticket.detailResult = true
        child("refreshTimer").triggered()
        compare(child("drawerTitle").text, "Invoice for my yearly plan")
        verify(child("replyInput").enabled)
    }

    // The drawer's retry asks for its ticket once the press is over, and the answer replaces the failure.
    function test_failedDetailRetried() {
        createPage()
        ticket.detailResult = false
        const drawer = openDrawer(sampleDetail(1), sampleFollows())
        const note = child("detailLoadFailure")
        verify(note.visible)
        ticket.clearCalls()
        ticket.detailResult = true
        click(child("loadFailureRetry", note))
        tryCompare(child("drawerTitle"), "text", "Cannot reach the Singapore route", testHarness.waitMs(10000))
        compare(ticket.callsOf("fetchTicketDetail").map(function (c) { return c.args }), [[12]])
        verify(!note.visible)
        compare(child("drawerStatus").text, "Pending")
        verify(child("refreshTimer").running)
        tryCompare(child("followsList"), "count", 4, testHarness.waitMs(10000))
    }

    function test_refreshTick_data() {
        return [
            { tag: "idle", loading: false, id: 12, calls: [[12]] },
            { tag: "another call waits", loading: true, id: 12, calls: [] },
            { tag: "no ticket", loading: false, id: 0, calls: [] }
        ]
    }

    function test_refreshTick(data) {
        createPage()
        const drawer = openDrawer(sampleDetail(1))
        drawer.currentTicketId = data.id
        ticket.isLoading = data.loading
        ticket.clearCalls()
        child("refreshTimer").triggered()
        ticket.isLoading = false
        compare(ticket.callsOf("fetchTicketDetail").map(function (c) { return c.args }), data.calls)
    }

    function test_refreshShowsClosing() {
        createPage()
        openDrawer(sampleDetail(1))
        ticket.detail = sampleDetail(4)
        child("refreshTimer").triggered()
        verify(child("closedNotice").visible)
        verify(!child("composer").visible)
        verify(!child("refreshTimer").running)
    }

    // A picture chosen through the chooser: sent at once, after the running call, or the user is told.
    function test_pictureChosen_data() {
        return [
            { tag: "idle", sent: true },
            { tag: "chosen while a refresh runs", busy: true, sent: true },
            { tag: "drawer closed while waiting", busy: true, then: "closeDrawer", sent: false, told: true },
            { tag: "another ticket while waiting", busy: true, then: "otherTicket", sent: false, told: true },
            { tag: "upload fails", failure: "Failed to upload ticket image", sent: true,
              told: ["Request failed", "Could not upload the image. Please try again."] },
            { tag: "chosen after the drawer closed", before: "closeDrawer", sent: false },
            { tag: "chosen for a closed ticket", before: "closed", sent: false },
            { tag: "no ticket", before: "noTicket", sent: false }
        ]
    }

    function test_pictureChosen(data) {
        createPage()
        const drawer = openDrawer(sampleDetail(data.before === "closed" ? 4 : 1))
        const url = "file:///tmp/screenshot.png"
        page.chooseImageFile = function () { page.imageChosen(url) }
        if (data.before === "closeDrawer") {
            drawer.close()
            tryCompare(drawer, "visible", false, testHarness.waitMs(10000))
        } else if (data.before === "noTicket") {
            drawer.currentTicketId = 0
        }
        if (data.failure) {
            ticket.followResult = false
            ticket.duringCall = function (name) { if (name === "createImageFollow") ticket.operationFailed(data.failure) }
        }
        ticket.isLoading = !!data.busy
        ticket.clearCalls()
        if (data.before)
            page.imageChosen(url)
        else if (data.busy)
            page.imageChosen(url)     // the chooser was opened before the refresh started
        else
            click(child("uploadImageButton"))
        if (data.busy) {
            wait(0)
            compare(ticket.callCount("createImageFollow"), 0, "nothing is sent while the refresh runs")
            verify(child("uploadImageButton").busy, "the picture shows as on its way")
        }
        if (data.then === "closeDrawer") {
            drawer.close()
            tryCompare(drawer, "visible", false, testHarness.waitMs(10000))
        } else if (data.then === "otherTicket") {
            page.openTicket(11)
        }
        ticket.isLoading = false
        tryVerify(function () { return ticket.callCount("createImageFollow") === (data.sent ? 1 : 0) }, testHarness.waitMs(10000))
        wait(50)
        compare(ticket.callCount("createImageFollow"), data.sent ? 1 : 0)
        if (data.sent)
            compare(ticket.lastArgs("createImageFollow"), [12, url])
        if (data.told === true)
            compare(toast(), ["Request failed", "Could not upload the image. Please try again."])
        else if (data.told)
            compare(toast(), data.told)
        else
            compare(toast(), [])
        verify(!child("uploadImageButton").busy)
    }

    // The page's own chooser is the desktop's dialog, asked for one picture of the offered kinds; a
    // cancelled choice sends nothing, a chosen picture goes to the ticket on screen.
    function test_imageChooser_data() {
        return [
            { tag: "cancelled", chosen: "", sent: [] },
            { tag: "chosen", chosen: "file:///home/user/Pictures/a.png", sent: [[12, "file:///home/user/Pictures/a.png"]] }
        ]
    }

    function test_imageChooser(data) {
        createPage()
        openDrawer(sampleDetail(1))
        ticket.chosenImage = data.chosen
        ticket.clearCalls()
        click(child("uploadImageButton"))
        tryVerify(function () { return ticket.callCount("chooseImageFile") === 1 }, testHarness.waitMs(10000))
        compare(ticket.lastArgs("chooseImageFile"),
                ["Upload image", "Image files (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.tif *.tiff *.ico)"])
        tryVerify(function () { return ticket.callsOf("createImageFollow").length === data.sent.length }, testHarness.waitMs(10000))
        compare(ticket.callsOf("createImageFollow").map(function (c) { return c.args }), data.sent)
        ticket.chosenImage = ""
    }

    function test_closeTicket_data() {
        return [
            { tag: "confirmed", confirm: true },
            { tag: "cancelled", confirm: false },
            { tag: "escape", escape: true, confirm: false }
        ]
    }

    function test_closeTicket(data) {
        createPage()
        openDrawer(sampleDetail(1))
        click(child("closeTicketButton"))
        const dialog = child("closeTicketDialog")
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        compare(child("closeTicketQuestion").text, "Are you sure you want to close this request?")
        ticket.detail = sampleDetail(4)
        ticket.clearCalls()
        if (data.escape)
            keyClick(Qt.Key_Escape)
        else
            click(child(data.confirm ? "closeConfirmButton" : "closeCancelButton"))
        tryCompare(dialog, "visible", false, testHarness.waitMs(10000))
        if (!data.confirm) {
            compare(ticket.calls, [])
            verify(child("composer").visible)
            return
        }
        compare(ticket.calls.map(function (c) { return c.name + ":" + c.args.join(",") }),
                ["closeTicket:12", "fetchTicketDetail:12", "fetchTickets:1,50,-1"])
        verify(child("closedNotice").visible)
        verify(!child("closeTicketButton").visible)
    }

    // ---- sign-out ----

    // Nothing of one account reaches the next: the sign-out closes every layer (the drawer and the close
    // question sit in the window's overlay), stops the drawer's refresh and forgets the draft (also one
    // an expired session kept), the reply, the filter and a picture waiting to be sent.
    function test_signOutForgetsTheAccount_data() {
        return [
            { tag: "draft in the open dialog", layer: "createTicketDialog" },
            { tag: "draft kept by an expired session", layer: "createTicketDialog", expired: true },
            { tag: "drawer with a reply typed", layer: "detailDrawer" },
            { tag: "close question over the drawer", layer: "closeTicketDialog" },
            { tag: "picture waiting to be sent", layer: "detailDrawer", picture: true }
        ]
    }

    function test_signOutForgetsTheAccount(data) {
        createPage()
        page.statusFilter = 4
        if (data.layer === "createTicketDialog") {
            openDialog()
            child("subjectInput").text = "Refund"
            child("contentInput").text = "Order 42"
        } else {
            openDrawer(sampleDetail(1))
            child("replyInput").text = "Still slow"
            if (data.layer === "closeTicketDialog") {
                click(child("closeTicketButton"))
                tryCompare(child("closeTicketDialog"), "opened", true, testHarness.waitMs(10000))
            }
            if (data.picture) {
                ticket.isLoading = true
                page.imageChosen("file:///tmp/screenshot.png")
                ticket.isLoading = false
            }
        }
        if (data.expired) {
            ticket.operationFailed("Authentication expired, please log in again")
            tryCompare(child("createTicketDialog"), "visible", false, testHarness.waitMs(10000))
            compare(child("subjectInput").text, "Refund", "an expired session keeps the draft")
        }
        ticket.clearCalls()
        auth.signOut()
        verify(!child("refreshTimer").running)
        for (const name of ["createTicketDialog", "detailDrawer", "closeTicketDialog"])
            tryCompare(child(name), "visible", false, testHarness.waitMs(10000))
        wait(50)
        compare(ticket.callCount("createImageFollow"), 0)

        auth.signIn("other@example.com")
        compare(page.statusFilter, -2)
        compare(child("detailDrawer").currentTicketId, 0)
        compare(child("replyInput").text, "")
        openDialog()
        compare([child("subjectInput").text, child("contentInput").text], ["", ""])
    }

    // A row click waits for the ticket before the drawer opens; leaving the page or signing out during
    // that wait keeps it shut.
    function test_drawerStaysShutWhenLeftDuringItsLoad_data() {
        return [ { tag: "signed out", how: "signOut" }, { tag: "page left", how: "leave" } ]
    }

    function test_drawerStaysShutWhenLeftDuringItsLoad(data) {
        createPage()
        ticket.detail = sampleDetail(1)
        ticket.duringCall = function (name) {
            if (name !== "fetchTicketDetail")
                return
            if (data.how === "signOut")
                auth.signOut()
            else
                page.active = false
        }
        page.openTicket(12)
        ticket.duringCall = null
        verify(!child("detailDrawer").visible)
        verify(!child("refreshTimer").running)
    }

    function test_keyboard() {
        createPage()
        tryVerify(function () { return rows().length === 3 }, testHarness.waitMs(10000))
        const pending = child("pendingFilterButton")
        pending.forceActiveFocus(Qt.TabFocusReason)
        verify(child("focusRing", pending).visible)
        keyClick(Qt.Key_Tab)
        const closed = child("closedFilterButton")
        verify(closed.activeFocus)
        verify(child("focusRing", closed).visible)
        keyClick(Qt.Key_Return)
        compare(page.statusFilter, 4)
        // The keys reach the page again once its loading veil has gone.
        tryVerify(function () { return !page.showingPageLoading && closed.activeFocus }, testHarness.waitMs(10000))
        keyClick(Qt.Key_Enter)
        compare(page.statusFilter, 4)
        tryVerify(function () { return !page.showingPageLoading }, testHarness.waitMs(10000))
        pending.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        compare(page.statusFilter, -2)
        // The closed filter's row goes only once the pending list is back.
        tryVerify(function () { return rows().length === 3 && rows()[0].entry.id === 12 }, testHarness.waitMs(10000))
        tryVerify(function () { return !page.showingPageLoading }, testHarness.waitMs(10000))
        ticket.detail = sampleDetail(1)
        child("createTicketButton").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        const first = rows()[0]
        verify(first.activeFocus, "Tab goes on from the toolbar to the first row")
        verify(child("focusRing", first).visible)
        shoot(testCase, "ticket-keyboard-focus")
        const focusedTicket = first.entry.id
        keyClick(Qt.Key_Return)
        const drawer = child("detailDrawer")
        tryCompare(drawer, "opened", true, testHarness.waitMs(10000))
        compare(drawer.currentTicketId, focusedTicket, "Return opens the focused row's ticket")
        keyClick(Qt.Key_Escape)
        tryCompare(drawer, "visible", false, testHarness.waitMs(10000))
    }

    // Only the rows near sight are made, in the order the view needed them: Tab and Backtab still walk
    // the rows in the list's order, bringing each into sight, and Backtab from the first row goes back
    // to the toolbar.
    function test_tabWalksALongList() {
        const many = []
        for (let i = 0; i < 1000; ++i)
            many.push({ id: 1000 - i, subject: "Ticket " + (1000 - i), content: "", status: 1 })
        ticket.ticketList = many
        createPage()
        const list = child("ticketList")
        tryVerify(function () { return rows().length > 0 && rows()[0].index === 0 && !page.showingPageLoading }, testHarness.waitMs(10000))
        // The row of an index shows that index's ticket.
        const rowAt = function (index) {
            return rows().find(function (r) { return r.index === index && r.entry.id === 1000 - index }) || null
        }
        TabWalk.walk(testCase, list, rowAt, function () { return page.Window.activeFocusItem }, 30)
        keyClick(Qt.Key_Backtab)
        verify(child("createTicketButton").activeFocus, "Backtab leaves the list for the toolbar")
    }

    // A filter switch or a reload changes the rows, never where the keyboard focus is: the filter keeps it,
    // and so does a row that is still listed (a list reset used to hand it to the first row, where the
    // next Return opened a ticket).
    function test_focusSurvivesListChanges_data() {
        return [
            { tag: "closed filter by Return", focus: "closedFilterButton", key: Qt.Key_Return, filter: 4 },
            { tag: "pending filter by Space", start: 4, focus: "pendingFilterButton", key: Qt.Key_Space, filter: -2 },
            { tag: "reload with a new ticket in front", focus: 11, list: [13, 12, 11, 10] },
            { tag: "reload without the row above", focus: 11, list: [11, 10] }
        ]
    }

    function test_focusSurvivesListChanges(data) {
        createPage()
        tryVerify(function () { return rows().length === 3 }, testHarness.waitMs(10000))
        if (data.start !== undefined) {
            page.statusFilter = data.start
            tryVerify(function () { return rows().length === 1 && !page.showingPageLoading }, testHarness.waitMs(10000))
        }
        const target = typeof data.focus === "string" ? child(data.focus)
                                                      : rows().find(function (r) { return r.entry.id === data.focus })
        target.forceActiveFocus(Qt.TabFocusReason)
        if (data.key !== undefined) {
            keyClick(data.key)
            compare(page.statusFilter, data.filter)
        } else {
            const all = sampleTickets().concat([{ id: 13, subject: "New", content: "", status: 1 }])
            ticket.ticketList = data.list.map(function (id) { return all.find(function (t) { return t.id === id }) })
            ticket.ticketsChanged()
        }
        tryVerify(function () {
            return rows().map(function (r) { return r.entry.id }).join() === page.visibleTickets.map(function (t) { return t.id }).join()
        }, testHarness.waitMs(10000))
        // A loading veil holds the keyboard meanwhile and hands it back when it goes.
        tryVerify(function () { return target.activeFocus }, testHarness.waitMs(10000), "the focus stays where it was")
        if (typeof data.focus === "number")
            compare(target.entry.id, data.focus)
        verify(!child("detailDrawer").visible)
    }

    function test_screenshots_data() {
        return [ { tag: "light", dark: false }, { tag: "dark", dark: true } ]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        ticket.ticketList = sampleTickets().concat([{ id: 8, status: 1,
            subject: "The connection drops every few minutes on the office network, but only with the automatic route" }])
        createPage()
        page.ensureTicketsLoaded()
        tryCompare(page, "visibleTickets", ticket.ticketList.filter(function (t) { return t.status !== 4 }), testHarness.waitMs(10000))
        shoot(testCase, "ticket-list-" + data.tag)
        openDrawer({ id: 8, subject: ticket.ticketList[4].subject, content: "It started after the last update. "
                     + "Before that the same network worked for months without a single drop.", status: 1 })
        shoot(testCase, "ticket-drawer-long-" + data.tag)
        child("detailDrawer").close()
        tryCompare(child("detailDrawer"), "visible", false, testHarness.waitMs(10000))

        const dialog = child("createTicketDialog")
        dialog.open()
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        child("subjectInput").text = "Slow speeds in the evening"
        shoot(testCase, "ticket-dialog-" + data.tag)
        dialog.reject()
        tryCompare(dialog, "visible", false, testHarness.waitMs(10000))

        openDrawer(sampleDetail(1), sampleFollows())
        shoot(testCase, "ticket-drawer-" + data.tag)
        ticket.operationFailed("Failed to create reply")
        tryCompare(child("ticketFlash"), "opacity", 1, testHarness.waitMs(10000))
        shoot(testCase, "ticket-drawer-failure-" + data.tag)
        child("ticketFlash").active = false
        child("detailDrawer").close()
        tryCompare(child("detailDrawer"), "visible", false, testHarness.waitMs(10000))

        openDrawer(sampleDetail(4), sampleFollows().slice(2))
        shoot(testCase, "ticket-drawer-closed-" + data.tag)
        child("detailDrawer").close()
        tryCompare(child("detailDrawer"), "visible", false, testHarness.waitMs(10000))

        ticket.detailResult = false
        openDrawer(sampleDetail(1))
        shoot(testCase, "ticket-drawer-failed-" + data.tag)
        child("detailDrawer").close()
        tryCompare(child("detailDrawer"), "visible", false, testHarness.waitMs(10000))

        // A list that failed before any came.
        ticket.ticketList = []
        ticket.fetchedKeys = ({})
        ticket.ticketsFailed = true
        createPage()
        tryVerify(function () { return !child("deferredTicketsRefreshTimer").running }, testHarness.waitMs(10000))
        shoot(testCase, "ticket-list-failed-" + data.tag)
    }
}

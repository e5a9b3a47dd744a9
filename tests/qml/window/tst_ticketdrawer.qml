import QtQuick
import QtQuick.Window
import QtTest
import appclient

// A ticket's conversation opens at its newest message, shown whole, in every language and at every
// window size: the view reaches its end once the texts have wrapped and the drawer's bottom row (the
// reply box, or the closed notice) has taken its height, not before.
TestCase {
    id: testCase
    name: "TicketDrawer"
    when: windowShown

    Component {
        id: mainComponent
        Main {}
    }

    readonly property var texts: ({
        "en": ["The Singapore route has timed out since this morning, on every network I tried, with and without the helper.",
               "Thanks for the details. We moved your plan to the new Singapore nodes; reconnect and the route should answer again. We close this request now, open a new one if it comes back."],
        "zh": ["从今天早上开始，新加坡线路在我试过的所有网络上都超时，无论是否安装了助手都一样。",
               "感谢您提供的详细信息。我们已经把您的套餐迁移到新的新加坡节点，请重新连接，线路应该会恢复正常。我们现在关闭这个工单，如果问题再次出现，请新建一个工单。"],
        "zh-Hant": ["從今天早上開始，新加坡線路在我試過的所有網路上都逾時，無論是否安裝了助手都一樣。",
                    "感謝您提供的詳細資訊。我們已經把您的方案遷移到新的新加坡節點，請重新連線，線路應該會恢復正常。我們現在關閉這個工單，如果問題再次出現，請新建一個工單。"]
    })

    function init() {
        // Each case's window starts at its default size, whatever size an earlier case's window kept.
        testHarness.removeStoredSetting("Window")
        versionChecker.isChecking = false
        versionChecker.checked = false
        versionChecker.updateRequired = false
        versionChecker.updateUrl = ""
        versionChecker.minimumVersion = ""
        auth.isInitializing = false
        auth.isLoggedIn = true
        auth.isLoading = false
        auth.userEmail = "user@example.com"
        trayHandler.available = true
        announcement.setPopupAnnouncements([])
        subscribeHandler.setPlans([], [])
        ticket.isLoading = false
        ticket.ticketList = [{ id: 12, subject: "Singapore route", content: "", status: 4 }]
        ticket.fetchedKeys = ({ "-1:1:50": true })
        ticket.clearCalls()
    }

    function cleanup() {
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function child(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, name)
        return found
    }

    function readyWindow(width, height) {
        const win = createTemporaryObject(mainComponent, testCase)
        verify(win)
        tryVerify(function () { return win.visible && win.width > 0 })
        win.width = width
        win.height = height
        win.requestActivate()
        tryVerify(function () { return win.active }, testHarness.waitMs(10000))
        versionChecker.finishCheck(false, "https://example.com/")
        tryVerify(function () { return win.startupLoadingDelayElapsed }, testHarness.waitMs(10000))
        tryCompare(child(win, "loadingOverlay"), "active", false, testHarness.waitMs(10000))
        tryVerify(function () { return win.width === width && win.height === height }, testHarness.waitMs(10000))
        return win
    }

    function test_newestMessageWhole_data() {
        const rows = []
        const sizes = [[360, 560], [400, 850], [480, 900]]
        for (const language of ["en", "zh", "zh-Hant"]) {
            for (const closed of [true, false]) {
                for (let i = 0; i < sizes.length; ++i) {
                    rows.push({ tag: language + (closed ? ", closed, " : ", open, ") + sizes[i].join("x"),
                                language: language, closed: closed, width: sizes[i][0], height: sizes[i][1],
                                dark: (i + (closed ? 1 : 0)) % 2 === 1 })
                }
            }
        }
        return rows
    }

    function test_newestMessageWhole(data) {
        Translations.currentLanguage = data.language
        Theme.darkMode = data.dark
        const [asked, answered] = texts[data.language]
        const follows = []
        for (let i = 0; i < 4; ++i) {
            follows.push({ id: 2 * i + 1, ticket_id: 12, type: 1, content: asked, is_admin: false })
            follows.push({ id: 2 * i + 2, ticket_id: 12, type: 1, content: answered, is_admin: true })
        }
        ticket.detail = { id: 12, subject: "Singapore route", content: asked, status: data.closed ? 4 : 1,
                          created_at: 1, updated_at: 2, follow_count: follows.length }
        ticket.follows = follows

        const win = readyWindow(data.width, data.height)
        child(win, "mainContent").currentSection = 2
        let page = null
        tryVerify(function () { page = findChild(win, "ticketPage"); return page !== null && page.visible }, testHarness.waitMs(10000))
        page.openTicket(12)
        const drawer = child(page, "detailDrawer")
        tryCompare(drawer, "opened", true, testHarness.waitMs(10000))
        const list = child(drawer.contentItem, "followsList")
        compare(list.count, follows.length + 1)
        compare(child(drawer.contentItem, "closedNotice").visible, data.closed)

        // The newest message lies whole inside the list, and stays there once everything has settled.
        const newestWhole = function () {
            const newest = list.itemAtIndex(list.count - 1)
            if (!newest || !newest.visible)
                return false
            const at = list.mapFromItem(newest, 0, 0)
            return at.y >= -0.5 && at.y + newest.height <= list.height + 0.5
        }
        let last = ""
        tryVerify(function () {
            const place = list.contentY + "," + list.contentHeight + "," + list.height
            const still = place === last
            last = place
            return still && newestWhole()
        }, testHarness.waitMs(5000), "the newest message whole on screen")
        verify(list.contentHeight > list.height, "the conversation is longer than the view")
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/ticket_newest_" + data.language + "_"
                                        + (data.closed ? "closed_" : "open_") + data.width + "x" + data.height
                                        + (data.dark ? "_dark" : "_light") + ".png")
        drawer.close()
        tryCompare(drawer, "visible", false, testHarness.waitMs(10000))
    }
}

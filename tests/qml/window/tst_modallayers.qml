import QtQuick
import QtQuick.Window
import QtTest
import appclient

// Every modal layer of the window owns the keyboard while it is open: Tab and Shift+Tab stay among its
// controls, Return and Space reach nothing beneath it, and the keyboard goes back to the control it
// came from when the layer closes. The wheel turned over an open layer scrolls nothing beneath it. A
// real press outside a layer, on its dim over a control beneath, closes the layer or does nothing, and
// neither that press, its release, its wheel nor its hover reaches the control.
TestCase {
    id: testCase
    name: "ModalLayers"
    when: windowShown

    Component {
        id: mainComponent
        Main {}
    }

    readonly property string planUrl: "https://panel.example/sub/vip-token"

    function init() {
        versionChecker.isChecking = false
        versionChecker.checked = false
        versionChecker.updateRequired = false
        versionChecker.updateUrl = ""
        versionChecker.minimumVersion = ""
        auth.isInitializing = false
        auth.isLoggedIn = true
        auth.userEmail = "user@example.com"
        trayHandler.available = true
        trayHandler.closeBehavior = "ask"
        announcement.setPopupAnnouncements([])
        subscribeHandler.setPlans([{ "url": planUrl, "tier": "vip", "has_remaining_traffic": true }],
                                  [[{ "name": "JP", "enabled": true }, { "name": "US", "enabled": true }]])
        store.hasStoreData = true
        store.subscriptions = [{ id: 11, name: "Premium", unit_price: 15, unit_time: "Month", discount: [],
                                 replacement: 0, traffic: 0, reset_cycle: 0, device_limit: 0 }]
        store.paymentMethods = [{ id: 2, name: "Alipay", platform: "alipay", icon_url: "" },
                                { id: 3, name: "WeChat Pay", platform: "wechat", icon_url: "" }]
        ticket.ticketList = [{ id: 12, subject: "Cannot reach the route", content: "", status: 1 }]
        ticket.fetchedKeys = ({ "-1:1:50": true })
        ticket.detail = { id: 12, subject: "Cannot reach the route", content: "Times out.", status: 1,
                          created_at: 1, updated_at: 2, follow_count: 0 }
        ticket.follows = []
        service.clearCalls()
        store.clearCalls()
        ticket.clearCalls()
        testHarness.clearOpenedUrls()
    }

    function child(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, name)
        return found
    }

    function readyWindow() {
        const win = createTemporaryObject(mainComponent, testCase)
        verify(win)
        tryVerify(function () { return win.visible && win.width > 0 })
        win.requestActivate()
        tryVerify(function () { return win.active }, 10000)
        versionChecker.finishCheck(false, "https://example.com/")
        tryVerify(function () { return win.startupLoadingDelayElapsed }, 10000)
        tryCompare(child(win, "loadingOverlay"), "active", false, 10000)
        return win
    }

    function showSection(win, section, pageName) {
        const view = child(win, "mainContent")
        view.currentSection = section
        let page = null
        tryVerify(function () { page = findChild(win, pageName); return page !== null && page.visible }, 10000)
        return page
    }

    function popupItem(popup) {
        return popup.contentItem.parent
    }

    function inside(item, area) {
        for (let it = item; it; it = it.parent) {
            if (it === area)
                return true
        }
        return false
    }

    // The controls Tab can reach in a layer.
    function controlsIn(area) {
        let count = 0
        const visit = function (item) {
            if (!item.visible || !item.enabled)
                return
            if (item.activeFocusOnTab && item.width > 0 && item.height > 0)
                ++count
            for (let i = 0; i < item.children.length; ++i)
                visit(item.children[i])
        }
        visit(area)
        return count
    }

    function name(item) {
        return item ? (item.objectName || String(item)) : "nothing"
    }

    // Each row opens one layer over a control that had the keyboard, names the layer's area and
    // closes it again. `holds`: the layer itself holds the keyboard when it opens, so Return and
    // Space there may be pressed and must do nothing.
    function test_layer_data() {
        return [
            { tag: "node picker", holds: true,
              beneath: function (win) {
                  return child(showSection(win, 0, "subscriptionsPage"), "powerButton")
              },
              open: function (win) { child(win, "subscriptionsPage").openNodePicker(0, planUrl) },
              area: function (win) { return child(win, "nodePickerPage") },
              close: function (win) { child(win, "subscriptionsPage").closeNodePicker() } },
            { tag: "side menu", holds: true,
              beneath: function (win) { return child(win, "menuButton") },
              open: function (win) { child(win, "mainContent").showMenuPage() },
              area: function (win) { return child(win, "menuOverlay") },
              close: function (win) { child(win, "mainContent").hideMenuPage() } },
            { tag: "payment overlay", holds: false,
              beneath: function (win) { return child(showSection(win, 1, "storePage"), "planRow0") },
              open: function (win) {
                  const page = child(win, "storePage")
                  page.paymentOrderNo = "ORD-1"
                  page.showPaymentOverlay("waiting", "")
              },
              area: function (win) { return child(win, "paymentOverlay") },
              close: function (win) { child(win, "storePage").returnToStoreFromPayment() } },
            { tag: "checkout sheet", holds: true,
              beneath: function (win) { return child(showSection(win, 1, "storePage"), "planRow0") },
              open: function (win) { child(win, "purchaseDrawer").open() },
              area: function (win) { return popupItem(child(win, "purchaseDrawer")) },
              close: function (win) { child(win, "purchaseDrawer").close() } },
            { tag: "ticket drawer", holds: true,
              beneath: function (win) { return child(showSection(win, 2, "ticketPage"), "createTicketButton") },
              // Counted once the drawer has slid in: until then its list may have no size yet.
              open: function (win) {
                  child(win, "ticketPage").openTicket(12)
                  tryCompare(child(win, "detailDrawer"), "opened", true, 10000)
              },
              area: function (win) { return popupItem(child(win, "detailDrawer")) },
              close: function (win) { child(win, "detailDrawer").close() } },
            { tag: "new ticket dialog", holds: false,
              beneath: function (win) { return child(showSection(win, 2, "ticketPage"), "createTicketButton") },
              open: function (win) { child(win, "createTicketDialog").open() },
              area: function (win) { return popupItem(child(win, "createTicketDialog")) },
              close: function (win) { child(win, "createTicketDialog").close() } },
            { tag: "close ticket dialog", holds: false,
              beneath: function (win) { return child(showSection(win, 2, "ticketPage"), "createTicketButton") },
              open: function (win) { child(win, "closeTicketDialog").open() },
              area: function (win) { return popupItem(child(win, "closeTicketDialog")) },
              close: function (win) { child(win, "closeTicketDialog").close() } },
            { tag: "prompt", holds: false,
              beneath: function (win) {
                  return child(showSection(win, 0, "subscriptionsPage"), "powerButton")
              },
              open: function (win) { child(win, "noRemainingTrafficDialog").open() },
              area: function (win) { return popupItem(child(win, "noRemainingTrafficDialog")) },
              close: function (win) { child(win, "noRemainingTrafficDialog").close() } },
            { tag: "elevation prompt", holds: false,
              beneath: function (win) {
                  return child(showSection(win, 0, "subscriptionsPage"), "powerButton")
              },
              open: function (win) { child(win, "elevationDialog").open() },
              area: function (win) { return popupItem(child(win, "elevationDialog")) },
              close: function (win) { child(win, "elevationDialog").close() } },
            { tag: "close-choice overlay", holds: false,
              beneath: function (win) { return child(win, "menuButton") },
              open: function (win) { win.close() },
              area: function (win) { return popupItem(child(win, "closeChoiceOverlay")) },
              close: function (win) { win.dismissCloseChoiceOverlay() } },
            { tag: "notice dialog", holds: false,
              beneath: function (win) { return child(win, "menuButton") },
              open: function (win) { win.showMessage("Title", "Body") },
              area: function (win) { return popupItem(child(win, "messageDialog")) },
              close: function (win) { child(win, "messageDialog").close() } },
            { tag: "announcement dialog", holds: false,
              beneath: function (win) { return child(win, "menuButton") },
              open: function (win) { win.showAnnouncementDialog({ "id": 3, "title": "Maintenance", "content": "Tonight." }) },
              area: function (win) { return popupItem(child(win, "announcementDialog")) },
              close: function (win) { child(win, "announcementDialog").close() } },
            { tag: "about dialog", holds: false,
              beneath: function (win) { return child(win, "menuButton") },
              open: function (win) { child(win, "mainContent").openAboutDialog() },
              area: function (win) { return popupItem(child(win, "aboutDialog")) },
              close: function (win) { child(win, "aboutDialog").close() } }
        ]
    }

    function test_layer(data) {
        const win = readyWindow()
        const beneath = data.beneath(win)
        beneath.forceActiveFocus(Qt.TabFocusReason)
        compare(win.activeFocusItem, beneath)

        data.open(win)
        const area = data.area(win)
        tryVerify(function () { return area.visible && inside(win.activeFocusItem, area) }, 10000,
                  "the layer takes the keyboard, now on " + name(win.activeFocusItem))
        if (data.holds) {
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)
        }
        const controls = controlsIn(area)
        verify(controls > 0, "controls of the layer")
        const visited = []
        for (const key of [Qt.Key_Tab, Qt.Key_Backtab]) {
            for (let i = 0; i < 2 * controls; ++i) {
                keyClick(key)
                const current = win.activeFocusItem
                verify(inside(current, area), (key === Qt.Key_Tab ? "Tab " : "Shift+Tab ") + (i + 1)
                       + " left the layer for " + name(current))
                if (visited.indexOf(current) < 0)
                    visited.push(current)
            }
        }
        compare(visited.length, controls, "every control of the layer is reached")
        // Keys go to the focused control and its parents only, so nothing beneath acted.
        compare(service.callCount("toggleConnection"), 0)
        compare(store.callCount("preCreateOrder"), 0)

        data.close(win)
        tryVerify(function () { return win.activeFocusItem === beneath }, 10000,
                  "the keyboard goes back, now on " + name(win.activeFocusItem))
    }

    // ---- the wheel ----

    // Lists and scrolled pages: whatever has a content position.
    function scrollables(root) {
        const found = []
        const visit = function (item) {
            if (!item || !item.visible)
                return
            if (item.contentY !== undefined && item.contentHeight !== undefined && item.height > 0)
                found.push(item)
            for (let i = 0; i < item.children.length; ++i)
                visit(item.children[i])
        }
        visit(root)
        return found
    }

    // Every layer of test_layer_data over a page, long enough to scroll at the window's smallest size
    // where the layer leaves the choice (the page the layer belongs to otherwise).
    function test_wheelStaysInTheLayer_data() {
        const many = function (count, make) {
            const rows = []
            for (let i = 0; i < count; ++i)
                rows.push(make(i))
            return rows
        }
        const rewards = { page: function (win) { showSection(win, 3, "rewardPage") } }
        const pages = {
            "side menu": rewards,
            "about dialog": rewards,
            "close-choice overlay": rewards,
            "notice dialog": rewards,
            "announcement dialog": rewards,
            "payment overlay": {
                prepare: function () {
                    store.subscriptions = many(8, function (i) {
                        return { id: 11 + i, name: "Plan " + i, unit_price: 15, unit_time: "Month", discount: [],
                                 replacement: 0, traffic: 0, reset_cycle: 0, device_limit: 0 }
                    })
                }
            },
            "ticket drawer": {
                prepare: function () {
                    ticket.ticketList = many(20, function (i) {
                        return { id: 12 + i, subject: "Request " + i, content: "", status: 1 }
                    })
                }
            }
        }
        return test_layer_data().map(function (layer) {
            const row = pages[layer.tag] || {}
            return { tag: layer.tag, layer: layer, prepare: row.prepare,
                     page: row.page || function (win) { layer.beneath(win) } }
        })
    }

    Component {
        id: wheelSpyComponent
        // Beneath everything in the window: counts the wheel that nothing above it took.
        MouseArea {
            property int wheels: 0
            anchors.fill: parent
            z: -1000
            acceptedButtons: Qt.NoButton
            onWheel: function (wheel) { ++wheels }
        }
    }

    // Ten notches each way over the middle of the open layer: once the layer's own lists have reached
    // their end, the wheel goes no further, so every list outside the layer stays where it was and
    // nothing beneath the layer gets it.
    function test_wheelStaysInTheLayer(data) {
        if (data.prepare)
            data.prepare()
        const win = readyWindow()
        win.width = 360
        win.height = 560
        tryVerify(function () { return win.width === 360 && win.height === 560 }, 10000)
        data.page(win)
        // What can scroll beneath starts from its top.
        for (const list of scrollables(child(win, "mainContent")))
            list.contentY = list.originY
        const spy = createTemporaryObject(wheelSpyComponent, win.contentItem)

        data.layer.open(win)
        const area = data.layer.area(win)
        tryVerify(function () { return area.visible && area.opacity === 1 && area.width > 0 }, 10000)
        // Settled: a sliding layer has come into the window, as far as the window holds it, and stands
        // there. Standing still alone proves nothing: the slide runs on the frame clock, which a loaded
        // machine may hold for longer than a poll, so the menu may still stand where it starts, outside.
        const shown = function (start, size, room) {
            return size <= room ? start >= 0 && start + size <= room : start <= 0 && start + size >= room
        }
        let last = ""
        tryVerify(function () {
            const at = area.mapToItem(win.contentItem, 0, 0)
            const place = at.x + "," + at.y
            const still = place === last
            last = place
            return still && shown(at.x, area.width, win.contentItem.width)
                   && shown(at.y, area.height, win.contentItem.height)
        }, 10000, "the layer settles in the window")
        const outside = scrollables(win.contentItem).filter(function (list) { return !inside(list, area) })
        const before = outside.map(function (list) { return list.contentY })
        const inLayer = scrollables(area)
        const centre = win.contentItem.mapFromItem(area, area.width / 2, area.height / 2)
        for (const delta of [-120, 120]) {
            // Notch by notch, as a hand turns it, until the layer's own lists have reached their end, then
            // ten more.
            const atEnd = function () {
                return inLayer.every(function (list) { return delta < 0 ? list.atYEnd : list.atYBeginning })
            }
            let beyond = 0
            for (let i = 0; i < 60 && beyond < 10; ++i) {
                if (atEnd())
                    ++beyond
                mouseWheel(win.contentItem, centre.x, centre.y, 0, delta)
                // A notch that scrolls a list sets it moving at once, and it stops where the flick ends.
                tryVerify(function () { return inLayer.every(function (list) { return !list.moving }) }, 10000,
                          "the notch's scroll ends")
            }
            compare(beyond, 10, "the layer's lists reach their end")
            // A scroll the wheel started runs on for a while: watched for as long.
            const start = Date.now()
            let moved = ""
            tryVerify(function () {
                for (let i = 0; i < outside.length && !moved; ++i) {
                    if (outside[i].contentY !== before[i])
                        moved = name(outside[i]) + " at " + outside[i].contentY + ", was " + before[i]
                }
                return moved !== "" || Date.now() - start > 800
            }, 10000)
            compare(moved, "", (delta < 0 ? "down" : "up") + ": the lists beneath stay")
            compare(spy.wheels, 0, (delta < 0 ? "down" : "up") + ": the wheel reaches nothing beneath")
        }
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/wheel_over_"
                                        + data.tag.replace(/[^a-z]+/g, "_") + ".png")
        data.layer.close(win)
    }

    // ---- the pointer ----

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }

    // What in `item` takes a press: the item itself, or the first of its children that can be pressed.
    function pressable(item) {
        if (item.pressedChanged !== undefined)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = pressable(item.children[i])
            if (found)
                return found
        }
        return null
    }

    // A control of `area` at `point` (window coordinates), if any: what Tab could reach there.
    function controlAt(area, point) {
        for (let it = area; it; ) {
            if (it !== area && it.visible && it.enabled && it.activeFocusOnTab)
                return it
            const at = it.mapFromItem(null, point.x, point.y)
            it = it.childAt(at.x, at.y)
        }
        return null
    }

    // Each layer of test_layer_data but the side menu, which covers the whole panel and so has no
    // outside (tst_mainview presses on its free places), with controls that lie beneath its dim (beneath
    // the layer itself where it covers the page or the window, at a place its own controls leave free),
    // and whether a press outside it closes it (`closes`).
    function test_pressOutside_data() {
        const menuButton = function (win) { return child(win, "menuButton") }
        const powerButton = function (win) { return child(child(win, "subscriptionsPage"), "powerMouseArea") }
        const planRow = function (win) { return child(child(win, "storePage"), "planRow0") }
        const ticketRow = function (win) {
            let row = null
            tryVerify(function () { row = findChild(child(win, "ticketPage"), "ticketRow"); return row !== null },
                      10000, "ticketRow")
            return row
        }
        const beneath = {
            "node picker": { closes: false, controls: { "power button": powerButton } },
            "payment overlay": { closes: false, controls: { "plan row": planRow } },
            "checkout sheet": { closes: true, controls: { "menu button": menuButton, "plan row": planRow } },
            "ticket drawer": { closes: true, controls: { "menu button": menuButton } },
            "new ticket dialog": { closes: true, controls: { "menu button": menuButton, "ticket row": ticketRow } },
            "close ticket dialog": { closes: true, controls: { "menu button": menuButton } },
            "prompt": { closes: false, controls: { "menu button": menuButton } },
            "elevation prompt": { closes: true, controls: { "menu button": menuButton } },
            "close-choice overlay": { closes: false, controls: { "menu button": menuButton } },
            "notice dialog": { closes: true, controls: { "menu button": menuButton } },
            "announcement dialog": { closes: true, controls: { "menu button": menuButton } },
            "about dialog": { closes: true, controls: { "menu button": menuButton } }
        }
        const rows = []
        for (const layer of test_layer_data()) {
            const row = beneath[layer.tag]
            if (!row)
                continue
            for (const control in row.controls) {
                for (const gesture of ["click", "double click"]) {
                    rows.push({ tag: layer.tag + ", " + control + ", " + gesture, layer: layer, closes: row.closes,
                                control: row.controls[control], double: gesture === "double click",
                                shot: layer.tag === "ticket drawer" && control === "menu button" })
                }
            }
        }
        return rows
    }

    // The pointer moves onto the control beneath, turns the wheel there, then clicks or double-clicks:
    // none of it reaches the control, nothing beneath scrolls or opens, and the layer closes or stays
    // as its close policy says.
    function test_pressOutside(data) {
        const win = readyWindow()
        data.layer.beneath(win)
        const view = child(win, "mainContent")
        const spy = createTemporaryObject(wheelSpyComponent, win.contentItem)

        data.layer.open(win)
        const area = data.layer.area(win)
        const control = data.control(win)
        const target = pressable(control)
        verify(target, "something to press in " + name(control))
        // The layer has come in and stands still, and what lies beneath stands still too.
        let last = ""
        tryVerify(function () {
            const at = area.mapToItem(null, 0, 0)
            const under = control.mapToItem(null, 0, 0)
            const place = [at.x, at.y, area.width, area.height, under.x, under.y, control.width].join(",")
            const still = place === last
            last = place
            return still && area.visible && area.opacity === 1 && area.width > 0 && control.width > 0
        }, 10000, "the layer settles")
        const menuWasShown = view.showingMenu
        const spies = ["pressedChanged", "clicked", "doubleClicked"].filter(function (signalName) {
            return target[signalName] !== undefined
        }).map(function (signalName) {
            return createTemporaryObject(signalSpyComponent, testCase, { target: target, signalName: signalName })
        })
        const lists = scrollables(win.contentItem).filter(function (list) { return !inside(list, area) })
        const before = lists.map(function (list) { return list.contentY })
        // The conversation's own refresh asks for its ticket meanwhile: a ticket row's spies tell instead.
        const calls = function () {
            return service.callCount("toggleConnection") + store.callCount("preCreateOrder")
        }
        const callsBefore = calls()

        const point = win.contentItem.mapFromItem(control, control.width / 2, control.height / 2)
        const ownControl = controlAt(area, point)
        verify(!ownControl, "the point is free of the layer's controls, not on " + name(ownControl))
        mouseMove(win.contentItem, point.x, point.y)
        verify(!target.containsMouse && !target.hovered, "no hover beneath")
        mouseWheel(win.contentItem, point.x, point.y, 0, -120)
        mouseWheel(win.contentItem, point.x, point.y, 0, 120)
        compare(spy.wheels, 0, "the wheel over the dim reaches nothing beneath")
        if (data.double)
            testHarness.doubleClick(win.contentItem, point.x, point.y, 0)
        else
            mouseClick(win.contentItem, point.x, point.y)

        // The release, a double click's second press and what they would open are given time to show.
        const quiet = function () {
            return view.showingMenu === menuWasShown && calls() === callsBefore
                   && spies.every(function (s) { return s.count === 0 })
        }
        const start = Date.now()
        let acted = false
        tryVerify(function () {
            acted = acted || !quiet()
            return Date.now() - start > 800 && (acted || !data.closes || !area.visible)
        }, 10000)
        if (data.shot)
            grabImage(win.contentItem).save(testHarness.screenshotDir + "/press_outside_"
                                            + data.tag.replace(/[^a-z]+/g, "_") + ".png")
        for (const s of spies)
            compare(s.count, 0, name(control) + " got " + s.signalName)
        verify(!acted, "nothing beneath the layer acts")
        for (let i = 0; i < lists.length; ++i)
            compare(lists[i].contentY, before[i], name(lists[i]) + " stays")
        compare(area.visible, !data.closes, data.closes ? "the press outside closes the layer" : "the layer stays")
        if (area.visible)
            data.layer.close(win)
    }
}

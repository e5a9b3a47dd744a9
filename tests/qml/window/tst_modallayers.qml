import QtQuick
import QtTest
import appclient

// Every modal layer of the window owns the keyboard while it is open: Tab and Shift+Tab stay among its
// controls, Return and Space reach nothing beneath it, and the keyboard goes back to the control it
// came from when the layer closes. The wheel turned over an open layer scrolls nothing beneath it.
ModalLayerCase {
    id: testCase
    name: "ModalLayers"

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

    function test_layer_data() {
        return layers()
    }

    function test_layer(data) {
        const win = readyWindow()
        const beneath = data.beneath(win)
        beneath.forceActiveFocus(Qt.TabFocusReason)
        compare(win.activeFocusItem, beneath)

        data.open(win)
        const area = data.area(win)
        tryVerify(function () { return area.visible && inside(win.activeFocusItem, area) }, testHarness.waitMs(10000),
                  "the layer takes the keyboard, now on " + name(win.activeFocusItem))
        if (data.holds) {
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)
        }
        tryVerify(function () { return laidOut(area) }, testHarness.waitMs(10000), "the layer is laid out")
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
        compare(service.callCount("ToggleConnection"), 0)
        compare(store.callCount("preCreateOrder"), 0)

        data.close(win)
        tryVerify(function () { return win.activeFocusItem === beneath }, testHarness.waitMs(10000),
                  "the keyboard goes back, now on " + name(win.activeFocusItem))
    }

    // ---- the wheel ----

    // Every layer of layers() over a page, long enough to scroll at the window's smallest size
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
        return layers().map(function (layer) {
            const row = pages[layer.tag] || {}
            return { tag: layer.tag, layer: layer, prepare: row.prepare,
                     page: row.page || function (win) { layer.beneath(win) } }
        })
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
        tryVerify(function () { return win.width === 360 && win.height === 560 }, testHarness.waitMs(10000))
        data.page(win)
        // What can scroll beneath starts from its top.
        for (const list of scrollables(child(win, "mainContent")))
            list.contentY = list.originY
        const spy = wheelSpy(win)

        data.layer.open(win)
        const area = data.layer.area(win)
        tryVerify(function () { return area.visible && area.opacity === 1 && area.width > 0 }, testHarness.waitMs(10000))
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
        }, testHarness.waitMs(10000), "the layer settles in the window")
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
                tryVerify(function () { return inLayer.every(function (list) { return !list.moving }) }, testHarness.waitMs(10000),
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
            }, testHarness.waitMs(10000))
            compare(moved, "", (delta < 0 ? "down" : "up") + ": the lists beneath stay")
            compare(spy.wheels, 0, (delta < 0 ? "down" : "up") + ": the wheel reaches nothing beneath")
        }
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/wheel_over_"
                                        + data.tag.replace(/[^a-z]+/g, "_") + ".png")
        data.layer.close(win)
    }
}

import QtQuick
import QtTest
import appclient

// A real press outside a modal layer of the window, on its dim over a control beneath, closes the layer
// or does nothing, and neither that press, its release, its wheel nor its hover reaches the control.
ModalLayerCase {
    id: testCase
    name: "PressOutside"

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

    // Each layer of layers() but the side menu, which covers the whole panel and so has no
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
                      testHarness.waitMs(10000), "ticketRow")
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
        for (const layer of layers()) {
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
        const spy = wheelSpy(win)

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
        }, testHarness.waitMs(10000), "the layer settles")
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
            return service.callCount("ToggleConnection") + store.callCount("preCreateOrder")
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

        // The press and release reach the window at once; what they would open is watched for until the
        // press could no longer be the first of a double click and a layer that closes has closed.
        const quiet = function () {
            return view.showingMenu === menuWasShown && calls() === callsBefore
                   && spies.every(function (s) { return s.count === 0 })
        }
        const start = Date.now()
        let acted = false
        tryVerify(function () {
            acted = acted || !quiet()
            return Date.now() - start > Qt.styleHints.mouseDoubleClickInterval
                   && (acted || !data.closes || !area.visible)
        }, testHarness.waitMs(10000))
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

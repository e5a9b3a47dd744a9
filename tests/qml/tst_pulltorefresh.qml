import QtQuick
import QtTest
import appclient

TestCase {
    id: testCase
    name: "PullToRefresh"
    width: 400
    height: 600
    visible: true
    when: windowShown

    // Stands in for a Flickable: the three values the component reads and the one it sets.
    Component {
        id: fakeFlickable
        QtObject {
            property real originY: 0
            property real contentY: 0
            property bool dragging: false
            property int boundsBehavior: Flickable.DragAndOvershootBounds
        }
    }

    Component {
        id: plainObject
        QtObject {
            property real contentY: 0
        }
    }

    Component {
        id: pullComponent
        PullToRefresh {}
    }

    Item {
        id: host
        width: 400
        height: 600
    }

    SignalSpy {
        id: spy
        signalName: "refreshRequested"
    }

    function cleanup() {
        host.height = 600
        Theme.darkMode = false
    }

    function setUp(props) {
        const target = createTemporaryObject(fakeFlickable, testCase)
        const all = { targetFlickable: target }
        for (const key in props)
            all[key] = props[key]
        const pull = createTemporaryObject(pullComponent, host, all)
        spy.clear()
        spy.target = pull
        return { pull: pull, target: target }
    }

    function drag(target, start, moves) {
        target.contentY = start
        target.dragging = true
        for (const y of moves)
            target.contentY = y
        target.dragging = false
    }

    function test_gesture_data() {
        return [
            { tag: "past the trigger, released pulled", start: 0, moves: [-50, -120], emits: 1 },
            { tag: "exactly the trigger distance", start: 0, moves: [-100], emits: 1 },
            { tag: "past the trigger, back to half", start: 0, moves: [-120, -50], emits: 1 },
            { tag: "past the trigger, back to rest", start: 0, moves: [-120, 0], emits: 0 },
            { tag: "never reaches the trigger", start: 0, moves: [-40, -99], emits: 0 },
            { tag: "starts beyond the trigger", start: -130, moves: [], emits: 1 },
            { tag: "starts beyond, returns to rest", start: -130, moves: [-60, 0], emits: 0 },
            { tag: "scrolls down the list", start: 0, moves: [50, 200], emits: 0 },
            { tag: "while refreshing", start: 0, moves: [-120], refreshing: true, emits: 0 },
            { tag: "while disabled", start: 0, moves: [-120], enabled: false, emits: 0 },
            { tag: "originY -40, pulled 120", origin: -40, start: -40, moves: [-160], emits: 1 },
            { tag: "originY -40, pulled 80", origin: -40, start: -40, moves: [-120], emits: 0 }
        ]
    }

    function test_gesture(data) {
        const s = setUp({ refreshing: !!data.refreshing, enabled: data.enabled !== false })
        if (data.origin !== undefined)
            s.target.originY = data.origin
        compare(s.pull.triggerDistance, 100)
        drag(s.target, data.start, data.moves)
        compare(spy.count, data.emits)
        compare(s.pull.pulledDuringDrag, false)
        compare(s.pull.triggerArmed, false)
        // A second, empty drag never repeats the request.
        s.target.contentY = 0
        drag(s.target, 0, [])
        compare(spy.count, data.emits)
    }

    function test_disabledReleaseClearsOnlyPulledFlag() {
        const s = setUp({})
        s.target.contentY = 0
        s.target.dragging = true
        s.target.contentY = -120
        verify(s.pull.triggerArmed)
        s.pull.enabled = false
        s.target.dragging = false
        compare(spy.count, 0)
        compare(s.pull.pulledDuringDrag, false)
        compare(s.pull.triggerArmed, true)
        // The next drag sets the flag anew.
        s.pull.enabled = true
        s.target.contentY = 0
        s.target.dragging = true
        compare(s.pull.triggerArmed, false)
        s.target.dragging = false
        compare(spy.count, 0)
    }

    function test_triggerDistance_data() {
        return [
            { tag: "600 high", height: 600, distance: 100 },
            { tag: "300 high", height: 300, distance: 72 },
            { tag: "432 high", height: 432, distance: 72 },
            { tag: "900 high", height: 900, distance: 150 }
        ]
    }

    function test_triggerDistance(data) {
        host.height = data.height
        const s = setUp({})
        compare(s.pull.height, data.height)
        compare(s.pull.triggerDistance, data.distance)
    }

    function test_indicatorVisibility_data() {
        return [
            { tag: "at rest", pull: 0, visible: false },
            { tag: "pulled 2", pull: 2, visible: false },
            { tag: "pulled 3", pull: 3, visible: true },
            { tag: "pulled 3 while refreshing", pull: 3, refreshing: true, visible: false },
            { tag: "pulled 3 while disabled", pull: 3, enabled: false, visible: false },
            { tag: "scrolled down", pull: -40, visible: false }
        ]
    }

    function test_indicatorVisibility(data) {
        const s = setUp({ refreshing: !!data.refreshing, enabled: data.enabled !== false })
        s.target.contentY = -data.pull
        compare(s.pull.visible, data.visible)
        compare(s.pull.opacity, data.enabled === false ? 0 : 1)
        compare(s.pull.z, 70)
    }

    function test_noTarget() {
        const pull = createTemporaryObject(pullComponent, host)
        compare(pull.pullDistance, 0)
        compare(pull.restingContentY, 0)
        compare(pull.progress, 0)
        verify(!pull.visible)
    }

    function test_workedValuesDuringDrag_data() {
        return [
            { tag: "half", pull: 50, top: 24, opacity: 0.725, scale: 0.95 },
            { tag: "full", pull: 100, top: 38, opacity: 1, scale: 1 },
            { tag: "beyond", pull: 180, top: 38, opacity: 1, scale: 1 }
        ]
    }

    function test_workedValuesDuringDrag(data) {
        const s = setUp({})
        const indicator = findChild(s.pull, "pullIndicator")
        s.target.dragging = true
        s.target.contentY = -data.pull
        // During a drag the indicator follows the pull without animation.
        fuzzyCompare(indicator.y, data.top, 0.001)
        tryVerify(function () { return Math.abs(indicator.opacity - data.opacity) < 0.001 }, testHarness.waitMs(10000))
        tryVerify(function () { return Math.abs(indicator.scale - data.scale) < 0.001 }, testHarness.waitMs(10000))
        compare(indicator.width, 44)
        compare(indicator.x, (400 - 44) / 2)
        s.target.dragging = false
    }

    function test_configuresTarget() {
        const s = setUp({})
        compare(s.target.boundsBehavior, Flickable.DragOverBounds)
        const other = createTemporaryObject(fakeFlickable, testCase)
        s.pull.targetFlickable = other
        // Deferred to the end of the current pass of the event loop.
        compare(other.boundsBehavior, Flickable.DragAndOvershootBounds)
        tryCompare(other, "boundsBehavior", Flickable.DragOverBounds, testHarness.waitMs(10000))
        compare(s.target.boundsBehavior, Flickable.DragOverBounds)
    }

    function test_targetWithoutFlickableMembers() {
        const target = createTemporaryObject(plainObject, testCase)
        const pull = createTemporaryObject(pullComponent, host, { targetFlickable: target })
        spy.clear()
        spy.target = pull
        target.contentY = -200
        compare(pull.pullDistance, 200)
        wait(0)
        compare(spy.count, 0)
        compare(pull.triggerArmed, false)
    }

    function test_realFlickableIsPulled() {
        const flick = createTemporaryObject(flickComponent, host)
        const pull = createTemporaryObject(pullComponent, host, { targetFlickable: flick })
        spy.clear()
        spy.target = pull
        compare(flick.boundsBehavior, Flickable.DragOverBounds)
        mousePress(flick, 200, 100)
        for (let y = 110; y <= 400; y += 10)
            mouseMove(flick, 200, y)
        verify(pull.pullDistance > 100, "pull " + pull.pullDistance)
        mouseRelease(flick, 200, 400)
        compare(spy.count, 1)
        tryCompare(flick, "contentY", 0, testHarness.waitMs(10000))
    }

    Component {
        id: flickComponent
        Flickable {
            anchors.fill: parent
            contentWidth: width
            contentHeight: 1200
            Rectangle { width: 400; height: 1200; color: "#dddddd" }
        }
    }
}

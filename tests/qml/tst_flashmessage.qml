import QtQuick
import QtTest
import appclient

TestCase {
    id: testCase
    name: "FlashMessage"
    width: 600
    height: 400
    visible: true
    when: windowShown

    property int clicksBeneath: 0

    Item {
        id: page
        width: 480
        height: 400

        MouseArea {
            anchors.fill: parent
            onClicked: testCase.clicksBeneath += 1
        }
    }

    Component {
        id: flashComponent
        FlashMessage {
            anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
            z: 80
        }
    }

    function cleanup() {
        Theme.darkMode = false
        clicksBeneath = 0
        page.width = 480
    }

    function part(flash, name) {
        const item = findChild(flash, name)
        verify(item, name)
        return item
    }

    // A card stays until the case hides it, unless the case is about how long it shows: on a loaded
    // machine the first frames may take longer than a card's display time, and a card sliding away while
    // a case looks at it is no fault of the card.
    function createFlash(ownDisplayTime) {
        const flash = createTemporaryObject(flashComponent, page)
        verify(flash)
        if (!ownDisplayTime)
            flash.displayDuration = 600000
        return flash
    }

    function test_width_data() {
        return [
            { tag: "360 wide page", page: 360, width: 328 },
            { tag: "472 wide page", page: 472, width: 440 },
            { tag: "480 wide page", page: 480, width: 440 },
            { tag: "600 wide page", page: 600, width: 440 }
        ]
    }

    function test_width(data) {
        page.width = data.page
        const flash = createFlash()
        compare(flash.width, data.width)
        compare(flash.x, (data.page - data.width) / 2)
    }

    function test_widthWithoutParent() {
        const flash = createTemporaryObject(flashComponent, null)
        compare(flash.width, 440)
        compare(part(flash, "flashTextColumn").width, 378)
    }

    function test_startsHiddenAboveTheTop() {
        const flash = createFlash()
        compare(flash.active, false)
        compare(flash.opacity, 0)
        compare(flash.visible, false)
        compare(flash.enabled, false)
        compare(flash.y, -(flash.height + 12))
    }

    function test_titleOnlyGeometry() {
        const flash = createFlash()
        flash.showError("Failed", "")
        compare(flash.height, 47)
        compare(part(flash, "flashBadge").y, 1)
        tryCompare(flash, "y", 16, testHarness.waitMs(10000))
        tryCompare(flash, "opacity", 1, testHarness.waitMs(10000))
        verify(part(flash, "flashTitle").visible)
        verify(!part(flash, "flashMessageText").visible)
        flash.active = false
        tryCompare(flash, "y", -59, testHarness.waitMs(10000))
        tryCompare(flash, "visible", false, testHarness.waitMs(10000))
    }

    function test_messageAddsItsLines() {
        const flash = createFlash()
        flash.showSuccess("Saved", "")
        const titleOnly = flash.height
        flash.showSuccess("Saved", "The QR code was written to your pictures folder.")
        verify(flash.height > titleOnly)
        tryCompare(flash, "opacity", 1, testHarness.waitMs(10000))
        verify(part(flash, "flashMessageText").visible)
        // The card hangs from its top: a taller card keeps y.
        tryCompare(flash, "y", 16, testHarness.waitMs(10000))
        flash.showSuccess("Saved", "Line one of a very long message that keeps going and going to fill lines. " +
                          "Line two of a very long message that keeps going and going to fill lines. " +
                          "Line three of a very long message that keeps going and going to fill lines. " +
                          "Line four of a very long message that keeps going and going to fill lines.")
        compare(part(flash, "flashMessageText").lineCount, 3)
        compare(flash.y, 16)
    }

    function test_missingTextsBecomeEmpty() {
        const flash = createFlash()
        flash.show(true, "a", "b")
        flash.show(false, null)
        compare(flash.title, "")
        compare(flash.message, "")
        compare(flash.success, false)
        compare(flash.active, true)
    }

    function test_looksSwitchAtOnce_data() {
        return [
            { tag: "light", dark: false, fill: "#eaf7ee", border: "#bee0c8", failFill: "#fdecec", failBorder: "#f1b8b8",
              ok: "#0aa388", bad: "#d23030", glyph: "#ffffff" },
            { tag: "dark", dark: true, fill: "#15301f", border: "#3b6f4d", failFill: "#351b1f", failBorder: "#7a3a43",
              ok: "#5fd3a0", bad: "#ff8a8a", glyph: "#0b1322" }
        ]
    }

    function test_looksSwitchAtOnce(data) {
        const flash = createFlash()
        const card = part(flash, "flashCard")
        const badge = part(flash, "flashBadge")
        const icon = part(flash, "flashBadgeIcon")
        flash.showSuccess("Claimed", "")
        Theme.darkMode = data.dark
        verify(Qt.colorEqual(card.color, data.fill))
        verify(Qt.colorEqual(card.border.color, data.border))
        compare(card.border.width, 1)
        compare(card.radius, 14)
        verify(Qt.colorEqual(badge.color, data.ok))
        compare(String(icon.source), "qrc:/icons/check.svg")
        verify(Qt.colorEqual(icon.tint, data.glyph))
        compare(icon.width, 14)

        flash.showError("Failed", "")
        verify(Qt.colorEqual(card.color, data.failFill))
        verify(Qt.colorEqual(card.border.color, data.failBorder))
        verify(Qt.colorEqual(badge.color, data.bad))
        compare(String(icon.source), "qrc:/icons/close.svg")
        verify(Qt.colorEqual(part(flash, "flashTitle").color, Theme.textColor))
    }

    function test_staysUntilDisplayTimeAfterLatestCall() {
        const flash = createFlash(true)
        // When it hides, as it happens: a loaded machine may stretch the pause below.
        const hidden = []
        flash.activeChanged.connect(function () {
            if (!flash.active)
                hidden.push(Date.now())
        })
        flash.showSuccess("First", "")
        const first = Date.now()
        wait(2000)
        const second = Date.now()
        flash.showError("Second", "")
        compare(flash.title, "Second")
        compare(flash.success, false)
        verify(flash.active)
        tryCompare(flash, "active", false, testHarness.waitMs(10000))
        // The animation-driven timer may round to a frame.
        if (second - first < flash.displayDuration - 50)
            compare(hidden.length, 1, "hid before the second call")
        const shown = hidden[hidden.length - 1] - second
        verify(shown >= 2750, "hid " + shown + " ms after the second call")
    }

    function test_showDuringFadeOutTurnsBackWithoutJump() {
        const flash = createFlash()
        flash.showSuccess("One", "")
        tryCompare(flash, "opacity", 1, testHarness.waitMs(10000))
        tryCompare(flash, "y", 16, testHarness.waitMs(10000))
        // Catch the card mid-way out, from the animation itself, whatever the machine's speed.
        let caught = null
        function onOpacity() {
            if (caught === null && flash.opacity < 0.7) {
                caught = { opacity: flash.opacity, y: flash.y }
                flash.showSuccess("Two", "")
                caught.after = { opacity: flash.opacity, y: flash.y }
            }
        }
        flash.opacityChanged.connect(onOpacity)
        flash.active = false // what the hide timer does
        tryVerify(function () { return caught !== null }, testHarness.waitMs(10000))
        flash.opacityChanged.disconnect(onOpacity)
        verify(caught.opacity > 0.01, "opacity " + caught.opacity)
        compare(caught.after.opacity, caught.opacity)
        compare(caught.after.y, caught.y)
        compare(flash.title, "Two")
        tryCompare(flash, "opacity", 1, testHarness.waitMs(10000))
        tryCompare(flash, "y", 16, testHarness.waitMs(10000))
    }

    Component {
        id: spotComponent
        Rectangle { x: 40; width: 100; color: "transparent" }
    }

    // The card leaves `keepClear` in view: it takes the other edge when its own would cover the item,
    // and stays at its own when the other would cover as much or more.
    function test_keepsClear_data() {
        return [
            { tag: "nothing to keep clear", spot: null, fromBottom: false, bottom: false },
            { tag: "item at the top", spot: [0, 120], fromBottom: false, bottom: true },
            { tag: "item at the bottom, card from the bottom", spot: [300, 100], fromBottom: true, bottom: false },
            { tag: "item in the middle", spot: [150, 100], fromBottom: false, bottom: false },
            { tag: "item filling the page", spot: [0, 400], fromBottom: false, bottom: false },
            { tag: "item at the top, card from the bottom", spot: [0, 120], fromBottom: true, bottom: true },
            { tag: "hidden item", spot: [0, 120], hidden: true, fromBottom: false, bottom: false }
        ]
    }

    function test_keepsClear(data) {
        const flash = createFlash()
        flash.fromBottom = data.fromBottom
        if (data.spot) {
            const spot = createTemporaryObject(spotComponent, page, { y: data.spot[0], height: data.spot[1],
                                                                      visible: !data.hidden })
            flash.keepClear = spot
        }
        const ys = []
        flash.yChanged.connect(function () { if (flash.visible) ys.push(flash.y) })
        flash.showError("Unable to connect", "Install the helper and try again.")
        compare(flash.atBottom, data.bottom)
        const target = data.bottom ? page.height - 16 - flash.height : 16
        tryCompare(flash, "y", target, testHarness.waitMs(10000))
        // It slides in from its own edge, never across the page.
        for (const y of ys)
            verify(data.bottom ? y >= target : y <= target, "passed " + y)
        if (data.spot && !data.hidden && data.bottom !== data.fromBottom)
            verify(flash.y >= data.spot[0] + data.spot[1] || flash.y + flash.height <= data.spot[0])
    }

    // Several items to keep clear: the card leaves them all in view where a place inside the window
    // does (an edge, or just beside one of them, reaching over the page's edge), else covers the least.
    function test_keepsSeveralClear_data() {
        return [
            { tag: "items at both edges, room between", spots: [[20, 100], [280, 100]], clear: true },
            { tag: "items at both edges, card from the bottom", spots: [[20, 100], [280, 100]], fromBottom: true,
              clear: true },
            { tag: "items in the middle", spots: [[120, 60], [220, 60]], clear: true },
            { tag: "page full of items", spots: [[0, 130], [140, 120], [270, 130]], clear: false }
        ]
    }

    function test_keepsSeveralClear(data) {
        const flash = createFlash()
        flash.fromBottom = !!data.fromBottom
        const areas = []
        const spots = []
        for (const spot of data.spots) {
            spots.push(createTemporaryObject(spotComponent, page, { y: spot[0], height: spot[1] }))
            areas.push({ y: spot[0], height: spot[1] })
        }
        flash.keepClear = spots
        flash.showError("Unable to connect", "Install the helper and try again.")
        tryCompare(flash, "y", flash.shownY, testHarness.waitMs(10000))
        tryCompare(flash, "opacity", 1, testHarness.waitMs(10000))
        let covered = 0
        for (const area of areas)
            covered += Math.max(0, Math.min(flash.y + flash.height, area.y + area.height) - Math.max(flash.y, area.y))
        const top = flash.mapToItem(null, 0, 0).y
        verify(top >= 0 && top + flash.height <= testCase.height, "inside the window at " + top)
        // Where no place is clear, the card still shows whole inside the window.
        if (data.clear)
            compare(covered, 0, "every item in view, the card at " + flash.y)
    }

    // A longer text stays long enough to be read to its end: a Chinese character, read more slowly than
    // a Latin letter, counts for more.
    function test_longerTextsStayLonger_data() {
        return [
            { tag: "English", perCharacter: 50, title: "Unable to connect",
              message: "TUN mode needs the app's TUN helper, which is not installed. Install the app with its helper (cmake --install) and try again." },
            { tag: "Chinese", perCharacter: 80, title: "无法连接",
              message: "TUN 模式需要应用的 TUN 助手，但它尚未安装。请连同助手一起安装本应用（cmake --install）后重试。" }
        ]
    }

    function test_longerTextsStayLonger(data) {
        const flash = createFlash(true)
        let hiddenAt = 0
        flash.activeChanged.connect(function () { if (!flash.active) hiddenAt = Date.now() })
        flash.showError(data.title, data.message)
        const shownAt = Date.now()
        tryCompare(flash, "active", false, testHarness.waitMs(60000))
        const characters = data.title.length + data.message.length
        verify(hiddenAt - shownAt >= data.perCharacter * characters,
               "shown " + (hiddenAt - shownAt) + " ms for " + characters + " characters")
    }

    function test_clicksReachBeneath() {
        const flash = createFlash()
        flash.showSuccess("Saved", "")
        tryCompare(flash, "y", 16, testHarness.waitMs(10000))
        mouseClick(page, page.width / 2, 16 + flash.height / 2)
        compare(clicksBeneath, 1)
    }
}

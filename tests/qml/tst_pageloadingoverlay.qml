import QtQuick
import QtQuick.Controls
import QtTest
import appclient

import "Contrast.js" as Contrast

TestCase {
    id: testCase
    name: "PageLoadingOverlay"
    width: 480
    height: 360
    visible: true
    when: windowShown

    property int backgroundClicks: 0
    property int headerClicks: 0
    property int backgroundWheels: 0

    // What lies beneath: a full-window control and a header bar, as in the main view.
    MouseArea {
        id: beneath
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: testCase.backgroundClicks += 1
        onWheel: function (wheel) { testCase.backgroundWheels += 1 }
    }
    MouseArea {
        id: header
        width: parent.width
        height: 40
        onClicked: testCase.headerClicks += 1
    }

    // A small page deep in the tree, like the section pages that declare the overlay.
    Item {
        id: page
        x: 300
        y: 200
        width: 120
        height: 100
    }

    Component {
        id: overlayComponent
        PageLoadingOverlay {}
    }

    function cleanup() {
        Theme.darkMode = false
        backgroundClicks = 0
        headerClicks = 0
        backgroundWheels = 0
        page.visible = true
    }

    function layerOf(overlay) {
        const layer = findChild(overlay, "pageLoadingOverlayLayer")
        verify(layer)
        return layer
    }

    function contentItem() {
        return testCase.Window.window.contentItem
    }

    function test_coversWholeWindowFromDeepInTheTree() {
        const overlay = createTemporaryObject(overlayComponent, page, { active: true })
        const layer = layerOf(overlay)
        compare(overlay.overlayParent, contentItem())
        compare(layer.parent, contentItem())
        compare(layer.x, 0)
        compare(layer.y, 0)
        compare(layer.width, testCase.Window.window.width)
        compare(layer.height, testCase.Window.window.height)
        compare(layer.z, 95)
    }

    function test_blocksInputOnlyWhileActive_data() {
        return [
            { tag: "left", button: Qt.LeftButton },
            { tag: "right", button: Qt.RightButton },
            { tag: "middle", button: Qt.MiddleButton }
        ]
    }

    function test_blocksInputOnlyWhileActive(data) {
        const overlay = createTemporaryObject(overlayComponent, page, { active: true })
        mouseClick(testCase, 20, 20, data.button)
        mouseClick(testCase, 100, 300, data.button)
        mousePress(testCase, 200, 150, data.button)
        mouseRelease(testCase, 200, 150, data.button)
        compare(backgroundClicks + headerClicks, 0)

        overlay.active = false
        mouseClick(testCase, 100, 300, data.button)
        compare(backgroundClicks, 1)
        if (data.button === Qt.LeftButton) {
            mouseClick(testCase, 20, 20)
            compare(headerClicks, 1)
        }
    }

    // The wheel is the veil's too: the page beneath does not scroll while it loads.
    function test_blocksTheWheelOnlyWhileActive() {
        const overlay = createTemporaryObject(overlayComponent, page, { active: true })
        mouseWheel(testCase, 100, 300, 0, -120)
        mouseWheel(testCase, 350, 250, 0, 120)
        compare(backgroundWheels, 0)

        overlay.active = false
        mouseWheel(testCase, 100, 300, 0, -120)
        compare(backgroundWheels, 1)
    }

    function test_hiddenHostStillCovered() {
        // A page that is not the shown section keeps its overlay over the window.
        page.visible = false
        const overlay = createTemporaryObject(overlayComponent, page, { active: true })
        verify(layerOf(overlay).visible)
        mouseClick(testCase, 50, 300)
        compare(backgroundClicks, 0)
    }

    function test_coverParentOnly() {
        const overlay = createTemporaryObject(overlayComponent, page, { active: true, coverWindow: false })
        const layer = layerOf(overlay)
        compare(layer.parent, page)
        compare(layer.width, page.width)
        compare(layer.height, page.height)
        mouseClick(testCase, 350, 250)
        compare(backgroundClicks, 0)
        mouseClick(testCase, 50, 300)
        compare(backgroundClicks, 1)
        page.visible = false
        verify(!layer.visible)
    }

    function test_veilAndIndicator() {
        const overlay = createTemporaryObject(overlayComponent, page)
        const layer = layerOf(overlay)
        const veil = layer.children[0]
        const indicator = findChild(layer, "pageLoadingIndicator")
        verify(!layer.visible)
        verify(!indicator.running)
        verify(Qt.colorEqual(veil.color, "#ffffff"))
        fuzzyCompare(veil.opacity, 0.62, 0.001)

        overlay.active = true
        verify(layer.visible)
        verify(indicator.running)
        compare(indicator.width, 72)
        compare(indicator.height, 72)
        compare(indicator.x + indicator.width / 2, layer.width / 2)
        compare(indicator.opacity, 1)

        Theme.darkMode = true
        fuzzyCompare(veil.opacity, 0.56, 0.001)
        verify(Qt.colorEqual(veil.color, "#181818"))
        overlay.backgroundColor = Theme.appBackgroundColor
        overlay.z = 100
        compare(layer.z, 100)
    }

    function test_indicatorReadable_data() {
        return [ { tag: "light", dark: false }, { tag: "dark", dark: true } ]
    }

    // Drawn, in both palettes, at least 3 : 1 against what surrounds it, even over a page that is
    // itself in the indicator's colour.
    function test_indicatorReadable(data) {
        Theme.darkMode = data.dark
        createTemporaryObject(fillComponent, testCase, { color: Theme.busyIndicatorColor })
        const overlay = createTemporaryObject(overlayComponent, page, { active: true,
                                                                         backgroundColor: Theme.appBackgroundColor })
        const indicator = findChild(layerOf(overlay), "pageLoadingIndicator")
        const image = grabImage(testCase)
        const cx = Math.round(testCase.width / 2)
        const cy = Math.round(testCase.height / 2)
        const around = image.pixel(cx, cy + 40)
        let best = 1
        for (let y = cy - 36; y < cy + 36; y += 2) {
            for (let x = cx - 36; x < cx + 36; x += 2)
                best = Math.max(best, Contrast.ratio(image.pixel(x, y), around))
        }
        verify(best >= 3, "indicator contrast " + best.toFixed(2))
        verify(Qt.colorEqual(indicator.palette.dark, Theme.busyIndicatorColor))
        if (data.dark)
            image.save(testHarness.screenshotDir + "/page_loading_overlay_over_accent_dark.png")
    }

    Component {
        id: fillComponent
        Rectangle {
            anchors.fill: parent
        }
    }

    function test_veilDimsByPixel() {
        const overlay = createTemporaryObject(overlayComponent, page, { active: true, backgroundColor: "black" })
        wait(0)
        // White window beneath, black veil at 0.62: 255 * 0.38 = 97.
        const pixel = grabImage(testCase).pixel(20, 330)
        fuzzyCompare(pixel.r * 255, 97, 3)
    }

    function test_overlaysStackByZ() {
        const pageOverlay = createTemporaryObject(overlayComponent, page, { active: true, backgroundColor: "black" })
        const startup = createTemporaryObject(overlayComponent, testCase, { active: true, z: 100,
                                                                             backgroundColor: "black" })
        verify(layerOf(startup).z > layerOf(pageOverlay).z)
        wait(0)
        // Both veils are drawn and the dimming adds up: 255 * 0.38 * 0.38 = 37.
        fuzzyCompare(grabImage(testCase).pixel(20, 330).r * 255, 37, 3)
    }

    function test_popupStaysAboveAndUsable() {
        createTemporaryObject(overlayComponent, page, { active: true })
        const popup = createTemporaryObject(popupComponent, testCase)
        popup.open()
        tryCompare(popup, "opened", true)
        const button = popup.contentItem
        mouseClick(button)
        compare(popup.clicks, 1)
        popup.close()
    }

    function test_noParentNoWindowShowsNothing() {
        const overlay = createTemporaryObject(overlayComponent, null, { active: true })
        compare(overlay.overlayParent, null)
        compare(layerOf(overlay).parent, null)
        // Once it has a parent in a window, the layer moves to the window's content item.
        overlay.parent = page
        compare(overlay.overlayParent, contentItem())
        compare(layerOf(overlay).parent, contentItem())
        compare(layerOf(overlay).width, testCase.Window.window.width)
        mouseClick(testCase, 50, 300)
        compare(backgroundClicks, 0)
    }

    Component {
        id: popupComponent
        Popup {
            property int clicks: 0
            x: 10
            y: 60
            modal: false
            contentItem: Button {
                text: "Tap"
                onClicked: clicks += 1
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import QtTest
import appclient

// The tint is probed by pixel: under Xvfb the shader effect really draws.
TestCase {
    id: testCase
    name: "AppIcon"
    width: 400
    height: 300
    when: windowShown
    visible: true

    Rectangle {
        id: ground
        width: 200
        height: 200
        color: "black"
    }

    Component {
        id: iconComponent
        AppIcon {}
    }

    function cleanup() {
        Theme.darkMode = false
        ground.color = "black"
    }

    function createIcon(props) {
        const icon = createTemporaryObject(iconComponent, ground, props)
        verify(icon)
        return icon
    }

    function innerImage(icon) {
        return icon.children[0]
    }

    function waitReady(icon) {
        tryCompare(innerImage(icon), "status", Image.Ready)
        wait(0)
    }

    function near(a, b, tolerance) {
        return Math.abs(a - b) <= (tolerance === undefined ? 2 / 255 : tolerance)
    }

    function sameColour(actual, expected) {
        const e = Qt.color(expected)
        return near(actual.r, e.r) && near(actual.g, e.g) && near(actual.b, e.b)
    }

    function test_defaultSizeWithoutSource() {
        const row = createTemporaryObject(layoutComponent, ground)
        compare(row.children[0].width, 22)
        compare(row.children[0].height, 22)
        compare(row.children[1].x, 22 + row.spacing)
        wait(0)
        const image = grabImage(row.children[0])
        for (let x = 0; x < 22; x += 3)
            for (let y = 0; y < 22; y += 3)
                verify(sameColour(image.pixel(x, y), "black"), "pixel " + x + "," + y)
    }

    function test_rasterSize_data() {
        return [
            { tag: "13", width: 13, height: 13, raster: 26, rasterHeight: 26 },
            { tag: "17.5", width: 17.5, height: 17.5, raster: 35, rasterHeight: 35 },
            { tag: "17.7", width: 17.7, height: 17.7, raster: 35, rasterHeight: 35 },
            { tag: "64x30", width: 64, height: 30, raster: 128, rasterHeight: 60 }
        ]
    }

    function test_rasterSize(data) {
        const icon = createIcon({ source: "qrc:/icons/check.svg", width: data.width, height: data.height })
        compare(innerImage(icon).sourceSize.width, data.raster)
        compare(innerImage(icon).sourceSize.height, data.rasterHeight)
    }

    function test_widerItemCentresSquareGlyph() {
        const icon = createIcon({ source: "qrc:/icons/lock.svg", width: 90, height: 30 })
        waitReady(icon)
        compare(innerImage(icon).paintedWidth, 30)
        compare(innerImage(icon).paintedHeight, 30)
        const image = grabImage(icon)
        // Outside the centred 30-pixel square nothing is drawn.
        for (let y = 0; y < 30; y += 2) {
            verify(sameColour(image.pixel(2, y), "black"))
            verify(sameColour(image.pixel(87, y), "black"))
        }
    }

    function test_tintColoursTheDrawing_data() {
        return [
            { tag: "white", tint: "white", body: "white" },
            { tag: "red", tint: "#ff0000", body: "#ff0000" },
            { tag: "accent", tint: "#1565c0", body: "#1565c0" },
            { tag: "on-fill dark", tint: "#0b1322", body: "#0b1322" },
            // A translucent tint mixes with the drawing's own black; the glyph itself stays opaque.
            { tag: "half-transparent red", tint: "#80ff0000", body: "#800000" }
        ]
    }

    function test_tintColoursTheDrawing(data) {
        ground.color = data.tint === "#0b1322" ? "white" : "black"
        const icon = createIcon({ source: "qrc:/icons/lock.svg", width: 96, height: 96, tint: data.tint })
        waitReady(icon)
        const image = grabImage(icon)
        // Inside the padlock's body (left of the keyhole) and on the transparent ground above it.
        verify(sameColour(image.pixel(32, 72), data.body), "body " + image.pixel(32, 72))
        verify(sameColour(image.pixel(4, 4), ground.color), "ground " + image.pixel(4, 4))
    }

    function test_edgesKeepCoverage() {
        const icon = createIcon({ source: "qrc:/icons/close.svg", width: 48, height: 48, tint: "white" })
        waitReady(icon)
        const image = grabImage(icon)
        let full = 0
        let partial = 0
        for (let x = 0; x < 48; ++x) {
            for (let y = 0; y < 48; ++y) {
                const c = image.pixel(x, y)
                // White over black: every pixel is a grey whose level is the drawing's coverage.
                verify(near(c.r, c.g, 3 / 255) && near(c.g, c.b, 3 / 255), "pixel " + x + "," + y + " " + c)
                if (c.r > 0.99)
                    ++full
                else if (c.r > 0.05)
                    ++partial
            }
        }
        verify(full > 50, "full " + full)
        verify(partial > 20, "partial " + partial)
    }

    function test_defaultTintFollowsTheme() {
        ground.color = "#808080"
        const icon = createIcon({ source: "qrc:/icons/lock.svg", width: 96, height: 96 })
        waitReady(icon)
        verify(sameColour(grabImage(icon).pixel(32, 72), "#3a4555"))
        Theme.darkMode = true
        wait(0)
        verify(sameColour(grabImage(icon).pixel(32, 72), "#f3f7ff"))
    }

    function test_sourceAndTintMayChange() {
        const icon = createIcon({ source: "qrc:/icons/check.svg", width: 96, height: 96, tint: "white" })
        waitReady(icon)
        icon.source = "qrc:/icons/lock.svg"
        icon.tint = "#00ff00"
        waitReady(icon)
        verify(sameColour(grabImage(icon).pixel(32, 72), "#00ff00"))
    }

    function test_hiddenOrMissingDrawsNothing_data() {
        return [
            { tag: "visible false", source: "qrc:/icons/lock.svg", visible: false },
            { tag: "missing resource", source: "qrc:/icons/no-such-icon.svg", visible: true },
            { tag: "empty source", source: "", visible: true },
            { tag: "not in the resources", source: "file:///tmp/lock.svg", visible: true }
        ]
    }

    function test_hiddenOrMissingDrawsNothing(data) {
        if (data.tag === "missing resource")
            ignoreWarning(new RegExp("no-such-icon"))
        if (data.tag === "not in the resources")
            ignoreWarning(new RegExp("file:///tmp/lock.svg: only drawings in the resources can be tinted"))
        const icon = createIcon({ source: data.source, width: 96, height: 96, tint: "white", visible: data.visible })
        compare(icon.width, 96)
        wait(50)
        wait(0)
        const image = grabImage(ground)
        for (let x = 0; x < 96; x += 4)
            for (let y = 0; y < 96; y += 4)
                verify(sameColour(image.pixel(x, y), "black"), "pixel " + x + "," + y)
    }

    function test_everyIconLoads_data() {
        const names = ["announcement", "arrow-left", "check", "chevron-right", "close", "connect", "crown",
                       "external-link", "eye", "eye-off", "globe", "image-up", "language", "lock", "logout",
                       "menu", "moon", "pin", "plus", "refresh-cw", "reward", "shuffle", "store", "sun",
                       "ticket", "user"]
        return names.map(function (n) { return { tag: n, source: "qrc:/icons/" + n + ".svg" } })
    }

    function test_everyIconLoads(data) {
        const icon = createIcon({ source: data.source, width: 48, height: 48, tint: "white" })
        waitReady(icon)
        compare(innerImage(icon).implicitWidth, 96)
        const image = grabImage(icon)
        let lit = 0
        for (let x = 0; x < 48; ++x)
            for (let y = 0; y < 48; ++y)
                if (image.pixel(x, y).r > 0.5)
                    ++lit
        verify(lit > 40, "drawn pixels " + lit)
    }

    Component {
        id: layoutComponent
        RowLayout {
            spacing: 4
            AppIcon {}
            Rectangle { implicitWidth: 10; implicitHeight: 10; color: "black" }
        }
    }
}

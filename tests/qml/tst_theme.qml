import QtQuick
import QtTest
import appclient

import "Contrast.js" as Contrast

TestCase {
    id: testCase
    name: "Theme"

    function cleanup() {
        Theme.darkMode = false
    }

    property bool startedDark
    property var storedAtStart

    Component.onCompleted: {
        startedDark = Theme.darkMode
        storedAtStart = testHarness.storedSetting("Theme/darkMode", false)
    }

    // "#aarrggbb" with each component rounded to 8 bits, so computed colours compare exactly.
    function argb(value) {
        const c = Qt.color(value)
        function hex(x) { return ("0" + Math.round(x * 255).toString(16)).slice(-2) }
        return "#" + hex(c.a) + hex(c.r) + hex(c.g) + hex(c.b)
    }

    function test_colourTokens_data() {
        return [
            { tag: "accentColor", dark: "#7cb6ff", light: "#1565c0" },
            { tag: "accentStrongColor", dark: "#9cc8ff", light: "#0d4ea0" },
            { tag: "textColor", dark: "#f3f7ff", light: "#171717" },
            { tag: "mutedTextColor", dark: "#8fa1bd", light: "#6f7886" },
            { tag: "subtleTextColor", dark: "#5d6f8d", light: "#9aa6b5" },
            { tag: "iconColor", dark: "#f3f7ff", light: "#3a4555" },
            { tag: "iconDisabledColor", dark: "#4f617c", light: "#b2bcc8" },
            { tag: "appBackgroundColor", dark: "#181818", light: "#eef2f8" },
            { tag: "contentBackgroundColor", dark: "#181818", light: "#ffffff" },
            { tag: "surfaceColor", dark: "#222222", light: "#ffffff" },
            { tag: "elevatedSurfaceColor", dark: "#2b2b2b", light: "#ffffff" },
            { tag: "dividerColor", dark: "#343434", light: "#d0d0d0" },
            { tag: "hairlineColor", dark: "#2effffff", light: "#1f000000" },
            { tag: "activeBackgroundColor", dark: "#2a394d", light: "#e3edf8" },
            { tag: "hoverBackgroundColor", dark: "#202833", light: "#eef4fb" },
            { tag: "hoverBackgroundTransparentColor", dark: "#00202833", light: "#00eef4fb" },
            { tag: "authShellColor", dark: "#181818", light: "#ffffff" },
            { tag: "authTextColor", dark: "#f3f7ff", light: "#162132" },
            { tag: "authMutedTextColor", dark: "#a3a3a3", light: "#66768f" },
            { tag: "authPlaceholderColor", dark: "#8c8c8c", light: "#8ea0ba" },
            { tag: "authFieldFillColor", dark: "#2b2b2b", light: "#f7faff" },
            { tag: "authFieldDisabledFillColor", dark: "#1f1f1f", light: "#f0f3f8" },
            { tag: "authFieldBorderColor", dark: "#4a4a4a", light: "#d7e0ee" },
            { tag: "authDividerColor", dark: "#343434", light: "#e5ebf4" },
            { tag: "authAccentColor", dark: "#7cb6ff", light: "#1565c0" },
            { tag: "authAccentStrongColor", dark: "#1f5fd5", light: "#1f5fd5" },
            { tag: "authAccentHoverColor", dark: "#9cc8ff", light: "#0d4ea0" },
            { tag: "authAccentPressedColor", dark: "#9cc8ff", light: "#0d4ea0" },
            { tag: "authButtonDisabledColor", dark: "#3a3a3a", light: "#b9c7de" },
            { tag: "authButtonTextColor", dark: "#0b1322", light: "#ffffff" },
            { tag: "authErrorBackgroundColor", dark: "#35191c", light: "#fff3f2" },
            { tag: "authErrorBorderColor", dark: "#7a3b43", light: "#f1c5c0" },
            { tag: "authErrorTextColor", dark: "#ffb0ad", light: "#bf4b41" },
            { tag: "authSuccessBackgroundColor", dark: "#15301f", light: "#eaf7ee" },
            { tag: "authSuccessBorderColor", dark: "#3b6f4d", light: "#bee0c8" },
            { tag: "authSuccessTextColor", dark: "#9ad9af", light: "#2c7a3f" },
            { tag: "ownBubbleColor", dark: "#3eb575", light: "#95ec69" },
            { tag: "otherBubbleColor", dark: "#2c2c2c", light: "#ededed" },
            { tag: "dangerColor", dark: "#ff8a8a", light: "#d23030" },
            { tag: "successColor", dark: "#5fd3a0", light: "#0aa388" },
            { tag: "focusRingColor", dark: "#7cb6ff", light: "#1565c0" },
            { tag: "busyIndicatorColor", dark: "#7cb6ff", light: "#1565c0" },
            { tag: "busyBackdropColor", dark: "#2b2b2b", light: "#ffffff" },
            { tag: "modalLayerColor", dark: "#9e000000", light: "#800f172a" }
        ]
    }

    function contrast(a, b) {
        return Contrast.ratio(Qt.color(a), Qt.color(b))
    }

    // `top` (with its alpha) drawn over the opaque `ground`.
    function over(top, ground) {
        const t = Qt.color(top)
        const g = Qt.color(ground)
        return Qt.rgba(t.r * t.a + g.r * (1 - t.a), t.g * t.a + g.g * (1 - t.a), t.b * t.a + g.b * (1 - t.a), 1)
    }

    function test_markContrast_data() {
        const grounds = ["appBackgroundColor", "contentBackgroundColor", "surfaceColor", "elevatedSurfaceColor",
                         "hoverBackgroundColor", "activeBackgroundColor"]
        const rows = []
        for (const dark of [false, true]) {
            for (const ground of grounds)
                rows.push({ tag: "focus ring on " + ground + (dark ? ", dark" : ", light"), dark: dark,
                            mark: "focusRingColor", ground: ground })
            rows.push({ tag: "busy indicator on its backdrop" + (dark ? ", dark" : ", light"), dark: dark,
                        mark: "busyIndicatorColor", ground: "busyBackdropColor" })
        }
        return rows
    }

    // Marks that must be seen (WCAG's 3 : 1 for graphical objects) on every ground they are drawn on.
    function test_markContrast(data) {
        Theme.darkMode = data.dark
        const ratio = contrast(Theme[data.mark], Theme[data.ground])
        verify(ratio >= 3, data.mark + " on " + data.ground + ": " + ratio.toFixed(2))
    }

    function test_modalLayerDims_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    // Behind a dialog the window gets darker, never lighter, and a light dialog card stands out from
    // the dimmed window by 3 : 1.
    function test_modalLayerDims(data) {
        Theme.darkMode = data.dark
        for (const ground of ["appBackgroundColor", "contentBackgroundColor", "surfaceColor"]) {
            const dimmed = over(Theme.modalLayerColor, Theme[ground])
            verify(Contrast.luminance(dimmed) < Contrast.luminance(Qt.color(Theme[ground])), ground)
            if (!data.dark)
                verify(contrast(Theme.elevatedSurfaceColor, dimmed) >= 3, ground)
        }
    }

    // Titles ask for Medium; the bundled fonts have it, so it is not drawn as Regular.
    function test_emphasisWeightIsBundled() {
        const label = createTemporaryObject(labelComponent, testCase)
        compare(label.fontInfo.weight, Font.Medium)
        compare(label.fontInfo.styleName, "Medium")
    }

    Component {
        id: labelComponent
        Text {
            text: "Connect"
            font.weight: Theme.emphasisFontWeight
        }
    }

    function test_colourTokens(data) {
        Theme.darkMode = false
        compare(argb(Theme[data.tag]), argb(data.light), "light")
        Theme.darkMode = true
        compare(argb(Theme[data.tag]), argb(data.dark), "dark")
    }

    function test_sizeAndWeightTokens_data() {
        return [
            { tag: "menuItemRadius", value: 14 },
            { tag: "menuItemHeight", value: 52 },
            { tag: "metaFontSize", value: 12 },
            { tag: "bodyFontSize", value: 15 },
            { tag: "emphasisFontSize", value: 16 },
            { tag: "sectionFontSize", value: 15 },
            { tag: "captionFontSize", value: 12 },
            { tag: "bodyFontWeight", value: Font.Normal },
            { tag: "emphasisFontWeight", value: Font.Medium },
            { tag: "strongFontWeight", value: Font.DemiBold }
        ]
    }

    function test_sizeAndWeightTokens(data) {
        Theme.darkMode = false
        compare(Theme[data.tag], data.value)
        Theme.darkMode = true
        compare(Theme[data.tag], data.value)
    }

    function test_weightsAreQtWeights() {
        compare(Theme.bodyFontWeight, 400)
        compare(Theme.emphasisFontWeight, 500)
        compare(Theme.strongFontWeight, 600)
    }

    function test_colourTokensAreReadOnly() {
        const listed = test_colourTokens_data().map(function (row) { return row.tag })
        for (const tag of listed) {
            const before = Theme[tag]
            let failed = false
            try {
                Theme[tag] = "#123456"
            } catch (error) {
                failed = true
            }
            verify(failed, tag + " must be read-only")
            verify(Qt.colorEqual(Theme[tag], before))
        }
    }

    function test_startsLightWithNothingStored() {
        // This run's settings folder is fresh; the engine started the palette from it.
        compare(storedAtStart, undefined)
        compare(startedDark, false)
    }

    function test_bindingsFollowToggle() {
        const item = createTemporaryObject(rectangleComponent, testCase)
        verify(Qt.colorEqual(item.color, "#eef2f8"))
        Theme.darkMode = !Theme.darkMode
        verify(Qt.colorEqual(item.color, "#181818"))
        Theme.darkMode = !Theme.darkMode
        verify(Qt.colorEqual(item.color, "#eef2f8"))
    }

    function test_choiceIsStoredOutsideIniFile() {
        Theme.darkMode = true
        tryVerify(function () { return String(testHarness.storedSetting("Theme/darkMode", false)) === "true" }, testHarness.waitMs(10000))
        compare(testHarness.storedSetting("Theme/darkMode", true), undefined)
        Theme.darkMode = false
        tryVerify(function () { return String(testHarness.storedSetting("Theme/darkMode", false)) === "false" }, testHarness.waitMs(10000))
    }

    Component {
        id: rectangleComponent
        Rectangle { color: Theme.appBackgroundColor }
    }
}

import QtQuick
import QtTest
import appclient

import "qrc:/appclient/WindowSizing.js" as WindowSizing
import "qrc:/appclient/SafeUrl.js" as SafeUrl

// The window's size table and the link check, as pure functions.
TestCase {
    name: "WindowRules"

    // Screen as reported: desktop available area, then the screen's own size.
    function test_desktopSizeRules_data() {
        return [
            { tag: "large screen", screen: [1920, 1040, 1920, 1080],
              min: [360, 560], max: [480, 900], size: [400, 850] },
            { tag: "exactly the preferred size", screen: [400, 850, 400, 850],
              min: [360, 560], max: [400, 850], size: [400, 850] },
            // A task bar leaves 728 of 768: the window must not open taller than that.
            { tag: "1366x768 with task bar", screen: [1366, 728, 1366, 768],
              min: [360, 560], max: [480, 728], size: [400, 728] },
            { tag: "smaller than the minimum", screen: [320, 440, 320, 480],
              min: [320, 440], max: [320, 440], size: [320, 440] },
            { tag: "no size reported yet", screen: [0, 0, 0, 0],
              min: [360, 560], max: [400, 850], size: [400, 850] },
            { tag: "undefined values", screen: [undefined, undefined, undefined, undefined],
              min: [360, 560], max: [400, 850], size: [400, 850] },
            { tag: "only the screen size known", screen: [0, 0, 1280, 800],
              min: [360, 560], max: [480, 800], size: [400, 800] },
            // The desktop area spans two screens; the window's own screen bounds it.
            { tag: "two screens side by side", screen: [3840, 1040, 1920, 1080],
              min: [360, 560], max: [480, 900], size: [400, 850] },
            { tag: "portrait screen", screen: [1080, 1880, 1080, 1920],
              min: [360, 560], max: [480, 900], size: [400, 850] }
        ]
    }

    function test_desktopSizeRules(data) {
        const r = WindowSizing.desktopSizeRules(data.screen[0], data.screen[1], data.screen[2], data.screen[3])
        compare([r.minWidth, r.minHeight], data.min, "minimum")
        compare([r.maxWidth, r.maxHeight], data.max, "maximum")
        compare([r.width, r.height], data.size, "default size")
        verify(r.width <= r.availableWidth && r.height <= r.availableHeight)
    }

    function test_sanitizedWindowSize_data() {
        return [
            { tag: "usable", value: 450, expected: 450 },
            { tag: "text from the settings file", value: "450", expected: 450 },
            { tag: "rounded", value: 450.6, expected: 451 },
            { tag: "at the minimum", value: 360, expected: 360 },
            { tag: "at the maximum", value: 480, expected: 480 },
            { tag: "below the minimum", value: 300, expected: 400 },
            { tag: "above the maximum", value: 1000, expected: 400 },
            { tag: "missing", value: 0, expected: 400 },
            { tag: "undefined", value: undefined, expected: 400 },
            { tag: "not a number", value: "wide", expected: 400 },
            { tag: "infinite", value: Infinity, expected: 400 }
        ]
    }

    function test_sanitizedWindowSize(data) {
        compare(WindowSizing.sanitizedWindowSize(data.value, 400, 360, 480), data.expected)
    }

    function test_webUrl_data() {
        return [
            { tag: "https", value: "https://example.com", expected: "https://example.com" },
            { tag: "http with port, path, query, fragment", value: "http://example.com:8080/a/b?q=1#top",
              expected: "http://example.com:8080/a/b?q=1#top" },
            { tag: "blanks around", value: "  https://example.com/dl  ", expected: "https://example.com/dl" },
            { tag: "upper-case scheme", value: "HTTPS://Example.com/", expected: "https://Example.com/" },
            { tag: "IPv6 host", value: "https://[::1]:8443/", expected: "https://[::1]:8443/" },
            { tag: "international host", value: "https://例子.测试/", expected: "https://例子.测试/" },
            { tag: "url value", value: Qt.url("https://example.com/x"), expected: "https://example.com/x" },
            { tag: "empty", value: "", expected: "" },
            { tag: "undefined", value: undefined, expected: "" },
            { tag: "null", value: null, expected: "" },
            { tag: "no host", value: "https://", expected: "" },
            { tag: "empty host with path", value: "https:///etc/passwd", expected: "" },
            { tag: "only a port", value: "https://:443/", expected: "" },
            { tag: "only user info", value: "https://user@/", expected: "" },
            { tag: "port out of range", value: "https://example.com:99999/", expected: "" },
            { tag: "file", value: "file:///etc/passwd", expected: "" },
            { tag: "file with host", value: "file://server/share", expected: "" },
            { tag: "ftp", value: "ftp://example.com/file", expected: "" },
            { tag: "javascript", value: "javascript:alert(1)", expected: "" },
            { tag: "data", value: "data:text/html,<b>x</b>", expected: "" },
            { tag: "custom scheme", value: "tervo://open", expected: "" },
            { tag: "no scheme", value: "example.com/download", expected: "" },
            { tag: "scheme-relative", value: "//example.com/download", expected: "" },
            { tag: "single slash", value: "https:/example.com", expected: "" },
            { tag: "backslashes", value: "https:\\\\example.com", expected: "" },
            { tag: "blank inside", value: "https://exa mple.com/", expected: "" },
            { tag: "line break inside", value: "https://example.com/\nfile:///etc", expected: "" }
        ]
    }

    function test_webUrl(data) {
        compare(SafeUrl.webUrl(data.value), data.expected)
        compare(SafeUrl.isWebUrl(data.value), data.expected !== "")
    }

    function test_openExternallyOpensOnlyWebUrls() {
        testHarness.clearOpenedUrls()
        compare(SafeUrl.openExternally("file:///etc/passwd"), false)
        compare(SafeUrl.openExternally("javascript:alert(1)"), false)
        compare(SafeUrl.openExternally(""), false)
        compare(testHarness.openedUrls, [])
        compare(SafeUrl.openExternally(" https://example.com/download "), true)
        compare(testHarness.openedUrls, ["https://example.com/download"])
    }
}

import QtQuick
import QtTest
import appclient

// The official-site page: the address from the version file as a QR code and as a link, the save
// flow's notices, and which addresses may be opened.
TestCase {
    id: testCase
    name: "WebsitePage"
    visible: true
    when: windowShown
    width: 400
    height: 760

    Component {
        id: pageComponent
        Rectangle {
            property alias page: websitePage
            width: testCase.width
            height: testCase.height
            color: Theme.contentBackgroundColor
            WebsitePage {
                id: websitePage
                anchors.fill: parent
            }
        }
    }

    function init() {
        versionChecker.updateUrl = ""
        qrCode.text = ""
        qrCode.encodeFails = false
        qrCode.saveCancelled = false
        qrCode.saveResult = true
        qrCode.clearCalls()
        testHarness.clearOpenedUrls()
    }

    function cleanup() {
        testHarness.browserAnswers = true
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function createPage(url, active) {
        versionChecker.updateUrl = url
        const holder = createTemporaryObject(pageComponent, testCase)
        verify(holder)
        holder.page.active = active === undefined ? true : active
        tryVerify(function () { return child(holder.page, "openWebsiteButton").width > 0 }, testHarness.waitMs(10000))
        return holder.page
    }

    function flash(page) {
        return child(page, "websiteFlash")
    }

    // What the version file says, what the code encodes, the address line, and what a click opens.
    function test_address_data() {
        return [
            { tag: "host with trailing slash", url: "https://example.com/", qr: "https://example.com/",
              line: "example.com", opens: "https://example.com/" },
            { tag: "white space around", url: "  https://example.com/site//  ", qr: "https://example.com/site//",
              line: "example.com/site", opens: "https://example.com/site//" },
            { tag: "inner slashes stay", url: "http://example.com:8080/a//b///", qr: "http://example.com:8080/a//b///",
              line: "example.com:8080/a//b", opens: "http://example.com:8080/a//b///" },
            { tag: "query kept", url: "https://example.com/?ref=app", qr: "https://example.com/?ref=app",
              line: "example.com/?ref=app", opens: "https://example.com/?ref=app" },
            { tag: "upper-case scheme", url: "HTTPS://Example.com/", qr: "HTTPS://Example.com/",
              line: "HTTPS://Example.com", opens: "https://example.com/" },
            { tag: "other scheme", url: "ftp://example.com/", qr: "ftp://example.com/",
              line: "ftp://example.com", opens: null },
            { tag: "script", url: "javascript:alert(1)", qr: "javascript:alert(1)",
              line: "javascript:alert(1)", opens: null },
            { tag: "local file", url: "file:///etc/passwd", qr: "file:///etc/passwd",
              line: "file:///etc/passwd", opens: null },
            { tag: "no host", url: "https:///path", qr: "https:///path", line: "/path", opens: null },
            { tag: "markup in the address", url: "https://<b>x</b>.example/", qr: "https://<b>x</b>.example/",
              line: "<b>x</b>.example", opens: null }
        ]
    }

    function test_address(data) {
        const page = createPage(data.url)
        compare(page.officialUrl, data.qr)
        compare(qrCode.text, data.qr)
        const line = child(page, "officialUrlText")
        compare(line.text, data.line)
        compare(line.textFormat, Text.PlainText)
        verify(Qt.colorEqual(line.color, Theme.textColor))
        verify(child(page, "saveQrButton").enabled)
        const open = child(page, "openWebsiteButton")
        compare(open.enabled, data.opens !== null)
        mouseClick(open)
        compare(testHarness.openedUrls, data.opens === null ? [] : [data.opens])
        // Even called directly, an address that is not a web address is not opened.
        testHarness.clearOpenedUrls()
        page.openOfficialSite()
        compare(testHarness.openedUrls, data.opens === null ? [] : [data.opens])
        compare(flash(page).active, data.opens === null)
    }

    function test_noAddress() {
        const page = createPage("")
        compare(qrCode.text, "")
        compare(String(child(page, "qrImage").source), "")
        const line = child(page, "officialUrlText")
        compare(line.text, "Website link unavailable")
        verify(Qt.colorEqual(line.color, Theme.mutedTextColor))
        verify(!child(page, "saveQrButton").enabled)
        verify(!child(page, "openWebsiteButton").enabled)
        page.openOfficialSite()
        compare(testHarness.openedUrls, [])
        compare(flash(page).title, "Website unavailable")
        compare(flash(page).message, "Update link is unavailable. Please reopen the app.")
        page.saveQrCode()
        compare(qrCode.callCount("saveQrCode"), 0)
    }

    // A desktop where no browser answers is told so, not left silent.
    function test_noBrowserAnswers() {
        const page = createPage("https://example.com")
        testHarness.browserAnswers = false
        mouseClick(child(page, "openWebsiteButton"))
        compare(testHarness.openedUrls, [])
        compare([flash(page).active, flash(page).title, flash(page).message],
                [true, "No browser opened", "No web browser answered. Set a default browser in your desktop settings and try again."])
    }

    function test_qrImageFollowsAddress() {
        const page = createPage("https://example.com/")
        const image = child(page, "qrImage")
        compare(String(image.source), qrCode.sampleImageDataUrl)
        tryCompare(image, "status", Image.Ready, testHarness.waitMs(10000))
        verify(!image.smooth && !image.cache)
        compare(child(page, "qrFrame").width, 264)
        const renders = qrCode.renderCount
        versionChecker.updateUrl = " https://example.com/ "
        compare(qrCode.renderCount, renders, "the same address is not rendered again")
        versionChecker.updateUrl = ""
        compare(qrCode.text, "")
        compare(String(image.source), "")
        verify(!child(page, "saveQrButton").enabled)
        verify(!child(page, "openWebsiteButton").enabled)
        versionChecker.updateUrl = "https://example.org/"
        compare(qrCode.text, "https://example.org/")
        compare(String(image.source), qrCode.sampleImageDataUrl)
    }

    function test_qrFrameOnNarrowPage() {
        const page = createPage("https://example.com/")
        page.parent.width = 250
        tryCompare(child(page, "qrFrame"), "width", 210, testHarness.waitMs(10000))
        tryCompare(child(page, "openWebsiteButton"), "width", 218, testHarness.waitMs(10000))
    }

    // An address too long to encode: no code and no save, the link still works and no notice shows.
    function test_addressWithoutCode() {
        qrCode.encodeFails = true
        const page = createPage("https://example.com/", false)
        compare(qrCode.imageDataUrl, "")
        verify(!child(page, "saveQrButton").enabled)
        verify(child(page, "openWebsiteButton").enabled)
        compare(child(page, "officialUrlText").text, "example.com")
        verify(!flash(page).active)
    }

    function test_saveFlow_data() {
        return [
            { tag: "saved", active: true, cancelled: false, result: true,
              notice: { success: true, title: "QR code saved", message: "The QR code was saved to your device." } },
            { tag: "failed", active: true, cancelled: false, result: false,
              notice: { success: false, title: "Unable to save QR code", message: "Please check storage access and try again." } },
            { tag: "cancelled", active: true, cancelled: true, result: true, notice: null },
            { tag: "saved while inactive", active: false, cancelled: false, result: true, notice: null },
            { tag: "failed while inactive", active: false, cancelled: false, result: false, notice: null }
        ]
    }

    function test_saveFlow(data) {
        const page = createPage("https://example.com/", data.active)
        qrCode.saveCancelled = data.cancelled
        qrCode.saveResult = data.result
        page.saveQrCode()
        compare(qrCode.callCount("saveQrCode"), 1)
        const toast = flash(page)
        if (data.notice === null) {
            verify(!toast.active)
            page.active = true
            verify(!toast.active, "no notice later either")
            return
        }
        verify(toast.active)
        compare(toast.success, data.notice.success)
        compare(toast.title, data.notice.title)
        compare(toast.message, data.notice.message)
    }

    function test_saveButtonClick() {
        const page = createPage("https://example.com/")
        mouseClick(child(page, "saveQrButton"))
        compare(qrCode.callCount("saveQrCode"), 1)
        compare(flash(page).title, "QR code saved")
    }

    function test_keyboard() {
        const page = createPage("https://example.com/")
        const open = child(page, "openWebsiteButton")
        open.forceActiveFocus(Qt.TabFocusReason)
        verify(child(open, "focusRing").visible)
        keyClick(Qt.Key_Return)
        compare(testHarness.openedUrls, ["https://example.com/"])
        keyClick(Qt.Key_Backtab)
        const save = child(page, "saveQrButton")
        verify(save.activeFocus)
        verify(child(save, "focusRing").visible)
        keyClick(Qt.Key_Enter)
        compare(qrCode.callCount("saveQrCode"), 1)
    }

    function test_screenshots_data() {
        return [
            { tag: "en light", language: "en", dark: false, url: "https://example.com/" },
            { tag: "en dark", language: "en", dark: true, url: "https://example.com/" },
            { tag: "zh light", language: "zh", dark: false, url: "https://example.com/" },
            { tag: "zh-Hant dark", language: "zh-Hant", dark: true, url: "https://example.com/" },
            { tag: "no address light", language: "en", dark: false, url: "" }
        ]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        Translations.currentLanguage = data.language
        const page = createPage(data.url)
        tryCompare(child(page, "qrImage"), "status", data.url === "" ? Image.Null : Image.Ready, testHarness.waitMs(10000))
        const name = "website_" + data.tag.replace(/ /g, "_")
        grabImage(page.parent).save(testHarness.screenshotDir + "/" + name + ".png")
    }
}

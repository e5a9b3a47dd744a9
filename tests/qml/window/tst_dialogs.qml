import QtQuick
import QtTest
import appclient

import "../Contrast.js" as Contrast

// The window's notice dialog and announcement dialog, and when a popup announcement opens.
TestCase {
    id: testCase
    name: "WindowDialogs"
    when: windowShown

    // QML timers run on the animation clock, which runs a frame or more ahead of Date.now() when frames
    // come late on a loaded machine (seen: 22 ms). Still far below the delays these tests tell apart.
    readonly property int timerSlackMs: 100

    Component {
        id: mainComponent
        Main {}
    }

    readonly property var announcementA: ({ "id": 7, "title": "Maintenance", "content": "<p>Tonight.</p>" })
    readonly property var announcementB: ({ "id": 8, "title": "New routes", "content": "<p>Two more.</p>" })

    function init() {
        // Each case's window starts at its default size, whatever size an earlier case's window kept.
        testHarness.removeStoredSetting("Window")
        versionChecker.isChecking = false
        versionChecker.checked = false
        versionChecker.updateRequired = false
        versionChecker.errorMessage = ""
        auth.isInitializing = false
        auth.isLoggedIn = false
        trayHandler.available = true
        announcement.setPopupAnnouncements([])
        testHarness.clearOpenedUrls()
    }

    function cleanup() {
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function child(win, name) {
        const found = findChild(win, name)
        verify(found, name)
        return found
    }

    function createWindow() {
        const win = createTemporaryObject(mainComponent, testCase)
        verify(win)
        tryVerify(function () { return win.visible && win.width > 0 })
        versionChecker.finishCheck(false, "https://example.com/")
        return win
    }

    function readyWindow() {
        const win = createWindow()
        tryVerify(function () { return win.canShowStartupAnnouncement }, testHarness.waitMs(10000))
        return win
    }

    function dialogOf(win) {
        return child(win, "announcementDialog")
    }

    // ---- popup timing ----

    function test_listBeforeDelayOpens300msAfterIt() {
        const created = Date.now()
        const win = createWindow()
        announcement.setPopupAnnouncements([announcementA])
        const dialog = dialogOf(win)
        tryCompare(dialog, "visible", true, testHarness.waitMs(10000))
        const elapsed = Date.now() - created
        verify(elapsed >= 1100 - timerSlackMs, "opened after " + elapsed + " ms")
        compare(win.lastPopupAnnouncementId, 7)
        compare(child(win, "announcementTitleText").text, "Maintenance")
    }

    function test_listAfterDelayOpens300msAfterReply() {
        const win = readyWindow()
        const dialog = dialogOf(win)
        let openedAt = 0
        dialog.visibleChanged.connect(function () {
            if (dialog.visible && !openedAt)
                openedAt = Date.now()
        })
        const arrived = Date.now()
        announcement.setPopupAnnouncements([announcementA, announcementB])
        tryCompare(dialog, "visible", true, testHarness.waitMs(10000))
        verify(openedAt - arrived >= 300 - timerSlackMs, "opened after " + (openedAt - arrived) + " ms")
        compare(win.activeAnnouncement.id, 7, "only the first entry is shown")
    }

    function test_sessionStartHoldsPopup() {
        const win = readyWindow()
        auth.isInitializing = true
        announcement.setPopupAnnouncements([announcementA])
        wait(500)
        verify(!dialogOf(win).visible)
        auth.isInitializing = false
        tryCompare(dialogOf(win), "visible", true, testHarness.waitMs(10000))
    }

    function test_popupMemory() {
        const win = readyWindow()
        const dialog = dialogOf(win)
        announcement.setPopupAnnouncements([announcementA])
        tryCompare(dialog, "visible", true, testHarness.waitMs(10000))
        dialog.close()
        tryCompare(dialog, "visible", false)

        // Fetched again (a sign-out and sign-in): the same first entry does not open again.
        announcement.setPopupAnnouncements([])
        announcement.setPopupAnnouncements([announcementA])
        wait(500)
        verify(!dialog.visible)

        announcement.setPopupAnnouncements([announcementB, announcementA])
        tryCompare(dialog, "visible", true, testHarness.waitMs(10000))
        compare(win.lastPopupAnnouncementId, 8)
        dialog.close()
        tryCompare(dialog, "visible", false)

        announcement.setPopupAnnouncements([announcementA])
        tryCompare(dialog, "visible", true, testHarness.waitMs(10000))
        compare(win.activeAnnouncement.id, 7)
    }

    function test_unusableFirstEntry_data() {
        return [
            { tag: "id 0 before any popup", entry: { "id": 0, "title": "Zero" } },
            { tag: "no id", entry: { "title": "No id" } },
            { tag: "null id", entry: { "id": null, "title": "Null" } }
        ]
    }

    function test_unusableFirstEntry(data) {
        const win = readyWindow()
        announcement.setPopupAnnouncements([data.entry, announcementB])
        wait(500)
        verify(!dialogOf(win).visible)
    }

    function test_paymentOverlayHoldsPopup() {
        const win = readyWindow()
        const view = child(win, "mainContent")
        view.currentSection = 1
        const storePage = child(win, "storePage")
        storePage.paymentOverlayOpen = true
        verify(!win.canShowStartupAnnouncement)
        announcement.setPopupAnnouncements([announcementA])
        wait(500)
        verify(!dialogOf(win).visible)
        const closed = Date.now()
        storePage.paymentOverlayOpen = false
        tryCompare(dialogOf(win), "visible", true, testHarness.waitMs(10000))
        verify(Date.now() - closed >= 300 - timerSlackMs)
        view.currentSection = 0
    }

    function test_listWhileDialogOpenWaitsForNextTrigger() {
        const win = readyWindow()
        const dialog = dialogOf(win)
        win.showAnnouncementDialog(announcementB)
        tryCompare(dialog, "opened", true)
        announcement.setPopupAnnouncements([announcementA])
        wait(500)
        compare(win.activeAnnouncement.id, 8)
        dialog.close()
        tryCompare(dialog, "visible", false)
        wait(500)
        verify(!dialog.visible, "closing triggers nothing")
        announcement.setPopupAnnouncements([announcementA])
        tryCompare(dialog, "visible", true, testHarness.waitMs(10000))
        compare(win.activeAnnouncement.id, 7)
    }

    function test_pageAnnouncementReplacesPopupWithoutMemory() {
        const win = readyWindow()
        announcement.setPopupAnnouncements([announcementA])
        tryCompare(dialogOf(win), "visible", true, testHarness.waitMs(10000))
        const view = child(win, "mainContent")
        view.currentSection = 5     // makes the announcements page
        view.currentSection = 0
        child(win, "announcementPage").announcementSelected(announcementB)
        compare(win.activeAnnouncement.id, 8)
        verify(dialogOf(win).visible)
        compare(win.lastPopupAnnouncementId, 7)
    }

    // ---- notice dialog ----

    function test_showMessage_data() {
        return [
            { tag: "title and text", title: "No route available", text: "Try later.",
              shownTitle: "No route available", shownText: "Try later." },
            { tag: "empty title", title: "", text: "Body", shownTitle: "Notice", shownText: "Body" },
            { tag: "missing title and text", title: undefined, text: undefined, shownTitle: "Notice", shownText: "" }
        ]
    }

    function test_showMessage(data) {
        const win = readyWindow()
        if (data.title === undefined)
            win.showMessage()
        else
            child(win, "subscriptionsPage").showMessage(data.title, data.text)
        const dialog = child(win, "messageDialog")
        tryCompare(dialog, "opened", true)
        compare(child(win, "messageTitleText").text, data.shownTitle)
        compare(child(win, "messageBodyText").text, data.shownText)
        mouseClick(child(win, "messageOkButton"))
        tryCompare(dialog, "visible", false)
    }

    function test_dialogWidths_data() {
        return [
            { tag: "360", width: 360, notice: 324, announcement: 324 },
            { tag: "380", width: 380, notice: 340, announcement: 344 },
            { tag: "400", width: 400, notice: 340, announcement: 360 }
        ]
    }

    function test_dialogWidths(data) {
        const win = readyWindow()
        win.width = data.width
        tryCompare(win, "width", data.width)
        win.showMessage("Width", "")
        tryCompare(child(win, "messageDialog"), "width", data.notice)
        child(win, "messageDialog").close()
        win.showAnnouncementDialog(announcementA)
        tryCompare(dialogOf(win), "width", data.announcement)
    }

    // ---- announcement content ----

    function test_linksOpenOnlyWhenWebAddresses() {
        const win = readyWindow()
        win.showAnnouncementDialog({ "id": 3, "title": "  ", "content": "<a href=\"https://example.com/a\">a</a>" })
        compare(child(win, "announcementTitleText").text, "Notice", "a blank title falls back")
        const content = child(win, "announcementContent")
        content.linkActivated("javascript:alert(1)")
        content.linkActivated("file:///etc/passwd")
        content.linkActivated("https://example.com/a")
        compare(testHarness.openedUrls, ["https://example.com/a"])
        verify(dialogOf(win).visible, "the dialog stays open")
    }

    readonly property string redSquare: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABgAAAAYCAIAAABvFaqvAAAAH0lEQVR42mO4oKBAFcQwatCoQaMGjRo0atCoQQNvEAA9qGQfJ58HTwAAAABJRU5ErkJggg=="

    // Family names that hold both kinds of quote: Qt's HTML writer ends their quotes early, and what
    // follows would be read again as style.
    readonly property string breakingFamily: "x&#39; &quot;;background-image:url(http://HOST/FILE);x:&quot;"
    function breakOutRows() {
        const face = "<font face=\"" + breakingFamily + "\">"
        const styled = "style=\"font-family:'x\\' &quot;;background-image:url(http://HOST/FILE);x:&quot;'\""
        return [
            { tag: "font face breaks out", content: face.replace("FILE", "face.png") + "x</font>" },
            { tag: "font-family in a style breaks out", content: "<span " + styled.replace("FILE", "family.png") + ">x</span>" },
            { tag: "list pictures", content: "<ul><li>" + face.replace("FILE", "li-face.png") + "x</font></li>"
                                             + "<li " + styled.replace("FILE", "li-family.png") + ">y</li>"
                                             + "<li><img src=\"http://HOST/li-img.png\">z</li></ul>"
                                             + "<ol style=\"list-style-image:url(http://HOST/ol.png)\"><li>" + face.replace("FILE", "ol-face.png") + "w</font></li></ol>" }
        ]
    }

    // Markup that would make the dialog load something from the server at HOST.
    function test_panelMarkupFetchesNothing_data() {
        const data = redSquare
        return breakOutRows().concat([
            { tag: "plain img", content: "<p>a</p><img src=\"http://HOST/plain.png\">" },
            { tag: "data in alt", content: "<img alt=\"src=" + data + "\" src=\"http://HOST/alt.png\">" },
            { tag: "data in title", content: "<img src=\"http://HOST/title-attr.png\" title=\"src=" + data + "\">" },
            { tag: "second src after data", content: "<img src=\"" + data + "\" src=\"http://HOST/second.png\">" },
            { tag: "upper case, unquoted", content: "<IMG SRC=http://HOST/upper.png WIDTH=20>" },
            { tag: "scheme-relative", content: "<img src=\"//HOST/relative.png\">" },
            { tag: "entity-written", content: "<img src=\"&#104;ttp&#x3A;//HOST/entity.png\">" },
            { tag: "table background", content: "<table background=\"http://HOST/table.png\"><tr><td>x</td></tr></table>" },
            { tag: "cell background", content: "<TABLE><TR><TD BACKGROUND=http://HOST/cell.png>x</TD><th background='http://HOST/th.png'>y</th></TR></TABLE>" },
            { tag: "body background", content: "<body background=\"http://HOST/body.png\"><p>x</p></body>" },
            { tag: "style url", content: "<p style=\"background-image: url(http://HOST/css-plain.png)\">x</p>" },
            { tag: "style url, quoted", content: "<p style='background-image: url(\"http://HOST/css-double.png\")'>x</p><p style=\"background-image:url('http://HOST/css-single.png')\">y</p>" },
            { tag: "style URL, upper case", content: "<div style=\"BACKGROUND-IMAGE: URL(http://HOST/css-upper.png)\">x</div>" },
            { tag: "style url, escaped", content: "<p style=\"background-image: u\\72 l(http://HOST/css-escaped.png)\">x</p><p style=\"background-image: \\75rl(http://HOST/css-escaped2.png)\">y</p>" },
            { tag: "style url, entity", content: "<p style=\"background-image: url(&#104;ttp://HOST/css-entity.png)\">x</p>" },
            { tag: "style shorthand", content: "<table style=\"background: #fff url(http://HOST/css-short.png)\"><tr><td style=\"background:url(http://HOST/css-cell.png)\">x</td></tr></table>" },
            { tag: "style block", content: "<style>@import url(http://HOST/import.css); p { background-image: url(http://HOST/block.png) } td { background: url('http://HOST/block-cell.png') }</style><p>x</p><table><tr><td>y</td></tr></table>" },
            { tag: "linked sheet", content: "<link rel=\"stylesheet\" href=\"http://HOST/sheet.css\"><p>x</p>" },
            { tag: "list image", content: "<ul style=\"list-style-image: url(http://HOST/bullet.png)\"><li>x</li></ul>" },
            { tag: "picture in the title", title: "<img src=http://HOST/heading.png>Hi", content: "<p>x</p>" },
            { tag: "styled title", title: "<b>Bold</b> <img src=\"http://HOST/heading2.png\">", content: "<p>x</p>" }
        ])
    }

    // Shown in the dialog, rendered, and followed by a request of the test's own: only that one reaches
    // the server.
    function test_panelMarkupFetchesNothing(data) {
        const server = testHarness.requestLogUrl()
        const host = server.substring("http://".length)
        const win = readyWindow()
        const title = data.title === undefined ? "Notice" : data.title.replace(/HOST/g, host)
        win.showAnnouncementDialog({ "id": 40, "title": title, "content": data.content.replace(/HOST/g, host) })
        const dialog = dialogOf(win)
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        const before = testHarness.loggedRequests().length
        grabImage(win.contentItem)
        const marker = "/after-" + data.tag.replace(/[^a-z]+/gi, "-")
        const probe = Qt.createQmlObject("import QtQuick; Image { source: \"" + server + marker + "\" }", testCase)
        tryVerify(function () { return testHarness.loggedRequests().indexOf(marker) >= 0 }, testHarness.waitMs(10000))
        probe.destroy()
        compare(testHarness.loggedRequests().slice(before), [marker])
        if (data.title !== undefined)
            compare(child(win, "announcementTitleText").text, title, "the heading shows its text as it is")
    }

    Component {
        id: plainReaderComponent
        Window {
            property alias text: reader.text
            width: 300
            height: 200
            visible: true
            Text {
                id: reader
                objectName: "plainReader"
                anchors.fill: parent
                textFormat: Text.RichText
                wrapMode: Text.WordWrap
            }
        }
    }

    function test_cleanedMarkupReadAgain_data() {
        return breakOutRows()
    }

    // What the cleaner writes is itself safe to show: read again by a plain rich-text item (as the
    // dialog reads it), drawn, it fetches nothing, refers to nothing and keeps its text.
    function test_cleanedMarkupReadAgain(data) {
        const server = testHarness.requestLogUrl()
        const host = server.substring("http://".length)
        const cleaned = RichText.withoutRemoteResources(data.content.replace(/HOST/g, host))
        verify(!/url\s*\(|background|<img/i.test(cleaned), cleaned)
        verify(/\bx\b/.test(cleaned), "the text stays: " + cleaned)
        const before = testHarness.loggedRequests().length
        const reader = createTemporaryObject(plainReaderComponent, testCase, { "text": cleaned })
        verify(reader)
        grabImage(reader.contentItem)
        const marker = "/reread-" + data.tag.replace(/[^a-z]+/gi, "-")
        const probe = Qt.createQmlObject("import QtQuick; Image { source: \"" + server + marker + "\" }", testCase)
        tryVerify(function () { return testHarness.loggedRequests().indexOf(marker) >= 0 }, testHarness.waitMs(10000))
        probe.destroy()
        compare(testHarness.loggedRequests().slice(before), [marker])
    }

    // A local file named in the markup is not shown, though the same markup read unchecked shows it.
    function test_localPictureInMarkupNotShown() {
        const win = readyWindow()
        const path = testHarness.settingsDir + "/local-picture.png"
        grabImage(win.contentItem).save(path)
        const markup = "<p>a</p><img src=\"file://" + encodeURI(path) + "\"><p>b</p>"
        const unchecked = createTemporaryObject(plainReaderComponent, testCase, { "text": markup })
        const uncheckedText = findChild(unchecked, "plainReader")
        tryVerify(function () { return uncheckedText.implicitHeight > 300 }, testHarness.waitMs(10000), "the picture itself shows")
        win.showAnnouncementDialog({ "id": 43, "title": "Local", "content": markup })
        tryCompare(dialogOf(win), "opened", true, testHarness.waitMs(10000))
        const content = child(win, "announcementContent")
        verify(content.implicitHeight < 100, content.implicitHeight + ": " + content.text)
    }

    function test_linksTakeThemeColour_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    // The link is drawn in the theme's link colour (its underline is solid), never the reader's blue.
    function test_linksTakeThemeColour(data) {
        Theme.darkMode = data.dark
        const win = readyWindow()
        tryCompare(child(win, "loadingOverlay"), "active", false, testHarness.waitMs(10000))
        win.showAnnouncementDialog({ "id": 42, "title": "Links",
            "content": "<p><a href=\"https://example.com/a\">Read the whole notice on the status page</a></p>" })
        tryCompare(dialogOf(win), "opened", true, testHarness.waitMs(10000))
        const content = child(win, "announcementContent")
        function near(pixel, colour) {
            return Math.abs(pixel.r - colour.r) < 0.06 && Math.abs(pixel.g - colour.g) < 0.06
                   && Math.abs(pixel.b - colour.b) < 0.06
        }
        // Counted in the window's picture over the text's place (the text lies in a popup).
        function count(colour) {
            const image = grabImage(win.contentItem)
            const at = content.mapToItem(win.contentItem, 0, 0)
            let found = 0
            for (let y = Math.max(0, Math.floor(at.y)); y < Math.min(image.height, at.y + content.height); ++y) {
                for (let x = Math.max(0, Math.floor(at.x)); x < Math.min(image.width, at.x + content.width); ++x) {
                    if (near(image.pixel(x, y), colour))
                        ++found
                }
            }
            return found
        }
        tryVerify(function () { return count(Theme.accentColor) > 40 }, testHarness.waitMs(10000), "pixels in " + Theme.accentColor)
        compare(count(Qt.rgba(0, 0, 1, 1)), 0, "pixels in the reader's own blue")
    }

    // Ordinary panel content keeps its text, structure, links and inline pictures.
    function test_ordinaryContentShows() {
        const win = readyWindow()
        win.showAnnouncementDialog({ "id": 41, "title": "News",
            "content": "<p>First <b>bold</b> paragraph.</p><ul><li>one</li><li>two</li></ul>"
                       + "<ol><li>three</li></ol><p><a href=\"https://example.com/more\">More</a></p>"
                       + "<p><img src=\"" + redSquare + "\" width=\"24\" height=\"24\"></p>" })
        const dialog = dialogOf(win)
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        const content = child(win, "announcementContent")
        const text = content.text
        verify(text.indexOf("First ") >= 0 && text.indexOf("paragraph.") >= 0, text)
        verify(/<ul\b/.test(text) && /<ol\b/.test(text) && (text.match(/<li\b/g) || []).length === 3, text)
        verify(text.indexOf("href=\"https://example.com/more\"") >= 0, text)
        verify(text.indexOf("color:" + Theme.accentColor + ";") >= 0, "the link takes the dialog's link colour: " + text)
        verify(text.indexOf("image://picture/announcement-41/" + encodeURIComponent(redSquare)) >= 0, text)
        // The inline picture is drawn (it loads asynchronously): red pixels in the window.
        function redPixels() {
            const image = grabImage(win.contentItem)
            let red = 0
            for (let y = 0; y < image.height; y += 2) {
                for (let x = 0; x < image.width; x += 2) {
                    const pixel = image.pixel(x, y)
                    if (pixel.r > 0.7 && pixel.g < 0.3 && pixel.b < 0.3)
                        ++red
                }
            }
            return red
        }
        tryVerify(function () { return redPixels() > 20 }, testHarness.waitMs(10000), text)
    }

    // A picture the markup gives no size is shown within the room a notice gives a picture, its proportions
    // kept: no wider than the text (it would run out of the notice) and no higher than the markup may make
    // one. A smaller one keeps its own size.
    function test_pictureWithoutSizeFitsTheNotice_data() {
        return [
            { tag: "wider than the text", width: 4000, height: 1000, shown: [320, 80] },
            { tag: "higher than a picture is shown", width: 200, height: 4000, shown: [32, 640] },
            { tag: "smaller", width: 24, height: 40, shown: [24, 40] }
        ]
    }

    function test_pictureWithoutSizeFitsTheNotice(data) {
        const win = readyWindow()
        const answered = testHarness.picturesAnswered()
        win.showAnnouncementDialog({ "id": 46, "title": "Picture", "content": "<p><img src=\""
                                     + testHarness.solidPicture(data.width, data.height, "red") + "\"></p><p>needle</p>" })
        tryCompare(dialogOf(win), "opened", true, testHarness.waitMs(10000))
        tryVerify(function () { return testHarness.picturesAnswered() > answered }, testHarness.waitMs(10000))
        const content = child(win, "announcementContent")
        compare(content.width, 320)
        // Laid out at its size once it has come: the picture above a line of text, each line of the text's
        // height (a quarter more than what it holds).
        tryVerify(function () { return content.contentHeight > data.shown[1] }, testHarness.waitMs(10000))
        verify(content.contentWidth <= content.width, content.contentWidth + " wide")
        verify(content.contentHeight < 1.25 * data.shown[1] + 60, content.contentHeight + " high")
        // And drawn so: a red row of the shown width, as far as the window shows it.
        function redRow() {
            const image = grabImage(win.contentItem)
            const at = content.mapToItem(win.contentItem, 0, 0)
            const red = function (x, y) {
                const pixel = image.pixel(x, y)
                return pixel.r > 0.9 && pixel.g < 0.1 && pixel.b < 0.1
            }
            for (let y = Math.max(0, Math.floor(at.y)); y < image.height; ++y) {
                for (let x = Math.max(0, Math.floor(at.x)); x < image.width; ++x) {
                    if (!red(x, y))
                        continue
                    let end = x
                    while (end < image.width && red(end, y))
                        ++end
                    return end - x
                }
            }
            return 0
        }
        let row = 0
        tryVerify(function () { row = redRow(); return row >= data.shown[0] }, testHarness.waitMs(10000))
        compare(row, data.shown[0], "the red row's width")
    }

    function test_markupBound_data() {
        const cell = "<table><tr><td>"
        const closeCell = "</td></tr></table>"
        return [
            // Deeper or larger than a notice: only the text is shown.
            { tag: "tables 3000 deep", content: cell.repeat(3000) + "needle" + closeCell.repeat(3000) },
            { tag: "lists 3000 deep", content: "<ul><li>".repeat(3000) + "needle" + "</li></ul>".repeat(3000) },
            { tag: "quotes and blocks 3000 deep",
              content: "<blockquote><div>".repeat(3000) + "needle" + "</div></blockquote>".repeat(3000) },
            { tag: "tables never closed", content: cell.repeat(3000) + "needle" },
            { tag: "lists and blocks never closed", content: "<ol><li><div><blockquote>".repeat(1000) + "needle" },
            { tag: "closing tags of elements never opened",
              content: (cell + "</b></ul></tbody></p>").repeat(3000) + "needle" },
            { tag: "upper case, spaced, attributes", content: "<TABLE border=1 ><TR\n><TD class='c'>".repeat(3000) + "needle" },
            { tag: "cells by the thousand", content: "<table><tr>" + "<td>needle</td>".repeat(20000) + "</tr></table>" },
            { tag: "tables nested less deep, side by side",
              content: (cell.repeat(12) + "needle" + closeCell.repeat(12)).repeat(40) },
            // Laid out at a cost that doubles with each level.
            { tag: "tables 4 deep", content: cell.repeat(4) + "needle" + closeCell.repeat(4) },
            // Qt's reader makes a table of its own for each cell out of place here.
            { tag: "cells in table heads", content: "<thead><td>".repeat(10) + "needle" },
            // Qt's reader takes a quoted attribute name for one word: the tables after it are content.
            { tag: "tables after a quoted attribute name",
              content: "<b \"t <i title=\">" + cell.repeat(3000) + "needle\">bold</b>", keeps: "font-weight:700", shows: "bold" },
            // Ordinary notices keep their structure, also written the sloppy way.
            { tag: "a notice with a table",
              content: "<h3>Prices</h3><table border=\"1\"><thead><tr><th>Plan</th><th>Price</th></tr></thead><tbody>"
                       + "<tr><td>Monthly</td><td><b>5</b></td></tr>".repeat(30) + "</tbody></table><p>needle</p>",
              keeps: "<table" },
            { tag: "tables 3 deep", content: cell.repeat(3) + "needle" + closeCell.repeat(3), keeps: "<table" },
            { tag: "a nested list", content: "<ul><li>a<ul><li>b<ol><li>needle</li></ol></li></ul></li></ul>", keeps: "<li" },
            { tag: "a picture", content: "<p>needle <img src=\"" + redSquare + "\" width=\"24\" height=\"24\"></p>",
              keeps: "image://picture/" },
            { tag: "items and paragraphs never closed",
              content: "<ul>" + "<li>item".repeat(60) + "</ul>" + "<p>paragraph".repeat(60) + "<p>needle", keeps: "<li" },
            { tag: "cells and rows never closed",
              content: "<table>" + "<tr><td>a<td>b".repeat(60) + "</table><p>needle", keeps: "<td" },
            { tag: "tags in comments and quoted values",
              content: "<!-- " + "<div>".repeat(100) + " --><p title=\"" + "<div>".repeat(100) + "\">needle</p>"
                       + "<p title='<ul>'>x</p>".repeat(100),
              keeps: "<p" },
            { tag: "empty and self-closed elements",
              content: "<p>needle" + "<br>".repeat(50) + "<hr/>".repeat(30) + "<span/>".repeat(40) + "</p>", keeps: "<br" },
            // Nothing the markup sets can blank the notice: a picture is held to the notice's width, a style
            // sheet goes, and a style attribute keeps a font size within reach.
            { tag: "a picture 30000 wide and high",
              content: "<p>needle <img src=\"" + redSquare + "\" width=\"30000\" height=\"30000\"></p>",
              keeps: "width=\"320\" height=\"320\"", lacks: "30000" },
            { tag: "a style sheet", content: "<style>p { font-size: 30000px }</style><p>needle</p>", keeps: "<p",
              lacks: "30000" },
            { tag: "a font size in a style attribute", content: "<p style=\"font-size:30000px\">needle</p>",
              keeps: "font-size:40px", lacks: "30000" }
        ]
    }

    // Markup from the panel is bounded before Qt's HTML reader or writer sees it.
    function test_markupBound(data) {
        const cleaned = RichText.withoutRemoteResources(data.content, Theme.accentColor, "announcement-1")
        const shown = cleaned.replace(/<style[^]*?<\/style>/gi, "").replace(/<[^>]*>/g, "")
        verify(shown.indexOf(data.shows || "needle") >= 0, cleaned.substring(0, 2000))
        if (data.lacks)
            verify(cleaned.indexOf(data.lacks) < 0, cleaned.substring(0, 2000))
        if (data.keeps)
            verify(cleaned.indexOf(data.keeps) >= 0, cleaned.substring(0, 2000))
        else
            verify(!/<(?!br>)/i.test(cleaned), "plain text: " + cleaned.substring(0, 2000))
    }

    // An announcement of many large inline pictures (300, each a different picture of 320 x 640, the most
    // a notice shows of one: 0.8 MB decoded) holds one budget of them: the pictures past it show as missing
    // ones do, and the text shows. What the window holds then is measured once it has drawn them, and
    // drawn them anew in the other theme: the pictures, their textures and, for the frame in which the text
    // is drawn anew, the textures of the frame before (Qt's text makes its pictures' textures again each
    // time it is drawn anew, and frees the old ones at the end of that frame). Three budgets and some
    // slack; without the budget it would be 300 pictures and their textures.
    function test_manyLargePicturesStayWithinTheBudget() {
        const win = readyWindow()
        const count = 300
        let markup = "<p>Before the pictures.</p>"
        for (let i = 0; i < count; ++i) {
            const colour = Qt.rgba((i % 16) / 15, Math.floor(i / 16) / 31, 0.5, 1)
            markup += "<p><img src=\"" + testHarness.solidPicture(320, 640, colour) + "\"></p>"
        }
        markup += "<p>After the pictures.</p>"
        const bound = 3 * 128 + 64
        const answered = testHarness.picturesAnswered()
        testHarness.startMemoryPeak()
        win.showAnnouncementDialog({ "id": 44, "title": "Pictures", "content": markup })
        tryCompare(dialogOf(win), "opened", true, testHarness.waitMs(10000))
        // Each wait also ends once the memory has passed the bound, so that a failure does not exhaust the
        // machine.
        const passed = function () { return testHarness.memoryNowMb() > bound }
        tryVerify(function () { return testHarness.picturesAnswered() >= answered + count || passed() }, testHarness.waitMs(60000))
        // The pictures that fit (a hundred and sixty) are laid out at their size once all are answered, and
        // drawn.
        const content = child(win, "announcementContent")
        tryVerify(function () { return content.implicitHeight > 150 * 640 || passed() }, testHarness.waitMs(10000))
        verify(waitForRendering(content, testHarness.waitMs(10000)))
        Theme.darkMode = true
        verify(waitForRendering(content, testHarness.waitMs(10000)))
        const peak = testHarness.memoryPeakMb()
        console.log("announcement pictures: " + (testHarness.picturesAnswered() - answered) + " answered, "
                    + Math.round(peak) + " MB above the start at the peak")
        verify(peak < bound, Math.round(peak) + " MB above the start")
        verify(content.text.indexOf("After the pictures.") >= 0)
    }

    // ---- the title after a resize ----

    function test_titleWrapsAfterResize_data() {
        const rows = []
        for (const via of ["popup", "announcements page"])
            for (const lang of ["en", "zh", "zh-Hant"])
                rows.push({ tag: via + ", " + lang, via: via, lang: lang })
        return rows
    }

    // A two-line title shows both lines when it opens after the window was made its smallest and back,
    // the dialog having shown a one-line title before.
    function test_titleWrapsAfterResize(data) {
        Translations.currentLanguage = data.lang
        const win = readyWindow()
        const dialog = dialogOf(win)
        const title = child(win, "announcementTitleText")
        win.showAnnouncementDialog(announcementA)
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        compare(title.lineCount, 1)
        dialog.close()
        tryCompare(dialog, "visible", false, testHarness.waitMs(10000))
        for (const size of [[360, 560], [400, 850]]) {
            win.width = size[0]
            win.height = size[1]
            tryVerify(function () { return win.width === size[0] && win.height === size[1] }, testHarness.waitMs(10000))
            waitForRendering(win.contentItem)
        }
        const entry = { "id": 31, "title": "New routes in Singapore and Frankfurt for every plan",
                        "content": "<p>Two more.</p>" }
        if (data.via === "popup") {
            win.showAnnouncementDialog(entry)
        } else {
            child(win, "mainContent").currentSection = 5
            child(win, "announcementPage").announcementSelected(entry)
        }
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        waitForRendering(win.contentItem)
        compare(title.lineCount, 2)
        verify(!title.truncated, "the whole title shows")
        verify(title.height >= title.implicitHeight - 0.5, title.height + " of " + title.implicitHeight)
        const header = child(win, "announcementHeader")
        const box = header.mapFromItem(title, 0, 0, title.width, title.height)
        verify(box.y >= 0 && box.y + box.height <= header.height + 0.5, "inside the header")
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/announcement_title_after_resize_"
                                        + data.lang + ".png")
    }

    function test_longBodyScrollsWithin80Percent() {
        const win = readyWindow()
        let body = ""
        for (let i = 0; i < 80; ++i)
            body += "<p>Line " + i + " of a long announcement.</p>"
        win.showAnnouncementDialog({ "id": 5, "title": "Long", "content": body })
        const dialog = dialogOf(win)
        tryCompare(dialog, "opened", true)
        verify(dialog.height <= win.height * 0.8 + 1, dialog.height + " of " + win.height)
        verify(child(win, "announcementFlick").interactive)
        dialog.close()
        tryCompare(dialog, "visible", false)
        win.showAnnouncementDialog(announcementA)
        tryCompare(dialog, "opened", true)
        tryVerify(function () { return !child(win, "announcementFlick").interactive })
        tryVerify(function () { return dialog.height < win.height * 0.5 })
    }

    function test_modalLayerDimsWindow_data() {
        return [
            { tag: "notice, light", dialog: "messageDialog", dark: false },
            { tag: "notice, dark", dialog: "messageDialog", dark: true },
            { tag: "announcement, dark", dialog: "announcementDialog", dark: true },
            { tag: "about, dark", dialog: "aboutDialog", dark: true }
        ]
    }

    // Behind each dialog the window gets darker, in both palettes (the style's own layer lightened a
    // dark window).
    function test_modalLayerDimsWindow(data) {
        Theme.darkMode = data.dark
        const win = readyWindow()
        tryCompare(child(win, "loadingOverlay"), "active", false, testHarness.waitMs(10000))
        const x = 5
        const y = win.height - 5
        const before = grabImage(win.contentItem).pixel(x, y)
        if (data.dialog === "messageDialog")
            win.showMessage("Title", "Body")
        else if (data.dialog === "announcementDialog")
            win.showAnnouncementDialog(announcementA)
        else
            child(win, "mainContent").openAboutDialog()
        const dialog = child(win, data.dialog)
        tryCompare(dialog, "opened", true, testHarness.waitMs(10000))
        const after = grabImage(win.contentItem).pixel(x, y)
        verify(Contrast.luminance(after) < Contrast.luminance(before) * 0.8,
               "before " + before + ", behind the dialog " + after)
        dialog.close()
    }

    // ---- screenshots ----

    function test_screenshots_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        const suffix = data.dark ? "_dark" : "_light"
        const win = readyWindow()
        win.showMessage("No route available",
                        "No route is available for your current plan. Please try again later or purchase a plan.")
        const notice = child(win, "messageDialog")
        tryCompare(notice, "opened", true)
        waitForRendering(win.contentItem)
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/notice_dialog" + suffix + ".png")
        notice.close()
        tryCompare(notice, "visible", false)
        win.showAnnouncementDialog({ "id": 9, "title": "Scheduled maintenance on Sunday night",
            "content": "<p>Some routes restart between <b>02:00</b> and <b>03:00</b>.</p><p>Details: <a href=\"https://example.com/status\">status page</a></p>" })
        tryCompare(dialogOf(win), "opened", true)
        waitForRendering(win.contentItem)
        grabImage(win.contentItem).save(testHarness.screenshotDir + "/announcement_dialog" + suffix + ".png")
    }
}

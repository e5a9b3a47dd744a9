import QtQuick
import QtTest
import appclient

// A row of a page costs the same, with its focus ring, whether the page holds ten rows or ten thousand
// (a long list from the panel); and Return still clicks the focused row alone.
TestCase {
    id: testCase
    name: "ManyRings"
    when: windowShown
    visible: true
    width: 300
    height: 400

    property var clicks: []

    Component {
        id: pageComponent
        Column {
            property alias rows: repeater.model

            function row(index) {
                return repeater.itemAt(index)
            }

            Repeater {
                id: repeater
                Item {
                    signal clicked
                    width: 200
                    height: 20
                    activeFocusOnTab: true
                    onClicked: testCase.clicks = testCase.clicks.concat([index])
                    FocusRing {}
                }
            }
        }
    }

    // The GUI thread's CPU milliseconds per row to make a page of `rows` rows, and the page: the page's
    // own work, whatever else the machine runs.
    function timedPage(rows) {
        const started = testHarness.threadCpuMs()
        const page = pageComponent.createObject(testCase, { rows: rows })
        const perRow = (testHarness.threadCpuMs() - started) / rows
        verify(page)
        compare(page.children.length, rows + 1)
        return { page: page, perRow: perRow }
    }

    // CPU milliseconds per row of pages of ten rows, made one after another, each gone before the next,
    // until they add up to far more than the clock's grain.
    function smallPageRow() {
        gc()
        let pages = 0
        let perRow = 0
        while (pages < 50 || perRow * 10 * pages < 300) {
            const made = timedPage(10)
            perRow = (perRow * pages + made.perRow) / (pages + 1)
            ++pages
            made.page.destroy()
            wait(0)
        }
        return perRow
    }

    // A row made among ten thousand costs at most `factor` times one made among ten: in a page of
    // them, or in a page beside it (what a ring costs may grow with the window's rings, not only its
    // page's). Both figures are hundreds of milliseconds of CPU; the sanitizer build checks no bound.
    function test_rowCostIndependentOfPageSize() {
        const factor = 3
        const alone = smallPageRow()
        gc()
        const large = timedPage(10000)
        const beside = smallPageRow()
        const figures = "among 10: " + alone.toFixed(3) + " ms, among 10000: " + large.perRow.toFixed(3)
                        + " ms, beside 10000: " + beside.toFixed(3) + " ms"
        console.info("CPU per row", figures)
        if (!testHarness.sanitized)
            verify(large.perRow <= factor * alone && beside <= factor * alone, figures)

        for (const index of [9999, 0]) {
            const row = large.page.row(index)
            row.forceActiveFocus(Qt.TabFocusReason)
            verify(row.activeFocus)
            keyClick(Qt.Key_Return)
        }
        compare(clicks, [9999, 0])
        large.page.destroy()
    }
}

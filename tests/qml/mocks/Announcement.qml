import QtQuick
import "base"

// The announcement back end (`announcement`). Tests call setPopupAnnouncements / setPageAnnouncements,
// or script the page fetch: `nextPageAnnouncements` is what a fetch delivers, a non-empty
// `pageFetchFailure` makes it fail with that text (and sets `pageAnnouncementsFailed`). Fetches answer at
// once, like the real synchronous call.
MockBackend {
    property bool isLoading: false
    // The last page-list load failed, as the back end says until the next answered one.
    property bool pageAnnouncementsFailed: false
    property var popupAnnouncements: []
    property var pageAnnouncements: []
    property bool hasFetchedPageAnnouncements: false
    property bool pageAnnouncementsCut: false
    readonly property int popupAnnouncementCount: popupAnnouncements.length
    readonly property int pageAnnouncementCount: pageAnnouncements.length
    property var nextPageAnnouncements: []
    property string pageFetchFailure: ""

    signal operationFailed(string error)

    function setPopupAnnouncements(list) { popupAnnouncements = list }
    function setPageAnnouncements(list) { hasFetchedPageAnnouncements = true; pageAnnouncements = list }

    function getPopupAnnouncement(index) { return index >= 0 && index < popupAnnouncements.length ? popupAnnouncements[index] : ({}) }
    // Counted apart from the recorded calls, a page may read thousands of rows; in an object whose change
    // notifies nothing, as the rows read it in their bindings.
    readonly property var pageReads: ({ count: 0 })
    function getPageAnnouncement(index) {
        ++pageReads.count
        return index >= 0 && index < pageAnnouncements.length ? pageAnnouncements[index] : ({})
    }
    function fetchPopupAnnouncements(page, size) { record("fetchPopupAnnouncements", [page, size]); return true }
    function fetchPageAnnouncements(page, size) {
        record("fetchPageAnnouncements", [page, size])
        pageAnnouncementsFailed = pageFetchFailure !== ""
        if (pageFetchFailure !== "") {
            operationFailed(pageFetchFailure)
            return false
        }
        setPageAnnouncements(nextPageAnnouncements.slice())
        return true
    }
    function ensurePageAnnouncements(page, size) {
        record("ensurePageAnnouncements", [page, size])
        if (hasFetchedPageAnnouncements)
            return true
        return fetchPageAnnouncements(page, size)
    }
}

import QtQuick
import "base"

// The announcement back end (`announcement`). Tests call setPopupAnnouncements / setPageAnnouncements.
MockBackend {
    property bool isLoading: false
    property var popupAnnouncements: []
    property var pageAnnouncements: []
    property bool hasFetchedPageAnnouncements: false
    readonly property int popupAnnouncementCount: popupAnnouncements.length
    readonly property int pageAnnouncementCount: pageAnnouncements.length

    signal operationFailed(string error)

    function setPopupAnnouncements(list) { popupAnnouncements = list }
    function setPageAnnouncements(list) { pageAnnouncements = list; hasFetchedPageAnnouncements = true }

    function getPopupAnnouncement(index) { return index >= 0 && index < popupAnnouncements.length ? popupAnnouncements[index] : ({}) }
    function getPageAnnouncement(index) { return index >= 0 && index < pageAnnouncements.length ? pageAnnouncements[index] : ({}) }
    function fetchPopupAnnouncements(page, size) { record("fetchPopupAnnouncements", [page, size]); return true }
    function fetchPageAnnouncements(page, size) { record("fetchPageAnnouncements", [page, size]); return true }
    function ensurePageAnnouncements(page, size) { record("ensurePageAnnouncements", [page, size]); return true }
}

import QtQuick

// Stand-in for the announcement page until its own task lands: its host interface and the deferred load.
Item {
    id: announcementPage

    property bool active: false
    property bool pendingAnnouncementLoad: false

    signal announcementSelected(var item)

    function stopDeferredLoad() {
        deferredAnnouncementTimer.stop()
        pendingAnnouncementLoad = false
    }

    function ensureAnnouncementsLoaded() {
        if (!auth.isLoggedIn) {
            stopDeferredLoad()
            return
        }
        if (announcement.hasFetchedPageAnnouncements) {
            stopDeferredLoad()
            announcement.ensurePageAnnouncements()
            return
        }
        pendingAnnouncementLoad = true
        deferredAnnouncementTimer.restart()
    }

    onActiveChanged: {
        if (active)
            ensureAnnouncementsLoaded()
        else
            stopDeferredLoad()
    }

    Timer {
        id: deferredAnnouncementTimer
        interval: 280
        repeat: false
        onTriggered: {
            announcementPage.pendingAnnouncementLoad = false
            if (announcementPage.active)
                announcement.ensurePageAnnouncements()
        }
    }
}

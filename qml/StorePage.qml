import QtQuick

// Stand-in for the store page until its own task lands: its host interface and the deferred load.
Item {
    id: storePage

    property bool active: false
    property bool menuOpen: false
    property bool paymentOverlayOpen: false
    property bool pendingPageRefresh: false

    function stopDeferredLoad() {
        deferredStoreRefreshTimer.stop()
        pendingPageRefresh = false
    }

    function ensureStoreDataLoaded() {
        if (!auth.isLoggedIn || store.hasStoreData) {
            stopDeferredLoad()
            return
        }
        pendingPageRefresh = true
        deferredStoreRefreshTimer.restart()
    }

    onActiveChanged: {
        if (active)
            ensureStoreDataLoaded()
        else
            stopDeferredLoad()
    }

    Timer {
        id: deferredStoreRefreshTimer
        interval: 280
        repeat: false
        onTriggered: {
            storePage.pendingPageRefresh = false
            if (storePage.active && !storePage.menuOpen && !storePage.paymentOverlayOpen)
                store.ensureStoreData()
        }
    }
}

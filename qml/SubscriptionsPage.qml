import QtQuick

// Stand-in for the connection page until its own task lands: its host interface, the deferred plan
// fetch and the window-wide loading overlay.
Item {
    id: subscriptionsPage

    property bool active: false
    property bool pendingSubscriptionLoad: false
    // Every way a load ends lowers this: the deferred fetch firing, a refused or failed fetch (the back
    // end's isLoading ends), the page turning inactive and the session ending.
    readonly property bool showingSubscriptionLoadingState: auth.isLoggedIn && !subscribeHandler.hasFetchedNodes
                                                            && (pendingSubscriptionLoad || subscribeHandler.isLoading)

    signal showMessage(string title, string text)
    signal loginRequested()
    signal openStoreRequested()

    function stopDeferredLoad() {
        deferredFetchTimer.stop()
        pendingSubscriptionLoad = false
    }

    function ensureSubscriptionsLoaded() {
        if (!auth.isLoggedIn || auth.isInitializing || subscribeHandler.hasFetchedNodes) {
            stopDeferredLoad()
            return
        }
        pendingSubscriptionLoad = true
        deferredFetchTimer.restart()
    }

    onActiveChanged: {
        if (active) {
            if (auth.isLoggedIn && !auth.isInitializing)
                ensureSubscriptionsLoaded()
        } else {
            stopDeferredLoad()
        }
    }

    Connections {
        target: auth
        function onIsLoggedInChanged() {
            if (!auth.isLoggedIn)
                subscriptionsPage.stopDeferredLoad()
        }
    }

    Timer {
        id: deferredFetchTimer
        interval: 280
        repeat: false
        onTriggered: {
            subscriptionsPage.pendingSubscriptionLoad = false
            if (subscriptionsPage.active && auth.isLoggedIn)
                subscribeHandler.fetchNodes()
        }
    }

    PageLoadingOverlay {
        objectName: "subscriptionsLoadingOverlay"
        active: subscriptionsPage.showingSubscriptionLoadingState
    }
}

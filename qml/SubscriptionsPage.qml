import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The connection page: plan 0 as one card with the power hero and its route entry, or the empty state
// with the free-plan claim; over them the node picker, the dialogs and the page's one toast.
Item {
    id: subscriptionsPage

    property bool active: false
    // A layer of the window lies over the whole page (the side menu): nothing on it can be seen.
    property bool covered: false
    // The route picker has settled over the whole page, or the page itself is covered.
    readonly property bool heroCovered: covered || (nodePickerPage.open && nodePickerPage.opacity === 1
                                                    && nodePickerPage.x === 0)
    property bool pendingInitialSubscriptionLoad: false
    property bool manualRefreshInProgress: false
    property bool claimFreeInProgress: false
    property string fetchErrorMessage: ""
    property int subscriptionDataRevision: 0

    readonly property color accentSoftColor: Theme.darkMode ? "#8be1ff" : "#3aa3eb"
    readonly property color accentShadowColor: Theme.darkMode ? "#5dc2ff" : "#1289e0"
    readonly property color successSoftColor: Theme.darkMode ? "#86f0dc" : "#39c1a4"
    readonly property color successShadowColor: Theme.darkMode ? "#42e4c8" : "#15b594"
    readonly property int heroPanelHeight: 300
    readonly property int heroClusterLift: -10

    // What stands in the plan card's place: "plans"; "failed" when the last fetch failed and no plan is on
    // show; "loading" until the session's first plan list has come; "none" (the no-plan texts and their
    // actions) only once the panel has answered that the account holds no plan, or while signed out.
    readonly property string planState: subscribeHandler.subscriptionCount > 0 ? "plans"
        : !auth.isLoggedIn ? "none"
        : subscribeHandler.planListFailed ? "failed"
        : subscribeHandler.hasFetchedNodes ? "none"
        : "loading"

    readonly property bool showingSubscriptionLoadingState: auth.isLoggedIn
        && (auth.isInitializing || manualRefreshInProgress || pendingInitialSubscriptionLoad
            || (subscribeHandler.isLoading && !subscribeHandler.hasFetchedNodes))

    property var pendingConnectAction: null
    property string pendingConnectSubscriptionUrl: ""
    property string pendingResumeProgressSubscriptionUrl: ""
    // A connect that failed during a sweep is told when the sweep hands the look back: its message.
    property string connectFailureAfterSweep: ""
    property string connectFailureCommandAfterSweep: ""
    // The step that follows the service's running change: { change, next(result) }. The service reports
    // the change's end by connectionChangeFinished; the step belongs to the page, so it outlives any card.
    property var changeStep: null
    // A connect, disconnect or node switch of the page is under way (from the click until its last step):
    // the card takes no input until it is done.
    readonly property bool connectionChangeRunning: changeStep !== null

    // The plan card's power button with its halo, and its route entry, while the card exists.
    property Item planPowerControl: null
    property Item planRouteControl: null
    // The plan card shows that its tunnel is being stopped (the list holds at most that one card, its current item).
    readonly property bool cardShowsStop: !!subscriptionCardsList.currentItem
                                          && subscriptionCardsList.currentItem.stopping

    // Node picker state.
    property alias nodePickerOpen: nodePickerPage.open
    property alias nodePickerSubscriptionIndex: nodePickerPage.subscriptionIndex
    property alias nodePickerSubscriptionUrl: nodePickerPage.subscriptionUrl
    property alias nodePickerSubscriptionTier: nodePickerPage.subscriptionTier
    readonly property alias nodePickerFreeTier: nodePickerPage.freeTier
    property alias nodePickerNodes: nodePickerPage.nodes
    property alias nodePickerNodesCut: nodePickerPage.nodesCut

    signal showMessage(string title, string text)
    signal loginRequested()
    signal openStoreRequested()
    signal connectProgressRequested(int subscriptionIndex)
    signal reconnectFlashRequested(int subscriptionIndex)

    // ---- loading ----

    function ensureSubscriptionsLoaded() {
        if (!auth.isLoggedIn || auth.isInitializing || subscribeHandler.hasFetchedNodes) {
            pendingInitialSubscriptionLoad = false
            deferredSubscriptionRefreshTimer.stop()
            return
        }
        pendingInitialSubscriptionLoad = true
        deferredSubscriptionRefreshTimer.restart()
    }

    // A refused fetch may end without a signal, so the flag is lowered here too.
    function performSubscriptionRefresh() {
        if (!auth.isLoggedIn || !subscribeHandler.fetchNodes())
            pendingInitialSubscriptionLoad = false
    }

    function manualRefreshSubscriptions() {
        if (!auth.isLoggedIn || manualRefreshInProgress)
            return
        manualRefreshInProgress = true
        pendingInitialSubscriptionLoad = false
        Qt.callLater(function () {
            if (!subscriptionsPage.manualRefreshInProgress)
                return
            if (!subscribeHandler.fetchNodes())
                subscriptionsPage.manualRefreshInProgress = false
        })
    }

    function showFetchFailure(error) {
        const key = Translations.errorKey(error)
        const message = key !== "" ? Translations.t(key) : Translations.translateError(error)
        if (key === "error_auth_expired") {
            fetchErrorMessage = ""
            claimFlash.showError(Translations.t("error_auth_expired_title"), message)
        } else if (key === "error_timeout" || key === "error_connection") {
            fetchErrorMessage = ""
            claimFlash.showError(Translations.t("error_connection_restart_title"),
                                 Translations.t("error_connection_restart_message"))
        } else {
            fetchErrorMessage = message
        }
    }

    onActiveChanged: {
        if (active) {
            if (auth.isLoggedIn && !auth.isInitializing)
                ensureSubscriptionsLoaded()
        } else {
            deferredSubscriptionRefreshTimer.stop()
            pendingInitialSubscriptionLoad = false
        }
    }

    // ---- connect flow ----

    function planCard() {
        return subscriptionCardsList.count > 0 ? subscriptionCardsList.itemAtIndex(0) : null
    }

    function showConnectProgress(subscriptionIndex) {
        connectProgressRequested(subscriptionIndex)
    }

    function flashReconnect(subscriptionIndex) {
        reconnectFlashRequested(subscriptionIndex)
    }

    function showConnectProgressForSubscriptionUrl(subscriptionUrl) {
        if (!subscriptionUrl)
            return false
        const index = subscribeHandler.subscriptionIndexForUrl(subscriptionUrl)
        if (index >= 0) {
            pendingResumeProgressSubscriptionUrl = ""
            showConnectProgress(index)
            return true
        }
        pendingResumeProgressSubscriptionUrl = subscriptionUrl
        return false
    }

    // The connect step for a plan, built here so it outlives any card: stops another plan's tunnel
    // first, and toggles the engine only while it is stopped, so a click never ends in a disconnect.
    function connectActionFor(subscriptionUrl) {
        return function () { subscriptionsPage.runConnectStep(subscriptionUrl) }
    }

    // Asks the service for a change (`request` returns whether it began) and goes on with `next(result)`
    // when the service reports its end. A request the service took without a change to wait for goes on
    // at once; a refused one ends the flow here (false).
    function runChange(change, request, next) {
        const step = { "change": change, "next": next }
        changeStep = step
        if (!request()) {
            if (changeStep === step)
                changeStep = null
            return false
        }
        if (changeStep === step && !service.connectionChanging)
            finishStep(step, "ok")
        return true
    }

    // The next step begins before this one is dropped, so the card never looks idle between the two.
    function finishStep(step, result) {
        step.next(result)
        if (changeStep === step)
            changeStep = null
    }

    function runConnectStep(subscriptionUrl) {
        connectStep(subscriptionUrl)
    }

    function connectStep(subscriptionUrl) {
        if (!service.isConnected) {
            startPlan(subscriptionUrl)
            return
        }
        const stopping = runChange("stop", function () { return service.ToggleConnection() }, function (result) {
            // The helper did not answer: the host says so, and no other plan starts beside its tunnel.
            if (result === "unanswered")
                return
            if (service.isConnected) {
                if (result !== "abandoned")
                    subscriptionsPage.showClaimFlash(false, Translations.t("engine_stop_failed_title"),
                                                     Translations.t("previous_connection_stop_failed_message"))
                return
            }
            subscriptionsPage.startPlan(subscriptionUrl)
        })
        if (!stopping)
            showClaimFlash(false, Translations.t("engine_stop_failed_title"),
                           Translations.t("previous_connection_stop_failed_message"))
    }

    function startPlan(subscriptionUrl) {
        if (!service.selectSubscription(subscriptionUrl)) {
            showNoAvailableRoute()
            return
        }
        if (service.isConnected)
            return
        const started = runChange("start", function () { return service.ToggleConnection() }, function (result) {
            if (!service.isConnected && result !== "abandoned")
                subscriptionsPage.reportStartFailure()
        })
        if (!started)
            reportStartFailure()
    }

    function reportStartFailure() {
        reportConnectFailure(service.startFailure !== "" ? Translations.t("engine_start_" + service.startFailure) : "")
    }

    // `command`: what the user runs to remove the cause; the message then stays until closed.
    function reportConnectFailure(message, command) {
        const text = message || Translations.t("engine_start_failed_message")
        const card = planCard()
        if (card && card.connectInProgress) {
            connectFailureAfterSweep = text
            connectFailureCommandAfterSweep = command || ""
            return
        }
        claimFlash.showError(Translations.t("engine_start_failed_title"), text, command)
    }

    function disconnect() {
        const stopping = runChange("stop", function () { return service.ToggleConnection() }, function (result) {
            if (service.isConnected && result !== "abandoned")
                subscriptionsPage.showClaimFlash(false, Translations.t("engine_stop_failed_title"),
                                                 Translations.t("engine_stop_failed_message"))
        })
        if (!stopping)
            showClaimFlash(false, Translations.t("engine_stop_failed_title"), Translations.t("engine_stop_failed_message"))
    }

    function connectWithPrivilegeCheck(subUrl, connectAction) {
        checkPrivilegeAndConnect(subUrl, connectAction)
    }

    function checkPrivilegeAndConnect(subUrl, connectAction) {
        if (service.hasPrivileges) {
            service.clearPendingConnection()
            service.tunEnabled = true
            connectAction()
            return
        }
        pendingConnectSubscriptionUrl = subUrl
        if (service.requiresPasswordInput) {
            pendingConnectAction = connectAction
            elevationDialog.open()
            return
        }
        service.preparePendingConnection(subUrl)
        const asked = runChange("elevation", function () { return service.requestPrivileges() }, function (result) {
            subscriptionsPage.elevationAnswered(result, connectAction)
        })
        if (!asked)
            elevationAnswered("failed", connectAction)
    }

    function elevationAnswered(result, connectAction) {
        if (result === "ok" && service.hasPrivileges) {
            service.clearPendingConnection()
            pendingConnectSubscriptionUrl = ""
            service.tunEnabled = true
            connectAction()
        } else if (result !== "ok") {
            pendingConnectSubscriptionUrl = ""
            service.clearPendingConnection()
            // A dismissed prompt has no cause to tell; a missing piece comes with the command that adds it.
            if (result !== "abandoned" && service.elevationFailure !== "")
                reportConnectFailure(Translations.t("elevation_" + service.elevationFailure),
                                     service.elevationRemedy)
        }
    }

    property bool elevationSucceeded: false

    function submitElevation(password) {
        elevationDialog.submitting = true
        if (pendingConnectSubscriptionUrl !== "")
            service.preparePendingConnection(pendingConnectSubscriptionUrl)
        const asked = runChange("elevation", function () { return service.requestPrivilegesWithPassword(password) },
                                function (result) { subscriptionsPage.passwordAnswered(result) })
        if (!asked)
            passwordAnswered("failed")
    }

    function passwordAnswered(result) {
        elevationDialog.submitting = false
        if (result !== "ok") {
            if (result === "abandoned")
                return
            elevationDialog.errorMessage = Translations.t("auth_failed")
            elevationDialog.clearPassword()
            elevationDialog.passwordField.forceActiveFocus()
            return
        }
        const action = pendingConnectAction
        pendingConnectAction = null
        elevationSucceeded = true
        elevationDialog.close()
        if (service.hasPrivileges) {
            service.clearPendingConnection()
            pendingConnectSubscriptionUrl = ""
            service.tunEnabled = true
            if (action)
                action()
        }
    }

    // Every close but a successful submit drops the waiting connection, so a later elevated start
    // never connects a plan the user gave up on.
    function abandonPendingConnection() {
        pendingConnectAction = null
        pendingConnectSubscriptionUrl = ""
        service.clearPendingConnection()
    }

    // ---- dialogs and notices ----

    function showVipUpgradePrompt() {
        if (!vipUpgradeDialog.opened)
            vipUpgradeDialog.open()
    }

    function showNoRemainingTraffic() {
        if (!noRemainingTrafficDialog.opened)
            noRemainingTrafficDialog.open()
    }

    function showNoAvailableRoute() {
        showMessage(Translations.t("no_available_route_title"), Translations.t("no_available_route_message"))
    }

    // ---- node picker ----

    function openNodePicker(subscriptionIndex, subscriptionUrl) {
        nodePickerSubscriptionIndex = subscriptionIndex
        nodePickerSubscriptionUrl = subscriptionUrl
        nodePickerSubscriptionTier = subscribeHandler.subscriptionTier(subscriptionIndex)
        nodePickerNodes = subscribeHandler.getNodes(subscriptionIndex)
        nodePickerNodesCut = subscribeHandler.getSubscription(subscriptionIndex).nodes_cut === true
        nodePickerOpen = true
    }

    function refreshNodePickerModel() {
        if (!nodePickerOpen)
            return
        if (!auth.isLoggedIn || subscribeHandler.subscriptionCount <= 0) {
            nodePickerSubscriptionUrl = ""
            nodePickerSubscriptionTier = ""
            nodePickerNodes = []
            nodePickerNodesCut = false
            return
        }
        let index = nodePickerSubscriptionIndex
        const listed = subscribeHandler.subscriptionIndexForUrl(nodePickerSubscriptionUrl)
        if (listed >= 0)
            index = listed
        if (index < 0 || index >= subscribeHandler.subscriptionCount)
            index = 0
        const record = subscribeHandler.getSubscription(index)
        nodePickerSubscriptionIndex = index
        nodePickerSubscriptionUrl = record.url ? record.url : ""
        nodePickerSubscriptionTier = subscribeHandler.subscriptionTier(index)
        nodePickerNodes = subscribeHandler.getNodes(index)
        nodePickerNodesCut = record.nodes_cut === true
    }

    function closeNodePicker() {
        nodePickerOpen = false
    }

    function stageNodePickerSelection(randomTag, autoRoute) {
        if (!randomTag || !nodePickerSubscriptionUrl)
            return false
        if (!service.selectSubscription(nodePickerSubscriptionUrl))
            return false
        return autoRoute ? service.selectProxyAuto(randomTag) : service.selectProxy(randomTag)
    }

    function startNodePickerSelection(randomTag, autoRoute) {
        const url = nodePickerSubscriptionUrl
        const index = nodePickerSubscriptionIndex
        if (!stageNodePickerSelection(randomTag, autoRoute)) {
            showNoAvailableRoute()
            closeNodePicker()
            return
        }
        closeNodePicker()
        showConnectProgress(index)
        connectWithPrivilegeCheck(url, connectActionFor(url))
    }

    // A live switch waits for the engine's controller: the picker closes first, and the card takes no
    // input until the service reports the answer. A refused switch is told, and the card keeps showing
    // the route the engine really uses.
    function switchRunningRoute(randomTag, autoRoute) {
        const index = nodePickerSubscriptionIndex
        closeNodePicker()
        const switching = runChange("switch", function () {
            return autoRoute ? service.selectProxyAuto(randomTag) : service.selectProxy(randomTag)
        }, function (result) {
            if (result === "ok")
                subscriptionsPage.flashReconnect(index)
            else if (result !== "abandoned")
                subscriptionsPage.showSwitchFailure()
        })
        if (!switching)
            showSwitchFailure()
    }

    function showSwitchFailure() {
        showClaimFlash(false, Translations.t("node_switch_failed_title"), Translations.t("node_switch_failed_message"))
    }

    function pickerPlanRunsElsewhere() {
        return service.isConnected && service.selectedSubscription !== nodePickerSubscriptionUrl
    }

    function pickerPlanOutOfTraffic() {
        return subscribeHandler.getSubscription(nodePickerSubscriptionIndex).has_remaining_traffic === false
    }

    function showDifferentSubscription() {
        showMessage(Translations.t("different_subscription"), Translations.t("different_subscription_msg"))
    }

    function pickNodeRoute(randomTag, autoRoute) {
        if (!randomTag) {
            showNoAvailableRoute()
            closeNodePicker()
        } else if (service.isConnected) {
            switchRunningRoute(randomTag, autoRoute)
        } else {
            startNodePickerSelection(randomTag, autoRoute)
        }
    }

    function handleAutoRowClick() {
        if (!nodePickerOpen)
            return
        if (pickerPlanRunsElsewhere()) {
            showDifferentSubscription()
        } else if (nodePickerPage.autoActive) {
            closeNodePicker()
        } else if (pickerPlanOutOfTraffic()) {
            showNoRemainingTraffic()
            closeNodePicker()
        } else {
            pickNodeRoute(subscribeHandler.randomTagForSubscription(nodePickerSubscriptionIndex), true)
        }
    }

    function handleClusterRowClick(cluster, routeEnabled) {
        if (!nodePickerOpen)
            return
        if (!routeEnabled) {
            showVipUpgradePrompt()
        } else if (pickerPlanRunsElsewhere()) {
            showDifferentSubscription()
        } else if (nodePickerPage.clusterActive(cluster)) {
            closeNodePicker()
        } else if (pickerPlanOutOfTraffic()) {
            showNoRemainingTraffic()
            closeNodePicker()
        } else {
            pickNodeRoute(subscribeHandler.randomTagForCluster(nodePickerSubscriptionIndex, cluster), false)
        }
    }

    // ---- empty state and free-plan claim ----

    function handleEmptyStateAction() {
        if (showingSubscriptionLoadingState)
            return
        if (auth.isLoggedIn)
            openStoreRequested()
        else
            loginRequested()
    }

    function claimFreePlan() {
        if (claimFreeInProgress)
            return
        if (!auth.isLoggedIn) {
            loginRequested()
            return
        }
        claimFreeInProgress = true
        if (!subscribeHandler.claimFreeSubscription())
            claimFreeInProgress = false
    }

    function formatClaimRemaining(seconds) {
        const value = Number(seconds)
        const remaining = Math.max(0, isNaN(value) ? 0 : value)
        const totalMinutes = Math.max(1, Math.ceil(remaining / 60))
        const hours = Math.floor(totalMinutes / 60)
        const minutes = totalMinutes % 60
        if (hours > 0 && minutes === 0)
            return Translations.t("free_plan_claim_wait_hours_only").arg(hours)
        if (hours > 0)
            return Translations.t("free_plan_claim_wait_hours").arg(hours).arg(minutes)
        return Translations.t("free_plan_claim_wait_minutes").arg(minutes)
    }

    // Why a click on the power button changes nothing now: the change under way (the service's or the
    // page's step; the button asks only while one runs), by its name.
    function showChangeUnderWay() {
        const change = service.connectionChange !== "" ? service.connectionChange : changeStep.change
        claimFlash.showError(Translations.t("connection_busy_title"),
                             Translations.t("connection_busy_" + change))
    }

    function showClaimFlash(success, title, message) {
        if (success)
            claimFlash.showSuccess(title, message)
        else
            claimFlash.showError(title, message)
    }

    // ---- back-end signals ----

    Connections {
        target: subscribeHandler

        function onFetchFailed(error) {
            subscriptionsPage.pendingInitialSubscriptionLoad = false
            subscriptionsPage.manualRefreshInProgress = false
            subscriptionsPage.showFetchFailure(error)
        }
        function onNodesFetched() {
            subscriptionsPage.pendingInitialSubscriptionLoad = false
            subscriptionsPage.manualRefreshInProgress = false
            subscriptionsPage.fetchErrorMessage = ""
            subscriptionsPage.refreshNodePickerModel()
            subscriptionsPage.showConnectProgressForSubscriptionUrl(subscriptionsPage.pendingResumeProgressSubscriptionUrl)
        }
        function onSubscriptionsChanged() {
            subscriptionsPage.subscriptionDataRevision += 1
            subscriptionsPage.refreshNodePickerModel()
        }
        function onFreeSubscriptionClaimed() {
            subscriptionsPage.claimFreeInProgress = false
            subscriptionsPage.showClaimFlash(true, Translations.t("free_plan_claimed_title"),
                                             Translations.t("free_plan_claimed_message"))
        }
        function onFreeSubscriptionClaimUnavailable(remainingSeconds) {
            subscriptionsPage.claimFreeInProgress = false
            const message = remainingSeconds > 0 ? subscriptionsPage.formatClaimRemaining(remainingSeconds)
                                                 : Translations.t("free_plan_claim_unavailable")
            subscriptionsPage.showClaimFlash(false, Translations.t("free_plan_claim_unavailable_title"), message)
        }
        function onFreeSubscriptionClaimFailed(error) {
            subscriptionsPage.claimFreeInProgress = false
            const key = Translations.errorKey(error)
            if (key === "error_timeout" || key === "error_connection")
                subscriptionsPage.showClaimFlash(false, Translations.t("error_connection_restart_title"),
                                                 Translations.t("error_connection_restart_message"))
            else if (key === "error_auth_expired")
                subscriptionsPage.showClaimFlash(false, Translations.t("error_auth_expired_title"),
                                                 Translations.t("error_auth_expired"))
            else
                subscriptionsPage.showClaimFlash(false, Translations.t("free_plan_claim_failed_title"),
                                                 Translations.translateError(error))
        }
    }

    // The account's picker, prompts and notices end with its session, so none shows for the next account.
    Connections {
        target: auth
        function onIsLoggedInChanged() {
            if (auth.isLoggedIn)
                return
            // The session's end gives the running change up: nothing of this flow follows it.
            subscriptionsPage.changeStep = null
            subscriptionsPage.pendingConnectAction = null
            subscriptionsPage.pendingConnectSubscriptionUrl = ""
            subscriptionsPage.pendingInitialSubscriptionLoad = false
            subscriptionsPage.manualRefreshInProgress = false
            subscriptionsPage.claimFreeInProgress = false
            subscriptionsPage.fetchErrorMessage = ""
            subscriptionsPage.connectFailureAfterSweep = ""
            subscriptionsPage.connectFailureCommandAfterSweep = ""
            subscriptionsPage.refreshNodePickerModel()
            subscriptionsPage.closeNodePicker()
            elevationDialog.close()
            vipUpgradeDialog.close()
            noRemainingTrafficDialog.close()
            claimFlash.dismiss()
        }
    }

    Connections {
        target: service
        function onPendingConnectionResumeStarted(subscriptionUrl) {
            subscriptionsPage.showConnectProgressForSubscriptionUrl(subscriptionUrl)
        }
        // A connection made means the set-up a staying message asked for is done, and that an earlier
        // start's failure no longer holds.
        function onIsConnectedChanged() {
            const startFailure = !claimFlash.success
                                 && claimFlash.title === Translations.t("engine_start_failed_title")
            if (service.isConnected && (claimFlash.lasting || startFailure))
                claimFlash.dismiss()
        }
        function onConnectionChangeFinished(change, result) {
            const step = subscriptionsPage.changeStep
            if (step && step.change === change)
                subscriptionsPage.finishStep(step, result)
        }
        // The helper a connect found still holding its folder has ended: the notice naming it goes, and a
        // connect can go ahead.
        function onUnansweredHelperChanged() {
            if (claimFlash.lasting && claimFlash.message === Translations.t("elevation_helper_not_ended"))
                claimFlash.dismiss()
        }
    }

    // ---- page column ----

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        Text {
            id: fetchErrorText
            objectName: "fetchErrorText"
            Layout.fillWidth: true
            text: subscriptionsPage.fetchErrorMessage
            textFormat: Text.PlainText
            color: Theme.dangerColor
            wrapMode: Text.WordWrap
            visible: text !== ""
        }

        // The panel listed more plans than the app keeps.
        CutNote {
            objectName: "plansCutNotice"
            Layout.fillWidth: true
            text: Translations.t("plans_cut_notice").arg(subscribeHandler.planLimit)
            visible: subscribeHandler.plansCut && subscribeHandler.subscriptionCount > 0
        }

        ListView {
            id: subscriptionCardsList
            objectName: "subscriptionCardsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: subscriptionsPage.planState === "plans"
            clip: true
            spacing: 16
            model: subscribeHandler.subscriptionCount > 0 ? 1 : 0
            // A start failure waiting for the sweep's end belongs to the card: it goes with the card.
            onCountChanged: if (count === 0) subscriptionsPage.connectFailureAfterSweep = ""

            delegate: Rectangle {
                id: subscriptionCard
                objectName: "subscriptionCard"

                required property int index
                readonly property int subscriptionIndex: index
                readonly property var subData: {
                    subscriptionsPage.subscriptionDataRevision
                    return subscribeHandler.getSubscription(subscriptionIndex)
                }
                readonly property string planUrl: subData && subData.url ? subData.url : ""
                readonly property bool isActiveSubscription: service.isConnected && planUrl !== ""
                                                             && service.selectedSubscription === planUrl
                // This plan's tunnel is being stopped (by the user, a sign-out or the session's end): it is
                // not shown as connected, until the engine has stopped or its helper was let go.
                readonly property bool stopping: isActiveSubscription && service.connectionChange === "stop"
                property alias connectInProgress: cardHero.connectInProgress
                property alias frozenConnectionState: cardHero.frozenConnectionState
                property alias reconnectInProgress: cardHero.reconnectInProgress
                readonly property bool displayedConnected: connectInProgress ? frozenConnectionState
                                                         : reconnectInProgress ? false
                                                         : isActiveSubscription && !stopping
                readonly property int selectionMemoryRevision: subscribeHandler.rememberedSelectionRevision
                readonly property bool isAutoSelected: {
                    selectionMemoryRevision
                    return isActiveSubscription ? service.autoRoute
                                                : subscribeHandler.rememberedAutoForSubscription(planUrl)
                }
                readonly property string selectedCluster: {
                    selectionMemoryRevision
                    if (isActiveSubscription && !service.autoRoute)
                        return subscribeHandler.clusterForTag(subscriptionIndex, service.selectedProxy)
                    if (!isActiveSubscription && !subscribeHandler.rememberedAutoForSubscription(planUrl))
                        return subscribeHandler.rememberedClusterForSubscription(planUrl)
                    return ""
                }
                // Not connected, the line reads as connecting until the ring has run back in.
                readonly property string statusText: connectInProgress || reconnectInProgress
                                                     ? Translations.t("connecting_status")
                                                     : stopping ? Translations.t("disconnecting_status")
                                                     : cardHero.ringVisible && !displayedConnected
                                                     ? Translations.t("connecting_status")
                                                     : Translations.t(displayedConnected ? "connected_status" : "tap_connect")
                readonly property string autoRouteText: Translations.t(subData && subData.tier === "free"
                                                                       ? "auto_free_route" : "auto_route")
                readonly property string nodeSummary: {
                    if (!isAutoSelected && selectedCluster !== "") {
                        const name = subscribeHandler.clusterDisplayName(selectedCluster, Translations.currentLanguage)
                        if (name !== "")
                            return name
                    }
                    return autoRouteText
                }

                function startConnectProgressAnimation() {
                    if (connectInProgress || reconnectInProgress)
                        return
                    frozenConnectionState = false
                    reconnectInProgress = false
                    connectInProgress = true
                    cardHero.startSweep()
                }

                function handlePowerClick() {
                    if (subscriptionsPage.connectionChangeRunning || service.connectionChanging) {
                        // A sweep or a flash shows the change already.
                        if (!connectInProgress && !reconnectInProgress)
                            subscriptionsPage.showChangeUnderWay()
                        return
                    }
                    if (!auth.isLoggedIn) {
                        subscriptionsPage.loginRequested()
                        return
                    }
                    if (connectInProgress || reconnectInProgress)
                        return
                    if (isActiveSubscription) {
                        cardHero.pulse()
                        subscriptionsPage.disconnect()
                        return
                    }
                    if (subData.has_remaining_traffic === false) {
                        subscriptionsPage.showNoRemainingTraffic()
                        return
                    }
                    if (!subscribeHandler.hasAvailableRouteForSubscription(subscriptionIndex)) {
                        subscriptionsPage.showNoAvailableRoute()
                        return
                    }
                    const record = subscribeHandler.getSubscription(subscriptionIndex)
                    const url = record.url ? record.url : ""
                    if (url === "") {
                        subscriptionsPage.showNoAvailableRoute()
                        return
                    }
                    cardHero.pulse()
                    startConnectProgressAnimation()
                    subscriptionsPage.connectWithPrivilegeCheck(url, subscriptionsPage.connectActionFor(url))
                }

                function handleRouteClick() {
                    if (subscriptionsPage.connectionChangeRunning || service.connectionChanging)
                        return
                    if (subData.has_remaining_traffic === false)
                        subscriptionsPage.showNoRemainingTraffic()
                    else
                        subscriptionsPage.openNodePicker(subscriptionIndex, planUrl)
                }

                onConnectInProgressChanged: {
                    if (!connectInProgress && subscriptionsPage.connectFailureAfterSweep !== "") {
                        const message = subscriptionsPage.connectFailureAfterSweep
                        const command = subscriptionsPage.connectFailureCommandAfterSweep
                        subscriptionsPage.connectFailureAfterSweep = ""
                        subscriptionsPage.connectFailureCommandAfterSweep = ""
                        claimFlash.showError(Translations.t("engine_start_failed_title"), message, command)
                    }
                }

                Connections {
                    target: subscriptionsPage
                    function onConnectProgressRequested(requestedIndex) {
                        if (requestedIndex === subscriptionCard.subscriptionIndex)
                            subscriptionCard.startConnectProgressAnimation()
                    }
                    function onReconnectFlashRequested(requestedIndex) {
                        if (requestedIndex === subscriptionCard.subscriptionIndex)
                            cardHero.startFlash()
                    }
                }

                width: ListView.view.width
                height: Math.max(ListView.view.height, cardLayout.implicitHeight + 28)
                color: "transparent"

                Component.onCompleted: {
                    subscriptionsPage.planPowerControl = cardHero.cluster
                    subscriptionsPage.planRouteControl = nodeSelectorButton
                }
                Component.onDestruction: {
                    if (subscriptionsPage.planPowerControl === cardHero.cluster)
                        subscriptionsPage.planPowerControl = null
                    if (subscriptionsPage.planRouteControl === nodeSelectorButton)
                        subscriptionsPage.planRouteControl = null
                }

                ColumnLayout {
                    id: cardLayout
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12

                    Item { Layout.fillWidth: true; Layout.fillHeight: true; Layout.preferredHeight: 2 }

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: subscriptionsPage.heroClusterLift
                        spacing: 12

                        PowerHero {
                            id: cardHero
                            objectName: "cardHero"
                            covered: subscriptionsPage.heroCovered
                            Layout.fillWidth: true
                            Layout.preferredHeight: subscriptionsPage.heroPanelHeight
                            connectedLook: subscriptionCard.displayedConnected
                            waiting: subscriptionsPage.connectionChangeRunning || service.connectionChanging
                            statusText: subscriptionCard.statusText
                            accessibleName: subscriptionCard.statusText
                            accentSoftColor: subscriptionsPage.accentSoftColor
                            accentShadowColor: subscriptionsPage.accentShadowColor
                            successSoftColor: subscriptionsPage.successSoftColor
                            successShadowColor: subscriptionsPage.successShadowColor
                            onClicked: subscriptionCard.handlePowerClick()
                        }

                        RouteEntryButton {
                            id: nodeSelectorButton
                            objectName: "nodeSelectorButton"
                            areaName: "nodeSelectorArea"
                            readonly property string clusterFlagIcon: subscribeHandler.clusterFlagIconPath(subscriptionCard.selectedCluster)
                            readonly property bool hasFlag: clusterFlagIcon !== ""
                            readonly property bool hasSelection: subscriptionCard.selectedCluster !== ""
                            Layout.alignment: Qt.AlignHCenter
                            Layout.topMargin: 12
                            Layout.preferredWidth: implicitWidth
                            Layout.preferredHeight: 56
                            label: subscriptionCard.nodeSummary
                            onClicked: subscriptionCard.handleRouteClick()

                            AppIcon {
                                objectName: "routeShuffleIcon"
                                anchors.fill: parent
                                visible: subscriptionCard.isAutoSelected
                                source: "qrc:/icons/shuffle.svg"
                                tint: Theme.accentColor
                            }
                            AppIcon {
                                objectName: "routePinIcon"
                                anchors.fill: parent
                                visible: !subscriptionCard.isAutoSelected && !nodeSelectorButton.hasSelection
                                source: "qrc:/icons/pin.svg"
                                tint: Theme.accentColor
                            }
                            ClusterFlag {
                                objectName: "routeClusterFlag"
                                anchors.fill: parent
                                visible: !subscriptionCard.isAutoSelected && nodeSelectorButton.hasSelection
                                source: nodeSelectorButton.clusterFlagIcon
                            }
                        }
                    }

                    Item { Layout.fillWidth: true; Layout.fillHeight: true; Layout.preferredHeight: 3 }
                }
            }
        }

        Flickable {
            id: emptyStateFlickable
            objectName: "emptyStateFlickable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: subscriptionsPage.planState === "none"
            clip: true
            boundsBehavior: Flickable.DragOverBounds
            contentWidth: width
            contentHeight: Math.max(height + 1, emptyStateContent.implicitHeight)
            flickableDirection: Flickable.VerticalFlick

            ColumnLayout {
                id: emptyStateContent
                objectName: "emptyStateContent"
                width: emptyStateFlickable.width
                height: Math.max(emptyStateFlickable.height, implicitHeight)
                spacing: 12

                FreeTimeButton {
                    id: freeTimeButton
                    objectName: "freeTimeButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 56
                    busy: subscriptionsPage.claimFreeInProgress
                    enabled: subscriptionsPage.active && !subscriptionsPage.claimFreeInProgress
                    onTapped: subscriptionsPage.claimFreePlan()
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    implicitHeight: emptyHeroColumn.implicitHeight + 28
                    color: "transparent"

                    ColumnLayout {
                        id: emptyHeroColumn
                        anchors.fill: parent
                        anchors.margins: 14
                        spacing: 14

                        Item { Layout.fillWidth: true; Layout.fillHeight: true; Layout.preferredHeight: 2 }

                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.topMargin: subscriptionsPage.heroClusterLift
                            spacing: 12

                            PowerHero {
                                id: emptyHero
                                objectName: "emptyHero"
                                covered: subscriptionsPage.heroCovered
                                emptyVariant: true
                                Layout.fillWidth: true
                                Layout.preferredHeight: subscriptionsPage.heroPanelHeight
                                statusText: Translations.t(auth.isLoggedIn ? "no_purchased_subscription"
                                                           : auth.isInitializing ? "restoring_session"
                                                           : auth.keychainWaiting ? "keychain_not_answered"
                                                           : "not_logged_in")
                                accessibleName: emptyNodeSelectorButton.label
                                accentSoftColor: subscriptionsPage.accentSoftColor
                                accentShadowColor: subscriptionsPage.accentShadowColor
                                onClicked: {
                                    emptyHero.pulse()
                                    subscriptionsPage.handleEmptyStateAction()
                                }
                            }

                            RouteEntryButton {
                                id: emptyNodeSelectorButton
                                objectName: "emptyNodeSelectorButton"
                                areaName: "emptyNodeSelectorArea"
                                readonly property bool shouldPromptLogin: !auth.isLoggedIn
                                Layout.alignment: Qt.AlignHCenter
                                Layout.topMargin: 12
                                Layout.preferredWidth: implicitWidth
                                Layout.preferredHeight: 56
                                label: Translations.t(shouldPromptLogin ? "sign_in_account" : "purchase_plan")
                                onClicked: subscriptionsPage.handleEmptyStateAction()

                                AppIcon {
                                    anchors.fill: parent
                                    source: emptyNodeSelectorButton.shouldPromptLogin ? "qrc:/icons/lock.svg" : "qrc:/icons/store.svg"
                                    tint: Theme.accentColor
                                }
                            }
                        }

                        Item { Layout.fillWidth: true; Layout.fillHeight: true; Layout.preferredHeight: 3 }
                    }
                }
            }
        }

        // The plans could not be loaded and none is on show: said so, with a retry, never as an account
        // without plans. A tunnel that runs meanwhile (a stored plan resumed at start) shows as connected.
        Flickable {
            id: failureFlickable
            objectName: "planFailureFlickable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: subscriptionsPage.planState === "failed"
            clip: true
            boundsBehavior: Flickable.DragOverBounds
            contentWidth: width
            contentHeight: Math.max(height + 1, failureContent.implicitHeight)
            flickableDirection: Flickable.VerticalFlick

            ColumnLayout {
                id: failureContent
                width: failureFlickable.width
                height: Math.max(failureFlickable.height, implicitHeight)
                spacing: 12

                Item { Layout.fillWidth: true; Layout.fillHeight: true; Layout.preferredHeight: 2 }

                Loader {
                    id: failureHeroLoader
                    objectName: "failureHeroLoader"
                    active: failureFlickable.visible && service.isConnected
                    visible: active
                    Layout.fillWidth: true
                    Layout.topMargin: subscriptionsPage.heroClusterLift
                    Layout.preferredHeight: active ? subscriptionsPage.heroPanelHeight : 0

                    sourceComponent: PowerHero {
                        id: failureHero
                        objectName: "failureHero"
                        readonly property bool stopping: service.connectionChange === "stop"
                        covered: subscriptionsPage.heroCovered
                        connectedLook: !stopping
                        waiting: subscriptionsPage.connectionChangeRunning || service.connectionChanging
                        statusText: Translations.t(stopping ? "disconnecting_status" : "connected_status")
                        accessibleName: statusText
                        accentSoftColor: subscriptionsPage.accentSoftColor
                        accentShadowColor: subscriptionsPage.accentShadowColor
                        successSoftColor: subscriptionsPage.successSoftColor
                        successShadowColor: subscriptionsPage.successShadowColor
                        onClicked: {
                            if (subscriptionsPage.connectionChangeRunning || service.connectionChanging) {
                                subscriptionsPage.showChangeUnderWay()
                                return
                            }
                            failureHero.pulse()
                            subscriptionsPage.disconnect()
                        }
                    }
                }

                LoadFailure {
                    id: planLoadFailure
                    objectName: "planLoadFailure"
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    Layout.topMargin: failureHeroLoader.active ? 12 : 0
                    text: Translations.t("plans_load_failed")
                    busy: subscribeHandler.isLoading || subscriptionsPage.manualRefreshInProgress
                    onRetryRequested: subscriptionsPage.manualRefreshSubscriptions()
                }

                Item { Layout.fillWidth: true; Layout.fillHeight: true; Layout.preferredHeight: 3 }
            }
        }
    }

    // ---- layers ----

    ElevationDialog {
        id: elevationDialog
        objectName: "elevationDialog"
        onSubmitRequested: function (password) { subscriptionsPage.submitElevation(password) }
        onCancelRequested: close()
        onClosed: {
            if (!subscriptionsPage.elevationSucceeded)
                subscriptionsPage.abandonPendingConnection()
            subscriptionsPage.elevationSucceeded = false
        }
    }

    PromptDialog {
        id: vipUpgradeDialog
        objectName: "vipUpgradeDialog"
        titleText: Translations.t("vip_route_locked_title")
        messageText: Translations.t("vip_route_locked_message")
        cancelButton.objectName: "vipUpgradeCancelButton"
        storeButton.objectName: "vipUpgradeStoreButton"
        onStoreRequested: {
            subscriptionsPage.closeNodePicker()
            subscriptionsPage.openStoreRequested()
        }
    }

    PromptDialog {
        id: noRemainingTrafficDialog
        objectName: "noRemainingTrafficDialog"
        titleText: Translations.t("no_remaining_traffic_title")
        messageText: Translations.t("no_remaining_traffic_message")
        cancelButton.objectName: "noTrafficCancelButton"
        storeButton.objectName: "noTrafficStoreButton"
        onStoreRequested: {
            subscriptionsPage.closeNodePicker()
            subscriptionsPage.openStoreRequested()
        }
    }

    FlashMessage {
        id: claimFlash
        objectName: "claimFlash"
        anchors.horizontalCenter: parent.horizontalCenter
        z: 80
        // What the page's messages are about: the card's controls (power and route), the running tunnel's
        // power button where the plans could not be loaded (once that view is laid out: until then it lies
        // nowhere near where it will be drawn), or the free-plan claim without a plan.
        keepClear: subscribeHandler.subscriptionCount > 0
                   ? [subscriptionsPage.planPowerControl, subscriptionsPage.planRouteControl]
                   : subscriptionsPage.planState === "failed"
                   ? (failureHeroLoader.item && failureFlickable.height > 0 ? failureHeroLoader.item.cluster : null)
                   : freeTimeButton
    }

    NodePickerPage {
        id: nodePickerPage
        objectName: "nodePickerPage"
        width: parent.width
        height: parent.height
        z: 30
        onBackClicked: subscriptionsPage.closeNodePicker()
        onAutoRowClicked: subscriptionsPage.handleAutoRowClick()
        onClusterRowClicked: function (name, routeEnabled) { subscriptionsPage.handleClusterRowClick(name, routeEnabled) }
    }

    PullToRefresh {
        objectName: "subscriptionsPullToRefresh"
        targetFlickable: subscribeHandler.subscriptionCount > 0 ? subscriptionCardsList
                         : subscriptionsPage.planState === "failed" ? failureFlickable : emptyStateFlickable
        enabled: subscriptionsPage.active && auth.isLoggedIn && !subscriptionsPage.nodePickerOpen
                 && !subscriptionsPage.claimFreeInProgress && !subscriptionsPage.showingSubscriptionLoadingState
        refreshing: subscriptionsPage.manualRefreshInProgress && subscribeHandler.isLoading
        onRefreshRequested: subscriptionsPage.manualRefreshSubscriptions()
    }

    Timer {
        id: deferredSubscriptionRefreshTimer
        objectName: "deferredSubscriptionRefreshTimer"
        interval: 280
        repeat: false
        onTriggered: {
            if (subscriptionsPage.active)
                subscriptionsPage.performSubscriptionRefresh()
            else
                subscriptionsPage.pendingInitialSubscriptionLoad = false
        }
    }

    PageLoadingOverlay {
        objectName: "subscriptionsLoadingOverlay"
        active: subscriptionsPage.showingSubscriptionLoadingState
    }
}

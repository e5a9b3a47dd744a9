import QtQuick
import QtQuick.Controls

// The rewards section: the invite code and its copy, the balance as reward points, its redemption for
// one period of the catalogue's first plan through a balance order, and the invite-rewards help card.
Item {
    id: rewardPage

    property bool active: false
    property bool inviteCopied: false
    property bool redeemBalanceInsufficient: false
    property bool redeemBalanceUnavailable: false
    // The page's redemption (the store's purchase, purchase.h) while it runs in the sheet's sight.
    property QtObject redemption: null
    // An order or checkout in flight counts even unseen: the next redemption waits for its number.
    readonly property bool redeemCheckoutInProgress: !!redemption
                                                     && (redemption.busy || (redemption.checking && !redemption.away))
    property bool manualRefreshInProgress: false
    property bool userInfoRequested: false
    property string redeemDrawerErrorMessage: ""
    // The order of a redemption whose outcome is being checked: the panel may have taken the points.
    readonly property string redeemCheckOrderNo: redeemCheckoutInProgress && redemption.checking ? redemption.orderNo : ""
    // A pull that no load answers must not keep the window covered.
    property int manualRefreshTimeout: 15000

    readonly property string inviteCode: auth.userReferCode
    readonly property real rewardPointsValue: auth.userBalance
    // Until the user information answered, the balance is not known: no figure stands for it.
    readonly property bool balanceKnown: auth.hasUserInfo
    readonly property bool userInfoFailedUnknown: auth.isLoggedIn && !auth.hasUserInfo && auth.userInfoFailed
    readonly property var rewardStorePlan: store.subscriptionCount > 0 ? store.getSubscription(0) : ({})
    readonly property bool rewardStorePlanReady: (Number(rewardStorePlan.id) || 0) > 0
    readonly property real rewardStorePlanCost: Number(rewardStorePlan.unit_price) || 0
    readonly property var redeemOptions: {
        if (!auth.isLoggedIn)
            return [{ "label": Translations.t("points_placeholder"), "cost": Translations.t("points_placeholder") }]
        if (!rewardStorePlanReady)
            return [{ "label": Translations.t("loading"), "cost": Translations.t("loading") }]
        return [{ "label": planOptionTitle(1, rewardStorePlan.unit_time, Translations.currentLanguage),
                  "cost": formatPointCost(rewardStorePlan.unit_price) }]
    }

    readonly property int sectionSpacing: 16
    readonly property int rowRadius: Theme.menuItemRadius
    readonly property int rowHeight: 56
    readonly property int controlHeight: 48
    readonly property int sectionTitleSize: Theme.emphasisFontSize
    readonly property int bodySize: Theme.bodyFontSize
    readonly property int metaSize: Theme.metaFontSize

    signal loginRequested()
    // A redemption's end the user is not on the page to see.
    signal showMessage(string title, string text)
    signal openStoreRequested()

    // ---- labels ----

    function isChineseLanguageCode(language) {
        let code = language ? language : Translations.currentLanguage
        code = code ? String(code).toLowerCase() : ""
        return code.indexOf("zh") === 0
    }

    function unitText(rawUnitTime) {
        return rawUnitTime === undefined || rawUnitTime === null ? "" : String(rawUnitTime).trim()
    }

    function planDurationLabel(rawUnitTime, language) {
        const unit = unitText(rawUnitTime)
        if (unit === "")
            return ""
        const lower = unit.toLowerCase()
        const chinese = isChineseLanguageCode(language)
        if (lower.indexOf("month") >= 0 || lower.indexOf("月") >= 0)
            return chinese ? "月" : "mo"
        if (lower.indexOf("year") >= 0 || lower.indexOf("年") >= 0)
            return chinese ? "年" : "yr"
        if (lower.indexOf("week") >= 0 || lower.indexOf("周") >= 0)
            return chinese ? "周" : "wk"
        if (lower.indexOf("day") >= 0 || lower.indexOf("日") >= 0 || lower.indexOf("天") >= 0)
            return chinese ? "天" : "day"
        return unit
    }

    function planQuantityLabel(quantity, rawUnitTime, language) {
        const label = planDurationLabel(rawUnitTime, language)
        return isChineseLanguageCode(language) ? quantity + label : quantity + " " + label
    }

    function planOptionTitle(quantity, rawUnitTime, language) {
        const lower = unitText(rawUnitTime).toLowerCase()
        if ((lower.indexOf("month") >= 0 || lower.indexOf("月") >= 0) && quantity === 1)
            return Translations.t("plan_month_card")
        return planQuantityLabel(quantity, rawUnitTime, language)
    }

    // The sheet writes points the same way.
    function formatStoreNumber(value) {
        return redeemCheckoutDrawer.formatStoreNumber(value)
    }

    function formatPointCost(value) {
        return redeemCheckoutDrawer.pointsLabel(value)
    }

    // ---- loading ----

    function refreshRewardStorePlan(force) {
        if (!auth.isLoggedIn)
            return
        if (force === true)
            store.refreshStoreData()
        else
            store.ensureStoreData()
    }

    function ensureRewardDataLoaded() {
        if (!auth.isLoggedIn)
            return
        if (!userInfoRequested) {
            userInfoRequested = true
            auth.refreshUserInfo()
        }
        refreshRewardStorePlan(false)
    }

    function manualRefreshRewards() {
        if (!auth.isLoggedIn || manualRefreshInProgress)
            return
        manualRefreshInProgress = true
        userInfoRequested = true
        Qt.callLater(function () {
            if (!rewardPage.manualRefreshInProgress)
                return
            auth.refreshUserInfo()
            rewardPage.refreshRewardStorePlan(true)
        })
    }

    // ---- invite code ----

    function copyInviteCode() {
        if (inviteCode === "")
            return
        // The proxy takes the focus to copy; a keyboard user gets it back where it was.
        const window = rewardPage.Window.window
        const previous = window ? window.activeFocusItem : null
        const previousVisual = !!(previous && previous.visualFocus)
        clipboardProxy.text = inviteCode
        clipboardProxy.forceActiveFocus()
        clipboardProxy.selectAll()
        clipboardProxy.copy()
        clipboardProxy.deselect()
        if (previous && previous !== clipboardProxy)
            previous.forceActiveFocus(previousVisual ? Qt.TabFocusReason : Qt.OtherFocusReason)
        inviteCopied = true
        copiedResetTimer.restart()
    }

    // Tab may reach a button below the fold.
    function scrollIntoView(item) {
        const top = item.mapToItem(rewardContent, 0, 0).y
        if (top < rewardScroll.contentY)
            rewardScroll.contentY = top
        else if (top + item.height > rewardScroll.contentY + rewardScroll.height)
            rewardScroll.contentY = top + item.height - rewardScroll.height
    }

    // ---- redeeming ----

    function showRedeemFlash(success, title, message) {
        if (success)
            redeemFlash.showSuccess(title, message)
        else
            redeemFlash.showError(title, message)
    }

    function refuseRedeem(messageKey) {
        showRedeemFlash(false, Translations.t("reward_redeem_failed_title"), Translations.t(messageKey))
        redeemBalanceResetTimer.restart()
    }

    function redeemSelectedPlan() {
        if (!auth.isLoggedIn) {
            loginRequested()
            return
        }
        if (!rewardStorePlanReady) {
            refreshRewardStorePlan(false)
            return
        }
        // Nothing is refused on a balance or payment methods not known: they are asked for again.
        if (!balanceKnown) {
            auth.refreshUserInfo()
            return
        }
        if (!store.hasPaymentMethods) {
            refreshRewardStorePlan(false)
            return
        }
        if (rewardPointsValue < rewardStorePlanCost) {
            redeemBalanceInsufficient = true
            refuseRedeem("balance_insufficient")
            return
        }
        if (!store.hasBalancePaymentMethod) {
            redeemBalanceUnavailable = true
            refuseRedeem("balance_payment_unavailable")
            return
        }
        redeemDrawerErrorMessage = ""
        redeemCheckoutDrawer.open()
    }

    // The sheet's submit: a redemption of the page's own, which reports its end by itself.
    function submitRedeem() {
        // One redemption at a time: one whose outcome is being checked may have taken the points already.
        if (redeemCheckoutInProgress)
            return
        if (!rewardStorePlanReady) {
            refreshRewardStorePlan()
            return
        }
        // A payment still being checked may yet go through: the user hears of it before paying again.
        if (store.paymentUnderCheck !== "") {
            redeemUnderCheckDialog.orderNo = store.paymentUnderCheck
            redeemUnderCheckDialog.open()
            return
        }
        startRedeem()
    }

    function startRedeem() {
        if (redeemCheckoutInProgress || !rewardStorePlanReady)
            return
        const next = store.newPurchase()
        if (!next)
            return
        redemption = next
        redeemDrawerErrorMessage = ""
        // A balance order that asks for a payment address was not paid from the points: nothing is opened.
        next.checkoutReady.connect(function () { next.fail("Balance payment method is unavailable") })
        next.finished.connect(function () { rewardPage.redemptionFinished(next) })
        next.redeem(rewardStorePlan.id, 1)
    }

    function closeRedeemSheet() {
        redeemDrawerErrorMessage = ""
        redeemCheckoutDrawer.close()
    }

    function failRedeem(message) {
        redeemDrawerErrorMessage = message
        showRedeemFlash(false, Translations.t("reward_redeem_failed_title"), message)
    }

    // A failure of the store's loads; a redemption says its own.
    function handleStoreFailure(error) {
        manualRefreshInProgress = false
        const key = Translations.errorKey(error)
        if (key === "error_timeout" || key === "error_connection") {
            if (redeemCheckoutInProgress)
                return
            closeRedeemSheet()
            if (active)
                showRedeemFlash(false, Translations.t("error_connection_restart_title"),
                                Translations.t("error_connection_restart_message"))
            return
        }
        if (redeemCheckoutInProgress || !redeemCheckoutDrawer.opened)
            return
        if (key === "error_auth_expired") {
            closeRedeemSheet()
            showRedeemFlash(false, Translations.t("error_auth_expired_title"), Translations.t("error_auth_expired"))
            return
        }
        failRedeem(Translations.translateError(error))
    }

    // The sheet closed before the redemption's end: it goes on and says how it ended.
    function redeemSheetClosed() {
        if (redemption && (redemption.busy || redemption.checking))
            redemption.leave()
    }

    // What a redemption's end says; where the user is elsewhere, or the sheet covers the page's notices, the
    // window says it.
    function sayRedeem(success, title, message) {
        if (active && !redeemCheckoutDrawer.opened)
            showRedeemFlash(success, title, message)
        else
            showMessage(title, message)
    }

    function redemptionFinished(owner) {
        const seen = owner === redemption && !owner.away
        if (owner === redemption)
            redemption = null
        const state = owner.state
        const detail = owner.detail
        const orderNo = owner.orderNo
        owner.release()
        const key = Translations.errorKey(detail)
        if (state === "paid") {
            if (seen)
                closeRedeemSheet()
            sayRedeem(true, Translations.t("reward_redeem_success_title"), Translations.t("reward_redeem_success_message"))
            auth.refreshUserInfo()
            subscribeHandler.fetchNodes()
            return
        }
        // Whatever else it said, the points are read again.
        auth.refreshUserInfo()
        if (state === "interrupted" || key === "error_auth_expired") {
            closeRedeemSheet()
            sayRedeem(false, Translations.t("error_auth_expired_title"), Translations.t("error_auth_expired"))
        } else if (state === "failed" && (key === "error_timeout" || key === "error_connection")) {
            closeRedeemSheet()
            if (active)
                showRedeemFlash(false, Translations.t("error_connection_restart_title"),
                                Translations.t("error_connection_restart_message"))
        } else if (state === "failed") {
            const message = detail !== "" ? Translations.translateError(detail) : Translations.t("payment_failed_message")
            if (seen && redeemCheckoutDrawer.opened)
                failRedeem(message)
            else
                sayRedeem(false, Translations.t("reward_redeem_failed_title"), message)
        } else if (state === "unpaid") {
            if (seen)
                closeRedeemSheet()
            sayRedeem(false, Translations.t("reward_redeem_unpaid_title"),
                      Translations.t("reward_redeem_unpaid_message").arg(orderNo))
        } else {
            if (seen)
                closeRedeemSheet()
            sayRedeem(false, Translations.t("reward_redeem_unconfirmed_title"),
                      Translations.t("reward_redeem_unconfirmed_message"))
        }
    }

    onActiveChanged: {
        if (active) {
            ensureRewardDataLoaded()
        } else {
            manualRefreshInProgress = false
            redeemCheckoutDrawer.close()
        }
    }

    Component.onCompleted: {
        if (active)
            ensureRewardDataLoaded()
    }

    Connections {
        target: auth
        function onLoginSucceeded() { rewardPage.sessionStarted() }
        function onSessionRestored() { rewardPage.sessionStarted() }
        function onIsLoggedInChanged() {
            if (!auth.isLoggedIn) {
                rewardPage.manualRefreshInProgress = false
                rewardPage.userInfoRequested = false
                // A redemption still waiting belongs to the account that left: the store ends it, untold.
                rewardPage.redemption = null
                rewardPage.closeRedeemSheet()
                redeemFlash.dismiss()
            }
        }
    }

    function sessionStarted() {
        manualRefreshInProgress = false
        userInfoRequested = false
        if (active)
            ensureRewardDataLoaded()
    }

    Connections {
        target: store
        function onSubscriptionsChanged() { rewardPage.manualRefreshInProgress = false }
        function onPaymentMethodsChanged() { rewardPage.manualRefreshInProgress = false }
        // Emitted when the last part of any store load has ended, whether it changed anything or not.
        function onStoreDataChanged() { rewardPage.manualRefreshInProgress = false }
        function onOperationFailed(error) { rewardPage.handleStoreFailure(error) }
    }

    Timer {
        id: copiedResetTimer
        objectName: "copiedResetTimer"
        interval: 1600
        onTriggered: rewardPage.inviteCopied = false
    }

    Timer {
        id: redeemBalanceResetTimer
        objectName: "redeemBalanceResetTimer"
        interval: 1600
        onTriggered: {
            rewardPage.redeemBalanceInsufficient = false
            rewardPage.redeemBalanceUnavailable = false
        }
    }

    Timer {
        objectName: "manualRefreshTimer"
        interval: rewardPage.manualRefreshTimeout
        running: rewardPage.manualRefreshInProgress
        onTriggered: rewardPage.manualRefreshInProgress = false
    }

    TextEdit {
        id: clipboardProxy
        objectName: "clipboardProxy"
        width: 1
        height: 1
        opacity: 0
        readOnly: true
        activeFocusOnTab: false
        textFormat: TextEdit.PlainText
    }

    component SectionTitle: Text {
        leftPadding: 4
        width: parent ? parent.width : implicitWidth
        color: Theme.textColor
        font.pixelSize: rewardPage.sectionTitleSize
        font.weight: Theme.emphasisFontWeight
        textFormat: Text.PlainText
        elide: Text.ElideRight
    }

    component Divider: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: Theme.dividerColor
    }

    component ActionButton: Button {
        id: actionButton

        property bool alerted: false
        property color alertColor: Theme.dangerColor

        width: parent ? parent.width : implicitWidth
        height: rewardPage.controlHeight
        hoverEnabled: enabled
        focusPolicy: Qt.StrongFocus

        Keys.onReturnPressed: if (enabled) clicked()
        Keys.onEnterPressed: if (enabled) clicked()
        onActiveFocusChanged: if (activeFocus) rewardPage.scrollIntoView(actionButton)

        HoverHandler {
            cursorShape: actionButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        }

        background: Rectangle {
            radius: rewardPage.rowRadius
            color: !actionButton.enabled ? Theme.hoverBackgroundColor
                 : actionButton.alerted ? actionButton.alertColor
                 : actionButton.pressed || actionButton.hovered ? Theme.accentStrongColor
                 : Theme.accentColor
            Behavior on color { ColorAnimation { duration: 120 } }
        }

        contentItem: Text {
            objectName: "buttonLabel"
            text: actionButton.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            font.pixelSize: rewardPage.bodySize
            font.weight: Theme.emphasisFontWeight
            color: !actionButton.enabled ? Theme.subtleTextColor : Theme.darkMode ? "#0b1322" : "white"
        }

        // Inside: the buttons span the clipped scroll area.
        FocusRing {
            cornerRadius: rewardPage.rowRadius
            gap: -2
        }
    }

    Item {
        id: rewardScrollHost
        objectName: "rewardScrollHost"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        clip: true

        Flickable {
            id: rewardScroll
            objectName: "rewardScroll"
            anchors.fill: parent
            clip: true
            boundsBehavior: Flickable.DragOverBounds
            contentWidth: width
            contentHeight: rewardContent.implicitHeight

            Column {
                id: rewardContent
                objectName: "rewardContent"
                width: rewardScroll.width
                spacing: rewardPage.sectionSpacing
                topPadding: 16

                Column {
                    width: parent.width
                    spacing: 12

                    SectionTitle {
                        objectName: "inviteTitle"
                        text: auth.isLoggedIn ? Translations.t("my_invite_code") : Translations.t("please_login")
                    }

                    Rectangle {
                        objectName: "inviteCodeCard"
                        width: parent.width
                        height: 88
                        radius: rewardPage.rowRadius
                        color: Theme.hoverBackgroundColor

                        Text {
                            objectName: "inviteCodeText"
                            visible: auth.isLoggedIn
                            anchors.fill: parent
                            anchors.margins: 12
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            wrapMode: Text.WrapAnywhere
                            // The longest code the panel may give still fits the card.
                            fontSizeMode: Text.Fit
                            minimumPixelSize: 12
                            textFormat: Text.PlainText
                            text: rewardPage.inviteCode !== "" ? rewardPage.inviteCode
                                  : rewardPage.userInfoFailedUnknown ? Translations.t("invite_code_load_failed")
                                  : auth.hasUserInfo ? Translations.t("invite_code_none")
                                  : Translations.t("invite_code_missing")
                            color: rewardPage.inviteCode !== "" ? Theme.textColor : Theme.mutedTextColor
                            font.pixelSize: rewardPage.inviteCode !== "" ? 26 : rewardPage.bodySize
                            font.weight: rewardPage.inviteCode !== "" ? Theme.strongFontWeight : Theme.bodyFontWeight
                        }

                        Text {
                            objectName: "inviteLoginHint"
                            visible: !auth.isLoggedIn
                            anchors.centerIn: parent
                            width: parent.width - 32
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            textFormat: Text.PlainText
                            text: Translations.t("reward_login_hint")
                            color: Theme.mutedTextColor
                            font.pixelSize: rewardPage.metaSize
                        }
                    }

                    ActionButton {
                        id: inviteActionButton
                        objectName: "inviteActionButton"
                        enabled: !auth.isLoggedIn || rewardPage.inviteCode !== ""
                        alerted: rewardPage.inviteCopied
                        alertColor: Theme.successColor
                        text: rewardPage.inviteCopied ? Translations.t("copied")
                            : auth.isLoggedIn ? Translations.t("share_invite_now")
                            : Translations.t("login_now")
                        onClicked: {
                            if (auth.isLoggedIn)
                                rewardPage.copyInviteCode()
                            else
                                rewardPage.loginRequested()
                        }
                    }
                }

                Divider {}

                Column {
                    width: parent.width
                    spacing: 12

                    SectionTitle {
                        text: Translations.t("reward_points")
                    }

                    Text {
                        objectName: "rewardBalanceText"
                        readonly property bool figure: auth.isLoggedIn && rewardPage.balanceKnown
                        width: parent.width
                        visible: !rewardPage.userInfoFailedUnknown
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        textFormat: Text.PlainText
                        text: figure ? Number(rewardPage.rewardPointsValue).toFixed(2)
                            : auth.isLoggedIn ? Translations.t("loading")
                            : Translations.t("reward_points_login_hint")
                        color: figure ? Theme.textColor : Theme.mutedTextColor
                        font.pixelSize: figure ? 26 : rewardPage.bodySize
                        font.weight: figure ? Theme.strongFontWeight : Theme.bodyFontWeight
                    }

                    LoadFailure {
                        objectName: "rewardBalanceFailure"
                        width: parent.width
                        visible: rewardPage.userInfoFailedUnknown
                        text: Translations.t("reward_points_load_failed")
                        busy: auth.userInfoLoading
                        onRetryRequested: auth.refreshUserInfo()
                    }

                    Column {
                        width: parent.width
                        spacing: 4

                        Repeater {
                            model: rewardPage.redeemOptions

                            delegate: Rectangle {
                                required property var modelData

                                objectName: "redeemOptionRow"
                                width: parent.width
                                height: rewardPage.rowHeight
                                radius: rewardPage.rowRadius
                                color: Theme.activeBackgroundColor

                                Row {
                                    anchors.fill: parent
                                    anchors.leftMargin: 12
                                    anchors.rightMargin: 16
                                    spacing: 14

                                    Rectangle {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 20
                                        height: 20
                                        radius: 10
                                        color: "transparent"
                                        border.width: 2
                                        border.color: Theme.accentColor

                                        Rectangle {
                                            anchors.centerIn: parent
                                            width: 10
                                            height: 10
                                            radius: 5
                                            color: Theme.accentColor
                                        }
                                    }

                                    Text {
                                        objectName: "redeemOptionLabel"
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: parent.width - 20 - costText.width - 2 * parent.spacing
                                        text: modelData.label
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: Theme.accentColor
                                        font.pixelSize: rewardPage.bodySize
                                        font.weight: Theme.emphasisFontWeight
                                    }

                                    Text {
                                        id: costText
                                        objectName: "redeemOptionCost"
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: modelData.cost
                                        textFormat: Text.PlainText
                                        color: Theme.accentColor
                                        font.pixelSize: rewardPage.bodySize
                                    }
                                }
                            }
                        }
                    }

                    Item {
                        width: parent.width
                        height: rewardPage.controlHeight + 4

                        ActionButton {
                            id: redeemButton
                            objectName: "redeemButton"
                            y: 4
                            enabled: !auth.isLoggedIn || (rewardPage.rewardStorePlanReady && rewardPage.balanceKnown)
                            alerted: rewardPage.redeemBalanceInsufficient || rewardPage.redeemBalanceUnavailable
                            text: rewardPage.redeemBalanceUnavailable ? Translations.t("balance_payment_unavailable")
                                : rewardPage.redeemBalanceInsufficient ? Translations.t("balance_insufficient")
                                : Translations.t("redeem")
                            onClicked: rewardPage.redeemSelectedPlan()
                        }
                    }
                }

                Divider {}

                Column {
                    width: parent.width
                    spacing: 10

                    SectionTitle {
                        text: Translations.t("invite_rewards_title")
                    }

                    Text {
                        objectName: "inviteRewardsBody"
                        x: 4
                        width: parent.width - 8
                        text: Translations.t("invite_rewards_body")
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        lineHeight: 1.4
                        color: Theme.mutedTextColor
                        font.pixelSize: rewardPage.bodySize
                    }

                    Item {
                        width: parent.width
                        height: 76 + 6

                        Rectangle {
                            objectName: "inviteExampleCard"
                            y: 6
                            width: parent.width
                            height: 76
                            radius: rewardPage.rowRadius
                            color: Theme.hoverBackgroundColor

                            Row {
                                anchors.centerIn: parent
                                spacing: 36

                                ExampleFigure {
                                    caption: Translations.t("invite_rewards_example_friend")
                                    figure: "100"
                                    figureColor: Theme.textColor
                                }

                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "→"
                                    color: Theme.mutedTextColor
                                    font.pixelSize: 22
                                }

                                ExampleFigure {
                                    caption: Translations.t("invite_rewards_example_you")
                                    figure: "15"
                                    figureColor: Theme.accentColor
                                }
                            }
                        }
                    }
                }

                Item {
                    width: parent.width
                    height: 8
                }
            }
        }

        PullToRefresh {
            id: rewardPullToRefresh
            objectName: "rewardPullToRefresh"
            targetFlickable: rewardScroll
            enabled: rewardPage.active && auth.isLoggedIn && !redeemCheckoutDrawer.visible
                     && !rewardPage.redeemCheckoutInProgress
            refreshing: rewardPage.manualRefreshInProgress && (store.isLoading || auth.isLoading)
            onRefreshRequested: rewardPage.manualRefreshRewards()
        }
    }

    component ExampleFigure: Column {
        property string caption
        property string figure
        property color figureColor

        width: 96
        spacing: 2

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: parent.caption
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.mutedTextColor
            font.pixelSize: rewardPage.metaSize
        }

        Text {
            width: parent.width
            height: 28
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: parent.figure
            color: parent.figureColor
            font.pixelSize: 22
            font.weight: Theme.strongFontWeight
        }
    }

    PageLoadingOverlay {
        objectName: "rewardLoadingOverlay"
        active: rewardPage.manualRefreshInProgress && rewardPage.active
    }

    FlashMessage {
        id: redeemFlash
        objectName: "redeemFlash"
        anchors.horizontalCenter: parent.horizontalCenter
        // At the top it would cover the invite code.
        fromBottom: true
        z: 80
    }

    PlanCheckoutDrawer {
        id: redeemCheckoutDrawer
        objectName: "redeemCheckoutDrawer"
        pointsMode: true
        planTitle: rewardPage.rewardStorePlanReady
                   ? rewardPage.planOptionTitle(1, rewardPage.rewardStorePlan.unit_time, Translations.currentLanguage)
                   : Translations.t("loading")
        planSubtitle: rewardPage.rewardStorePlanReady ? rewardPage.formatPointCost(rewardPage.rewardStorePlanCost)
                                                      : Translations.t("loading")
        actionInProgress: rewardPage.redeemCheckoutInProgress
        processingText: rewardPage.redeemCheckOrderNo !== "" ? Translations.t("payment_checking")
                                                              : Translations.t("processing")
        // A status answer lost while checking says nothing of the points: the sheet says the check goes on.
        errorMessage: rewardPage.redeemCheckOrderNo !== "" && rewardPage.redemption.detail !== ""
                      ? Translations.t("payment_unconfirmed_message") : rewardPage.redeemDrawerErrorMessage
        pointsBalance: rewardPage.rewardPointsValue
        pointsCost: rewardPage.rewardStorePlanCost
        canSubmit: rewardPage.rewardStorePlanReady && rewardPage.rewardPointsValue >= rewardPage.rewardStorePlanCost
                   && store.hasBalancePaymentMethod
        actionText: Translations.t("redeem")
        interactiveEnabled: rewardPage.active
        onOpened: rewardPage.redeemDrawerErrorMessage = ""
        onClosed: rewardPage.redeemSheetClosed()
        onErrorClearRequested: rewardPage.redeemDrawerErrorMessage = ""
        onSubmitRequested: rewardPage.submitRedeem()
    }

    // Before a redemption while a payment of the account is still being checked.
    PromptDialog {
        id: redeemUnderCheckDialog
        objectName: "redeemUnderCheckDialog"
        property string orderNo: ""
        titleText: Translations.t("payment_under_check_title")
        messageText: Translations.t("payment_under_check_message").arg(orderNo)
        storeText: Translations.t("pay_anyway")
        cancelButton.objectName: "redeemUnderCheckCancelButton"
        storeButton.objectName: "redeemUnderCheckContinueButton"
        onStoreRequested: rewardPage.startRedeem()
    }
}

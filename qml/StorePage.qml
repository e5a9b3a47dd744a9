import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The store: the plan catalogue with its period options and prices, the reset-traffic card, the
// checkout sheet and the payment overlay that follows an order until it is paid.
Item {
    id: storePage

    property bool active: false
    property bool menuOpen: false

    property int selectedSubIndex: -1
    property int selectedPlanOptionIndex: 0
    property int selectedPaymentIndex: -1
    property bool resetTrafficMode: false
    property var currentUserSubscription: ({})
    property bool resetTrafficOptionVisible: false
    property int catalogPreviewPaymentIndex: -1
    property bool hasOrderPreview: false
    property bool previewLoading: false
    // The purchase the payment overlay shows (the store's, purchase.h); null when none. One the user left
    // while it was still checked goes on unseen, and is told when it ends.
    property QtObject purchase: null
    readonly property bool purchaseInProgress: !!purchase && purchase.busy
    property bool couponApplyInProgress: false
    property bool pendingPageRefresh: false
    property bool manualRefreshInProgress: false
    property bool paymentOverlayOpen: false
    readonly property int paymentPollAttempts: purchase ? purchase.polls : 0
    readonly property string paymentOrderNo: purchase ? purchase.orderNo : ""
    readonly property string paymentState: overlayStateOf(purchase)
    readonly property string paymentStatusDetail: purchase ? purchase.detail : ""
    property string pendingCoupon: ""
    property string appliedCoupon: ""
    property string drawerErrorMessage: ""
    // The last price check of the sheet's choice failed and no price of it is known: the catalogue key of
    // what could not be checked, said in the sheet with a retry.
    property string priceCheckFailureKey: ""
    // The order being paid goes through the browser; otherwise the page is checking a balance payment, or a
    // payment whose checkout answer was lost.
    readonly property bool paymentInBrowser: !!purchase && purchase.inBrowser
    // The failure line above the plans: the store's raw failure, or a catalogue key, read in the language
    // on show.
    property string storeErrorRaw: ""
    property string storeErrorKey: ""
    // The catalogue failed to load and no plan of it is kept: said, with a retry, not an empty box.
    readonly property bool catalogueFailed: auth.isLoggedIn && store.subscriptionsFailed && !store.hasStoreSubscriptions

    // Figures of the last accepted pre-order, kept here: a late reply of an older pre-order may still
    // overwrite the back end's, but never what the sheet shows.
    property var orderPreviewFigures: ({ "amount": 0, "price": 0, "discount": 0 })
    // Sequence number of the newest pre-order asked for, and of the one whose call is running now.
    property int previewSequence: 0
    property int runningPreviewSequence: 0

    readonly property int paymentPollMaxAttempts: purchase ? purchase.maxPolls : 100
    readonly property int orderPreviewRevision: store.orderPreviewRevision

    readonly property var selectedSubscription: selectedSubIndex >= 0 ? store.getSubscription(selectedSubIndex) : ({})
    readonly property var selectedPlanOptions: selectedSubIndex >= 0
                                               ? planOptionsFor(selectedSubscription, Translations.currentLanguage) : []
    readonly property var selectedPlanOption: selectedPlanOptions.length > 0
                                              ? selectedPlanOptions[Math.min(selectedPlanOptionIndex, selectedPlanOptions.length - 1)]
                                              : ({})
    readonly property int selectedPlanQuantity: Number(selectedPlanOption.quantity) || 1
    readonly property var selectedCatalogItem: selectedSubIndex >= 0
                                               ? { "subscribe_index": selectedSubIndex,
                                                   "option_index": selectedPlanOptionIndex,
                                                   "plan_id": Number(selectedSubscription.id) || 0,
                                                   "unit_time": selectedSubscription.unit_time || "",
                                                   "quantity": selectedPlanQuantity,
                                                   "original_price": selectedPlanOption.original_price || 0,
                                                   "total_price": selectedPlanOption.total_price || 0,
                                                   "label": selectedPlanOption.label || "" }
                                               : ({})
    // One entry a row, each with what its row reads (plan id and unit), so no row reads the store's lists.
    readonly property var catalogPlanOptions: buildCatalogPlanOptions(store.subscriptionCount,
                                                                      Translations.currentLanguage)
    // The method whose prices the rows show; 0 for none.
    readonly property int catalogPreviewMethodId: {
        store.paymentMethodCount
        return Number(paymentMethodAt(catalogPreviewPaymentIndex).id) || 0
    }
    readonly property real currentResetTrafficPrice: resetTrafficPriceForCurrentSubscription(
                                                         store.subscriptionCount,
                                                         currentUserSubscription.subscribe_id,
                                                         currentUserSubscription.replacement)
    readonly property bool resetTrafficEligible: auth.isLoggedIn && currentUserSubscription.can_reset_traffic === true
                                                 && toCents(currentResetTrafficPrice) > 0
    readonly property bool canResetCurrentTraffic: resetTrafficOptionVisible && resetTrafficEligible
    readonly property real selectedPlanPrice: resetTrafficMode ? currentResetTrafficPrice
                                            : hasOrderPreview ? orderPreviewFigures.amount
                                            : displayPriceForPlanItem(selectedCatalogItem)
    readonly property real displayedAmount: selectedPlanPrice
    readonly property real displayedOriginalPrice: resetTrafficMode ? currentResetTrafficPrice
                                                 : hasOrderPreview && toCents(orderPreviewFigures.price) > 0
                                                   ? orderPreviewFigures.price
                                                 : originalPriceForPlanItem(selectedCatalogItem)
    readonly property real displayedDiscount: !resetTrafficMode && hasOrderPreview ? orderPreviewFigures.discount : 0
    readonly property bool hasBreakdownRows: !resetTrafficMode && toCents(displayedDiscount) > 0
    readonly property string displayCurrencySymbol: store.currencySymbol === "" || store.currencySymbol === "$"
                                                    ? "¥" : store.currencySymbol
    // A preview or an order runs: plan rows and the reset card take no tap meanwhile.
    readonly property bool checkoutBusy: previewLoading || purchaseInProgress || couponApplyInProgress
    // The sheet shows what the order will be charged: the reset price, or the pre-order of the chosen
    // method and coupon. Any other figures (a catalogue price after a failed re-price) may not be bought.
    readonly property bool checkoutFiguresCurrent: resetTrafficMode || hasOrderPreview
    readonly property bool showingPageLoading: active && !paymentOverlayOpen && !purchaseDrawer.opened && !checkoutBusy
                                               && (manualRefreshInProgress
                                                   || (!store.hasStoreData && (pendingPageRefresh || store.isLoading)))

    readonly property int sectionSpacing: 14
    readonly property int cardRadius: 14
    readonly property int rowHeight: 64
    readonly property int sectionTitleSize: Theme.emphasisFontSize
    readonly property int bodySize: Theme.bodyFontSize
    readonly property int metaSize: Theme.metaFontSize

    // A payment's end the user is not in the store to see.
    signal showMessage(string title, string text)

    // ---- numbers and labels ----------------------------------------------------------------------

    // Money is compared in whole cents, so 0.1 + 0.2 and 0.3 are the same price.
    function toCents(value) {
        return Math.round((Number(value) || 0) * 100)
    }

    function formatMoney(value) {
        return displayCurrencySymbol + (Number(value) || 0).toFixed(2)
    }

    function isChineseLanguageCode(language) {
        const code = String(language || Translations.currentLanguage || "").toLowerCase()
        return code.indexOf("zh") === 0
    }

    function formatTrafficBytes(bytes) {
        let value = Math.max(0, Number(bytes) || 0)
        if (value === 0)
            return Translations.t("traffic_unlimited")
        const units = ["B", "KB", "MB", "GB", "TB"]
        let unit = 0
        while (value >= 1024 && unit < units.length - 1) {
            value /= 1024
            ++unit
        }
        const decimals = unit === 0 || value >= 100 ? 0 : 1
        return value.toFixed(decimals) + " " + units[unit]
    }

    function deviceLimitLabel(limit) {
        const count = Number(limit) || 0
        if (count <= 0)
            return Translations.t("device_limit_unlimited_summary")
        if (count === 1)
            return Translations.t("device_limit_one_summary")
        return Translations.t("device_limit_summary").arg(count)
    }

    function resetTrafficPriceForCurrentSubscription(subscriptionCount, subscribeId, fallbackPrice) {
        const wanted = Number(subscribeId) || 0
        if (wanted > 0) {
            for (let i = 0; i < subscriptionCount; ++i) {
                const plan = store.getSubscription(i)
                if (Number(plan.id) === wanted) {
                    if (toCents(plan.replacement) > 0)
                        return Number(plan.replacement)
                    break
                }
            }
        }
        return Number(fallbackPrice) || 0
    }

    function trafficAllowanceLabel(subscription) {
        const plan = subscription || ({})
        const label = formatTrafficBytes(plan.traffic)
        if ((Number(plan.traffic) || 0) <= 0)
            return label
        switch (Number(plan.reset_cycle)) {
        case 1:
        case 2:
            return Translations.t("traffic_monthly_summary").arg(label)
        case 3:
            return Translations.t("traffic_yearly_summary").arg(label)
        default:
            return Translations.t("traffic_total_summary").arg(label)
        }
    }

    function planMetadataSubscription() {
        if (selectedSubIndex >= 0)
            return selectedSubscription
        return store.subscriptionCount > 0 ? store.getSubscription(0) : ({})
    }

    function planCapacityLabel() {
        const plan = planMetadataSubscription()
        if (!plan || !plan.id)
            return ""
        return Translations.t("plan_capacity_summary").arg(trafficAllowanceLabel(plan)).arg(deviceLimitLabel(plan.device_limit))
    }

    function planDurationLabel(rawUnitTime, language) {
        const raw = String(rawUnitTime === undefined || rawUnitTime === null ? "" : rawUnitTime).trim()
        if (raw === "")
            return ""
        const unit = raw.toLowerCase()
        const chinese = isChineseLanguageCode(language)
        if (unit.indexOf("month") >= 0 || unit.indexOf("月") >= 0)
            return chinese ? "月" : "mo"
        if (unit.indexOf("year") >= 0 || unit.indexOf("年") >= 0)
            return chinese ? "年" : "yr"
        if (unit.indexOf("week") >= 0 || unit.indexOf("周") >= 0)
            return chinese ? "周" : "wk"
        if (unit.indexOf("day") >= 0 || unit.indexOf("日") >= 0 || unit.indexOf("天") >= 0)
            return chinese ? "天" : "day"
        return raw
    }

    function planQuantityLabel(quantity, rawUnitTime, language) {
        const duration = planDurationLabel(rawUnitTime, language)
        return isChineseLanguageCode(language) ? quantity + duration : quantity + " " + duration
    }

    function planOptionTitle(quantity, rawUnitTime, language) {
        const unit = String(rawUnitTime || "").toLowerCase()
        if (unit.indexOf("month") >= 0 || unit.indexOf("月") >= 0) {
            const keys = { 1: "plan_month_card", 3: "plan_quarter_card", 6: "plan_half_year_card",
                           12: "plan_year_card", 24: "plan_two_year_card" }
            if (keys[quantity] !== undefined)
                return Translations.t(keys[quantity])
        }
        return planQuantityLabel(quantity, rawUnitTime, language)
    }

    function planOptionsFor(subscription, language) {
        const plan = subscription || ({})
        const unitPrice = Number(plan.unit_price) || 0
        const unit = plan.unit_time === undefined ? "" : plan.unit_time
        const offered = { 1: true }
        const discounts = plan.discount || []
        for (let i = 0; i < discounts.length; ++i) {
            const entry = discounts[i] || ({})
            const quantity = entry.quantity === undefined ? 1 : Math.max(1, Number(entry.quantity) || 0)
            offered[quantity] = true
        }
        const options = []
        for (const quantity of [1, 3, 6, 12, 24]) {
            if (!offered[quantity])
                continue
            options.push({ "quantity": quantity, "original_price": unitPrice * quantity,
                           "total_price": unitPrice * quantity,
                           "label": planOptionTitle(quantity, unit, language) })
        }
        return options
    }

    function buildCatalogPlanOptions(subscriptionCount, language) {
        const items = []
        for (let index = 0; index < subscriptionCount; ++index) {
            const plan = store.getSubscription(index)
            const options = planOptionsFor(plan, language)
            for (let position = 0; position < options.length; ++position)
                items.push(Object.assign({ "subscribe_index": index, "option_index": position,
                                           "plan_id": Number(plan.id) || 0, "unit_time": plan.unit_time || "" },
                                         options[position]))
        }
        return items
    }

    function paymentMethodAt(index) {
        return index >= 0 ? store.getPaymentMethod(index) : ({})
    }

    function isSelectedPlanItem(item) {
        return !!item && item.subscribe_index === selectedSubIndex && item.option_index === selectedPlanOptionIndex
    }

    function previewForPlanItem(item) {
        orderPreviewRevision
        if (!catalogPreviewMethodId || !item || !item.quantity || !item.plan_id)
            return ({})
        return store.getOrderPreview(item.plan_id, item.quantity, catalogPreviewMethodId) || ({})
    }

    function planItemHasOrderPreview(item) {
        const preview = previewForPlanItem(item)
        return preview.price !== undefined && preview.amount !== undefined
    }

    // A row passes the preview it has read once (its `preview`); the page's own figures read it here.
    function displayPriceForPlanItem(item, rowPreview) {
        if (hasOrderPreview && isSelectedPlanItem(item))
            return Number(orderPreviewFigures.amount) || 0
        const preview = rowPreview === undefined ? previewForPlanItem(item) : rowPreview
        if (preview.amount !== undefined)
            return Number(preview.amount) || 0
        return Number(item && item.total_price) || 0
    }

    function originalPriceForPlanItem(item, rowPreview) {
        if (hasOrderPreview && isSelectedPlanItem(item) && toCents(orderPreviewFigures.price) > 0)
            return Number(orderPreviewFigures.price)
        const preview = rowPreview === undefined ? previewForPlanItem(item) : rowPreview
        if (preview.price !== undefined)
            return Number(preview.price) || 0
        if (!item)
            return 0
        return Number(item.original_price) || Number(item.total_price) || 0
    }

    function hasBackendDiscountForPlanItem(item, rowPreview) {
        if (hasOrderPreview && isSelectedPlanItem(item))
            return toCents(orderPreviewFigures.price) > toCents(orderPreviewFigures.amount)
        const preview = rowPreview === undefined ? previewForPlanItem(item) : rowPreview
        return preview.price !== undefined && toCents(preview.price) > toCents(preview.amount)
    }

    function rowBackground(isActive, isHovered, isDown) {
        if (isActive)
            return Theme.activeBackgroundColor
        if (isDown || isHovered)
            return Theme.hoverBackgroundColor
        return "transparent"
    }

    function badgeLabelFor(item) {
        const quantity = Number(item && item.quantity)
        if (quantity !== 3 && quantity !== 12)
            return ""
        return Translations.isChineseLanguage() ? "热门" : "Hot"
    }

    function planSubLabel(item, rowPreview) {
        const unit = String(item.unit_time || "").toLowerCase()
        const quantity = Number(item.quantity) || 0
        const has = function (words) { return words.some(function (w) { return unit.indexOf(w) >= 0 }) }
        const days = has(["month", "月"]) ? quantity * 30
                   : has(["year", "年"]) ? quantity * 365
                   : has(["week", "周"]) ? quantity * 7
                   : has(["day", "日", "天"]) ? quantity : 0
        const perDay = days > 0 ? (displayPriceForPlanItem(item, rowPreview) / days).toFixed(2) : "—"
        const chinese = isChineseLanguageCode(Translations.currentLanguage)
        return planQuantityLabel(quantity, item.unit_time, Translations.currentLanguage) + " · "
                + displayCurrencySymbol + perDay + (chinese ? " / 天" : " / day")
    }

    // ---- loading ---------------------------------------------------------------------------------

    function syncCurrentUserSubscription() {
        resetTrafficOptionVisible = false
        const snapshot = subscribeHandler.subscriptionCount > 0 ? subscribeHandler.getSubscription(0) : ({})
        currentUserSubscription = snapshot || ({})
        resetTrafficOptionVisible = auth.isLoggedIn && currentUserSubscription.can_reset_traffic === true
                && toCents(resetTrafficPriceForCurrentSubscription(store.subscriptionCount,
                                                                   currentUserSubscription.subscribe_id,
                                                                   currentUserSubscription.replacement)) > 0
        if (!canResetCurrentTraffic && resetTrafficMode) {
            resetTrafficMode = false
            purchaseDrawer.close()
        }
    }

    function showStoreError(raw, key) {
        storeErrorRaw = raw
        storeErrorKey = key
    }

    function refreshStoreData(force) {
        pendingPageRefresh = false
        if (!auth.isLoggedIn) {
            storePage.showStoreError("", "")
            return
        }
        if (force === true)
            store.refreshStoreData()
        else
            store.ensureStoreData()
        ensureOrderPreviewsLoaded()
    }

    function ensureStoreDataLoaded() {
        if (!auth.isLoggedIn) {
            pendingPageRefresh = false
            storePage.showStoreError("", "")
            return
        }
        if (store.hasStoreData) {
            pendingPageRefresh = false
            ensureOrderPreviewsLoaded()
            return
        }
        pendingPageRefresh = true
        deferredStoreRefreshTimer.restart()
    }

    function manualRefreshStoreData() {
        if (!auth.isLoggedIn || manualRefreshInProgress)
            return
        manualRefreshInProgress = true
        pendingPageRefresh = false
        Qt.callLater(function () {
            if (!storePage.manualRefreshInProgress)
                return
            if (!store.refreshStoreData())
                storePage.manualRefreshInProgress = false
            storePage.ensureOrderPreviewsLoaded()
        })
    }

    // Any figures of a running or earlier pre-order no longer belong to the selection.
    function dropOrderPreview() {
        previewSequence += 1
        hasOrderPreview = false
        priceCheckFailureKey = ""
    }

    function clearSelectedPlan() {
        dropOrderPreview()
        resetTrafficMode = false
        selectedSubIndex = -1
        selectedPlanOptionIndex = 0
        previewLoading = false
        couponApplyInProgress = false
        appliedCoupon = ""
        pendingCoupon = ""
        drawerErrorMessage = ""
        purchaseDrawer.resetCoupon()
    }

    function selectPlanItem(item) {
        if (checkoutBusy || paymentOverlayOpen)
            return
        resetTrafficMode = false
        selectedSubIndex = item.subscribe_index
        selectedPlanOptionIndex = item.option_index
        dropOrderPreview()
        appliedCoupon = ""
        pendingCoupon = ""
        drawerErrorMessage = ""
        storePage.showStoreError("", "")
        purchaseDrawer.resetCoupon()
        if (selectedPaymentIndex >= 0)
            refreshOrderPreview()
        purchaseDrawer.open()
    }

    // ---- checkout --------------------------------------------------------------------------------

    function ensureOrderPreviewsLoaded() {
        // Read here, not through the binding: a handler of the methods' change may run before it.
        const methodId = Number(paymentMethodAt(catalogPreviewPaymentIndex).id) || 0
        if (!methodId)
            return
        const items = catalogPlanOptions
        for (let i = 0; i < items.length; ++i) {
            if (items[i].plan_id && !planItemHasOrderPreview(items[i]))
                store.fetchOrderPreview(items[i].plan_id, items[i].quantity, methodId)
        }
    }

    function refreshOrderPreview(coupon, applyingCoupon) {
        if (resetTrafficMode || selectedSubIndex < 0 || selectedPaymentIndex < 0)
            return
        const previewCoupon = coupon === undefined ? appliedCoupon : coupon
        couponApplyInProgress = applyingCoupon === true
        pendingCoupon = previewCoupon
        drawerErrorMessage = ""
        previewLoading = true
        previewSequence += 1
        const sequence = previewSequence
        const outer = runningPreviewSequence
        const plan = store.getSubscription(selectedSubIndex)
        const method = paymentMethodAt(selectedPaymentIndex)
        runningPreviewSequence = sequence
        store.preCreateOrder(plan.id, selectedPlanQuantity, method.id === undefined ? -1 : method.id,
                                        previewCoupon)
        runningPreviewSequence = outer
        // The call is synchronous: once it is back, no preview of this choice runs any more.
        if (sequence === previewSequence) {
            previewLoading = false
            couponApplyInProgress = false
        }
    }

    function applyCoupon(coupon) {
        const trimmed = String(coupon === undefined || coupon === null ? "" : coupon).trim()
        refreshOrderPreview(trimmed, true)
    }

    // The failed check again, as an apply of its coupon: figures and coupon are taken together.
    function retryPriceCheck() {
        refreshOrderPreview(pendingCoupon, true)
    }

    function localizedCouponError(raw) {
        if (String(raw || "").trim().toLowerCase().indexOf("coupon") >= 0)
            return Translations.t("coupon_invalid")
        return Translations.translateError(raw)
    }

    function clearForFlash() {
        storePage.showStoreError("", "")
        drawerErrorMessage = ""
        purchaseDrawer.close()
        const owner = purchase
        purchase = null
        paymentOverlayOpen = false
        if (owner)
            owner.leave()
    }

    function showAuthExpiredFlash(message) {
        clearForFlash()
        storeFlash.showError(Translations.t("error_auth_expired_title"), message || Translations.t("error_auth_expired"))
    }

    function showConnectionRestartFlash() {
        clearForFlash()
        storeFlash.showError(Translations.t("error_connection_restart_title"),
                             Translations.t("error_connection_restart_message"))
    }

    function paymentKey(paymentMethod) {
        return purchaseDrawer.paymentKey(paymentMethod)
    }

    function shouldUseAndroidJumpCheckout(paymentMethod) {
        const kind = paymentKey(paymentMethod)
        return Qt.platform.os === "android" && (kind === "wechat" || kind === "alipay")
    }

    function checkoutDeviceForPayment(paymentMethod) {
        return shouldUseAndroidJumpCheckout(paymentMethod) ? "jump" : ""
    }

    function checkoutUrlForPlatform(checkoutUrl, checkoutType, payUrl, qrCode, urlScheme) {
        if (shouldUseAndroidJumpCheckout(paymentMethodAt(selectedPaymentIndex)) && payUrl)
            return payUrl
        if (checkoutUrl)
            return checkoutUrl
        if (payUrl)
            return payUrl
        if (checkoutType === "qr" && qrCode)
            return qrCode
        if (urlScheme)
            return urlScheme
        return ""
    }

    function openResetTrafficCheckout() {
        if (!canResetCurrentTraffic || selectedPaymentIndex < 0 || checkoutBusy || paymentOverlayOpen)
            return
        dropOrderPreview()
        resetTrafficMode = true
        selectedSubIndex = -1
        selectedPlanOptionIndex = 0
        previewLoading = false
        couponApplyInProgress = false
        appliedCoupon = ""
        pendingCoupon = ""
        drawerErrorMessage = ""
        storePage.showStoreError("", "")
        purchaseDrawer.resetCoupon()
        purchaseDrawer.open()
    }

    function submitCheckout() {
        if (purchaseInProgress || !checkoutFiguresCurrent)
            return
        // A payment still being checked may yet go through: the user hears of it before paying again.
        if (store.paymentUnderCheck !== "") {
            underCheckDialog.orderNo = store.paymentUnderCheck
            underCheckDialog.open()
            return
        }
        placeOrder()
    }

    function placeOrder() {
        if (purchaseInProgress || !checkoutFiguresCurrent)
            return
        const method = paymentMethodAt(selectedPaymentIndex)
        const device = checkoutDeviceForPayment(method)
        const next = store.newPurchase()
        if (!next)
            return
        showPurchase(next)
        purchaseDrawer.close()
        if (resetTrafficMode) {
            next.resetTraffic(currentUserSubscription.id, method.id, device)
        } else {
            const plan = store.getSubscription(selectedSubIndex)
            next.buy(plan.id, selectedPlanQuantity, method.id, appliedCoupon, device)
        }
    }

    // The overlay follows `next` from now on; it hears of nothing but its own order.
    function showPurchase(next) {
        purchase = next
        paymentOverlayOpen = true
        storePage.showStoreError("", "")
        next.checkoutReady.connect(function (checkoutUrl, checkoutType, payUrl, qrCode, urlScheme) {
            storePage.openPaymentPage(next, checkoutUrl, checkoutType, payUrl, qrCode, urlScheme)
        })
        next.finished.connect(function () { storePage.purchaseFinished(next) })
        syncPurchaseHold()
    }

    function openPaymentPage(owner, checkoutUrl, checkoutType, payUrl, qrCode, urlScheme) {
        const address = checkoutUrlForPlatform(checkoutUrl, checkoutType, payUrl, qrCode, urlScheme)
        if (address === "") {
            // Nothing this page can open: the order stays unpaid, and the store line says why.
            dropPurchase(owner)
            storePage.showStoreError("", "error_checkout_url_missing")
            return
        }
        // No browser answered: nothing will pay the order, so the wait ends here and says why.
        if (!Qt.openUrlExternally(address)) {
            owner.fail(Translations.t("browser_not_opened_message"))
            return
        }
        owner.waitForPayment()
    }

    // The purchase's overlay closes; the purchase itself is let go.
    function dropPurchase(owner) {
        if (owner === purchase) {
            purchase = null
            paymentOverlayOpen = false
        }
        owner.release()
    }

    function purchaseFinished(owner) {
        if (owner.state === "paid")
            refreshAfterPayment()
        if (owner !== purchase || !paymentOverlayOpen) {
            sayOutcome(owner)
            owner.release()
            return
        }
        const key = Translations.errorKey(owner.detail)
        if (owner.state === "interrupted" || (owner.state === "failed" && key === "error_auth_expired")) {
            dropPurchase(owner)
            showAuthExpiredFlash(Translations.translateError(owner.detail))
        } else if (owner.state === "failed" && (key === "error_timeout" || key === "error_connection")) {
            dropPurchase(owner)
            showConnectionRestartFlash()
        }
    }

    // The end of a payment whose overlay the user left, said where the user is: off the page, or under the
    // overlay of the next purchase, which covers the page's notices, the window says it.
    function sayOutcome(owner) {
        const state = overlayStateOf(owner)
        if (state === "idle")
            return
        const title = paymentTitleFor(state)
        const message = paymentMessageFor(state, owner)
        if (!active || paymentOverlayOpen) {
            showMessage(title, message)
        } else if (state === "success") {
            storeFlash.showSuccess(title, message)
        } else {
            storeFlash.showError(title, message)
        }
    }

    function overlayStateOf(owner) {
        if (!owner)
            return "idle"
        switch (owner.state) {
        case "paid": return "success"
        case "checking": return "waiting"
        case "interrupted": return "idle"
        default: return owner.state
        }
    }

    function syncPurchaseHold() {
        if (purchase)
            purchase.hold(!active || menuOpen)
    }

    // The order is over or left behind: the next purchase starts from nothing chosen, so no row stays
    // ticked at the figures (and coupon) of the order before. A payment still being checked goes on.
    function resetPaymentOverlay() {
        const owner = purchase
        purchase = null
        paymentOverlayOpen = false
        if (owner)
            owner.leave()
        clearSelectedPlan()
    }

    function paymentTitleFor(state) {
        switch (state) {
        case "success": return Translations.t("payment_success_title")
        case "failed": return Translations.t("payment_failed_title")
        case "timeout": return Translations.t("payment_timeout_title")
        case "unconfirmed": return Translations.t("payment_unconfirmed_title")
        case "unpaid": return Translations.t("payment_unpaid_title")
        case "notOpened": return Translations.t("payment_page_not_opened_title")
        default: return Translations.t("payment_processing_title")
        }
    }

    function paymentMessageFor(state, owner) {
        const detail = owner ? owner.detail : ""
        const orderNo = owner ? owner.orderNo : ""
        if (detail !== "" && state === "failed")
            return Translations.translateError(detail)
        switch (state) {
        case "preparing": return Translations.t("payment_preparing_message")
        case "opening": return Translations.t("payment_opening_message")
        case "success": return Translations.t("payment_success_message")
        case "failed": return Translations.t("payment_failed_message")
        case "timeout": return Translations.t("payment_timeout_message")
        case "unconfirmed": return Translations.t("payment_unconfirmed_end_message").arg(orderNo)
        case "unpaid": return Translations.t("payment_unpaid_message").arg(orderNo)
        case "notOpened": return Translations.t("payment_page_not_opened_message").arg(orderNo)
        default: break
        }
        const inBrowser = !!owner && owner.inBrowser
        // A status answer lost says nothing of the payment; in the browser its own text says what is amiss.
        if (detail !== "")
            return inBrowser ? Translations.translateError(detail) : Translations.t("payment_unconfirmed_message")
        return Translations.t(inBrowser ? "payment_waiting_message" : "payment_checking_message")
    }

    function paymentOverlayTitle() {
        return paymentTitleFor(paymentState)
    }

    function paymentOverlayMessage() {
        return paymentMessageFor(paymentState, purchase)
    }

    function paymentOverlayIsTerminal() {
        return paymentState === "success" || paymentState === "failed" || paymentState === "timeout"
                || paymentState === "unconfirmed" || paymentState === "unpaid" || paymentState === "notOpened"
    }

    function refreshAfterPayment() {
        auth.refreshUserInfo()
        subscribeHandler.fetchNodes()
        refreshStoreData(true)
    }

    // "Return to Store" while the payment is checked: the check goes on and says how it ended.
    function returnToStoreFromPayment() {
        previewLoading = false
        resetPaymentOverlay()
    }

    // Not paid, nothing taken: the same choice in the sheet again.
    function buyAgain() {
        const owner = purchase
        purchase = null
        paymentOverlayOpen = false
        if (owner)
            owner.release()
        purchaseDrawer.open()
    }

    // The account changed: nothing of the old account's checkout may stay on screen or keep polling.
    function resetForSignOut() {
        pendingPageRefresh = false
        manualRefreshInProgress = false
        deferredStoreRefreshTimer.stop()
        resetTrafficOptionVisible = false
        currentUserSubscription = ({})
        // The store ends the account's purchases, untold.
        purchase = null
        paymentOverlayOpen = false
        clearSelectedPlan()
        purchaseDrawer.close()
        storePage.showStoreError("", "")
        storeFlash.dismiss()
    }

    // A valid chosen method stays; otherwise the first method, or none without methods.
    function adoptPaymentMethods() {
        const count = store.paymentMethodCount
        const fallback = count > 0 ? 0 : -1
        if (selectedPaymentIndex < 0 || selectedPaymentIndex >= count)
            selectedPaymentIndex = fallback
        if (catalogPreviewPaymentIndex < 0 || catalogPreviewPaymentIndex >= count)
            catalogPreviewPaymentIndex = fallback
    }

    // ---- reactions -------------------------------------------------------------------------------

    // Made on first show, the page may find the store loaded already: it starts from what is there.
    Component.onCompleted: {
        adoptPaymentMethods()
        syncCurrentUserSubscription()
        if (active)
            ensureStoreDataLoaded()
    }

    onActiveChanged: {
        // Out of sight, the overlay's check pauses; back in sight, the next poll comes one interval later.
        syncPurchaseHold()
        if (active) {
            syncCurrentUserSubscription()
            if (!paymentOverlayOpen) {
                clearSelectedPlan()
                ensureStoreDataLoaded()
            }
            return
        }
        deferredStoreRefreshTimer.stop()
        pendingPageRefresh = false
        manualRefreshInProgress = false
        purchaseDrawer.close()
        if (!paymentOverlayOpen && !paymentOverlayIsTerminal())
            resetPaymentOverlay()
    }

    onMenuOpenChanged: syncPurchaseHold()

    Connections {
        target: auth
        function onLoginSucceeded() {
            if (storePage.active)
                storePage.ensureStoreDataLoaded()
        }
        function onSessionRestored() {
            if (storePage.active)
                storePage.ensureStoreDataLoaded()
        }
        function onIsLoggedInChanged() {
            if (!auth.isLoggedIn)
                storePage.resetForSignOut()
        }
    }

    Connections {
        target: subscribeHandler
        function onSubscriptionsChanged() { storePage.syncCurrentUserSubscription() }
    }

    Connections {
        target: Translations
        function onCurrentLanguageChanged() { storePage.ensureOrderPreviewsLoaded() }
    }

    Connections {
        target: store

        function onSubscriptionsChanged() {
            storePage.showStoreError("", "")
            storePage.manualRefreshInProgress = false
            storePage.ensureOrderPreviewsLoaded()
        }

        function onPaymentMethodsChanged() {
            storePage.manualRefreshInProgress = false
            storePage.adoptPaymentMethods()
            storePage.ensureOrderPreviewsLoaded()
            // Methods that came while the sheet waited for them: the chosen plan is priced with the first.
            if (purchaseDrawer.opened && !storePage.resetTrafficMode && storePage.selectedSubIndex >= 0
                    && !storePage.hasOrderPreview && !storePage.previewLoading)
                Qt.callLater(storePage.refreshOrderPreview)
        }

        function onStoreDataChanged() {
            if (!storePage.active)
                return
            storePage.pendingPageRefresh = false
            storePage.manualRefreshInProgress = false
            storePage.ensureOrderPreviewsLoaded()
        }

        function onPreOrderChanged() {
            // Only the reply of the newest pre-order, inside its own call, sets the figures.
            if (storePage.runningPreviewSequence === 0
                    || storePage.runningPreviewSequence !== storePage.previewSequence)
                return
            storePage.showStoreError("", "")
            storePage.drawerErrorMessage = ""
            storePage.priceCheckFailureKey = ""
            storePage.previewLoading = false
            if (storePage.couponApplyInProgress) {
                storePage.appliedCoupon = storePage.pendingCoupon
                storePage.couponApplyInProgress = false
            }
            storePage.orderPreviewFigures = { "amount": store.calculatedAmount, "price": store.calculatedPrice,
                                              "discount": store.couponDiscount }
            storePage.hasOrderPreview = true
        }

        function onOperationFailed(error) {
            // A refusal of an outdated pre-order says nothing about the current choice.
            if (storePage.runningPreviewSequence !== 0
                    && storePage.runningPreviewSequence !== storePage.previewSequence)
                return
            if (!storePage.active && !storePage.couponApplyInProgress)
                return
            storePage.manualRefreshInProgress = false
            // A purchase says its own failures; nothing else ends what the overlay shows.
            if (storePage.paymentOverlayOpen)
                return
            const key = Translations.errorKey(error)
            const text = Translations.translateError(error)
            if (key === "error_auth_expired" || key === "error_timeout" || key === "error_connection") {
                storePage.previewLoading = false
                storePage.couponApplyInProgress = false
                if (key === "error_auth_expired")
                    storePage.showAuthExpiredFlash(text)
                else
                    storePage.showConnectionRestartFlash()
                return
            }
            const pricing = storePage.runningPreviewSequence !== 0
            // A check that could not be read leaves no price of this choice: the figures of an earlier check
            // (a coupon's discount among them) go with their coupon, and the sheet says what failed.
            if (pricing && (key === "price_check_failed" || key === "coupon_check_failed")) {
                storePage.hasOrderPreview = false
                storePage.appliedCoupon = ""
                storePage.priceCheckFailureKey = key
                storePage.drawerErrorMessage = ""
                storePage.previewLoading = false
                storePage.couponApplyInProgress = false
                return
            }
            if (storePage.couponApplyInProgress) {
                storePage.drawerErrorMessage = storePage.localizedCouponError(error)
                storePage.couponApplyInProgress = false
            } else if (purchaseDrawer.opened) {
                storePage.drawerErrorMessage = text
            } else {
                storePage.showStoreError(error, "")
            }
            storePage.previewLoading = false
            // Refused before any price of this choice was known: there is still none to buy at.
            if (pricing && !storePage.hasOrderPreview)
                storePage.priceCheckFailureKey = "price_check_failed"
        }
    }

    Timer {
        id: deferredStoreRefreshTimer
        objectName: "deferredStoreRefreshTimer"
        interval: 280
        repeat: false
        onTriggered: {
            if (storePage.active && !storePage.menuOpen && !storePage.paymentOverlayOpen)
                storePage.refreshStoreData()
            else
                storePage.pendingPageRefresh = false
        }
    }

    // ---- content ---------------------------------------------------------------------------------

    Flickable {
        id: storeScroll
        objectName: "storeScroll"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        contentWidth: width
        contentHeight: storeContent.implicitHeight
        ScrollIndicator.vertical: ScrollIndicator {}

        ColumnLayout {
            id: storeContent
            objectName: "storeContent"
            width: storeScroll.width
            spacing: storePage.sectionSpacing

            Text {
                id: storeErrorText
                objectName: "storeErrorText"
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                visible: text !== "" && !purchaseDrawer.opened
                text: storePage.storeErrorKey !== "" ? Translations.t(storePage.storeErrorKey)
                      : storePage.storeErrorRaw !== "" ? Translations.translateError(storePage.storeErrorRaw) : ""
                textFormat: Text.PlainText
                color: Theme.dangerColor
                font.pixelSize: storePage.metaSize
                wrapMode: Text.WordWrap
            }

            Text {
                objectName: "resetTrafficSectionTitle"
                Layout.fillWidth: true
                Layout.leftMargin: 4
                visible: storePage.canResetCurrentTraffic
                text: Translations.t("reset_traffic")
                textFormat: Text.PlainText
                color: Theme.textColor
                font.pixelSize: storePage.sectionTitleSize
                font.weight: Theme.emphasisFontWeight
            }

            Rectangle {
                id: resetTrafficCard
                objectName: "resetTrafficCard"
                readonly property bool ready: storePage.selectedPaymentIndex >= 0
                Layout.fillWidth: true
                implicitHeight: 76
                visible: storePage.canResetCurrentTraffic
                radius: storePage.cardRadius
                color: Theme.surfaceColor
                clip: true
                activeFocusOnTab: visible && ready
                Keys.onReturnPressed: storePage.openResetTrafficCheckout()
                Keys.onEnterPressed: storePage.openResetTrafficCheckout()
                Keys.onSpacePressed: storePage.openResetTrafficCheckout()

                Rectangle {
                    anchors.fill: parent
                    radius: storePage.cardRadius
                    color: storePage.rowBackground(false, resetTrafficMouse.containsMouse, resetTrafficMouse.pressed)
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 12

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 3
                        Text {
                            Layout.fillWidth: true
                            text: Translations.t("reset_traffic_title")
                            textFormat: Text.PlainText
                            color: Theme.textColor
                            font.pixelSize: storePage.bodySize
                            font.weight: Theme.emphasisFontWeight
                            elide: Text.ElideRight
                        }
                        Text {
                            Layout.fillWidth: true
                            text: Translations.t("reset_traffic_subtitle")
                            textFormat: Text.PlainText
                            color: Theme.mutedTextColor
                            font.pixelSize: storePage.metaSize
                            elide: Text.ElideRight
                        }
                    }

                    Text {
                        objectName: "resetTrafficPrice"
                        Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
                        text: storePage.formatMoney(storePage.currentResetTrafficPrice)
                        textFormat: Text.PlainText
                        color: Theme.textColor
                        font.pixelSize: storePage.bodySize
                        font.weight: Theme.strongFontWeight
                    }

                    SelectionMark {
                        objectName: "resetTrafficMark"
                        Layout.alignment: Qt.AlignVCenter
                        checked: storePage.resetTrafficMode
                        iconSize: 14
                    }
                }

                Rectangle {
                    anchors.fill: parent
                    radius: storePage.cardRadius
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.dividerColor
                }

                MouseArea {
                    id: resetTrafficMouse
                    objectName: "resetTrafficMouse"
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: resetTrafficCard.ready
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: storePage.openResetTrafficCheckout()
                }

                // Inside: the card clips its own content.
                FocusRing { cornerRadius: storePage.cardRadius; gap: -2 }
            }

            Text {
                objectName: "availablePlansTitle"
                Layout.fillWidth: true
                Layout.leftMargin: 4
                text: Translations.t("available_plans")
                textFormat: Text.PlainText
                color: Theme.textColor
                font.pixelSize: storePage.sectionTitleSize
                font.weight: Theme.emphasisFontWeight
            }

            Rectangle {
                id: plansCard
                objectName: "plansCard"
                Layout.fillWidth: true
                visible: !storePage.catalogueFailed
                implicitHeight: planRepeater.count * storePage.rowHeight
                radius: storePage.cardRadius
                color: Theme.surfaceColor
                clip: true

                Column {
                    id: plansColumn
                    width: plansCard.width
                    spacing: 0

                    Repeater {
                        id: planRepeater
                        objectName: "planRepeater"
                        model: storePage.catalogPlanOptions

                        Item {
                            id: planRow
                            required property int index
                            required property var modelData
                            readonly property bool selected: storePage.isSelectedPlanItem(modelData)
                            readonly property string badgeLabel: storePage.badgeLabelFor(modelData)
                            readonly property bool lastRow: index === planRepeater.count - 1
                            readonly property var preview: storePage.previewForPlanItem(modelData)
                            readonly property real price: storePage.displayPriceForPlanItem(modelData, preview)
                            readonly property real originalPrice: storePage.originalPriceForPlanItem(modelData, preview)
                            readonly property bool discounted: storePage.hasBackendDiscountForPlanItem(modelData, preview)

                            objectName: "planRow" + index
                            width: plansColumn.width
                            height: storePage.rowHeight
                            activeFocusOnTab: true
                            Keys.onReturnPressed: storePage.selectPlanItem(modelData)
                            Keys.onEnterPressed: storePage.selectPlanItem(modelData)
                            Keys.onSpacePressed: storePage.selectPlanItem(modelData)

                            RoundedCornersRect {
                                anchors.fill: parent
                                topRadius: planRow.index === 0 ? storePage.cardRadius : 0
                                bottomRadius: planRow.lastRow ? storePage.cardRadius : 0
                                color: storePage.rowBackground(planRow.selected, planMouse.containsMouse, planMouse.pressed)
                            }

                            Rectangle {
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.top: parent.top
                                height: 1
                                visible: planRow.index > 0
                                color: Theme.dividerColor
                            }

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 16
                                anchors.rightMargin: 16
                                spacing: 12

                                ColumnLayout {
                                    Layout.fillWidth: true
                                    Layout.alignment: Qt.AlignVCenter
                                    spacing: 3

                                    RowLayout {
                                        Layout.fillWidth: true
                                        spacing: 6
                                        Text {
                                            objectName: "planTitle"
                                            Layout.fillWidth: implicitWidth > width
                                            Layout.maximumWidth: implicitWidth
                                            Layout.preferredWidth: implicitWidth
                                            text: planRow.modelData.label
                                            textFormat: Text.PlainText
                                            color: Theme.textColor
                                            font.pixelSize: storePage.bodySize
                                            font.weight: Theme.emphasisFontWeight
                                            elide: Text.ElideRight
                                        }
                                        Rectangle {
                                            objectName: "planBadge"
                                            visible: planRow.badgeLabel !== ""
                                            implicitWidth: pillText.implicitWidth + 10
                                            implicitHeight: 18
                                            radius: 9
                                            color: Theme.accentColor
                                            Text {
                                                id: pillText
                                                objectName: "pillText"
                                                anchors.centerIn: parent
                                                text: planRow.badgeLabel
                                                textFormat: Text.PlainText
                                                font.pixelSize: 9
                                                font.weight: Theme.emphasisFontWeight
                                                color: Theme.darkMode ? "#0b1322" : "white"
                                            }
                                        }
                                        Item { Layout.fillWidth: true }
                                    }

                                    Text {
                                        objectName: "planSubLabel"
                                        Layout.fillWidth: true
                                        text: storePage.planSubLabel(planRow.modelData, planRow.preview)
                                        textFormat: Text.PlainText
                                        color: Theme.mutedTextColor
                                        font.pixelSize: storePage.metaSize
                                        elide: Text.ElideRight
                                    }
                                }

                                RowLayout {
                                    Layout.alignment: Qt.AlignVCenter
                                    spacing: 12

                                    ColumnLayout {
                                        Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
                                        spacing: 1
                                        Text {
                                            objectName: "planPrice"
                                            Layout.alignment: Qt.AlignRight
                                            text: storePage.formatMoney(planRow.price)
                                            textFormat: Text.PlainText
                                            color: Theme.textColor
                                            font.pixelSize: storePage.bodySize
                                            font.weight: Theme.strongFontWeight
                                        }
                                        Text {
                                            objectName: "planOriginalPrice"
                                            Layout.alignment: Qt.AlignRight
                                            visible: planRow.discounted
                                            text: storePage.formatMoney(planRow.originalPrice)
                                            textFormat: Text.PlainText
                                            color: Theme.mutedTextColor
                                            font.pixelSize: storePage.metaSize
                                            font.strikeout: true
                                        }
                                    }

                                    SelectionMark {
                                        objectName: "planMark"
                                        Layout.alignment: Qt.AlignVCenter
                                        checked: planRow.selected
                                        iconSize: 13
                                    }
                                }
                            }

                            MouseArea {
                                id: planMouse
                                objectName: "planMouse"
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: storePage.selectPlanItem(planRow.modelData)
                            }

                            FocusRing { cornerRadius: 8; gap: -3 }
                        }
                    }
                }

                Rectangle {
                    anchors.fill: parent
                    radius: storePage.cardRadius
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.dividerColor
                }
            }

            LoadFailure {
                objectName: "catalogueLoadFailure"
                Layout.fillWidth: true
                Layout.topMargin: 8
                visible: storePage.catalogueFailed
                text: Translations.t("store_plans_load_failed")
                busy: store.isLoading
                onRetryRequested: {
                    storePage.showStoreError("", "")
                    store.ensureStoreData()
                }
            }

            CutNote {
                objectName: "plansCutNote"
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                visible: store.subscriptionsCut
                text: Translations.t("plans_cut").arg(store.subscriptionCount)
            }

            Text {
                objectName: "planCapacityNote"
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                visible: text !== ""
                text: storePage.planCapacityLabel()
                textFormat: Text.PlainText
                color: Theme.textColor
                font.pixelSize: storePage.bodySize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            Item {
                Layout.fillWidth: true
                implicitHeight: 8
            }
        }
    }

    PullToRefresh {
        id: storePullToRefresh
        objectName: "storePullToRefresh"
        anchors.fill: parent
        targetFlickable: storeScroll
        enabled: storePage.active && auth.isLoggedIn && !storePage.menuOpen && !storePage.paymentOverlayOpen
                 && !purchaseDrawer.opened && !storePage.checkoutBusy && !storePage.showingPageLoading
        refreshing: storePage.manualRefreshInProgress && store.isLoading
        onRefreshRequested: storePage.manualRefreshStoreData()
    }

    PageLoadingOverlay {
        objectName: "storeLoadingOverlay"
        active: storePage.showingPageLoading
    }

    // ---- payment overlay -------------------------------------------------------------------------

    Rectangle {
        id: paymentOverlay
        objectName: "paymentOverlay"
        parent: storePage.Window.window ? storePage.Window.window.contentItem : storePage
        anchors.fill: parent
        z: 110
        visible: storePage.paymentOverlayOpen
        color: Theme.contentBackgroundColor

        readonly property bool terminal: storePage.paymentOverlayIsTerminal()

        // First child: it leads the overlay's Tab chain.
        ModalFocus { open: storePage.paymentOverlayOpen }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
        }

        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(paymentOverlay.width - 40, 320)
            spacing: 18

            Rectangle {
                objectName: "paymentBadge"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 76
                implicitHeight: 76
                radius: width / 2
                color: storePage.paymentState === "success" ? Theme.successColor
                     : paymentOverlay.terminal ? Theme.dangerColor
                     : Theme.activeBackgroundColor
                opacity: paymentOverlay.terminal ? 1.0 : 0.45

                BusyIndicator {
                    objectName: "paymentBusy"
                    anchors.centerIn: parent
                    implicitWidth: 54
                    implicitHeight: 54
                    visible: paymentOverlay.visible && !paymentOverlay.terminal
                    running: visible
                }
                AppIcon {
                    objectName: "paymentBadgeIcon"
                    anchors.centerIn: parent
                    implicitWidth: 34
                    implicitHeight: 34
                    visible: paymentOverlay.terminal
                    source: storePage.paymentState === "success" ? "qrc:/icons/check.svg" : "qrc:/icons/close.svg"
                    tint: Theme.darkMode ? "#0b1322" : "white"
                }
            }

            Text {
                objectName: "paymentOverlayTitle"
                Layout.fillWidth: true
                text: storePage.paymentOverlayTitle()
                textFormat: Text.PlainText
                font.pixelSize: 22
                font.weight: Theme.emphasisFontWeight
                color: Theme.textColor
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            Text {
                objectName: "paymentOverlayMessage"
                Layout.fillWidth: true
                text: storePage.paymentOverlayMessage()
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodyFontSize
                lineHeight: 1.3
                color: Theme.mutedTextColor
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            Text {
                objectName: "paymentOrderNo"
                Layout.fillWidth: true
                visible: storePage.paymentOrderNo !== "" && !paymentOverlay.terminal
                text: storePage.paymentOrderNo
                textFormat: Text.PlainText
                font.pixelSize: Theme.metaFontSize
                color: Theme.subtleTextColor
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideMiddle
            }

            PaymentOverlayButton {
                id: paymentReturnButton
                objectName: "paymentReturnButton"
                visible: storePage.paymentState === "waiting"
                text: Translations.t("payment_return_to_store")
                onClicked: storePage.returnToStoreFromPayment()
            }

            PaymentOverlayButton {
                id: paymentTryAgainButton
                objectName: "paymentTryAgainButton"
                visible: storePage.paymentState === "notOpened"
                primary: true
                text: Translations.t("load_retry")
                onClicked: if (storePage.purchase) storePage.purchase.tryAgain()
            }

            PaymentOverlayButton {
                id: paymentBuyAgainButton
                objectName: "paymentBuyAgainButton"
                visible: storePage.paymentState === "unpaid"
                primary: true
                text: Translations.t("buy_again")
                onClicked: storePage.buyAgain()
            }

            // Beside another way on, OK only closes.
            PaymentOverlayButton {
                id: paymentOkButton
                objectName: "paymentOkButton"
                visible: paymentOverlay.terminal
                primary: !paymentTryAgainButton.visible && !paymentBuyAgainButton.visible
                text: Translations.t("ok")
                onClicked: storePage.resetPaymentOverlay()
            }
        }
    }

    // A full-width button of the payment overlay; the primary one of a state takes the keyboard.
    component PaymentOverlayButton: Button {
        id: overlayButton
        property bool primary: false
        Layout.fillWidth: true
        implicitHeight: 46
        hoverEnabled: true
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        onVisibleChanged: if (visible && (primary || !paymentOverlay.terminal)) forceActiveFocus(Qt.OtherFocusReason)

        HoverHandler { cursorShape: Qt.PointingHandCursor }

        background: Rectangle {
            radius: Theme.menuItemRadius
            color: overlayButton.primary ? (overlayButton.pressed || overlayButton.hovered ? Theme.accentStrongColor
                                                                                           : Theme.accentColor)
                 : overlayButton.pressed ? Theme.activeBackgroundColor
                 : overlayButton.hovered ? Theme.hoverBackgroundColor : "transparent"
            border.width: overlayButton.primary ? 0 : 1
            border.color: Theme.hairlineColor
        }
        contentItem: Text {
            text: overlayButton.text
            textFormat: Text.PlainText
            color: overlayButton.primary ? (Theme.darkMode ? "#0b1322" : "white") : Theme.textColor
            font.pixelSize: Theme.bodyFontSize
            font.weight: Theme.emphasisFontWeight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        FocusRing { cornerRadius: Theme.menuItemRadius }
    }

    // Before a new order while a payment of the account is still being checked.
    PromptDialog {
        id: underCheckDialog
        objectName: "underCheckDialog"
        property string orderNo: ""
        titleText: Translations.t("payment_under_check_title")
        messageText: Translations.t("payment_under_check_message").arg(orderNo)
        storeText: Translations.t("pay_anyway")
        cancelButton.objectName: "underCheckCancelButton"
        storeButton.objectName: "underCheckContinueButton"
        onStoreRequested: storePage.placeOrder()
    }

    PlanCheckoutDrawer {
        id: purchaseDrawer
        objectName: "purchaseDrawer"
        pointsMode: false
        couponEnabled: !storePage.resetTrafficMode
        planTitle: storePage.resetTrafficMode ? Translations.t("reset_traffic_title")
                 : (storePage.selectedPlanOption.label || Translations.t("purchase"))
        planSubtitle: storePage.formatMoney(storePage.selectedPlanPrice)
        selectedPaymentIndex: storePage.selectedPaymentIndex
        previewLoading: storePage.previewLoading
        actionInProgress: storePage.purchaseInProgress
        errorMessage: storePage.drawerErrorMessage
        currencySymbol: storePage.displayCurrencySymbol
        displayedOriginalPrice: storePage.displayedOriginalPrice
        displayedDiscount: storePage.displayedDiscount
        displayedAmount: storePage.displayedAmount
        hasBreakdownRows: storePage.hasBreakdownRows
        interactiveEnabled: storePage.active
        paymentMethodsRetrying: store.isLoading
        figuresCurrent: storePage.checkoutFiguresCurrent
        priceFailure: storePage.priceCheckFailureKey !== "" ? Translations.t(storePage.priceCheckFailureKey) : ""
        canSubmit: storePage.selectedPaymentIndex >= 0
                   && (storePage.resetTrafficMode ? storePage.canResetCurrentTraffic : storePage.selectedSubIndex >= 0)
        actionText: Translations.t("purchase")

        onOpened: {
            storePage.showStoreError("", "")
            storePage.drawerErrorMessage = ""
        }
        // Fees differ per method, so another method is priced again, with the coupon already accepted.
        onPaymentSelected: function (index) {
            if (index === storePage.selectedPaymentIndex)
                return
            storePage.selectedPaymentIndex = index
            storePage.drawerErrorMessage = ""
            if (!storePage.resetTrafficMode && storePage.selectedSubIndex >= 0) {
                storePage.dropOrderPreview()
                storePage.refreshOrderPreview()
            }
        }
        onCouponApplyRequested: function (coupon) { storePage.applyCoupon(coupon) }
        onErrorClearRequested: storePage.drawerErrorMessage = ""
        onSubmitRequested: storePage.submitCheckout()
        onPaymentMethodsRetryRequested: {
            storePage.drawerErrorMessage = ""
            store.ensureStoreData()
        }
        onPriceRetryRequested: storePage.retryPriceCheck()
    }

    FlashMessage {
        id: storeFlash
        objectName: "storeFlash"
        anchors.horizontalCenter: parent.horizontalCenter
        z: 90
    }

    component SelectionMark: Rectangle {
        property bool checked: false
        property int iconSize: 13
        implicitWidth: 24
        implicitHeight: 24
        radius: 12
        border.width: 1.5
        border.color: checked ? Theme.accentColor : Theme.dividerColor
        color: checked ? Theme.accentColor : "transparent"
        AppIcon {
            anchors.centerIn: parent
            implicitWidth: parent.iconSize
            implicitHeight: parent.iconSize
            visible: parent.checked
            source: "qrc:/icons/check.svg"
            tint: "white"
        }
    }

    // A fill with its own top and bottom corner radii: a highlighted first or last row follows the card.
    component RoundedCornersRect: Item {
        property real topRadius: 0
        property real bottomRadius: 0
        property color color: "transparent"
        clip: true
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            y: 0
            height: parent.height / 2 + radius
            radius: parent.topRadius
            color: parent.color
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.height / 2 + radius
            radius: parent.bottomRadius
            color: parent.color
        }
    }
}

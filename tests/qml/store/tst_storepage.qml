import QtQuick
import QtTest
import appclient

// The store page with a mock store: plan options and prices, load rules, the reset card, row taps,
// the pre-order rules of the sheet, and the page's purchases (mock purchases the tests move) with the
// payment overlay.
TestCase {
    id: testCase
    name: "StorePage"
    when: windowShown
    visible: true
    width: 420
    height: 720

    Component {
        id: pageComponent
        StorePage {
            width: testCase.width
            height: testCase.height
        }
    }

    Component {
        id: rewardPageComponent
        RewardPage {
            width: testCase.width
            height: testCase.height
        }
    }

    // What the page hands the window to say (`showMessage`).
    SignalSpy {
        id: messages
        signalName: "showMessage"
    }

    readonly property var monthly: ({ id: 11, name: "Premium", unit_price: 15, unit_time: "Month",
                                       discount: [{ quantity: 3, discount: 90 }, { quantity: 12, discount: 80 }],
                                       replacement: 8, traffic: 100 * 1024 * 1024 * 1024, reset_cycle: 1,
                                       device_limit: 3 })
    readonly property var weekly: ({ id: 12, name: "Trial", unit_price: 2.5, unit_time: "week", discount: [],
                                      replacement: 0, traffic: 0, reset_cycle: 0, device_limit: 0 })
    readonly property var methods: [
        { id: 2, name: "Alipay", platform: "alipay", icon_url: "" },
        { id: 3, name: "WeChat Pay", platform: "wechat", icon_url: "" }
    ]

    function init() {
        auth.isLoggedIn = true
        auth.userEmail = "user@example.com"
        store.hasStoreData = true
        store.isLoading = false
        store.currencySymbol = "$"
        store.subscriptions = []
        store.paymentMethods = []
        store.paymentMethodsFailed = false
        store.subscriptionsFailed = false
        store.hasStoreSubscriptions = false
        store.hasPaymentMethods = false
        store.orderPreviews = ({})
        store.calculatedAmount = 0
        store.calculatedPrice = 0
        store.couponDiscount = 0
        store.preCreateOrderResult = true
        store.createOrderResult = true
        store.checkoutOrderResult = true
        store.during = ({})
        store.paymentUnderCheck = ""
        store.purchases = []
        subscribeHandler.plans = []
        testHarness.clearOpenedUrls()
    }

    function cleanup() {
        messages.target = null
        messages.clear()
        testHarness.browserAnswers = true
        Theme.darkMode = false
        Translations.currentLanguage = "en"
        store.during = ({})
        store.clearCalls()
        auth.clearCalls()
        subscribeHandler.clearCalls()
    }

    // A page with the demo catalogue and methods loaded, `active` as asked.
    function createPage(active, withCatalogue) {
        const page = createTemporaryObject(pageComponent, testCase, { active: active !== false })
        verify(page)
        if (withCatalogue !== false) {
            store.subscriptions = [monthly, weekly]
            store.paymentMethods = methods
        }
        store.clearCalls()
        settle(page)
        return page
    }

    // Waits for the layouts to place the rows and cards, which they do before the next frame.
    function settle(page) {
        const content = child(page, "storeContent")
        tryVerify(function () {
            const count = page.catalogPlanOptions.length
            const last = count > 0 ? findChild(page, "planRow" + (count - 1)) : null
            return child(page, "plansCard").height === count * 64 && (!last || last.y === (count - 1) * 64)
                    && content.height === content.implicitHeight
        }, 10000)
    }

    function child(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, name)
        return found
    }

    function drawerOf(page) {
        return child(page, "purchaseDrawer")
    }

    function overlayOf(page) {
        return findChild(page.Window.window.contentItem, "paymentOverlay")
    }

    function loadingShown(page) {
        return findChild(page.Window.window.contentItem, "pageLoadingOverlayLayer").visible
    }

    // Answers the next pre-orders with these figures, as the back end does inside the call.
    function answerPreOrders(amount, price, discount) {
        store.during = Object.assign({}, store.during, { "preCreateOrder": function () {
            store.calculatedAmount = amount
            store.calculatedPrice = price
            store.couponDiscount = discount
            store.preOrderChanged()
        } })
    }

    function refusePreOrders(error) {
        store.during = Object.assign({}, store.during, { "preCreateOrder": function () {
            store.operationFailed(error)
        } })
        store.preCreateOrderResult = false
    }

    function tapRow(page, index) {
        settle(page)
        mouseClick(child(page, "planRow" + index))
    }

    function closeDrawer(page) {
        drawerOf(page).close()
        tryCompare(drawerOf(page), "visible", false, 10000)
    }

    // ---- options, titles and prices ----------------------------------------------------------

    function test_planOptions_data() {
        return [
            { tag: "no discount list", plan: { unit_time: "Month", unit_price: 10 }, language: "en",
              quantities: [1], titles: ["plan_month_card"] },
            { tag: "unsupported and repeated periods", plan: { unit_time: "Month", unit_price: 10,
              discount: [{ quantity: 2 }, { quantity: 3 }, { quantity: 3 }, { quantity: 0 }] }, language: "en",
              quantities: [1, 3], titles: ["plan_month_card", "plan_quarter_card"] },
            { tag: "all monthly periods", plan: { unit_time: "Month", unit_price: 10,
              discount: [{ quantity: 24 }, { quantity: 12 }, { quantity: 6 }, { quantity: 3 }] }, language: "en",
              quantities: [1, 3, 6, 12, 24],
              titles: ["plan_month_card", "plan_quarter_card", "plan_half_year_card", "plan_year_card", "plan_two_year_card"] },
            { tag: "weeks in English", plan: { unit_time: "week", unit_price: 2, discount: [{ quantity: 3 }] },
              language: "en", quantities: [1, 3], titles: ["=1 wk", "=3 wk"] },
            { tag: "weeks in Chinese", plan: { unit_time: "week", unit_price: 2, discount: [{ quantity: 3 }] },
              language: "zh", quantities: [1, 3], titles: ["=1周", "=3周"] },
            { tag: "unknown unit English", plan: { unit_time: " Hour ", unit_price: 1 }, language: "en",
              quantities: [1], titles: ["=1 Hour"] },
            { tag: "unknown unit Traditional", plan: { unit_time: " Hour ", unit_price: 1 }, language: "zh-Hant",
              quantities: [1], titles: ["=1Hour"] }
        ]
    }

    function test_planOptions(data) {
        const page = createPage(true, false)
        Translations.currentLanguage = data.language
        const options = page.planOptionsFor(data.plan, data.language)
        compare(options.map(function (o) { return o.quantity }), data.quantities)
        compare(options.map(function (o) { return o.label }),
                data.titles.map(function (t) { return t[0] === "=" ? t.substring(1) : Translations.t(t) }))
        for (const option of options)
            compare(option.total_price, data.plan.unit_price * option.quantity)
    }

    function test_rowsOfTwoPlans() {
        const page = createPage(true)
        const items = page.catalogPlanOptions
        compare(items.map(function (i) { return i.subscribe_index + "x" + i.quantity }), ["0x1", "0x3", "0x12", "1x1"])
        const badges = [false, true, true, false]
        for (let i = 0; i < 4; ++i) {
            const row = child(page, "planRow" + i)
            compare(child(row, "planBadge").visible, badges[i], "badge of row " + i)
        }
        compare(child(child(page, "planRow1"), "pillText").text, "Hot")
        compare(child(child(page, "planRow1"), "planBadge").implicitWidth,
                child(child(page, "planRow1"), "pillText").implicitWidth + 10)
        compare(child(page, "plansCard").height, 4 * 64)
        compare(child(child(page, "planRow1"), "planSubLabel").text, "3 mo · ¥0.50 / day")
        compare(child(child(page, "planRow3"), "planSubLabel").text, "1 wk · ¥0.36 / day")
        compare(child(page, "planCapacityNote").text,
                Translations.t("plan_capacity_summary")
                    .arg(Translations.t("traffic_monthly_summary").arg("100 GB"))
                    .arg(Translations.t("device_limit_summary").arg(3)))

        Translations.currentLanguage = "zh"
        tryCompare(child(child(page, "planRow1"), "pillText"), "text", "热门")
        compare(child(child(page, "planRow1"), "planSubLabel").text, "3月 · ¥0.50 / 天")

        store.subscriptions = []
        tryCompare(child(page, "plansCard"), "height", 0)
        verify(!child(page, "planCapacityNote").visible)
        verify(child(page, "availablePlansTitle").visible)
    }

    function test_rowPrices_data() {
        return [
            { tag: "catalogue price", preview: null, symbol: "$", price: "¥45.00", struck: false },
            { tag: "cached preview with discount", preview: { price: 45, amount: 40.5 }, symbol: "",
              price: "¥40.50", struck: true, original: "¥45.00" },
            { tag: "preview without discount", preview: { price: 45, amount: 45 }, symbol: "€", price: "€45.00", struck: false },
            // 0.1 + 0.2 is not 0.3 in floating point; in cents it is.
            { tag: "equal in cents", preview: { price: 0.1 + 0.2, amount: 0.3 }, symbol: "US$", price: "US$0.30", struck: false }
        ]
    }

    function test_rowPrices(data) {
        store.currencySymbol = data.symbol
        const page = createPage(true)
        if (data.preview)
            store.setOrderPreview(11, 3, 2, data.preview)
        const row = child(page, "planRow1")
        tryCompare(child(row, "planPrice"), "text", data.price)
        compare(child(row, "planOriginalPrice").visible, data.struck)
        if (data.struck)
            compare(child(row, "planOriginalPrice").text, data.original)
    }

    function test_labels_data() {
        return [
            { tag: "zero bytes", bytes: 0, cycle: 1, text: "traffic_unlimited" },
            { tag: "negative", bytes: -5, cycle: 1, text: "traffic_unlimited" },
            { tag: "1023 B", bytes: 1023, cycle: 0, text: "total:1023 B" },
            { tag: "1.5 KB", bytes: 1536, cycle: 2, text: "monthly:1.5 KB" },
            { tag: "rounded at KB", bytes: 1024 * 1024 - 1, cycle: 3, text: "yearly:1024 KB" },
            { tag: "10 GB", bytes: 10 * Math.pow(1024, 3), cycle: 4, text: "total:10.0 GB" },
            { tag: "100 GB", bytes: 100 * Math.pow(1024, 3), cycle: 1, text: "monthly:100 GB" },
            { tag: "1024 TB", bytes: Math.pow(1024, 5), cycle: 1, text: "monthly:1024 TB" }
        ]
    }

    function test_labels(data) {
        const page = createPage(true, false)
        const keys = { total: "traffic_total_summary", monthly: "traffic_monthly_summary", yearly: "traffic_yearly_summary" }
        const parts = data.text.split(":")
        const expected = parts.length === 1 ? Translations.t(parts[0]) : Translations.t(keys[parts[0]]).arg(parts[1])
        compare(page.trafficAllowanceLabel({ traffic: data.bytes, reset_cycle: data.cycle }), expected)
    }

    function test_deviceLimitLabel_data() {
        return [
            { tag: "one device", limit: 1, en: "Allows up to 1 device", zh: "最多允许 1 台设备" },
            { tag: "several", limit: 3, en: "Allows up to 3 devices", zh: "最多允许 3 台设备" },
            { tag: "no limit", limit: 0, en: "Allows unlimited devices", zh: "不限设备数量" }
        ]
    }

    function test_deviceLimitLabel(data) {
        const page = createPage(true, false)
        compare(page.deviceLimitLabel(data.limit), data.en)
        Translations.currentLanguage = "zh"
        compare(page.deviceLimitLabel(data.limit), data.zh)
    }

    function test_resetCard_data() {
        return [
            { tag: "catalogue price wins", catalogue: 8, own: 5, shown: true, price: "¥8.00" },
            { tag: "own price as fallback", catalogue: 0, own: 5, shown: true, price: "¥5.00" },
            { tag: "fraction", catalogue: 12.5, own: 0, shown: true, price: "¥12.50" },
            { tag: "no price", catalogue: 0, own: 0, shown: false },
            { tag: "below a cent", catalogue: 0, own: 0.004, shown: false }
        ]
    }

    function test_resetCard(data) {
        const plan = Object.assign({}, monthly, { replacement: data.catalogue })
        subscribeHandler.setPlans([{ id: 77, subscribe_id: 11, replacement: data.own, can_reset_traffic: true }])
        const page = createPage(true, false)
        store.subscriptions = [plan]
        store.paymentMethods = methods
        page.syncCurrentUserSubscription()
        compare(child(page, "resetTrafficCard").visible, data.shown)
        compare(child(page, "resetTrafficSectionTitle").visible, data.shown)
        if (!data.shown)
            return
        compare(child(page, "resetTrafficPrice").text, data.price)
        settle(page)
        mouseClick(child(page, "resetTrafficCard"))
        verify(page.resetTrafficMode)
        tryCompare(drawerOf(page), "opened", true, 10000)
        compare(drawerOf(page).planTitle, Translations.t("reset_traffic_title"))
        compare(drawerOf(page).couponEnabled, false)
        compare(store.callCount("preCreateOrder"), 0)

        // Eligibility lost: the card hides and the reset checkout closes.
        subscribeHandler.setPlans([{ id: 77, subscribe_id: 11, replacement: data.own, can_reset_traffic: false }])
        verify(!child(page, "resetTrafficCard").visible)
        verify(!page.resetTrafficMode)
        tryCompare(drawerOf(page), "visible", false, 10000)
    }

    function test_resetCardInertWithoutMethod() {
        subscribeHandler.setPlans([{ id: 77, subscribe_id: 11, replacement: 5, can_reset_traffic: true }])
        const page = createPage(true, false)
        store.subscriptions = [monthly]
        page.syncCurrentUserSubscription()
        verify(child(page, "resetTrafficCard").visible)
        verify(!child(page, "resetTrafficMouse").enabled)
        settle(page)
        mouseClick(child(page, "resetTrafficCard"))
        verify(!page.resetTrafficMode)
        verify(!drawerOf(page).visible)
    }

    // ---- load rules ----------------------------------------------------------------------------

    function test_loadRules_data() {
        return [
            { tag: "data held", signedIn: true, hasData: true, stayActive: true, ensure: 0, overlay: false },
            { tag: "first load after the delay", signedIn: true, hasData: false, stayActive: true, ensure: 1, overlay: true },
            { tag: "left within the delay", signedIn: true, hasData: false, stayActive: false, ensure: 0, overlay: true },
            { tag: "signed out", signedIn: false, hasData: false, stayActive: true, ensure: 0, overlay: false }
        ]
    }

    function test_loadRules(data) {
        auth.isLoggedIn = data.signedIn
        store.hasStoreData = data.hasData
        const page = createPage(false, false)
        page.active = true
        compare(loadingShown(page), data.overlay)
        if (!data.stayActive) {
            page.active = false
            verify(!loadingShown(page))
        }
        if (data.ensure > 0)
            tryVerify(function () { return store.callCount("ensureStoreData") === data.ensure }, 10000)
        else
            // Once no deferred load is pending, nothing may have been asked for.
            tryVerify(function () { return !findChild(page, "deferredStoreRefreshTimer").running }, 10000)
        compare(store.callCount("ensureStoreData"), data.ensure)
        compare(store.callCount("refreshStoreData"), 0)
    }

    function test_loadingOverlayOnlyWhileActive() {
        store.hasStoreData = false
        store.isLoading = true
        const page = createPage(true, false)
        verify(loadingShown(page))
        page.active = false
        verify(!loadingShown(page), "another section shows: the window stays usable")
        page.active = true
        verify(loadingShown(page))
        store.isLoading = false
        store.hasStoreData = true
        verify(!loadingShown(page))
    }

    function test_paymentMethodDefaults() {
        const page = createPage(true, false)
        compare(page.selectedPaymentIndex, -1)
        store.paymentMethods = methods
        compare(page.selectedPaymentIndex, 0)
        compare(page.catalogPreviewPaymentIndex, 0)
        page.selectedPaymentIndex = 1
        store.paymentMethods = methods.slice()
        compare(page.selectedPaymentIndex, 1, "a still valid index stays")
        store.paymentMethods = [methods[0]]
        compare(page.selectedPaymentIndex, 0)
        store.paymentMethods = []
        compare(page.selectedPaymentIndex, -1)
        compare(page.catalogPreviewPaymentIndex, -1)
    }

    function test_previewsAskedForMissingOnly() {
        const page = createPage(true, false)
        store.subscriptions = [monthly, weekly]
        store.setOrderPreview(11, 1, 2, { price: 15, amount: 15 })
        store.paymentMethods = methods
        const asked = store.callsOf("fetchOrderPreview").map(function (c) { return c.args.join(":") })
        compare(asked, ["11:3:2", "11:12:2", "12:1:2"])
    }

    // ---- taps and the sheet's pre-orders -------------------------------------------------------

    function test_rowTapOpensTheSheet() {
        answerPreOrders(40.5, 45, 0)
        const page = createPage(true)
        tapRow(page, 1)
        tryCompare(drawerOf(page), "opened", true, 10000)
        compare(store.lastArgs("preCreateOrder"), [11, 3, 2, ""])
        verify(page.hasOrderPreview)
        compare(drawerOf(page).planTitle, Translations.t("plan_quarter_card"))
        compare(drawerOf(page).planSubtitle, "¥40.50")
        verify(child(child(page, "planRow1"), "planMark").checked)
        compare(child(child(page, "planRow1"), "planPrice").text, "¥40.50")
        verify(child(child(page, "planRow1"), "planOriginalPrice").visible)
    }

    // Until the sheet's own pre-order answers, it shows the figures of the row that was tapped.
    function test_sheetShowsTheRowsPriceWhileItsPreOrderRuns() {
        const page = createPage(true)
        store.setOrderPreview(11, 3, 2, { price: 45, amount: 40.5 })
        compare(child(child(page, "planRow1"), "planPrice").text, "¥40.50")
        tapRow(page, 1)
        tryCompare(drawerOf(page), "opened", true, 10000)
        compare(store.lastArgs("preCreateOrder"), [11, 3, 2, ""])
        verify(!page.hasOrderPreview)
        compare(drawerOf(page).planSubtitle, "¥40.50")
        compare(drawerOf(page).displayedAmount, 40.5)
        compare(drawerOf(page).displayedOriginalPrice, 45)
    }

    function test_rowOpensFromTheKeyboard() {
        answerPreOrders(15, 15, 0)
        const page = createPage(true)
        const row = child(page, "planRow0")
        row.forceActiveFocus(Qt.TabFocusReason)
        verify(child(row, "focusRing").visible)
        keyClick(Qt.Key_Return)
        tryCompare(drawerOf(page), "opened", true, 10000)
        compare(page.selectedSubIndex, 0)
    }

    function test_rowTapWithoutMethods() {
        const page = createPage(true)
        store.paymentMethods = []
        tapRow(page, 0)
        tryCompare(drawerOf(page), "opened", true, 10000)
        compare(store.callCount("preCreateOrder"), 0)
        verify(!child(drawerOf(page).contentItem, "checkoutSubmitButton").enabled)
    }

    // Methods that failed to load are said in the sheet, with a retry that reloads the store's stale parts;
    // once they come, the plan is priced with the first and can be bought. An answered empty list is no failure.
    function test_failedPaymentMethods_data() {
        return [
            { tag: "failed", failed: true, note: "Payment methods could not be loaded." },
            { tag: "failed, Simplified Chinese", language: "zh", failed: true, note: "支付方式加载失败。" },
            { tag: "answered without methods", failed: false }
        ]
    }

    function test_failedPaymentMethods(data) {
        Translations.currentLanguage = data.language === undefined ? "en" : data.language
        answerPreOrders(15, 15, 0)
        const page = createPage(true)
        store.paymentMethods = []
        store.hasPaymentMethods = !data.failed
        store.paymentMethodsFailed = data.failed
        tapRow(page, 0)
        tryCompare(drawerOf(page), "opened", true, 10000)
        const sheet = drawerOf(page).contentItem
        const note = child(sheet, "paymentMethodsFailure")
        const submit = child(sheet, "checkoutSubmitButton")
        compare(note.visible, data.failed)
        verify(!submit.enabled)
        if (!data.failed)
            return
        compare(child(note, "loadFailureText").text, data.note)

        store.clearCalls()
        const retry = child(note, "loadFailureRetry")
        mouseClick(retry, retry.width / 2, retry.height / 2)
        compare(store.calls.map(function (c) { return c.name }), ["ensureStoreData"])
        store.paymentMethodsFailed = false
        store.hasPaymentMethods = true
        store.paymentMethods = methods
        verify(!note.visible)
        tryVerify(function () { return page.hasOrderPreview }, 10000)
        compare(store.lastArgs("preCreateOrder"), [11, 1, 2, ""])
        tryCompare(submit, "enabled", true, 10000)
    }

    // A catalogue that failed to load is said in place of the plans, with a retry, never as an empty box;
    // the failure line above follows the language on show.
    function test_failedCatalogue() {
        const page = createPage(true, false)
        store.subscriptionsFailed = true
        store.operationFailed("Server error, please try again later")
        const line = child(page, "storeErrorText")
        const note = child(page, "catalogueLoadFailure")
        compare(line.text, "Server error, please try again later")
        verify(note.visible)
        verify(!child(page, "plansCard").visible)
        compare(child(note, "loadFailureText").text, "Plans could not be loaded.")
        Translations.currentLanguage = "zh"
        compare(line.text, "服务器错误，请稍后重试")
        compare(child(note, "loadFailureText").text, "套餐加载失败。")

        store.clearCalls()
        const retry = child(note, "loadFailureRetry")
        mouseClick(retry, retry.width / 2, retry.height / 2)
        compare(store.calls.map(function (c) { return c.name }), ["ensureStoreData"])
        compare(line.text, "")
        store.subscriptionsFailed = false
        store.hasStoreSubscriptions = true
        store.subscriptions = [monthly]
        verify(!note.visible)
        verify(child(page, "plansCard").visible)
    }

    // A price check that could not be read shows no figure: the sheet says what could not be checked, with
    // a retry, and nothing can be bought until a check answers. A failed coupon check clears the discount
    // shown before, and its coupon with it.
    function test_priceCheckFails_data() {
        return [
            { tag: "price", error: "Failed to check the price", note: "The price could not be checked." },
            { tag: "price, Simplified Chinese", language: "zh", error: "Failed to check the price",
              note: "无法核对价格。" },
            { tag: "coupon", coupon: "NEW5", error: "Failed to check the coupon", note: "The coupon could not be checked." },
            { tag: "coupon, Simplified Chinese", language: "zh", coupon: "NEW5", error: "Failed to check the coupon",
              note: "无法核对优惠码。" }
        ]
    }

    function test_priceCheckFails(data) {
        Translations.currentLanguage = data.language === undefined ? "en" : data.language
        answerPreOrders(45, 45, 0)
        if (!data.coupon)
            refusePreOrders(data.error)
        const page = createPage(true)
        tapRow(page, 1)
        tryCompare(drawerOf(page), "opened", true, 10000)
        const drawer = drawerOf(page)
        const sheet = drawer.contentItem
        const submit = child(sheet, "checkoutSubmitButton")
        if (data.coupon) {
            answerPreOrders(40, 45, 5)
            drawer.couponApplyRequested("SAVE5")
            compare(page.appliedCoupon, "SAVE5")
            verify(child(sheet, "discountRow").visible)
            refusePreOrders(data.error)
            drawer.couponApplyRequested(data.coupon)
            compare(page.appliedCoupon, "", "the old coupon no longer goes with the order")
        }
        const note = child(sheet, "priceCheckFailure")
        tryVerify(function () { return note.visible }, 10000)
        compare(child(note, "loadFailureText").text, data.note)
        verify(!child(sheet, "moneyBreakdown").visible, "no figure stands for the price")
        verify(!child(sheet, "totalText").visible)
        compare(page.drawerErrorMessage, "")
        verify(!submit.enabled)
        verify(!page.previewLoading)

        // Try again asks the same check once more; its answer makes the sheet buyable.
        store.clearCalls()
        store.preCreateOrderResult = true
        answerPreOrders(42, 45, 3)
        const retry = child(note, "loadFailureRetry")
        mouseClick(retry, retry.width / 2, retry.height / 2)
        compare(store.callsOf("preCreateOrder").map(function (c) { return c.args }),
                [[11, 3, 2, data.coupon ? data.coupon : ""]])
        verify(!note.visible)
        compare(page.appliedCoupon, data.coupon ? data.coupon : "")
        compare(child(sheet, "totalText").text, "¥42.00")
        tryCompare(submit, "enabled", true, 10000)
    }

    function test_couponAppliedAndRefused() {
        answerPreOrders(45, 45, 0)
        const page = createPage(true)
        tapRow(page, 1)
        tryCompare(drawerOf(page), "opened", true, 10000)
        const drawer = drawerOf(page)
        answerPreOrders(40, 45, 5)
        drawer.couponApplyRequested("  SAVE5 ")
        compare(store.lastArgs("preCreateOrder"), [11, 3, 2, "SAVE5"])
        compare(page.appliedCoupon, "SAVE5")
        compare(drawer.displayedDiscount, 5)
        verify(drawer.hasBreakdownRows)

        refusePreOrders("Coupon not found")
        drawer.couponApplyRequested("NOPE")
        compare(page.drawerErrorMessage, Translations.t("coupon_invalid"))
        compare(page.appliedCoupon, "SAVE5", "the accepted coupon stays")
        compare(drawer.displayedAmount, 40)
        verify(!page.previewLoading)
        verify(!page.couponApplyInProgress)

        // Another method is priced again, keeping the accepted coupon.
        store.preCreateOrderResult = true
        answerPreOrders(41, 46, 5)
        mouseClick(child(drawer.contentItem, "paymentRow1"))
        compare(page.selectedPaymentIndex, 1)
        compare(store.lastArgs("preCreateOrder"), [11, 3, 3, "SAVE5"])
        compare(drawer.displayedAmount, 41)

        // A new tap drops the coupon in the page and in the field.
        closeDrawer(page)
        child(drawer.contentItem, "couponField").text = "SAVE5"
        tapRow(page, 1)
        compare(page.appliedCoupon, "")
        compare(child(drawer.contentItem, "couponField").text, "")
        compare(store.lastArgs("preCreateOrder"), [11, 3, 3, ""])
    }

    // A held key asks once, though a refused coupon hands the field back at once.
    function test_heldKeyAsksOnce_data() {
        return [
            { tag: "coupon field, Return", control: "couponField", key: Qt.Key_Return, call: "preCreateOrder" },
            { tag: "apply button, Space", control: "applyCouponButton", key: Qt.Key_Space, call: "preCreateOrder" },
            { tag: "apply button, Return", control: "applyCouponButton", key: Qt.Key_Return, call: "preCreateOrder" }
        ]
    }

    function test_heldKeyAsksOnce(data) {
        answerPreOrders(15, 15, 0)
        const page = createPage(true)
        tapRow(page, 0)
        tryCompare(drawerOf(page), "opened", true, 10000)
        const drawer = drawerOf(page)
        refusePreOrders("Coupon not found")
        child(drawer.contentItem, "couponField").text = "NOPE"
        const control = child(drawer.contentItem, data.control)
        tryVerify(function () { return control.visible && control.enabled }, 10000)
        control.forceActiveFocus(Qt.TabFocusReason)
        store.clearCalls()
        testHarness.holdKey(control.Window.window, data.key, 4)
        compare(store.callCount(data.call), 1)
        compare(page.drawerErrorMessage, Translations.t("coupon_invalid"))
    }

    function test_outdatedPreviewNeverAttaches() {
        const page = createPage(true)
        store.paymentMethods = methods
        let drawer = null
        // The first pre-order (method 2) answers late: while it waits, the user picks method 3, whose
        // pre-order answers first.
        store.during = { "preCreateOrder": function (subscribeId, quantity, paymentId) {
            if (paymentId === 2) {
                verify(drawer.previewLoading)
                verify(!child(drawer.contentItem, "checkoutSubmitButton").enabled, "no submit during a preview")
                drawer.paymentSelected(1)
                store.calculatedAmount = 99
                store.calculatedPrice = 99
                store.couponDiscount = 0
                store.preOrderChanged()
            } else {
                store.calculatedAmount = 41
                store.calculatedPrice = 46
                store.couponDiscount = 0
                store.preOrderChanged()
            }
        } }
        drawer = drawerOf(page)
        tapRow(page, 1)
        compare(store.callCount("preCreateOrder"), 2)
        compare(page.selectedPaymentIndex, 1)
        compare(drawer.displayedAmount, 41)
        compare(drawer.displayedOriginalPrice, 46)
        verify(!page.previewLoading)
        verify(child(drawer.contentItem, "checkoutSubmitButton").enabled)
    }

    function test_tapsIgnoredWhileBusy_data() {
        return [
            { tag: "preview", flag: "previewLoading" },
            { tag: "purchase", flag: "purchase" },
            { tag: "coupon", flag: "couponApplyInProgress" }
        ]
    }

    function test_tapsIgnoredWhileBusy(data) {
        subscribeHandler.setPlans([{ id: 77, subscribe_id: 11, replacement: 5, can_reset_traffic: true }])
        const page = createPage(true)
        page.syncCurrentUserSubscription()
        if (data.flag === "purchase") {
            const running = store.newPurchase()
            running.buy(11, 1, 2)
            page.purchase = running
            verify(page.purchaseInProgress)
        } else {
            page[data.flag] = true
        }
        page.selectPlanItem(page.catalogPlanOptions[2])
        page.openResetTrafficCheckout()
        compare(page.selectedSubIndex, -1)
        verify(!page.resetTrafficMode)
        compare(store.callCount("preCreateOrder"), 0)
        verify(!drawerOf(page).visible)
    }

    // ---- purchase and payment overlay ----------------------------------------------------------

    // A catalogue key, or with a leading "=" the text itself.
    function textOf(entry) {
        return entry[0] === "=" ? entry.substring(1) : Translations.t(entry)
    }

    // Submits the open sheet: the purchase the page started.
    function submitSheet(page) {
        const before = store.purchases.length
        mouseClick(child(drawerOf(page).contentItem, "checkoutSubmitButton"))
        tryVerify(function () { return store.purchases.length > before }, 10000, "the purchase starts")
        return store.lastPurchase()
    }

    // Buys the first row's plan through the sheet: the purchase the page started.
    function submitPlan(page) {
        // A purchase goes out only on the back end's figures of the chosen method and coupon.
        if (!store.during.preCreateOrder)
            answerPreOrders(15, 15, 0)
        tapRow(page, 0)
        tryCompare(drawerOf(page), "opened", true, 10000)
        return submitSheet(page)
    }

    // Order ORD-1 made and its payment page offered, which the page opens in the browser.
    function payInBrowser(purchase) {
        purchase.created("ORD-1")
        purchase.offer("https://pay.example/ORD-1", "url")
    }

    // The overlay's visible ways on, in order: "Return", "TryAgain", "BuyAgain", "Ok".
    function overlayButtons(page) {
        const overlay = overlayOf(page)
        return ["Return", "TryAgain", "BuyAgain", "Ok"].filter(function (name) {
            return child(overlay, "payment" + name + "Button").visible
        }).join(",")
    }

    function overlayText(page, name) {
        return child(overlayOf(page), name).text
    }

    // A way on, clickable once the sheet has slid away.
    function clickOverlayButton(page, name) {
        tryCompare(drawerOf(page), "visible", false, 10000)
        mouseClick(child(overlayOf(page), "payment" + name + "Button"))
    }

    function test_paymentChain_data() {
        return [
            { tag: "browser checkout", offer: ["https://pay.example/ORD-1", "url", "", "", ""],
              state: "waiting", buttons: "Return", opened: ["https://pay.example/ORD-1"], message: "payment_waiting_message" },
            { tag: "pay address only", offer: ["", "url", "https://pay.example/p", "", ""],
              state: "waiting", buttons: "Return", opened: ["https://pay.example/p"], message: "payment_waiting_message" },
            { tag: "qr of type qr", offer: ["", "qr", "", "https://qr.example/1", ""],
              state: "waiting", buttons: "Return", opened: ["https://qr.example/1"], message: "payment_waiting_message" },
            // The panel may have taken the payment: it is being checked, never said failed.
            { tag: "checkout answer lost", check: true, state: "waiting", buttons: "Return", opened: [],
              message: "payment_checking_message" },
            { tag: "paid from the balance", end: ["paid"], state: "success", buttons: "Ok", opened: [],
              message: "payment_success_message" },
            { tag: "checkout refused", end: ["failed", "Failed to checkout"], state: "failed", buttons: "Ok",
              opened: [], message: "error_order_failed" },
            { tag: "no address in reply", end: ["failed", "No checkout URL in response"], state: "failed",
              buttons: "Ok", opened: [], message: "error_checkout_url_missing" },
            { tag: "no browser answers", offer: ["https://pay.example/ORD-1", "url", "", "", ""], noBrowser: true,
              state: "failed", buttons: "Ok", opened: [], message: "browser_not_opened_message" },
            // Nothing the page can open: no overlay over an order nothing will pay, and the store line says why.
            { tag: "nothing to open", offer: ["", "url", "", "qr-text", ""], state: "idle", buttons: "", opened: [] }
        ]
    }

    // From the submit to where the checkout leaves the overlay, and the way on from there.
    function test_paymentChain(data) {
        testHarness.browserAnswers = !data.noBrowser
        const page = createPage(true)
        const purchase = submitPlan(page)
        compare(purchase.lastArgs("buy"), [11, 1, 2, "", ""])
        verify(page.paymentOverlayOpen)
        compare(page.paymentState, "preparing")
        verify(page.purchaseInProgress)
        verify(!drawerOf(page).opened)
        purchase.created("ORD-1")
        compare(page.paymentState, "opening")
        compare(page.paymentOrderNo, "ORD-1")
        if (data.offer)
            purchase.offer.apply(purchase, data.offer)
        else if (data.check)
            purchase.check()
        else
            purchase.end.apply(purchase, data.end)
        compare(page.paymentOverlayOpen, data.state !== "idle")
        compare(page.paymentState, data.state)
        compare(overlayButtons(page), data.buttons)
        compare(testHarness.openedUrls, data.opened)
        verify(!page.purchaseInProgress)
        // The purchase makes and follows its order: the store's own order calls are not the page's.
        for (const name of ["createOrder", "checkoutOrder", "fetchOrderStatus", "cancelOrderStatusPolling"])
            compare(store.callCount(name), 0, name)
        if (data.state === "idle") {
            verify(purchase.released)
            compare(child(page, "storeErrorText").text, Translations.t("error_checkout_url_missing"))
            return
        }
        compare(overlayText(page, "paymentOverlayMessage"), Translations.t(data.message))
        if (data.noBrowser)
            compare(purchase.lastArgs("fail"), [Translations.t("browser_not_opened_message")])

        // Every state the chain ends in has a way out; a check goes on behind it, anything else is over.
        clickOverlayButton(page, data.buttons)
        verify(!page.paymentOverlayOpen)
        compare(page.paymentState, "idle")
        compare(purchase.callCount("leave"), 1)
        compare(purchase.away, data.state === "waiting")
        compare(purchase.released, data.state !== "waiting")
    }

    // Each end of the purchase the overlay follows, in the language on show: a check's end names its order,
    // a paid one refreshes the account's data, and the first way on takes the keyboard.
    function test_overlayEnds_data() {
        return [
            { tag: "paid in the browser", via: "browser", end: "paid", buttons: "Ok",
              title: "payment_success_title", message: "payment_success_message" },
            { tag: "paid, checked", via: "check", end: "paid", buttons: "Ok",
              title: "payment_success_title", message: "payment_success_message" },
            { tag: "failed by its status", via: "browser", end: "failed", buttons: "Ok",
              title: "payment_failed_title", message: "payment_failed_message" },
            { tag: "refused with the panel's text", via: "check", end: "failed", detail: "Insufficient balance",
              buttons: "Ok", title: "payment_failed_title", message: "=Insufficient balance" },
            { tag: "browser wait over", via: "browser", end: "timeout", buttons: "Ok",
              title: "payment_timeout_title", message: "payment_timeout_message" },
            { tag: "unconfirmed", via: "check", end: "unconfirmed", buttons: "Ok", title: "=Payment not confirmed",
              message: "=The store has not confirmed the payment of order ORD-7. Check your balance and plans before you pay again." },
            { tag: "unconfirmed, Simplified Chinese", language: "zh", via: "check", end: "unconfirmed", buttons: "Ok",
              title: "=支付结果未确认", message: "=商店尚未确认订单 ORD-7 的支付结果。再次支付前，请先查看你的余额和套餐。" },
            { tag: "unpaid", via: "check", end: "unpaid", buttons: "BuyAgain,Ok", title: "=Payment not completed",
              message: "=Order ORD-7 was not paid, and nothing was taken from your balance. You can buy it again." },
            { tag: "unpaid, Simplified Chinese", language: "zh", via: "check", end: "unpaid", buttons: "BuyAgain,Ok",
              title: "=支付未完成", message: "=订单 ORD-7 未支付，余额未被扣除。你可以重新购买。" },
            { tag: "payment page not opened", via: "checkout", end: "notOpened", buttons: "TryAgain,Ok",
              title: "=Payment page not opened",
              message: "=The payment page of order ORD-7 could not be opened, so nothing was charged. Try again to open it." },
            { tag: "payment page not opened, Simplified Chinese", language: "zh", via: "checkout", end: "notOpened",
              buttons: "TryAgain,Ok", title: "=未能打开支付页面",
              message: "=订单 ORD-7 的支付页面未能打开，未产生任何扣款。请重试以打开支付页面。" }
        ]
    }

    function test_overlayEnds(data) {
        Translations.currentLanguage = data.language === undefined ? "en" : data.language
        const page = createPage(true)
        const purchase = submitPlan(page)
        purchase.created("ORD-7")
        if (data.via === "browser")
            purchase.offer("https://pay.example/ORD-7", "url")
        else if (data.via === "check")
            purchase.check()
        compare(page.paymentState, data.via === "checkout" ? "opening" : "waiting")
        purchase.end(data.end, data.detail)
        verify(page.paymentOverlayOpen)
        compare(page.paymentState, data.end === "paid" ? "success" : data.end)
        compare(overlayText(page, "paymentOverlayTitle"), textOf(data.title))
        compare(overlayText(page, "paymentOverlayMessage"), textOf(data.message))
        compare(overlayButtons(page), data.buttons)
        verify(!child(overlayOf(page), "paymentBusy").visible)
        const refreshes = data.end === "paid" ? 1 : 0
        compare(auth.callCount("refreshUserInfo"), refreshes)
        compare(subscribeHandler.callCount("fetchNodes"), refreshes)
        compare(store.callCount("refreshStoreData"), refreshes)
        verify(!purchase.released, "the end stays until the user moves on")
        const first = child(overlayOf(page), "payment" + data.buttons.split(",")[0] + "Button")
        tryVerify(function () { return first.activeFocus }, 10000, "the first way on has the keyboard")
    }

    // A status answer lost or unreadable says nothing of the payment: in the browser's wait its text stands
    // as the message; a payment being checked could not be confirmed yet. Never "failed", nor a notice; the
    // next answer puts the message back, and a paid end still ends it paid.
    function test_lostStatusKeepsWaiting_data() {
        return [
            { tag: "browser, unreadable", browser: true, error: "Failed to fetch order status",
              message: "=Failed to fetch order status" },
            { tag: "browser, time-out", browser: true, error: "Connection timed out", message: "error_timeout" },
            { tag: "browser, no connection", browser: true, error: "Unable to connect to server",
              message: "error_connection" },
            { tag: "browser, time-out, Simplified Chinese", browser: true, language: "zh", error: "Connection timed out",
              message: "error_timeout" },
            { tag: "balance, no connection", error: "Unable to connect to server", message: "payment_unconfirmed_message" },
            { tag: "balance, Simplified Chinese", language: "zh", error: "Connection timed out",
              message: "payment_unconfirmed_message" }
        ]
    }

    function test_lostStatusKeepsWaiting(data) {
        Translations.currentLanguage = data.language === undefined ? "en" : data.language
        const page = createPage(true)
        const purchase = submitPlan(page)
        if (data.browser) {
            payInBrowser(purchase)
        } else {
            purchase.created("ORD-1")
            purchase.check()
        }
        const message = child(overlayOf(page), "paymentOverlayMessage")
        purchase.detail = data.error
        verify(page.paymentOverlayOpen)
        compare(page.paymentState, "waiting")
        compare(overlayText(page, "paymentOverlayTitle"), Translations.t("payment_processing_title"))
        compare(message.text, textOf(data.message))
        verify(!child(page, "storeFlash").active)
        compare(purchase.callCount("leave") + purchase.callCount("release") + purchase.callCount("fail"), 0)
        purchase.detail = ""
        compare(message.text, Translations.t(data.browser ? "payment_waiting_message" : "payment_checking_message"))
        purchase.end("paid")
        compare(page.paymentState, "success")
        compare(overlayText(page, "paymentOverlayTitle"), Translations.t("payment_success_title"))
    }

    // The overlay's check pauses while the page is out of sight (another section, or behind the menu) and
    // goes on when it is back; the overlay stays meanwhile.
    function test_pauseFollowsSight() {
        const page = createPage(true)
        const purchase = submitPlan(page)
        verify(purchase.callCount("hold") > 0, "the page says where it stands from the start")
        verify(!purchase.held)
        payInBrowser(purchase)
        page.menuOpen = true
        verify(purchase.held)
        page.menuOpen = false
        verify(!purchase.held)
        page.active = false
        verify(purchase.held)
        verify(page.paymentOverlayOpen, "leaving while waiting keeps the overlay")
        compare(page.paymentState, "waiting")
        page.menuOpen = true
        page.active = true
        verify(purchase.held, "back, but behind the menu")
        page.menuOpen = false
        verify(!purchase.held)
    }

    // A purchase's end that ends the session or the connection is said by a notice, the overlay closed and
    // the purchase let go; any other failure stays in the overlay. The store's own failures leave the
    // overlay and its purchase alone.
    function test_failureRouting_data() {
        return [
            { tag: "expired session", end: ["failed", "Authentication expired, please log in again"],
              flash: "error_auth_expired_title", flashMessage: "error_auth_expired" },
            { tag: "session ended during the check", check: true, end: ["interrupted", "Invalid access"],
              flash: "error_auth_expired_title", flashMessage: "error_auth_expired" },
            { tag: "no connection", end: ["failed", "Unable to connect to server"],
              flash: "error_connection_restart_title", flashMessage: "error_connection_restart_message" },
            { tag: "time-out", check: true, end: ["failed", "Connection timed out"],
              flash: "error_connection_restart_title", flashMessage: "error_connection_restart_message" },
            { tag: "not signed in", end: ["failed", "Not logged in"], state: "failed", message: "error_auth_required" },
            { tag: "store's expired session while the overlay waits", storeError: "Authentication expired, please log in again",
              state: "waiting", message: "payment_waiting_message" },
            { tag: "store's lost connection while the overlay waits", storeError: "Unable to connect to server",
              state: "waiting", message: "payment_waiting_message" },
            { tag: "store's refusal while the overlay waits", storeError: "Failed to fetch subscriptions",
              state: "waiting", message: "payment_waiting_message" }
        ]
    }

    function test_failureRouting(data) {
        const page = createPage(true)
        const purchase = submitPlan(page)
        purchase.created("ORD-1")
        if (data.storeError) {
            purchase.offer("https://pay.example/ORD-1", "url")
            store.operationFailed(data.storeError)
        } else {
            if (data.check)
                purchase.check()
            purchase.end.apply(purchase, data.end)
        }
        verify(!page.purchaseInProgress)
        const flash = child(page, "storeFlash")
        if (data.flash) {
            verify(!page.paymentOverlayOpen)
            verify(purchase.released)
            verify(flash.active)
            verify(!flash.success)
            compare(flash.title, Translations.t(data.flash))
            compare(flash.message, Translations.t(data.flashMessage))
            return
        }
        verify(page.paymentOverlayOpen)
        compare(page.paymentState, data.state)
        compare(overlayText(page, "paymentOverlayMessage"), Translations.t(data.message))
        verify(!flash.active)
        compare(child(page, "storeErrorText").text, "")
        compare(purchase.callCount("leave") + purchase.callCount("release"), 0)
    }

    // Signed out while a payment waits: nothing of the old account's checkout stays, and the page asks
    // nothing more of its purchase, which the store ends with the session.
    function test_signOutResetsEverything() {
        const page = createPage(true)
        answerPreOrders(40, 45, 5)
        const purchase = submitPlan(page)
        payInBrowser(purchase)
        verify(page.paymentOverlayOpen)
        const asked = purchase.calls.length
        auth.isLoggedIn = false
        verify(!page.paymentOverlayOpen)
        compare(page.purchase, null)
        compare(page.paymentState, "idle")
        compare(page.paymentOrderNo, "")
        compare(page.selectedSubIndex, -1)
        verify(!page.hasOrderPreview)
        tryCompare(drawerOf(page), "visible", false, 10000)

        // The next account: the page's sight no longer pauses or resumes the old purchase.
        auth.isLoggedIn = true
        page.menuOpen = true
        page.menuOpen = false
        page.active = false
        page.active = true
        compare(purchase.calls.length, asked)
        compare(auth.callCount("refreshUserInfo"), 0)
    }

    // A notice of the account that left goes with it, before the next account signs in.
    function test_signOutEndsTheNotice() {
        const page = createPage(true)
        page.showConnectionRestartFlash()
        verify(child(page, "storeFlash").active)
        auth.isLoggedIn = false
        verify(!child(page, "storeFlash").active)
    }

    function test_resetTrafficOrder() {
        subscribeHandler.setPlans([{ id: 77, subscribe_id: 11, replacement: 5, can_reset_traffic: true }])
        const page = createPage(true)
        page.syncCurrentUserSubscription()
        settle(page)
        mouseClick(child(page, "resetTrafficCard"))
        tryCompare(drawerOf(page), "opened", true, 10000)
        const purchase = submitSheet(page)
        compare(purchase.lastArgs("resetTraffic"), [77, 2, ""])
        compare(purchase.callCount("buy"), 0)
        payInBrowser(purchase)
        compare(page.paymentState, "waiting")
    }

    // ---- a page made after the store had loaded, and guards of one order ----------------------

    // The main view makes the page on first show, which may follow a store load by the rewards page.
    function test_madeAfterTheStoreLoaded() {
        subscribeHandler.setPlans([{ id: 77, subscribe_id: 11, replacement: 5, can_reset_traffic: true }])
        store.subscriptions = [monthly, weekly]
        store.paymentMethods = methods
        store.setOrderPreview(11, 3, 2, { price: 45, amount: 40.5 })
        store.clearCalls()
        const page = createTemporaryObject(pageComponent, testCase, { active: false })
        verify(page)
        page.active = true
        settle(page)
        compare(page.selectedPaymentIndex, 0)
        compare(page.catalogPreviewPaymentIndex, 0)
        compare(child(child(page, "planRow1"), "planPrice").text, "¥40.50")
        verify(child(child(page, "planRow1"), "planOriginalPrice").visible)
        verify(store.callCount("fetchOrderPreview") > 0, "the missing previews are asked for")

        answerPreOrders(15, 15, 0)
        tapRow(page, 0)
        const drawer = drawerOf(page)
        tryCompare(drawer, "opened", true, 10000)
        compare(store.lastArgs("preCreateOrder"), [11, 1, 2, ""])
        compare(drawer.selectedPaymentIndex, 0)
        verify(child(child(drawer.contentItem, "paymentRow0"), "paymentCheck").visible)
        verify(child(drawer.contentItem, "checkoutSubmitButton").enabled)
        closeDrawer(page)

        mouseClick(child(page, "resetTrafficCard"))
        tryCompare(drawer, "opened", true, 10000)
        verify(page.resetTrafficMode)
        verify(child(drawer.contentItem, "checkoutSubmitButton").enabled)
    }

    // While an order waits for payment the page beneath the overlay takes no key: no second order.
    function test_overlayRefusesASecondOrderByKeyboard() {
        subscribeHandler.setPlans([{ id: 77, subscribe_id: 11, replacement: 5, can_reset_traffic: true }])
        const page = createPage(true)
        page.syncCurrentUserSubscription()
        payInBrowser(submitPlan(page))
        compare(page.paymentState, "waiting")
        tryCompare(drawerOf(page), "visible", false, 10000)
        const previews = store.callCount("preCreateOrder")
        for (let i = 0; i < 8; ++i) {
            keyClick(i % 2 ? Qt.Key_Tab : Qt.Key_Backtab)
            if (page.Window.activeFocusItem && page.Window.activeFocusItem.objectName !== "paymentReturnButton") {
                keyClick(Qt.Key_Space)
                keyClick(Qt.Key_Return)
            }
        }
        // Nor do the page's own entries start a checkout beneath the overlay.
        page.selectPlanItem(page.catalogPlanOptions[1])
        page.openResetTrafficCheckout()
        compare(store.callCount("preCreateOrder"), previews)
        compare(store.callCount("newPurchase"), 1)
        verify(!drawerOf(page).visible)
        verify(!page.resetTrafficMode)
        compare(page.paymentState, "waiting")
        compare(page.paymentOrderNo, "ORD-1")
    }

    // "Return to Store" while the payment is checked: the overlay closes and the check goes on unseen, never
    // paused by the page's sight; its end is said on the page while it shows, else by the window, and a
    // paid one refreshes the account.
    function test_leftCheckSaidWhenItEnds_data() {
        return [
            { tag: "paid, in the store", via: "browser", end: "paid", active: true,
              title: "payment_success_title", message: "payment_success_message" },
            { tag: "failed, in the store", via: "check", end: "failed", active: true,
              title: "payment_failed_title", message: "payment_failed_message" },
            { tag: "paid, elsewhere", via: "browser", end: "paid", active: false,
              title: "payment_success_title", message: "payment_success_message" },
            { tag: "unconfirmed, elsewhere", via: "check", end: "unconfirmed", active: false,
              title: "payment_unconfirmed_title",
              message: "=The store has not confirmed the payment of order ORD-1. Check your balance and plans before you pay again." },
            // The session's end says itself.
            { tag: "session ended", via: "check", end: "interrupted", detail: "Invalid access", active: true }
        ]
    }

    function test_leftCheckSaidWhenItEnds(data) {
        const page = createPage(true)
        messages.target = page
        messages.clear()
        const purchase = submitPlan(page)
        purchase.created("ORD-1")
        if (data.via === "browser")
            purchase.offer("https://pay.example/ORD-1", "url")
        else
            purchase.check()
        clickOverlayButton(page, "Return")
        verify(!page.paymentOverlayOpen)
        compare(page.purchase, null)
        compare(purchase.callCount("leave"), 1)
        verify(purchase.away)
        verify(!purchase.released)
        const holds = purchase.callCount("hold")
        page.menuOpen = true
        page.menuOpen = false
        page.active = data.active
        compare(purchase.callCount("hold"), holds, "a check out of its view is not paused")
        // A failure of the store's own loads meanwhile ends nothing of it.
        store.operationFailed("Unable to connect to server")
        compare(purchase.callCount("leave") + purchase.callCount("release"), 1)
        const flash = child(page, "storeFlash")
        flash.dismiss()

        purchase.end(data.end, data.detail)
        verify(purchase.released)
        verify(!page.paymentOverlayOpen)
        const refreshes = data.end === "paid" ? 1 : 0
        compare(auth.callCount("refreshUserInfo"), refreshes)
        compare(subscribeHandler.callCount("fetchNodes"), refreshes)
        compare(store.callCount("refreshStoreData"), refreshes)
        if (data.title === undefined) {
            verify(!flash.active)
            compare(messages.count, 0)
            return
        }
        if (data.active) {
            verify(flash.active)
            compare(flash.success, data.end === "paid")
            compare(flash.title, textOf(data.title))
            compare(flash.message, textOf(data.message))
            compare(messages.count, 0)
        } else {
            verify(!flash.active)
            compare(messages.count, 1)
            compare(messages.signalArguments[0][0], textOf(data.title))
            compare(messages.signalArguments[0][1], textOf(data.message))
        }
    }

    // A purchase left to its check ends while the overlay follows the next one: it is said and, paid,
    // refreshes the account, while the next purchase runs on to its own payment.
    function test_earlierPurchaseEndsBesideTheNext_data() {
        return [
            { tag: "paid while the next is made", end: "paid", next: "preparing" },
            { tag: "paid while the next is checked out", end: "paid", next: "opening" },
            { tag: "paid while the next waits", end: "paid", next: "waiting" },
            { tag: "failed while the next waits", end: "failed", next: "waiting" },
            { tag: "unconfirmed while the next waits", end: "unconfirmed", next: "waiting" }
        ]
    }

    function test_earlierPurchaseEndsBesideTheNext(data) {
        const page = createPage(true)
        messages.target = page
        messages.clear()
        const first = submitPlan(page)
        first.created("ORD-1")
        first.check()
        clickOverlayButton(page, "Return")
        const second = submitPlan(page)
        verify(second !== first)
        if (data.next !== "preparing")
            second.created("ORD-2")
        if (data.next === "waiting")
            second.offer("https://pay.example/ORD-2", "url")
        const asked = second.calls.length

        first.end(data.end)
        verify(first.released)
        verify(page.paymentOverlayOpen)
        compare(page.purchase, second)
        compare(page.paymentState, data.next)
        compare(page.paymentOrderNo, data.next === "preparing" ? "" : "ORD-2")
        compare(second.calls.length, asked, "nothing asked of the next purchase")
        const refreshes = data.end === "paid" ? 1 : 0
        compare(auth.callCount("refreshUserInfo"), refreshes)
        compare(subscribeHandler.callCount("fetchNodes"), refreshes)
        // The overlay covers the page: the window says it.
        compare(messages.count, 1)
        compare(messages.signalArguments[0][0], Translations.t(data.end === "paid" ? "payment_success_title"
                                                             : data.end === "failed" ? "payment_failed_title"
                                                             : "payment_unconfirmed_title"))
        verify(!child(page, "storeFlash").active)

        // The next one still ends as its own order does.
        if (data.next === "preparing")
            second.created("ORD-2")
        if (data.next !== "waiting")
            second.offer("https://pay.example/ORD-2", "url")
        compare(testHarness.openedUrls, ["https://pay.example/ORD-2"])
        second.end("paid")
        compare(page.paymentState, "success")
        compare(auth.callCount("refreshUserInfo"), refreshes + 1)
    }

    // Not paid and nothing taken: Buy again lets that purchase go and opens the sheet on the same choice,
    // method and coupon included, for a new order.
    function test_buyAgainReopensTheSameChoice() {
        const page = createPage(true)
        answerPreOrders(45, 45, 0)
        tapRow(page, 1)
        const drawer = drawerOf(page)
        tryCompare(drawer, "opened", true, 10000)
        mouseClick(child(drawer.contentItem, "paymentRow1"))
        answerPreOrders(40, 45, 5)
        drawer.couponApplyRequested("SAVE5")
        const first = submitSheet(page)
        compare(first.lastArgs("buy"), [11, 3, 3, "SAVE5", ""])
        first.created("ORD-7")
        first.check()
        first.end("unpaid")

        clickOverlayButton(page, "BuyAgain")
        verify(!page.paymentOverlayOpen)
        verify(first.released)
        tryCompare(drawer, "opened", true, 10000)
        compare(drawer.planTitle, Translations.t("plan_quarter_card"))
        compare(drawer.selectedPaymentIndex, 1)
        compare(drawer.displayedAmount, 40)
        compare(drawer.displayedDiscount, 5)
        const submit = child(drawer.contentItem, "checkoutSubmitButton")
        verify(submit.enabled)
        const second = submitSheet(page)
        verify(second !== first)
        compare(second.lastArgs("buy"), [11, 3, 3, "SAVE5", ""])
        verify(page.paymentOverlayOpen)
    }

    // The payment page of an order never came: Try again, from the keyboard too, checks the same order out
    // again, and its page is then opened and waited for.
    function test_tryAgainChecksTheOrderOutAgain() {
        const page = createPage(true)
        const purchase = submitPlan(page)
        purchase.created("ORD-7")
        purchase.end("notOpened")
        tryCompare(drawerOf(page), "visible", false, 10000)
        const button = child(overlayOf(page), "paymentTryAgainButton")
        tryVerify(function () { return button.activeFocus }, 10000)
        keyClick(Qt.Key_Return)
        compare(purchase.callCount("tryAgain"), 1)
        verify(page.paymentOverlayOpen)
        compare(page.paymentState, "opening")
        compare(overlayText(page, "paymentOverlayMessage"), Translations.t("payment_opening_message"))
        purchase.offer("https://pay.example/ORD-7", "url")
        compare(page.paymentState, "waiting")
        compare(testHarness.openedUrls, ["https://pay.example/ORD-7"])
        compare(store.callCount("newPurchase"), 1, "the same order, no new one")
    }

    // A payment of the account still being checked may yet go through: a new order waits for the user's
    // word, and Cancel places none.
    function test_paymentUnderCheckAsksFirst_data() {
        return [
            { tag: "continue", button: "underCheckContinueButton", placed: true },
            { tag: "cancel", button: "underCheckCancelButton", placed: false }
        ]
    }

    function test_paymentUnderCheckAsksFirst(data) {
        store.paymentUnderCheck = "ORD-1"
        const page = createPage(true)
        answerPreOrders(15, 15, 0)
        tapRow(page, 0)
        tryCompare(drawerOf(page), "opened", true, 10000)
        mouseClick(child(drawerOf(page).contentItem, "checkoutSubmitButton"))
        const dialog = child(page, "underCheckDialog")
        tryCompare(dialog, "opened", true, 10000)
        compare(child(dialog.contentItem, "promptMessage").text,
                Translations.t("payment_under_check_message").arg("ORD-1"))
        compare(store.callCount("newPurchase"), 0)
        verify(!page.paymentOverlayOpen)
        mouseClick(child(dialog.contentItem, data.button))
        tryCompare(dialog, "visible", false, 10000)
        compare(store.callCount("newPurchase"), data.placed ? 1 : 0)
        compare(page.paymentOverlayOpen, data.placed)
        if (data.placed)
            compare(store.lastPurchase().lastArgs("buy"), [11, 1, 2, "", ""])
        else
            verify(drawerOf(page).opened, "the choice is still there")
    }

    // The store page and the rewards page each follow the purchase they made: the other page's purchase
    // ending, and what its end refreshes, changes nothing in it.
    function test_pagesKeepTheirOwnPurchases_data() {
        return [
            { tag: "redemption refused while the overlay waits", ender: "rewards",
              end: ["failed", "Insufficient balance"] },
            { tag: "redemption's session ended while the overlay waits", ender: "rewards",
              end: ["interrupted", "Invalid access"] },
            { tag: "redemption's connection lost while the overlay waits", ender: "rewards",
              end: ["failed", "Unable to connect to server"] },
            { tag: "redemption paid while the overlay waits, the plans refreshed", ender: "rewards", end: ["paid"],
              after: function () {
                  subscribeHandler.setPlans([{ id: 78, subscribe_id: 11, replacement: 5, can_reset_traffic: true }])
              } },
            { tag: "purchase refused while the redemption is checked", ender: "store",
              end: ["failed", "Insufficient balance"] },
            { tag: "purchase's session ended while the redemption is checked", ender: "store",
              end: ["interrupted", "Invalid access"] },
            { tag: "purchase timed out while the redemption is checked", ender: "store",
              end: ["failed", "Connection timed out"] },
            { tag: "purchase paid while the redemption is checked, the store reloaded", ender: "store", end: ["paid"],
              after: function () { store.storeDataChanged() } },
            { tag: "purchase paid while the redemption is checked, the reload failed", ender: "store", end: ["paid"],
              after: function () { store.operationFailed("Unable to connect to server") } }
        ]
    }

    function test_pagesKeepTheirOwnPurchases(data) {
        const page = createPage(true)
        const buying = submitPlan(page)
        payInBrowser(buying)
        tryCompare(drawerOf(page), "visible", false, 10000)
        // Made after the store's submit: it lies over the store page, beneath the overlay.
        const rewards = createTemporaryObject(rewardPageComponent, testCase, { active: true })
        verify(rewards)
        const sheet = child(rewards, "redeemCheckoutDrawer")
        sheet.open()
        tryCompare(sheet, "opened", true, 10000)
        rewards.submitRedeem()
        const redeeming = store.lastPurchase()
        verify(redeeming !== buying)
        compare(redeeming.lastArgs("redeem"), [11, 1])
        redeeming.created("RED-1")
        redeeming.check()

        const ender = data.ender === "rewards" ? redeeming : buying
        const other = data.ender === "rewards" ? buying : redeeming
        const asked = other.calls.length
        ender.end.apply(ender, data.end)
        if (data.after)
            data.after()
        compare(other.calls.length, asked, "nothing asked of the other page's purchase")
        verify(!other.released)
        if (data.ender === "rewards") {
            verify(page.paymentOverlayOpen)
            compare(page.purchase, buying)
            compare(page.paymentState, "waiting")
            compare(overlayText(page, "paymentOverlayMessage"), Translations.t("payment_waiting_message"))
            verify(!child(page, "storeFlash").active)
            compare(child(page, "storeErrorText").text, "")
        } else {
            compare(rewards.redemption, redeeming)
            verify(rewards.redeemCheckoutInProgress)
            compare(rewards.redeemCheckOrderNo, "RED-1")
            verify(sheet.opened)
            compare(sheet.errorMessage, "")
            verify(!child(rewards, "redeemFlash").active)
        }
    }

    function test_nextPurchaseStartsFresh_data() {
        return [
            { tag: "paid, then OK", end: "paid" },
            { tag: "back to the store while waiting", end: "return" }
        ]
    }

    // Once an order with a coupon is over, no row stays ticked at the coupon's price, and the next
    // purchase starts from nothing: a new pre-order without the coupon, charged at the figures shown.
    function test_nextPurchaseStartsFresh(data) {
        const page = createPage(true)
        store.setOrderPreview(11, 1, 2, { price: 15, amount: 15 })
        answerPreOrders(15, 15, 0)
        tapRow(page, 0)
        const drawer = drawerOf(page)
        tryCompare(drawer, "opened", true, 10000)
        answerPreOrders(10, 15, 5)
        child(drawer.contentItem, "couponField").text = "SAVE5"
        drawer.couponApplyRequested("SAVE5")
        compare(drawer.displayedAmount, 10)
        const first = submitSheet(page)
        compare(first.lastArgs("buy"), [11, 1, 2, "SAVE5", ""])
        payInBrowser(first)
        compare(page.paymentState, "waiting")
        if (data.end === "paid") {
            first.end("paid")
            compare(page.paymentState, "success")
            clickOverlayButton(page, "Ok")
        } else {
            clickOverlayButton(page, "Return")
        }
        verify(!page.paymentOverlayOpen)
        const row = child(page, "planRow0")
        verify(!child(row, "planMark").checked, "the bought row is not ticked any more")
        compare(child(row, "planPrice").text, "¥15.00")
        compare(page.appliedCoupon, "")

        answerPreOrders(15, 15, 0)
        const previews = store.callCount("preCreateOrder")
        tapRow(page, 0)
        tryCompare(drawer, "opened", true, 10000)
        compare(store.callCount("preCreateOrder"), previews + 1)
        compare(store.lastArgs("preCreateOrder"), [11, 1, 2, ""])
        compare(child(drawer.contentItem, "couponField").text, "")
        compare(drawer.displayedAmount, 15)
        compare(drawer.displayedDiscount, 0)
        const second = submitSheet(page)
        verify(second !== first)
        compare(second.lastArgs("buy"), [11, 1, 2, "", ""])
    }

    // After an accepted coupon another method is priced again; while that price is refused the
    // sheet shows figures the order would not be charged at, so Purchase waits for a price.
    function test_noPurchaseOnStaleFigures() {
        answerPreOrders(15, 15, 0)
        const page = createPage(true)
        tapRow(page, 0)
        const drawer = drawerOf(page)
        tryCompare(drawer, "opened", true, 10000)
        const submit = child(drawer.contentItem, "checkoutSubmitButton")
        answerPreOrders(10, 15, 5)
        drawer.couponApplyRequested("SAVE5")
        compare(page.appliedCoupon, "SAVE5")
        verify(submit.enabled)

        refusePreOrders("Failed to calculate the price")
        mouseClick(child(drawer.contentItem, "paymentRow1"))
        compare(store.lastArgs("preCreateOrder"), [11, 1, 3, "SAVE5"])
        compare(page.selectedPaymentIndex, 1)
        compare(drawer.displayedAmount, 15, "the catalogue figure, without the coupon")
        verify(!submit.enabled)
        submit.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        drawer.submitRequested()
        verify(!page.purchaseInProgress)
        verify(!page.paymentOverlayOpen)

        // A price for the chosen method and coupon enables it again.
        store.preCreateOrderResult = true
        answerPreOrders(9, 14, 5)
        drawer.couponApplyRequested("SAVE5")
        compare(drawer.displayedAmount, 9)
        verify(submit.enabled)
    }

    // ---- screenshots ---------------------------------------------------------------------------

    function test_screenshots_data() {
        return [
            { tag: "light", dark: false, language: "en" },
            { tag: "dark", dark: true, language: "en" },
            { tag: "light-zh", dark: false, language: "zh" }
        ]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        Translations.currentLanguage = data.language
        subscribeHandler.setPlans([{ id: 77, subscribe_id: 11, replacement: 8, can_reset_traffic: true }])
        const page = createPage(true)
        page.syncCurrentUserSubscription()
        store.setOrderPreview(11, 3, 2, { price: 45, amount: 40.5 })
        store.setOrderPreview(11, 12, 2, { price: 180, amount: 144 })
        mouseMove(child(page, "planRow2"))
        child(page, "planRow1").forceActiveFocus(Qt.TabFocusReason)
        grabImage(page).save(testHarness.screenshotDir + "/store-page-" + data.tag + ".png")

        answerPreOrders(35.5, 45, 5)
        tapRow(page, 1)
        drawerOf(page).couponApplyRequested("SAVE5")
        tryCompare(drawerOf(page), "opened", true, 10000)
        grabImage(page).save(testHarness.screenshotDir + "/store-checkout-" + data.tag + ".png")
        closeDrawer(page)

        // Every state of the overlay, on a purchase the test moves by hand.
        const states = [
            { state: "preparing" },
            { state: "opening" },
            { state: "waiting", inBrowser: true },
            { state: "checking", detail: "Connection timed out" },
            { state: "paid" },
            { state: "failed", detail: "Insufficient balance" },
            { state: "timeout", inBrowser: true },
            { state: "unconfirmed" },
            { state: "unpaid" },
            { state: "notOpened" }
        ]
        const shown = store.newPurchase()
        shown.orderNo = "DEMO202612140007"
        page.purchase = shown
        page.paymentOverlayOpen = true
        for (const entry of states) {
            shown.inBrowser = entry.inBrowser === true
            shown.detail = entry.detail === undefined ? "" : entry.detail
            shown.state = entry.state
            const name = entry.state === "paid" ? "success" : entry.state
            grabImage(page).save(testHarness.screenshotDir + "/store-overlay-" + name + "-" + data.tag + ".png")
        }
        page.paymentOverlayOpen = false
        page.purchase = null
    }
}

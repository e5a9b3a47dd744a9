import QtQuick
import QtTest
import appclient

// The rewards page: signed-out placeholders, loading, the redeem checks and the redemption (a mock purchase
// the tests move), the invite code's copy, pull-to-refresh and how every refresh and redemption ends.
TestCase {
    id: testCase
    name: "RewardPage"

    readonly property var firstPlan: ({ "id": 2, "name": "VIP", "unit_price": 19.9, "unit_time": "Month" })
    property int loginRequests: 0

    when: windowShown
    visible: true
    width: 480
    height: 900

    Component {
        id: pageComponent
        RewardPage {
            width: 480
            height: 900
        }
    }

    Component {
        id: pasteTarget
        TextEdit { textFormat: TextEdit.PlainText }
    }

    // What the page hands the window to say (`showMessage`).
    SignalSpy {
        id: messages
        signalName: "showMessage"
    }

    function init() {
        auth.isLoggedIn = false
        auth.isLoading = false
        auth.userBalance = 0
        auth.userReferCode = ""
        auth.userInfoLoading = false
        auth.userInfoFailed = false
        auth.hasUserInfo = false
        auth.clearCalls()
        store.isLoading = false
        store.subscriptions = []
        store.paymentMethods = []
        store.hasPaymentMethods = false
        store.hasBalancePaymentMethod = false
        store.paymentUnderCheck = ""
        store.purchases = []
        store.during = ({})
        store.clearCalls()
        subscribeHandler.clearCalls()
        testHarness.clearOpenedUrls()
        loginRequests = 0
    }

    function cleanup() {
        messages.target = null
        messages.clear()
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function createPage(properties) {
        const page = createTemporaryObject(pageComponent, testCase,
                                           Object.assign({ "active": true }, properties === undefined ? {} : properties))
        verify(page)
        // The columns place their children on the next frame; clicks need the final geometry.
        const redeem = child(page, "redeemButton")
        tryVerify(function () { return redeem.mapToItem(page, 0, 0).y > 300 }, 10000)
        page.loginRequested.connect(function () { testCase.loginRequests += 1 })
        return page
    }

    // Signed in with 125.00 points, an invite code and the first plan at 19.90, as after the loads.
    function signedInPage(properties) {
        auth.isLoggedIn = true
        auth.userBalance = 12500 / 100
        auth.userReferCode = "TERVO42"
        auth.hasUserInfo = true
        store.subscriptions = [firstPlan]
        store.hasPaymentMethods = true
        store.hasBalancePaymentMethod = true
        const page = createPage(properties)
        auth.clearCalls()
        store.clearCalls()
        return page
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function clickItem(item) {
        tryVerify(function () { return item.visible && item.enabled && item.width > 0 }, 10000)
        mouseClick(item, item.width / 2, item.height / 2)
    }

    function drawer(page) {
        return child(page, "redeemCheckoutDrawer")
    }

    function flash(page) {
        return child(page, "redeemFlash")
    }

    function openSheet(page) {
        clickItem(child(page, "redeemButton"))
        tryCompare(drawer(page), "opened", true, 10000)
    }

    // Submits through the sheet's own button, as the user does.
    function submitSheet(page) {
        const button = findChild(drawer(page).contentItem, "checkoutSubmitButton")
        verify(button, "checkoutSubmitButton")
        tryVerify(function () { return button.visible && button.enabled && button.width > 0 }, 10000)
        clickItem(button)
    }

    function callNames(mock) {
        return mock.calls.map(function (c) { return c.name })
    }

    // Submits the sheet: the redemption the page started.
    function startRedemption(page) {
        const before = store.purchases.length
        submitSheet(page)
        tryVerify(function () { return store.purchases.length > before }, 10000, "the redemption starts")
        return store.lastPurchase()
    }

    // A catalogue key, or with a leading "=" the text itself.
    function textOf(entry) {
        return entry[0] === "=" ? entry.substring(1) : Translations.t(entry)
    }

    function pull(page) {
        const flick = child(page, "rewardScroll")
        mousePress(flick, flick.width / 2, 40)
        for (let y = 40; y <= 400; y += 20)
            mouseMove(flick, flick.width / 2, y)
        mouseRelease(flick, flick.width / 2, 400)
    }

    // ---- signed out ----

    function test_signedOut() {
        const page = createPage()
        compare(child(page, "inviteTitle").text, Translations.t("please_login"))
        verify(child(page, "inviteLoginHint").visible)
        verify(!child(page, "inviteCodeText").visible)
        compare(child(page, "rewardBalanceText").text, Translations.t("reward_points_login_hint"))
        compare(child(page, "redeemOptionLabel").text, Translations.t("points_placeholder"))
        compare(child(page, "redeemOptionCost").text, Translations.t("points_placeholder"))
        compare(child(page, "inviteActionButton").text, Translations.t("login_now"))
        compare(child(page, "redeemButton").text, Translations.t("redeem"))
        verify(!child(page, "rewardPullToRefresh").enabled)
        clickItem(child(page, "inviteActionButton"))
        clickItem(child(page, "redeemButton"))
        compare(loginRequests, 2)
        page.manualRefreshRewards()
        page.copyInviteCode()
        wait(0)
        compare(auth.calls, [])
        compare(store.calls, [])
        verify(!drawer(page).visible)
    }

    // ---- loading ----

    function test_activationLoads() {
        auth.isLoggedIn = true
        const page = createPage({ "active": false })
        compare(store.calls, [])
        page.active = true
        compare(callNames(auth), ["refreshUserInfo"])
        compare(callNames(store), ["ensureStoreData"])
        page.active = false
        page.active = true
        compare(callNames(auth), ["refreshUserInfo"], "the user information only once per session")
        compare(callNames(store), ["ensureStoreData", "ensureStoreData"])
        auth.sessionRestored()
        compare(callNames(auth), ["refreshUserInfo", "refreshUserInfo"], "asked again after a restored session")
    }

    function test_offer_data() {
        return [
            { tag: "no catalogue", plans: [], label: "Loading...", cost: "Loading...", enabled: false },
            { tag: "first plan without id", plans: [{ "name": "X", "unit_price": 5, "unit_time": "Month" }],
              label: "Loading...", cost: "Loading...", enabled: false },
            { tag: "monthly plan", plans: [{ "id": 2, "unit_price": 19.9, "unit_time": "Month" }],
              label: "Monthly Pass", cost: "19.90 points", enabled: true },
            { tag: "whole price", plans: [{ "id": 2, "unit_price": 12, "unit_time": "YEAR" }],
              label: "1 yr", cost: "12 points", enabled: true },
            { tag: "within a thousandth", plans: [{ "id": 2, "unit_price": 11.9996, "unit_time": "Week" }],
              label: "1 wk", cost: "12 points", enabled: true },
            { tag: "unknown unit", plans: [{ "id": 2, "unit_price": 12.5, "unit_time": "Quarter" }],
              label: "1 Quarter", cost: "12.50 points", enabled: true },
            { tag: "chinese year", language: "zh-Hant", plans: [{ "id": 2, "unit_price": 1, "unit_time": "Year" }],
              label: "1年", enabled: true },
            { tag: "chinese empty unit", language: "zh", plans: [{ "id": 2, "unit_price": 1, "unit_time": "" }],
              label: "1", enabled: true }
        ]
    }

    function test_offer(data) {
        if (data.language)
            Translations.currentLanguage = data.language
        const page = signedInPage()
        store.subscriptions = data.plans
        compare(child(page, "redeemOptionLabel").text, data.label)
        if (data.cost)
            compare(child(page, "redeemOptionCost").text, data.cost)
        compare(child(page, "redeemButton").enabled, data.enabled)
        compare(drawer(page).planTitle, data.enabled ? data.label : Translations.t("loading"))
    }

    // ---- redeem checks, in integer cents as the panel sends them ----

    function test_redeemEnabled_data() {
        return [
            { tag: "balance above the price", balanceCents: 12500, priceCents: 1990, method: true, outcome: "sheet" },
            { tag: "balance equal to the price", balanceCents: 1990, priceCents: 1990, method: true, outcome: "sheet" },
            { tag: "one cent short", balanceCents: 1989, priceCents: 1990, method: true, outcome: "insufficient" },
            { tag: "empty balance", balanceCents: 0, priceCents: 1, method: true, outcome: "insufficient" },
            { tag: "free plan, empty balance", balanceCents: 0, priceCents: 0, method: true, outcome: "sheet" },
            { tag: "no balance payment method", balanceCents: 12500, priceCents: 1990, method: false,
              outcome: "unavailable" },
            { tag: "short and no method: lack of points wins", balanceCents: 1000, priceCents: 1990, method: false,
              outcome: "insufficient" },
            // The methods' load failed: nothing is refused on them, they are asked for again.
            { tag: "payment methods not known", balanceCents: 12500, priceCents: 1990, method: false,
              methodsUnknown: true, outcome: "asked again" }
        ]
    }

    function test_redeemEnabled(data) {
        const page = signedInPage()
        auth.userBalance = data.balanceCents / 100
        store.subscriptions = [{ "id": 2, "unit_price": data.priceCents / 100, "unit_time": "Month" }]
        store.hasBalancePaymentMethod = data.method
        store.hasPaymentMethods = !data.methodsUnknown
        const button = child(page, "redeemButton")
        compare(drawer(page).canSubmit, data.outcome === "sheet")
        clickItem(button)
        if (data.outcome === "asked again") {
            verify(!flash(page).active)
            verify(!drawer(page).visible)
            compare(button.text, "Redeem")
            compare(callNames(store), ["ensureStoreData"])
            return
        }
        if (data.outcome === "sheet") {
            tryCompare(drawer(page), "opened", true, 10000)
            verify(!flash(page).active)
            compare(button.text, "Redeem")
            return
        }
        const reason = data.outcome === "insufficient" ? "balance_insufficient" : "balance_payment_unavailable"
        compare(flash(page).title, Translations.t("reward_redeem_failed_title"))
        compare(flash(page).message, Translations.t(reason))
        compare(button.text, Translations.t(reason))
        verify(button.alerted)
        verify(!drawer(page).visible)
        tryCompare(button, "text", "Redeem", 10000)
        verify(!button.alerted)
        compare(store.calls, [])
    }

    // ---- a balance not known ----

    // Until the user information answered, no figure stands for the balance and nothing is refused on it;
    // a failed load says so, with a retry.
    function test_balanceUntilKnown_data() {
        return [
            { tag: "loading", loading: true, balance: "Loading...", invite: "Invite code is loading..." },
            { tag: "failed", failed: true, note: "Your reward points could not be loaded.",
              invite: "Your invite code could not be loaded." },
            { tag: "failed, Simplified Chinese", language: "zh", failed: true, note: "奖励积分加载失败。",
              invite: "邀请码加载失败。" },
            { tag: "failed, Traditional Chinese", language: "zh-Hant", failed: true, note: "獎勵積分載入失敗。",
              invite: "邀請碼載入失敗。" },
            { tag: "refresh failed after an answer", known: true, failed: true, balance: "125.00", invite: "TERVO42" }
        ]
    }

    function test_balanceUntilKnown(data) {
        Translations.currentLanguage = data.language === undefined ? "en" : data.language
        const page = signedInPage()
        auth.hasUserInfo = !!data.known
        auth.userInfoLoading = !!data.loading
        auth.userInfoFailed = !!data.failed
        if (!data.known) {
            auth.userBalance = 0
            auth.userReferCode = ""
        }
        const balance = child(page, "rewardBalanceText")
        const note = child(page, "rewardBalanceFailure")
        compare(balance.visible, data.note === undefined)
        if (balance.visible)
            compare(balance.text, data.balance)
        compare(note.visible, data.note !== undefined)
        if (note.visible)
            compare(child(note, "loadFailureText").text, data.note)
        compare(child(page, "inviteCodeText").text, data.invite)
        const redeem = child(page, "redeemButton")
        compare(redeem.enabled, !!data.known)
        if (data.known)
            return

        // Even asked for directly, the redemption is not refused: the user information is asked for again.
        page.redeemSelectedPlan()
        verify(!flash(page).active)
        verify(!page.redeemBalanceInsufficient)
        verify(!drawer(page).visible)
        compare(callNames(auth), ["refreshUserInfo"])
        compare(store.calls, [])
        if (!data.failed)
            return
        auth.clearCalls()
        clickItem(child(note, "loadFailureRetry"))
        compare(callNames(auth), ["refreshUserInfo"])
        auth.userBalance = 125
        auth.userReferCode = "TERVO42"
        auth.userInfoFailed = false
        auth.hasUserInfo = true
        compare(balance.text, "125.00")
        verify(!note.visible)
        verify(redeem.enabled)
        compare(child(page, "inviteCodeText").text, "TERVO42")
    }

    // ---- the redemption ----

    // Every end of a redemption, as the user hears of it. The points are read again after each, the nodes
    // after a paid one; a refusal seen in the sheet stays there beside the notice, and an end that ends the
    // session or the connection closes the sheet. The page makes no order call of the store's own.
    function test_redeemEnds_data() {
        return [
            { tag: "paid", end: "paid", sheet: "closed", title: "reward_redeem_success_title",
              message: "reward_redeem_success_message" },
            { tag: "paid after a check", check: true, end: "paid", sheet: "closed", title: "reward_redeem_success_title",
              message: "reward_redeem_success_message" },
            { tag: "order refused", end: "failed", detail: "Failed to create order", sheet: "open",
              title: "reward_redeem_failed_title", message: "error_order_failed" },
            { tag: "panel text without a key", end: "failed", detail: "Insufficient balance", sheet: "open",
              title: "reward_redeem_failed_title", message: "=Insufficient balance" },
            { tag: "failed by its status", check: true, end: "failed", sheet: "open",
              title: "reward_redeem_failed_title", message: "payment_failed_message" },
            { tag: "expired session", end: "failed", detail: "Authentication expired, please log in again",
              sheet: "closed", title: "error_auth_expired_title", message: "error_auth_expired" },
            { tag: "session ended during the check", check: true, end: "interrupted", detail: "Invalid access",
              sheet: "closed", title: "error_auth_expired_title", message: "error_auth_expired" },
            { tag: "no connection", end: "failed", detail: "Unable to connect to server", sheet: "closed",
              title: "error_connection_restart_title", message: "error_connection_restart_message" },
            { tag: "time-out", end: "failed", detail: "Connection timed out", sheet: "closed",
              title: "error_connection_restart_title", message: "error_connection_restart_message" },
            { tag: "unpaid", check: true, end: "unpaid", sheet: "closed", title: "=Redemption not completed",
              message: "=Order DEMO0001 was not paid, and no points were taken. You can redeem again." },
            { tag: "unpaid, Simplified Chinese", language: "zh", check: true, end: "unpaid", sheet: "closed",
              title: "=兑换未完成", message: "=订单 DEMO0001 未支付，积分未被扣除。你可以重新兑换。" },
            { tag: "unconfirmed", check: true, end: "unconfirmed", sheet: "closed", title: "=Redemption not confirmed",
              message: "=The redemption could not be confirmed. Check your points and plans before you redeem again." },
            { tag: "unconfirmed, Simplified Chinese", language: "zh", check: true, end: "unconfirmed", sheet: "closed",
              title: "=兑换结果未确认", message: "=无法确认兑换结果。再次兑换前，请先查看你的积分和套餐。" },
            // No other end is expected of a redemption: whatever it is, the points may have gone.
            { tag: "any other end", check: true, end: "timeout", sheet: "closed",
              title: "reward_redeem_unconfirmed_title", message: "reward_redeem_unconfirmed_message" }
        ]
    }

    function test_redeemEnds(data) {
        Translations.currentLanguage = data.language === undefined ? "en" : data.language
        const page = signedInPage()
        openSheet(page)
        const redemption = startRedemption(page)
        compare(callNames(redemption), ["redeem"])
        compare(redemption.lastArgs("redeem"), [2, 1])
        verify(page.redeemCheckoutInProgress)
        verify(drawer(page).actionInProgress)
        redemption.created("DEMO0001")
        if (data.check)
            redemption.check()
        redemption.end(data.end, data.detail)
        verify(!page.redeemCheckoutInProgress)
        compare(page.redemption, null)
        verify(redemption.released)
        verify(flash(page).active)
        compare(flash(page).success, data.end === "paid")
        compare(flash(page).title, textOf(data.title))
        compare(flash(page).message, textOf(data.message))
        compare(callNames(auth), ["refreshUserInfo"])
        compare(callNames(subscribeHandler), data.end === "paid" ? ["fetchNodes"] : [])
        compare(callNames(store), ["newPurchase"])
        if (data.sheet === "open") {
            verify(drawer(page).opened)
            compare(drawer(page).errorMessage, textOf(data.message))
            tryVerify(function () { return findChild(drawer(page).contentItem, "checkoutSubmitButton").enabled },
                      10000, "another try may follow")
        } else {
            tryCompare(drawer(page), "visible", false, 10000)
            compare(page.redeemDrawerErrorMessage, "")
        }
    }

    // A redemption whose checkout answer was lost may have taken the points: while its order's status is
    // checked the sheet says so and takes no second redemption; a status answer lost meanwhile is said in
    // the sheet as not confirmed yet, never as failed.
    function test_redeemWhileChecked() {
        const page = signedInPage()
        openSheet(page)
        const redemption = startRedemption(page)
        redemption.created("DEMO0001")
        redemption.check()
        verify(page.redeemCheckoutInProgress)
        compare(page.redeemCheckOrderNo, "DEMO0001")
        verify(!flash(page).active, "nothing said failed")
        const submit = findChild(drawer(page).contentItem, "checkoutSubmitButton")
        compare(submit.text, Translations.t("payment_checking"))
        verify(!submit.enabled)
        drawer(page).submitRequested()
        compare(store.callCount("newPurchase"), 1)

        redemption.detail = "Failed to fetch order status"
        compare(drawer(page).errorMessage, Translations.t("payment_unconfirmed_message"))
        verify(page.redeemCheckoutInProgress)
        verify(!flash(page).active)
        redemption.detail = ""
        compare(drawer(page).errorMessage, "")

        redemption.end("paid")
        compare(flash(page).title, Translations.t("reward_redeem_success_title"))
        tryCompare(drawer(page), "visible", false, 10000)
        compare(submit.text, Translations.t("redeem"))
    }

    // The sheet closed while the redemption is checked (Escape, or the page left): the check goes on unseen,
    // Redeem is usable again, and the check's end is said on the page while it shows, by the window while
    // the page is away or the sheet covers its notices.
    function test_leftCheckSaidWhenItEnds_data() {
        return [
            { tag: "Escape, paid", leave: "escape", end: "paid", said: "flash",
              title: "reward_redeem_success_title", message: "reward_redeem_success_message" },
            { tag: "Escape, failed", leave: "escape", end: "failed", said: "flash",
              title: "reward_redeem_failed_title", message: "payment_failed_message" },
            { tag: "Escape, unpaid, another section", leave: "escape", end: "unpaid", away: true, said: "window",
              title: "reward_redeem_unpaid_title",
              message: "=Order DEMO0001 was not paid, and no points were taken. You can redeem again." },
            { tag: "Escape, paid, the sheet open again", leave: "escape", end: "paid", reopen: true, said: "window",
              title: "reward_redeem_success_title", message: "reward_redeem_success_message" },
            { tag: "page left, paid", leave: "page", end: "paid", away: true, said: "window",
              title: "reward_redeem_success_title", message: "reward_redeem_success_message" },
            { tag: "page left, unconfirmed", leave: "page", end: "unconfirmed", away: true, said: "window",
              title: "reward_redeem_unconfirmed_title", message: "reward_redeem_unconfirmed_message" }
        ]
    }

    function test_leftCheckSaidWhenItEnds(data) {
        const page = signedInPage()
        messages.target = page
        openSheet(page)
        const redemption = startRedemption(page)
        redemption.created("DEMO0001")
        redemption.check()
        if (data.leave === "escape")
            keyClick(Qt.Key_Escape)
        else
            page.active = false
        tryCompare(drawer(page), "visible", false, 10000)
        compare(redemption.callCount("leave"), 1)
        verify(redemption.away)
        verify(!redemption.released)
        verify(!page.redeemCheckoutInProgress)
        compare(page.redeemCheckOrderNo, "")
        if (data.leave === "escape") {
            // Redeem is usable again: the sheet opens ready for another redemption.
            openSheet(page)
            const submit = findChild(drawer(page).contentItem, "checkoutSubmitButton")
            compare(submit.text, Translations.t("redeem"))
            verify(submit.enabled)
            compare(drawer(page).errorMessage, "")
            if (!data.reopen) {
                drawer(page).close()
                tryCompare(drawer(page), "visible", false, 10000)
            }
        }
        if (data.away)
            page.active = false

        redemption.end(data.end)
        verify(redemption.released)
        compare(auth.callCount("refreshUserInfo"), 1)
        compare(subscribeHandler.callCount("fetchNodes"), data.end === "paid" ? 1 : 0)
        compare(drawer(page).opened, !!data.reopen, "a sheet open again stays as it is")
        if (data.said === "flash") {
            verify(flash(page).active)
            compare(flash(page).success, data.end === "paid")
            compare(flash(page).title, textOf(data.title))
            compare(flash(page).message, textOf(data.message))
            compare(messages.count, 0)
        } else {
            verify(!flash(page).active)
            compare(messages.count, 1)
            compare(messages.signalArguments[0][0], textOf(data.title))
            compare(messages.signalArguments[0][1], textOf(data.message))
        }
    }

    // A payment of the account still being checked may yet go through: a redemption waits for the user's
    // word, and Cancel starts none.
    function test_paymentUnderCheckAsksFirst_data() {
        return [
            { tag: "continue", button: "redeemUnderCheckContinueButton", started: true },
            { tag: "cancel", button: "redeemUnderCheckCancelButton", started: false }
        ]
    }

    function test_paymentUnderCheckAsksFirst(data) {
        const page = signedInPage()
        store.paymentUnderCheck = "ORD-1"
        openSheet(page)
        submitSheet(page)
        const dialog = child(page, "redeemUnderCheckDialog")
        tryCompare(dialog, "opened", true, 10000)
        compare(child(dialog.contentItem, "promptMessage").text,
                Translations.t("payment_under_check_message").arg("ORD-1"))
        compare(store.callCount("newPurchase"), 0)
        clickItem(child(dialog.contentItem, data.button))
        tryCompare(dialog, "visible", false, 10000)
        compare(store.callCount("newPurchase"), data.started ? 1 : 0)
        compare(page.redeemCheckoutInProgress, data.started)
        if (data.started)
            compare(store.lastPurchase().lastArgs("redeem"), [2, 1])
        verify(drawer(page).opened)
    }

    // A checkout that answers with a payment address did not pay from the balance: the redemption fails
    // without opening it, and the sheet says so instead of staying busy.
    function test_redeemCheckoutWithAddressFails() {
        const page = signedInPage()
        openSheet(page)
        const redemption = startRedemption(page)
        redemption.created("DEMO0001")
        redemption.offer("https://pay.example/checkout/DEMO0001", "stripe")
        compare(redemption.lastArgs("fail"), ["Balance payment method is unavailable"])
        compare(redemption.callCount("waitForPayment"), 0)
        verify(!page.redeemCheckoutInProgress)
        verify(!drawer(page).actionInProgress)
        compare(page.redeemDrawerErrorMessage, Translations.t("balance_payment_unavailable"))
        compare(drawer(page).errorMessage, Translations.t("balance_payment_unavailable"))
        compare(flash(page).title, Translations.t("reward_redeem_failed_title"))
        verify(!flash(page).success)
        verify(drawer(page).opened)
        compare(testHarness.openedUrls, [])
        compare(callNames(subscribeHandler), [])
        verify(child(page, "rewardPullToRefresh").enabled === false, "the sheet is still open")
        drawer(page).close()
        tryVerify(function () { return child(page, "rewardPullToRefresh").enabled }, 10000)
    }

    // The redemption follows its own purchase only: the store's order signals, of its own order number
    // too, and another page's purchase ending change nothing while it is checked.
    function test_foreignOrderIgnored() {
        const page = signedInPage()
        openSheet(page)
        const redemption = startRedemption(page)
        redemption.created("DEMO0001")
        redemption.check()
        store.orderCreated("STORE0001")
        store.balanceCheckoutCompleted("STORE0001")
        store.checkoutReady("https://pay.example/x", "", "", "", "")
        store.orderStatusUpdated("DEMO0001", 3)
        store.orderStatusFailed("DEMO0001", "Authentication expired, please log in again")
        const other = store.newPurchase()
        other.buy(11, 1, 2)
        other.created("STORE0001")
        other.end("failed", "Authentication expired, please log in again")
        compare(page.redemption, redemption)
        verify(page.redeemCheckoutInProgress)
        compare(callNames(redemption), ["redeem"])
        verify(drawer(page).opened)
        compare(drawer(page).errorMessage, "")
        verify(!flash(page).active)
        compare(testHarness.openedUrls, [])
        compare(auth.calls, [])
    }

    // A failure of the store's loads: said while nothing runs (in the sheet when it is open); a redemption
    // under way says its own, so the store's failures leave it and its sheet alone.
    function test_failure_data() {
        return [
            { tag: "connection lost while idle", error: "Unable to connect to server",
              title: "error_connection_restart_title", sheet: "closed" },
            { tag: "time-out during the redemption", error: "Connection timed out", redeeming: true, title: "" },
            { tag: "connection lost, page not active", error: "Unable to connect to server", inactive: true,
              title: "" },
            { tag: "idle, sheet closed: nothing", error: "Failed to fetch subscriptions", title: "" },
            { tag: "background failure with the sheet open", error: "Failed to fetch subscriptions", open: true,
              title: "reward_redeem_failed_title", sheet: "open", text: "error_fetch_failed" },
            { tag: "expired session with the sheet open", error: "Authentication expired, please log in again",
              open: true, title: "error_auth_expired_title", sheet: "closed" },
            { tag: "expired session during the redemption", error: "Authentication expired, please log in again",
              redeeming: true, title: "" },
            { tag: "panel text during the redemption", error: "Insufficient balance", redeeming: true, title: "" }
        ]
    }

    function test_failure(data) {
        const page = signedInPage()
        if (data.open || data.redeeming)
            openSheet(page)
        const redemption = data.redeeming ? startRedemption(page) : null
        if (data.inactive)
            page.active = false
        store.operationFailed(data.error)
        compare(page.redeemCheckoutInProgress, !!data.redeeming)
        if (redemption)
            compare(callNames(redemption), ["redeem"])
        if (data.title === "") {
            verify(!flash(page).active)
            compare(page.redeemDrawerErrorMessage, "")
            compare(drawer(page).opened, !!data.redeeming)
            return
        }
        compare(flash(page).title, Translations.t(data.title))
        verify(!flash(page).success)
        compare(page.redeemDrawerErrorMessage, data.sheet === "open" ? Translations.t(data.text) : "")
        if (data.sheet === "closed")
            tryCompare(drawer(page), "visible", false, 10000)
        else
            verify(drawer(page).opened)
    }

    function test_leavingClosesSheet() {
        const page = signedInPage()
        openSheet(page)
        page.active = false
        tryCompare(drawer(page), "visible", false, 10000)
    }

    // Signed out while the redemption runs: the sheet closes at once and the redemption is dropped untold
    // (the store ends the account's purchases); the next account's sheet shows no error and redeems anew.
    function test_signOutDuringTheRedemption_data() {
        return [
            { tag: "while the order is made", check: false },
            { tag: "while it is checked", check: true }
        ]
    }

    function test_signOutDuringTheRedemption(data) {
        const page = signedInPage()
        openSheet(page)
        const redemption = startRedemption(page)
        if (data.check) {
            redemption.created("DEMO0001")
            redemption.check()
        }
        auth.signOut()
        compare(page.redemption, null)
        verify(!page.redeemCheckoutInProgress)
        tryCompare(drawer(page), "visible", false, 10000)
        verify(!flash(page).active)
        compare(callNames(redemption), ["redeem"])

        auth.isLoggedIn = true
        auth.hasUserInfo = true
        auth.userBalance = 125
        openSheet(page)
        compare(drawer(page).errorMessage, "")
        const next = startRedemption(page)
        verify(next !== redemption)
        verify(page.redeemCheckoutInProgress)
    }

    // A notice of the account that left goes with it, before the next account signs in.
    function test_signOutEndsTheNotice() {
        const page = signedInPage()
        page.showRedeemFlash(false, Translations.t("reward_redeem_failed_title"), Translations.t("payment_failed_message"))
        verify(flash(page).active)
        auth.signOut()
        verify(!flash(page).active)
    }

    // ---- invite code ----

    function test_copyInviteCode() {
        const page = signedInPage()
        const button = child(page, "inviteActionButton")
        compare(child(page, "inviteCodeText").text, "TERVO42")
        clickItem(button)
        verify(page.inviteCopied)
        compare(button.text, Translations.t("copied"))
        const target = createTemporaryObject(pasteTarget, testCase)
        target.paste()
        compare(target.text, "TERVO42")
        tryCompare(page, "inviteCopied", false, 10000)
        compare(button.text, Translations.t("share_invite_now"))
    }

    function test_copyKeepsKeyboardFocus() {
        const page = signedInPage()
        const button = child(page, "inviteActionButton")
        button.forceActiveFocus(Qt.TabFocusReason)
        verify(button.visualFocus)
        keyClick(Qt.Key_Return)
        verify(page.inviteCopied)
        verify(button.activeFocus, "focus back on the button")
        verify(button.visualFocus)
    }

    // Tab moves from the invite button to the redeem button and scrolls it into a short window.
    function test_tabScrollsIntoView() {
        const page = signedInPage({ "height": 260 })
        const flick = child(page, "rewardScroll")
        const redeem = child(page, "redeemButton")
        child(page, "inviteActionButton").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        verify(redeem.activeFocus)
        verify(redeem.visualFocus)
        const top = redeem.mapToItem(flick, 0, 0).y
        verify(top >= 0 && top + redeem.height <= flick.height + 0.5, "shown at " + top)
        keyClick(Qt.Key_Return)
        tryCompare(drawer(page), "opened", true, 10000)
    }

    // An empty code the panel answered is said as such; before the answer it is loading.
    function test_emptyInviteCode() {
        const page = signedInPage()
        auth.userReferCode = ""
        const text = child(page, "inviteCodeText")
        compare(text.text, Translations.t("invite_code_none"))
        compare(text.color, Theme.mutedTextColor)
        auth.hasUserInfo = false
        compare(text.text, Translations.t("invite_code_missing"))
        verify(!child(page, "inviteActionButton").enabled)
        page.copyInviteCode()
        verify(!page.inviteCopied)
    }

    // ---- pull-to-refresh ----

    function test_pullRefreshes() {
        const page = signedInPage()
        const overlay = child(page, "rewardLoadingOverlay")
        pull(page)
        verify(page.manualRefreshInProgress)
        verify(overlay.active)
        tryCompare(store, "calls", [{ "name": "refreshStoreData", "args": [] }], 10000)
        compare(callNames(auth), ["refreshUserInfo"])
        page.manualRefreshRewards()    // a second pull while one runs starts nothing
        wait(0)
        compare(store.callCount("refreshStoreData"), 1)
    }

    function test_refreshEnds_data() {
        return [
            { tag: "catalogue changed", end: function (page) { store.subscriptions = [testCase.firstPlan] } },
            { tag: "payment methods changed", end: function (page) { store.paymentMethods = [] } },
            { tag: "store load ended without a change", end: function (page) { store.storeDataChanged() } },
            { tag: "store failure", end: function (page) { store.operationFailed("Failed to fetch subscriptions") } },
            { tag: "page left", end: function (page) { page.active = false } },
            { tag: "signed out", end: function (page) { auth.signOut() } },
            { tag: "nothing answers: time-out", end: function (page) { page.manualRefreshTimeout = 200 } }
        ]
    }

    function test_refreshEnds(data) {
        const page = signedInPage()
        const overlayLayer = child(page.Window.window.contentItem, "pageLoadingOverlayLayer")
        page.manualRefreshRewards()
        tryCompare(store, "calls", [{ "name": "refreshStoreData", "args": [] }], 10000)
        verify(overlayLayer.visible)
        data.end(page)
        tryCompare(page, "manualRefreshInProgress", false, 10000)
        verify(!overlayLayer.visible)
        verify(!flash(page).active)
    }

    function test_overlayOnlyWhileActive_data() {
        return [
            { tag: "active, refreshing", active: true, refreshing: true, shown: true },
            { tag: "inactive, refreshing", active: false, refreshing: true, shown: false },
            { tag: "active, idle", active: true, refreshing: false, shown: false }
        ]
    }

    function test_overlayOnlyWhileActive(data) {
        const page = signedInPage({ "active": data.active })
        page.manualRefreshInProgress = data.refreshing
        compare(child(page, "rewardLoadingOverlay").active, data.shown)
        compare(child(page.Window.window.contentItem, "pageLoadingOverlayLayer").visible, data.shown)
    }

    function test_pullEnabled_data() {
        return [
            { tag: "active, signed in", expected: true },
            { tag: "inactive", inactive: true, expected: false },
            { tag: "sheet open", open: true, expected: false },
            { tag: "redemption under way, sheet closed", redeeming: true, expected: false },
            // A check left to itself holds nothing of the page.
            { tag: "check left", redeeming: true, checkLeft: true, expected: true }
        ]
    }

    function test_pullEnabled(data) {
        const page = signedInPage()
        if (data.inactive)
            page.active = false
        if (data.open || data.redeeming)
            openSheet(page)
        if (data.redeeming) {
            const redemption = startRedemption(page)
            if (data.checkLeft) {
                redemption.created("DEMO0001")
                redemption.check()
            }
            drawer(page).close()
            tryCompare(drawer(page), "visible", false, 10000)
            // Left either way; an order or checkout in flight still holds the page.
            compare(redemption.away, true)
        }
        compare(child(page, "rewardPullToRefresh").enabled, data.expected)
    }

    // ---- screenshots ----

    function test_screenshots_data() {
        const rows = []
        const states = ["signed-in", "signed-out", "sheet", "success", "failure", "checking", "chinese-focus",
                        "balance-loading", "balance-failed"]
        for (const dark of [false, true])
            for (const state of states)
                rows.push({ tag: state + (dark ? " dark" : " light"), state: state, dark: dark })
        return rows
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        if (data.state === "chinese-focus")
            Translations.currentLanguage = "zh"
        const page = data.state === "signed-out" ? createPage() : signedInPage()
        if (data.state === "balance-loading" || data.state === "balance-failed") {
            auth.hasUserInfo = false
            auth.userBalance = 0
            auth.userReferCode = ""
            auth.userInfoLoading = data.state === "balance-loading"
            auth.userInfoFailed = data.state === "balance-failed"
            // The buttons fade to their disabled look.
            const redeem = child(page, "redeemButton")
            tryVerify(function () { return Qt.colorEqual(redeem.background.color, Theme.hoverBackgroundColor) }, 10000)
        }
        const window = page.Window.window
        window.color = Theme.contentBackgroundColor
        if (data.state === "sheet" || data.state === "failure" || data.state === "success" || data.state === "checking")
            openSheet(page)
        if (data.state === "failure")
            startRedemption(page).end("failed", "Insufficient balance")
        if (data.state === "success") {
            startRedemption(page).end("paid")
            tryCompare(drawer(page), "visible", false, 10000)
        }
        if (data.state === "checking") {
            const redemption = startRedemption(page)
            redemption.created("DEMO0001")
            redemption.check()
            redemption.detail = "Connection timed out"
        }
        if (data.state === "chinese-focus")
            child(page, "redeemButton").forceActiveFocus(Qt.TabFocusReason)
        if (data.state === "success" || data.state === "failure") {
            // The toast settles at the bottom, clear of the invite code at the top.
            tryCompare(flash(page), "y", page.height - flash(page).height - 16, 10000)
            const code = child(page, "inviteCodeCard")
            verify(flash(page).y >= code.mapToItem(page, 0, code.height).y, "the toast leaves the invite code readable")
        }
        if (drawer(page).visible)
            tryCompare(drawer(page), "position", 1, 10000)
        grabImage(window.contentItem).save(testHarness.screenshotDir + "/rewards-" + data.state
                                           + (data.dark ? "-dark" : "-light") + ".png")
    }
}

import QtQuick
import QtTest
import appclient

// The checkout sheet on its own: price lines, coupon signals, the enabling table, payment rows and
// points mode. The owning page is played by the test.
TestCase {
    id: testCase
    name: "PlanCheckoutDrawer"
    when: windowShown
    visible: true
    width: 420
    height: 720

    Component {
        id: drawerComponent
        PlanCheckoutDrawer {}
    }

    SignalSpy { id: paymentSpy; signalName: "paymentSelected" }
    SignalSpy { id: applySpy; signalName: "couponApplyRequested" }
    SignalSpy { id: clearSpy; signalName: "errorClearRequested" }
    SignalSpy { id: submitSpy; signalName: "submitRequested" }
    SignalSpy { id: retrySpy; signalName: "paymentMethodsRetryRequested" }

    readonly property var demoMethods: [
        { id: 1, name: "{\"en-US\":\"Card\"}", platform: "stripe", icon_url: "", fee_mode: 0 },
        { id: 2, name: "微信支付", platform: "epay", icon_url: "" },
        { id: 3, name: "Alipay", platform: "epay", icon_url: "" }
    ]

    function init() {
        store.paymentMethods = demoMethods
        Translations.currentLanguage = "en"
    }

    function cleanup() {
        Theme.darkMode = false
        Translations.currentLanguage = "en"
        store.paymentMethods = []
        store.paymentMethodsFailed = false
        store.hasPaymentMethods = false
    }

    function openDrawer(properties) {
        const drawer = createTemporaryObject(drawerComponent, testCase, properties || {})
        verify(drawer)
        for (const spy of [paymentSpy, applySpy, clearSpy, submitSpy, retrySpy]) {
            spy.target = drawer
            spy.clear()
        }
        drawer.open()
        tryCompare(drawer, "opened", true, 10000)
        return drawer
    }

    function item(drawer, name) {
        const found = findChild(drawer.contentItem, name)
        verify(found, name)
        return found
    }

    function shown(target) {
        // Visible in the scene, not only flagged: a hidden ancestor hides it too.
        for (let node = target; node; node = node.parent) {
            if (!node.visible)
                return false
            if (node === target.Window.window.contentItem)
                break
        }
        return true
    }

    function test_priceLines_data() {
        return [
            { tag: "no breakdown", original: 30, discount: 0, amount: 30, breakdown: false, symbol: "¥",
              subtotal: false, discountShown: false, total: "¥30.00", totalColour: "text" },
            { tag: "coupon applied", original: 30, discount: 3, amount: 27, breakdown: true, symbol: "¥",
              subtotal: true, discountShown: true, total: "¥27.00", totalColour: "success" },
            { tag: "discount without breakdown", original: 30, discount: 2.5, amount: 27.5, breakdown: false, symbol: "€",
              subtotal: false, discountShown: true, total: "€27.50", totalColour: "text" },
            { tag: "negative amount keeps the symbol in front", original: 0, discount: 0, amount: -3, breakdown: false,
              symbol: "¥", subtotal: false, discountShown: false, total: "¥-3.00", totalColour: "text" }
        ]
    }

    function test_priceLines(data) {
        const drawer = openDrawer({ currencySymbol: data.symbol, displayedOriginalPrice: data.original,
                                    displayedDiscount: data.discount, displayedAmount: data.amount,
                                    hasBreakdownRows: data.breakdown })
        compare(shown(item(drawer, "subtotalRow")), data.subtotal)
        compare(shown(item(drawer, "breakdownRule")), data.subtotal)
        compare(shown(item(drawer, "discountRow")), data.discountShown)
        compare(item(drawer, "subtotalText").text, data.symbol + data.original.toFixed(2))
        compare(item(drawer, "discountText").text, "-" + data.symbol + data.discount.toFixed(2))
        compare(item(drawer, "totalText").text, data.total)
        compare(item(drawer, "totalText").color,
                data.totalColour === "success" ? Theme.successColor : Theme.textColor)
    }

    function test_numberFormatting_data() {
        return [
            { tag: "whole", value: 120, number: "120" },
            { tag: "just above whole", value: 120.0004, number: "120" },
            { tag: "just below whole", value: 119.9996, number: "120" },
            { tag: "fraction", value: 12.5, number: "12.50" },
            { tag: "missing", value: undefined, number: "0" },
            { tag: "empty text", value: "", number: "0" }
        ]
    }

    function test_numberFormatting(data) {
        const drawer = openDrawer({})
        compare(drawer.formatStoreNumber(data.value), data.number)
        compare(drawer.pointsLabel(data.value), data.number + " " + Translations.t("points_unit"))
    }

    function test_couponAppliedAndRefused() {
        const drawer = openDrawer({ canSubmit: true, selectedPaymentIndex: 0, displayedAmount: 30 })
        const field = item(drawer, "couponField")
        const apply = item(drawer, "applyCouponButton")

        mouseClick(field)
        keyClick(Qt.Key_Space)
        for (const ch of "SAVE5")
            keyClick(ch)
        keyClick(Qt.Key_Space)
        compare(clearSpy.count, 7)
        mouseClick(apply)
        compare(applySpy.count, 1)
        compare(applySpy.signalArguments[0][0], "SAVE5")

        // Accepted: the page shows the new figures.
        drawer.displayedOriginalPrice = 30
        drawer.displayedDiscount = 5
        drawer.displayedAmount = 25
        drawer.hasBreakdownRows = true
        verify(shown(item(drawer, "discountRow")))
        compare(item(drawer, "discountText").text, "-¥5.00")
        compare(item(drawer, "totalText").text, "¥25.00")

        // Refused: the page's error line shows, the figures stay.
        drawer.errorMessage = "Coupon <b>not</b> found"
        const error = item(drawer, "checkoutError")
        verify(shown(error))
        compare(error.textFormat, Text.PlainText)
        compare(error.color, Theme.dangerColor)
        compare(item(drawer, "totalText").text, "¥25.00")

        // The sheet never writes its own properties, and the reset clears the field silently.
        compare(drawer.errorMessage, "Coupon <b>not</b> found")
        drawer.resetCoupon()
        compare(field.text, "")
        compare(clearSpy.count, 7)
        mouseClick(apply)
        compare(applySpy.signalArguments[1][0], "")
    }

    function test_couponSurvivesReopening() {
        const drawer = openDrawer({ canSubmit: true })
        const field = item(drawer, "couponField")
        field.text = "DEMO10"
        drawer.close()
        tryCompare(drawer, "visible", false, 10000)
        drawer.open()
        tryCompare(drawer, "opened", true, 10000)
        compare(field.text, "DEMO10")
    }

    function test_enabling_data() {
        return [
            { tag: "ready", canSubmit: true, preview: false, action: false, submit: true, apply: true, label: "purchase" },
            { tag: "cannot submit", canSubmit: false, preview: false, action: false, submit: false, apply: false, label: "purchase" },
            { tag: "preview running", canSubmit: true, preview: true, action: false, submit: false, apply: false, label: "purchase" },
            { tag: "purchase running", canSubmit: true, preview: false, action: true, submit: false, apply: false, label: "processing" },
            { tag: "both running", canSubmit: true, preview: true, action: true, submit: false, apply: false, label: "processing" }
        ]
    }

    function test_enabling(data) {
        const drawer = openDrawer({ canSubmit: data.canSubmit, previewLoading: data.preview,
                                    actionInProgress: data.action, selectedPaymentIndex: 0 })
        const submit = item(drawer, "checkoutSubmitButton")
        const apply = item(drawer, "applyCouponButton")
        compare(submit.enabled, data.submit)
        compare(apply.enabled, data.apply)
        compare(submit.text, Translations.t(data.label))
        compare(item(drawer, "totalBusy").visible, data.preview)
        mouseClick(submit)
        mouseClick(apply)
        compare(submitSpy.count, data.submit ? 1 : 0)
        compare(applySpy.count, data.apply ? 1 : 0)
        // Rows and field stay usable whatever runs.
        mouseClick(item(drawer, "paymentRow1"))
        compare(paymentSpy.count, 1)
        verify(item(drawer, "couponField").enabled)
    }

    function test_submitByKeyboard() {
        const drawer = openDrawer({ canSubmit: true, selectedPaymentIndex: 0 })
        const submit = item(drawer, "checkoutSubmitButton")
        submit.forceActiveFocus(Qt.TabFocusReason)
        verify(findChild(submit, "focusRing").visible)
        keyClick(Qt.Key_Return)
        compare(submitSpy.count, 1)
    }

    function test_paymentRows_data() {
        return [
            { tag: "wxpay platform", method: { id: 9, platform: "WxPay", name: "Pay" }, language: "en", title: "WeChat Pay", glyph: "W" },
            { tag: "wxpay platform zh", method: { id: 9, platform: "WxPay", name: "Pay" }, language: "zh", title: "微信支付", glyph: "微" },
            { tag: "wxpay platform zh-Hant", method: { id: 9, platform: "wxpay", name: "Pay" }, language: "zh-Hant", title: "微信支付", glyph: "微" },
            { tag: "alipay by Chinese name", method: { id: 9, platform: "epay", name: "支付宝" }, language: "en", title: "Alipay", glyph: "A" },
            { tag: "both kinds: wechat wins", method: { id: 9, platform: "alipay", name: "weixin" }, language: "en", title: "WeChat Pay", glyph: "W" },
            { tag: "default kind uses the name", method: { id: 9, platform: "stripe", name: "Card" }, language: "en", title: "Card", glyph: "¥" },
            { tag: "default kind without a name", method: { id: 9, platform: "stripe", name: "" }, language: "en", title: "payment", glyph: "¥" }
        ]
    }

    function test_paymentRows(data) {
        store.paymentMethods = [data.method]
        Translations.currentLanguage = data.language
        const drawer = openDrawer({ currencySymbol: "€", selectedPaymentIndex: 0 })
        const row = item(drawer, "paymentRow0")
        compare(findChild(row, "paymentTitle").text,
                data.title === "payment" ? Translations.t("payment") : data.title)
        compare(findChild(row, "paymentGlyph").text, data.glyph)
        verify(findChild(row, "paymentGlyph").visible)
        verify(findChild(row, "paymentCheck").visible)
    }

    function test_selectionFollowsTheOwner() {
        const drawer = openDrawer({ selectedPaymentIndex: 0 })
        const first = item(drawer, "paymentRow0")
        const third = item(drawer, "paymentRow2")
        verify(findChild(first, "paymentCheck").visible)
        mouseClick(third)
        compare(paymentSpy.count, 1)
        compare(paymentSpy.signalArguments[0][0], 2)
        // Not moved until the owner writes the index back.
        compare(drawer.selectedPaymentIndex, 0)
        verify(!findChild(third, "paymentCheck").visible)
        mouseClick(first)
        compare(paymentSpy.signalArguments[1][0], 0)
        drawer.selectedPaymentIndex = 2
        verify(findChild(third, "paymentCheck").visible)
        verify(!findChild(first, "paymentCheck").visible)

        // A new method list gives one row per entry.
        store.paymentMethods = [demoMethods[0]]
        tryVerify(function () { return findChild(drawer.contentItem, "paymentRow1") === null }, 10000)
        store.paymentMethods = []
        verify(shown(item(drawer, "paymentSectionTitle")))
        verify(findChild(drawer.contentItem, "paymentRow0") === null)
    }

    function test_pointsMode() {
        const drawer = openDrawer({ pointsMode: true, couponEnabled: true, pointsBalance: 50, pointsCost: 80,
                                    canSubmit: false, actionText: "Redeem" })
        for (const name of ["paymentSectionTitle", "couponRow", "moneyBreakdown"])
            verify(!shown(item(drawer, name)), name)
        verify(findChild(drawer.contentItem, "paymentRow0") === null)
        verify(shown(item(drawer, "pointsBlock")))
        compare(item(drawer, "pointsBalanceText").text, "50 " + Translations.t("points_unit"))
        compare(item(drawer, "pointsCostText").text, "-80 " + Translations.t("points_unit"))
        compare(item(drawer, "pointsRemainingText").text, "0 " + Translations.t("points_unit"))
        drawer.pointsBalance = 200.5
        compare(item(drawer, "pointsRemainingText").text, "120.50 " + Translations.t("points_unit"))
        compare(item(drawer, "checkoutSubmitButton").text, "Redeem")
    }

    function test_closingRules() {
        const drawer = openDrawer({ interactiveEnabled: false })
        verify(!drawer.interactive)
        item(drawer, "couponField").forceActiveFocus()
        keyClick(Qt.Key_Escape)
        tryCompare(drawer, "visible", false, 10000)
        verify(!drawer.interactive)

        drawer.interactiveEnabled = true
        compare(drawer.dragMargin, 0)  // closed: a swipe from the edge never opens it
        mousePress(testCase, testCase.width / 2, testCase.height - 2)
        mouseMove(testCase, testCase.width / 2, testCase.height - 150)
        mouseRelease(testCase, testCase.width / 2, testCase.height - 150)
        verify(!drawer.visible)
        drawer.open()
        tryCompare(drawer, "opened", true, 10000)
        verify(drawer.interactive)
        mousePress(testCase, testCase.width / 2, 5)
        tryCompare(drawer, "visible", false, 10000)
        mouseRelease(testCase, testCase.width / 2, 5)
    }

    // A sign-out empties the methods while the sheet is closed; its width still follows the window.
    // Resizing then must not reach the removed rows; opened again, the sheet lists what it gets.
    function test_methodsChangeWhileClosed() {
        const drawer = openDrawer({ selectedPaymentIndex: 0 })
        drawer.close()
        tryCompare(drawer, "visible", false, 10000)
        store.paymentMethods = []
        // The removed rows are deleted on the next turn of the event loop.
        wait(0)
        const window = testCase.Window.window
        for (const width of [360, 480, 420]) {
            window.width = width
            tryCompare(drawer, "width", width, 10000)
        }
        drawer.open()
        tryCompare(drawer, "opened", true, 10000)
        verify(findChild(drawer.contentItem, "paymentRow0") === null)
        store.paymentMethods = demoMethods
        tryVerify(function () { return findChild(drawer.contentItem, "paymentRow2") !== null }, 10000)
        compare(item(drawer, "paymentRow0").width, item(drawer, "checkoutScroll").width)
    }

    function test_longListStopsAt95Percent() {
        const methods = []
        for (let i = 0; i < 20; ++i)
            methods.push({ id: i + 1, platform: "stripe", name: "Method " + i })
        store.paymentMethods = methods
        const drawer = openDrawer({})
        compare(drawer.height, testCase.height * 0.95)
        const scroll = item(drawer, "checkoutScroll")
        verify(scroll.contentHeight > scroll.height)
        compare(drawer.width, testCase.width)
    }

    function test_submitTextColours_data() {
        return [
            { tag: "light", dark: false, enabled: true, colour: "white" },
            { tag: "dark", dark: true, enabled: true, colour: "#0b1322" },
            { tag: "light disabled", dark: false, enabled: false, colour: "subtle" },
            { tag: "dark disabled", dark: true, enabled: false, colour: "subtle" }
        ]
    }

    function test_submitTextColours(data) {
        Theme.darkMode = data.dark
        const drawer = openDrawer({ canSubmit: data.enabled })
        const label = item(drawer, "checkoutSubmitLabel")
        compare(label.color, data.colour === "subtle" ? Theme.subtleTextColor : Qt.color(data.colour))
    }

    // Methods whose load failed with none known: the money sheet says so and asks for a retry; methods
    // known before a failed refresh stay listed, and the points sheet lists none anyway.
    function test_failedMethodsNote_data() {
        return [
            { tag: "none known", known: false, points: false, shown: true },
            { tag: "known before the refresh failed", known: true, points: false, shown: false },
            { tag: "points sheet", known: false, points: true, shown: false }
        ]
    }

    function test_failedMethodsNote(data) {
        store.paymentMethods = data.known ? demoMethods : []
        store.hasPaymentMethods = data.known
        store.paymentMethodsFailed = true
        const drawer = openDrawer({ pointsMode: data.points })
        const note = item(drawer, "paymentMethodsFailure")
        compare(shown(note), data.shown)
        if (!data.shown)
            return
        const retry = item(drawer, "loadFailureRetry")
        mouseClick(retry, retry.width / 2, retry.height / 2)
        compare(retrySpy.count, 1)
        drawer.paymentMethodsRetrying = true
        verify(!retry.enabled)
    }

    function test_screenshots_data() {
        return [
            { tag: "money-light", dark: false, points: false },
            { tag: "money-dark", dark: true, points: false },
            { tag: "methods-failed-light", dark: false, points: false, methodsFailed: true },
            { tag: "methods-failed-dark", dark: true, points: false, methodsFailed: true },
            { tag: "points-light", dark: false, points: true },
            { tag: "points-dark", dark: true, points: true }
        ]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        if (data.methodsFailed) {
            store.paymentMethods = []
            store.paymentMethodsFailed = true
        }
        const drawer = openDrawer(data.methodsFailed
            ? { planTitle: "Monthly Pass", planSubtitle: "¥15.00", currencySymbol: "¥", displayedAmount: 15,
                errorMessage: "Server error, please try again later" }
            : data.points
            ? { pointsMode: true, planTitle: "1 Month", planSubtitle: "Premium plan for a whole month of travel",
                pointsBalance: 150, pointsCost: 120, canSubmit: true, actionText: Translations.t("redeem") }
            : { planTitle: "Quarterly plan with a very long title that should be cut at the right edge",
                planSubtitle: "¥27.00", selectedPaymentIndex: 0, canSubmit: true, currencySymbol: "¥",
                displayedOriginalPrice: 30, displayedDiscount: 3, displayedAmount: 27, hasBreakdownRows: true,
                errorMessage: "The coupon has expired and cannot be used on this order any more." })
        if (!data.points && !data.methodsFailed)
            item(drawer, "checkoutSubmitButton").forceActiveFocus(Qt.TabFocusReason)
        grabImage(testCase).save(testHarness.screenshotDir + "/checkout-drawer-" + data.tag + ".png")
    }
}

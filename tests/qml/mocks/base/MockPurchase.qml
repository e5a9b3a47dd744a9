import QtQuick

// A purchase of the store (`store.newPurchase()`): it records what the page asks of it and moves only when
// the test moves it (`created`, `offer`, `check`, `end`).
MockBackend {
    property string state: "idle"
    property string orderNo: ""
    property string detail: ""
    property bool inBrowser: false
    property bool away: false
    property bool held: false
    property bool released: false
    property int polls: 0
    readonly property int maxPolls: 100
    readonly property bool busy: state === "preparing" || state === "opening"
    readonly property bool checking: state === "waiting" || state === "checking"
    readonly property bool ended: !busy && !checking && state !== "idle"

    signal checkoutReady(string checkoutUrl, string checkoutType, string payUrl, string qrCode, string urlScheme)
    signal finished()

    function buy(subscribeId, quantity, paymentId, coupon, device) {
        record("buy", [subscribeId, quantity, paymentId, coupon === undefined ? "" : coupon,
                       device === undefined ? "" : device])
        state = "preparing"
        return true
    }
    function resetTraffic(userSubscribeId, paymentId, device) {
        record("resetTraffic", [userSubscribeId, paymentId, device === undefined ? "" : device])
        state = "preparing"
        return true
    }
    function redeem(subscribeId, quantity) {
        record("redeem", [subscribeId, quantity === undefined ? 1 : quantity])
        state = "preparing"
        return true
    }
    function tryAgain() {
        record("tryAgain")
        if (state !== "notOpened")
            return false
        state = "opening"
        return true
    }
    function waitForPayment() {
        record("waitForPayment")
        if (state !== "opening")
            return
        inBrowser = true
        state = "waiting"
    }
    function fail(text) {
        record("fail", [text])
        if (state === "opening")
            end("failed", text)
    }
    function leave() {
        record("leave")
        if (busy || checking)
            away = true
        else
            release()
    }
    function hold(value) {
        record("hold", [value])
        held = value
    }
    function release() {
        record("release")
        state = "idle"
        released = true
    }

    // Test helpers: the order was created and is being checked out; the checkout offers a page (a purchase
    // its page left opening fails, as the real one does); the status is being checked; the purchase ends.
    function created(number) {
        orderNo = number
        state = "opening"
    }
    function offer(checkoutUrl, checkoutType, payUrl, qrCode, urlScheme) {
        checkoutReady(checkoutUrl || "", checkoutType || "", payUrl || "", qrCode || "", urlScheme || "")
        if (state === "opening")
            end("failed", "No checkout URL in response")
    }
    function check() {
        inBrowser = false
        state = "checking"
    }
    function end(newState, newDetail) {
        state = newState
        detail = newDetail === undefined ? "" : newDetail
        finished()
    }
}

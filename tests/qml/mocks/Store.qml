import QtQuick
import "base"

// The store back end (`store`).
MockBackend {
    property bool isLoading: false
    // The last payment-method load failed, as the back end says until the next answered one.
    property bool paymentMethodsFailed: false
    property bool subscriptionsFailed: false
    property string currencySymbol: "$"
    property var subscriptionNames: subscriptions.map(function (plan) { return plan.name })
    property var paymentMethodNames: paymentMethods.map(function (method) { return method.name })
    readonly property int subscriptionCount: subscriptions.length
    readonly property int paymentMethodCount: paymentMethods.length
    property bool subscriptionsCut: false
    property bool paymentMethodsCut: false
    property bool hasSiteConfig: false
    property bool hasStoreSubscriptions: false
    property bool hasPaymentMethods: false
    property bool hasStoreData: false
    property bool hasBalancePaymentMethod: false
    property real calculatedAmount: 0
    property real calculatedPrice: 0
    property real couponDiscount: 0
    property int orderPreviewRevision: 0
    property string paymentUnderCheck: ""
    // Every purchase handed out, in order (`lastPurchase()` the newest).
    property var purchases: []

    // Test data behind the getters: plan maps (getSubscription), method maps (getPaymentMethod) and
    // preview maps by "subscribeId:quantity:paymentId" (getOrderPreview). Writing `subscriptions` or
    // `paymentMethods` emits subscriptionsChanged / paymentMethodsChanged, as the back end does.
    property var subscriptions: []
    property var paymentMethods: []
    property var orderPreviews: ({})

    // Scripted results of the calls; the synchronous ones emit nothing by themselves.
    property bool fetchResult: true
    property bool preCreateOrderResult: true
    property bool createOrderResult: true
    property bool checkoutOrderResult: true
    property bool fetchOrderPreviewResult: true
    property bool fetchOrderStatusResult: true

    signal siteConfigChanged()
    signal storeDataChanged()
    signal preOrderChanged()
    signal orderPreviewChanged()
    signal orderCreated(string orderNo)
    signal checkoutReady(string checkoutUrl, string checkoutType, string payUrl, string qrCode, string urlScheme)
    signal balanceCheckoutCompleted(string orderNo)
    signal checkoutOutcomeUnknown(string orderNo)
    signal orderStatusUpdated(string orderNo, int status)
    signal orderStatusFailed(string orderNo, string error)
    signal operationFailed(string error)

    function fetchSiteConfig() { record("fetchSiteConfig"); return fetchResult }
    function fetchSubscriptions() { record("fetchSubscriptions"); return fetchResult }
    function fetchPaymentMethods() { record("fetchPaymentMethods"); return fetchResult }
    function ensureSiteConfig() { record("ensureSiteConfig"); return fetchResult }
    function ensureStoreData() { record("ensureStoreData"); return true }
    function refreshStoreData() { record("refreshStoreData"); return true }
    function preCreateOrder(subscribeId, quantity, paymentId, coupon) {
        record("preCreateOrder", [subscribeId, quantity, paymentId, coupon === undefined ? "" : coupon])
        return preCreateOrderResult
    }
    function createOrder(subscribeId, quantity, paymentId, coupon) {
        record("createOrder", [subscribeId, quantity, paymentId, coupon === undefined ? "" : coupon])
        return createOrderResult
    }
    function createResetTrafficOrder(userSubscribeId, paymentId) {
        record("createResetTrafficOrder", [userSubscribeId, paymentId])
        return createOrderResult
    }
    function createBalanceOrder(subscribeId, quantity) {
        record("createBalanceOrder", [subscribeId, quantity])
        return createOrderResult
    }
    function checkoutOrder(orderNo, device) {
        record("checkoutOrder", [orderNo, device === undefined ? "" : device])
        return checkoutOrderResult
    }
    function fetchOrderStatus(orderNo) { record("fetchOrderStatus", [orderNo]); return fetchOrderStatusResult }
    function cancelOrderStatusPolling() { record("cancelOrderStatusPolling") }
    function getSubscription(index) {
        return index >= 0 && index < subscriptions.length ? subscriptions[index] : ({})
    }
    function getPaymentMethod(index) {
        return index >= 0 && index < paymentMethods.length ? paymentMethods[index] : ({})
    }
    function paymentMethodName(index) {
        return index >= 0 && index < paymentMethods.length ? paymentMethods[index].name : ""
    }
    function fetchOrderPreview(subscribeId, quantity, paymentId) {
        record("fetchOrderPreview", [subscribeId, quantity, paymentId])
        return fetchOrderPreviewResult
    }
    function getOrderPreview(subscribeId, quantity, paymentId) {
        const preview = orderPreviews[subscribeId + ":" + quantity + ":" + paymentId]
        return preview === undefined ? ({}) : preview
    }

    function newPurchase() {
        record("newPurchase")
        const purchase = purchaseComponent.createObject(this)
        purchases = purchases.concat([purchase])
        return purchase
    }
    function lastPurchase() {
        return purchases.length > 0 ? purchases[purchases.length - 1] : null
    }

    property Component purchaseComponent: Component { MockPurchase {} }

    // Test helper: stores a preview as the back end's cache does and announces it.
    function setOrderPreview(subscribeId, quantity, paymentId, preview) {
        const previews = Object.assign({}, orderPreviews)
        previews[subscribeId + ":" + quantity + ":" + paymentId] = preview
        orderPreviews = previews
        orderPreviewRevision += 1
        orderPreviewChanged()
    }
}

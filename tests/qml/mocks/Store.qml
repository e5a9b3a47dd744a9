import QtQuick
import "base"

// The store back end (`store`).
MockBackend {
    property bool isLoading: false
    property string currencySymbol: "$"
    property var subscriptionNames: []
    property var paymentMethodNames: []
    property bool hasSiteConfig: false
    property bool hasStoreSubscriptions: false
    property bool hasPaymentMethods: false
    property bool hasStoreData: false
    property bool hasBalancePaymentMethod: false
    property real calculatedAmount: 0
    property real calculatedPrice: 0
    property real couponDiscount: 0
    property int orderPreviewRevision: 0

    signal operationFailed(string error)

    function ensureStoreData() { record("ensureStoreData"); return true }
    function refreshStoreData() { record("refreshStoreData"); return true }
}

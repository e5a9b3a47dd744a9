#pragma once

#include "storeRecords.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class NetworkError;
class NetworkRequest;
class Purchase;

// The store's failure texts: the window's failure-phrase table knows them as they stand.
namespace StoreText {
inline const QString kNotLoggedIn = QStringLiteral("Not logged in");
inline const QString kSiteConfigFailed = QStringLiteral("Failed to fetch site config");
inline const QString kSubscriptionsFailed = QStringLiteral("Failed to fetch subscriptions");
inline const QString kPaymentMethodsFailed = QStringLiteral("Failed to fetch payment methods");
inline const QString kPriceCheckFailed = QStringLiteral("Failed to check the price");
inline const QString kCouponCheckFailed = QStringLiteral("Failed to check the coupon");
inline const QString kCreateFailed = QStringLiteral("Failed to create order");
inline const QString kCurrentSubscriptionsFailed = QStringLiteral("Failed to fetch current subscriptions");
inline const QString kBalanceUnavailable = QStringLiteral("Balance payment method is unavailable");
inline const QString kUpdateUrlUnavailable = QStringLiteral("App update URL is unavailable");
inline const QString kCheckoutFailed = QStringLiteral("Failed to checkout");
inline const QString kNoCheckoutUrl = QStringLiteral("No checkout URL in response");
inline const QString kMissingOrderNumber = QStringLiteral("Missing order number");
inline const QString kOrderStatusFailed = QStringLiteral("Failed to fetch order status");
// The panel's own text when it gave one, else the operation's.
inline QString failureText(const QString& msg, const QString& fallback) {
    return msg.isEmpty() ? fallback : msg;
}
} // namespace StoreText

// The store back end: site configuration, plan catalogue, payment methods, price previews, orders,
// checkout and order status, on behalf of the signed-in account.
class StoreHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // The last load of the payment methods (the catalogue) failed; cleared by the next one the panel
    // answers, and with the user's data. Without methods (plans) kept, the purchase sheet (the store page)
    // says so rather than show none.
    Q_PROPERTY(bool paymentMethodsFailed READ paymentMethodsFailed NOTIFY paymentMethodsFailedChanged)
    Q_PROPERTY(bool subscriptionsFailed READ subscriptionsFailed NOTIFY subscriptionsFailedChanged)
    Q_PROPERTY(QStringList subscriptionNames READ subscriptionNames NOTIFY subscriptionsChanged)
    Q_PROPERTY(QStringList paymentMethodNames READ paymentMethodNames NOTIFY paymentMethodsChanged)
    // The lists as kept, at most up to their limits (panelLimits.h), and whether the panel listed more.
    Q_PROPERTY(int subscriptionCount READ subscriptionCount NOTIFY subscriptionsChanged)
    Q_PROPERTY(bool subscriptionsCut READ subscriptionsCut NOTIFY subscriptionsChanged)
    Q_PROPERTY(int paymentMethodCount READ paymentMethodCount NOTIFY paymentMethodsChanged)
    Q_PROPERTY(bool paymentMethodsCut READ paymentMethodsCut NOTIFY paymentMethodsChanged)
    Q_PROPERTY(bool hasSiteConfig READ hasSiteConfig NOTIFY siteConfigChanged)
    Q_PROPERTY(bool hasStoreSubscriptions READ hasStoreSubscriptions NOTIFY subscriptionsChanged)
    Q_PROPERTY(bool hasPaymentMethods READ hasPaymentMethods NOTIFY paymentMethodsChanged)
    Q_PROPERTY(bool hasStoreData READ hasStoreData NOTIFY storeDataChanged)
    Q_PROPERTY(bool hasBalancePaymentMethod READ hasBalancePaymentMethod NOTIFY paymentMethodsChanged)
    Q_PROPERTY(double calculatedAmount READ calculatedAmount NOTIFY preOrderChanged)
    Q_PROPERTY(double calculatedPrice READ calculatedPrice NOTIFY preOrderChanged)
    Q_PROPERTY(double couponDiscount READ couponDiscount NOTIFY preOrderChanged)
    Q_PROPERTY(QString currencySymbol READ currencySymbol NOTIFY siteConfigChanged)
    Q_PROPERTY(int orderPreviewRevision READ orderPreviewRevision NOTIFY orderPreviewChanged)
    // The order of the oldest payment of this account whose status is still being checked; "" for none.
    Q_PROPERTY(QString paymentUnderCheck READ paymentUnderCheck NOTIFY paymentUnderCheckChanged)

public:
    static StoreHandler* getInstance();

    // The longest an order's status is waited for.
    static constexpr int OrderStatusTimeoutMs = 30000;

    explicit StoreHandler(QObject* parent = nullptr);

    bool isLoading() const { return loading; }
    bool paymentMethodsFailed() const { return paymentMethodsLoadFailed; }
    bool subscriptionsFailed() const { return subscriptionsLoadFailed; }
    QStringList subscriptionNames() const;
    QStringList paymentMethodNames() const;
    int subscriptionCount() const { return int(storeSubscriptions.size()); }
    bool subscriptionsCut() const { return subscriptionsListCut; }
    int paymentMethodCount() const { return int(paymentMethods.size()); }
    bool paymentMethodsCut() const { return paymentMethodsListCut; }
    bool hasSiteConfig() const { return siteConfigFetchedAt > 0; }
    bool hasStoreSubscriptions() const { return subscriptionsFetchedAt > 0; }
    bool hasPaymentMethods() const { return paymentMethodsFetchedAt > 0; }
    bool hasStoreData() const { return hasSiteConfig() && hasStoreSubscriptions() && hasPaymentMethods(); }
    bool hasBalancePaymentMethod() const { return balancePaymentId != 0; }
    double calculatedAmount() const { return currentPreOrder.amount / 100.0; }
    double calculatedPrice() const { return currentPreOrder.price / 100.0; }
    double couponDiscount() const { return currentPreOrder.coupon_discount / 100.0; }
    QString currencySymbol() const { return siteCurrencySymbol; }
    int orderPreviewRevision() const { return previewRevision; }
    QString paymentUnderCheck() const;

    // How a checkout was answered. Unknown: the answer was lost or could not be read, so the panel may have
    // taken the payment. Offered: a way to pay, its addresses only those the browser may open.
    struct CheckoutAnswer {
        enum class Kind { Unknown, Refused, Offered, Balance, NoAddress };
        Kind kind = Kind::Unknown;
        QString refusal;
        QString checkoutUrl;
        QString type;
        QString payUrl;
        QString qrCode;
        QString urlScheme;
    };
    // Run on the panel reader.
    static CheckoutAnswer readCheckoutAnswer(const QByteArray& body);
    // An order's status; a success without the order's status as a number is no answer (throws).
    static API::OrderDetailResponse readOrderStatus(const QByteArray& body);

    // The address that a payment may open in the browser: an https address with a host, or an http one
    // on loopback (the local demo panel); "" for anything else.
    static QString openablePaymentAddress(const QString& text);

    // Single synchronous fetches; `force` asks even when the cached part is fresh.
    bool fetchSiteConfig(bool force);
    bool fetchSubscriptions(bool force);
    bool fetchPaymentMethods(bool force);

    // Test hook: the wall clock that cache freshness is measured against (milliseconds since the epoch).
    void setClockForTesting(std::function<qint64()> clock);

signals:
    void isLoadingChanged();
    void paymentMethodsFailedChanged();
    void subscriptionsFailedChanged();
    void siteConfigChanged();
    void subscriptionsChanged();
    void paymentMethodsChanged();
    void storeDataChanged();
    void preOrderChanged();
    void orderPreviewChanged();
    void orderCreated(QString orderNo);
    void checkoutReady(QString checkoutUrl, QString checkoutType, QString payUrl, QString qrCode,
                       QString urlScheme);
    void balanceCheckoutCompleted(QString orderNo);
    // The checkout's answer was lost or could not be read: the panel may have taken the payment, so only the
    // order's status says how it ended.
    void checkoutOutcomeUnknown(QString orderNo);
    void paymentUnderCheckChanged();
    void orderStatusUpdated(QString orderNo, int status);
    void orderStatusFailed(QString orderNo, QString error);
    void operationFailed(QString error);

public slots:
    bool fetchSiteConfig();
    bool fetchSubscriptions();
    bool fetchPaymentMethods();
    bool ensureSiteConfig();
    bool ensureStoreData();
    bool refreshStoreData();
    bool preCreateOrder(int subscribeId, int quantity, int paymentId, const QString& coupon = QString());
    bool createOrder(int subscribeId, int quantity, int paymentId, const QString& coupon = QString());
    bool createResetTrafficOrder(int userSubscribeId, int paymentId);
    bool createBalanceOrder(int subscribeId, int quantity);
    bool checkoutOrder(const QString& orderNo, const QString& device = QString());
    bool fetchOrderStatus(const QString& orderNo);
    void cancelOrderStatusPolling();
    QVariantMap getSubscription(int index) const;
    QVariantMap getPaymentMethod(int index) const;
    // The name a row shows for the method, in the interface language.
    QString paymentMethodName(int index) const;
    bool fetchOrderPreview(int subscribeId, int quantity, int paymentId);
    QVariantMap getOrderPreview(int subscribeId, int quantity, int paymentId) const;
    // A purchase of the caller's own (purchase.h); the store keeps it until it is released or the account
    // signs out.
    Purchase* newPurchase();

private:
    friend class Purchase;

    struct Batch;
    struct PartReply;
    enum class Part { SiteConfig, Subscriptions, PaymentMethods };

    // Runs on the panel reader: the part's reply body read into its records.
    static PartReply readPart(Part part, const QByteArray& body);

    bool isCacheFresh(qint64 fetchedAt, qint64 maxAge) const;
    bool isPartStale(Part part) const;
    void setLoading(bool value);
    // Whether a part's last load ended without its data (the site configuration's is not kept).
    void setPartFailed(Part part, bool failed);
    void handleNetworkError(const NetworkError& error);
    void invalidateUserCache();
    // Empties the price previews; answers to requests made before never fill the emptied cache.
    void dropOrderPreviews();
    // Says that previews came in: once for all that come within a short while, since every row of the
    // catalogue reads its preview again on each announcement.
    void announcePreviews();

    bool loadStoreData(bool force);
    void requestBatchPart(const std::shared_ptr<Batch>& batch, Part part, const QString& token,
                          bool repeatAllowed);
    void batchPartReplied(const std::shared_ptr<Batch>& batch, Part part, const QString& token,
                          bool repeatAllowed, PartReply& reply);
    void batchPartFailed(const std::shared_ptr<Batch>& batch, Part part, const QString& token,
                         bool repeatAllowed, const NetworkError& error);
    bool repeatAfterRecovery(const std::shared_ptr<Batch>& batch, Part part, const QString& token);
    void completeBatchPart(const std::shared_ptr<Batch>& batch);

    bool fetchUserPart(Part part, bool force);

    // Keep what a successful reply of one part carries.
    void keepSiteConfig(const API::SiteConfigResponse& reply);
    void keepSubscriptions(API::PortalSubscribeListResponse& reply);
    void keepPaymentMethods(API::PaymentMethodListResponse& reply);

    QString orderPreviewKey(int subscribeId, int quantity, int paymentId) const;
    QByteArray buildOrderRequestBody(int subscribeId, int quantity, int paymentId,
                                     const QString& coupon) const;
    QByteArray buildRenewalOrderRequestBody(int userSubscribeId, int quantity, int paymentId,
                                            const QString& coupon) const;
    QByteArray buildResetTrafficOrderRequestBody(int userSubscribeId, int paymentId) const;
    static QByteArray buildCheckoutRequestBody(const QString& orderNo, const QString& device);
    // A panel request that carries the session token (none for an empty one).
    static NetworkRequest panelCall(const QUrl& url, const QString& token);
    bool resolveRenewalUserSubscribeId(int subscribeId, int& userSubscribeId, const QString& token);
    // The user's plan an order of catalogue plan `subscribeId` renews (0: a new purchase), read from the plan
    // list's body on the panel reader; the message says whether the list was read.
    struct HeldPlan {
        QString msg;
        int userSubscribeId = 0;
    };
    static HeldPlan readHeldPlan(const QByteArray& body, int subscribeId);
    // Whether the way of payment `paymentId` is one the browser takes (a payment page), by its kind.
    bool paysInBrowser(int paymentId) const;
    // The stale marks of a successful plan order: the catalogue and the methods are read again.
    void orderPlaced();
    void purchaseChecksChanged();
    bool requireReturnAddress();
    bool finishOrderReply(const API::PurchaseResponse& order, bool marksStoreStale);
    void reportUnknownCheckout(const QString& orderNo);

    qint64 now() const;

    bool loading = false;
    bool paymentMethodsLoadFailed = false;
    bool subscriptionsLoadFailed = false;
    QString siteCurrencySymbol = QStringLiteral("$");
    std::vector<API::Subscribe> storeSubscriptions;
    std::vector<API::PaymentMethod> paymentMethods;
    bool subscriptionsListCut = false;
    bool paymentMethodsListCut = false;
    int balancePaymentId = 0;
    API::PreOrderData currentPreOrder;
    QHash<QString, API::PreOrderData> orderPreviews;
    bool orderStatusRequestInFlight = false;
    QString orderStatusOrderNo;
    int storeLoadGeneration = 0;
    bool storeLoadInFlight = false;
    QSet<QString> pendingOrderPreviewKeys;
    int previewRevision = 0;
    QTimer previewAnnouncement;
    // Raised whenever the previews are emptied (with the user's data, or by a full reload).
    int previewCacheGeneration = 0;
    qint64 siteConfigFetchedAt = 0;
    qint64 subscriptionsFetchedAt = 0;
    qint64 paymentMethodsFetchedAt = 0;
    QString subscriptionsLanguage;
    QString subscriptionsUserEmail;
    QString paymentMethodsUserEmail;
    // Raised by every drop of the per-user data: a reply that was asked for under an earlier account
    // is never stored for the current one.
    int userCacheGeneration = 0;
    std::function<qint64()> clock;
    QList<QPointer<Purchase>> purchases;
    QString lastPaymentUnderCheck;
};

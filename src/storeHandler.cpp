/*
 * Serves the store: loads the site configuration, the plan catalogue and the payment methods,
 * prices orders, creates them, starts their checkout and asks for their status. Reply bodies
 * become records in read functions handed to the request; the handlers then keep the records as
 * cached state and emit signals. The three cached parts are loaded together as an asynchronous
 * batch or singly by blocking calls, and both ways end in the same keep functions. Generation
 * counters tie replies to the cache they were asked for, so a sign-out leaves older plans, payment
 * methods and previews unused. An order runs through createOrder, checkoutOrder and
 * fetchOrderStatus, linked by the number orderCreated reports.
 */
#include "storeHandler.h"

#include "authHandler.h"
#include "nestedWait.h"
#include "networkHandler.h"
#include "planRules.h"
#include "purchase.h"
#include "qmlNetworkGate.h"
#include "subscribeRecords.h"
#include "utils.h"
#include "versionChecker.h"

#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QUrl>
#include <QUrlQuery>

using namespace StoreText;

namespace {

const QString kApiHost = QUrl(ApiEndpoints::BaseURL, QUrl::TolerantMode).host();
const QString kAdminAssetHost = QStringLiteral("admin.") + kApiHost;
const QString kAdminAssetBaseUrl = QStringLiteral("https://") + kAdminAssetHost;
// The catalogue is asked for in this language whatever the display language is. keepSubscriptions
// records it beside the list, and isPartStale compares the two.
const QString kSubscriptionCatalogLanguage = QStringLiteral("zh-CN");

// Thirty minutes for the site configuration, which belongs to no account, and ten minutes below
// for the parts that do.
constexpr qint64 kSiteConfigWindowMs = 1800000;
constexpr qint64 kUserDataWindowMs = 600000;
// Previews that arrive within this time of the first one share a single signal, see
// announcePreviews.
constexpr int kPreviewAnnouncementMs = 50;

QByteArray compact(const QJsonObject& body) {
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// A panel request; every call but the site configuration carries the raw session token.
NetworkRequest panelRequest(const QUrl& url, const QString& token = QString()) {
    NetworkRequest request = NetworkHandler::getDirectInstance()->request();
    request.url(url);
    // The header is left out altogether for an empty token, which is how the site configuration is
    // asked for.
    if (!token.isEmpty())
        request.header(QByteArrayLiteral("Authorization"), token.toUtf8());
    return request;
}

// The official site's address without query, fragment and trailing slashes; "" until the version file
// has supplied one with scheme and host.
QString normalizedPublicBaseUrl() {
    const QUrl url(VersionChecker::getInstance()->updateUrl().trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host(QUrl::FullyDecoded).isEmpty())
        return {};
    QString base = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    // Callers join paths with their own slash, so the base must not end in one.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

// The bare host, without scheme, port or path; empty as long as the base address is.
QString publicBaseHost() {
    const QString base = normalizedPublicBaseUrl();
    return base.isEmpty() ? QString() : QUrl(base, QUrl::TolerantMode).host(QUrl::FullyDecoded);
}

QString publicUrlForPath(const QString& path) {
    const QString base = normalizedPublicBaseUrl();
    if (base.isEmpty())
        return {};
    return path.startsWith(u'/') ? base + path : base + u'/' + path;
}

// The site's short name ("example" of "www.example.com"), which the panel uses as an upload folder.
QString siteLabel() {
    QString host = publicBaseHost();
    if (host.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        host.remove(0, 4);
    // A host without a dot, such as "localhost", is returned whole, and so is an empty one.
    const qsizetype dot = host.indexOf(u'.');
    return dot > 0 ? host.left(dot) : host;
}

// Turns the icon text of a payment method into a full web address. The first form that matches
// decides, so the order of the tests counts: "//" and "/assets/" must come before the plain "/"
// test, which would send both to the public site. The result is empty for a blank text, for a
// scheme other than http or https, and for a path on the public site while that site's address is
// unknown.
QString resolvedIconUrl(const QString& icon) {
    const QString t = icon.trimmed();
    if (t.isEmpty())
        return {};
    // A scheme-relative address names its host already, so it lacks just the scheme.
    if (t.startsWith(QLatin1String("//")))
        return QStringLiteral("https:") + t;
    const QUrl parsed(t, QUrl::TolerantMode);
    if (parsed.isValid() && !parsed.scheme().isEmpty()) {
        // An icon comes from the web only: no local file, no other scheme.
        const QString scheme = parsed.scheme().toLower();
        return scheme == QLatin1String("http") || scheme == QLatin1String("https") ? parsed.toString() : QString();
    }
    if (t.startsWith(QLatin1String("assets/")))
        return kAdminAssetBaseUrl + u'/' + t;
    const QString label = siteLabel();
    if (!label.isEmpty() && t.startsWith(label + u'/', Qt::CaseInsensitive))
        return kAdminAssetBaseUrl + u'/' + t.mid(label.size() + 1);
    if (t.startsWith(kAdminAssetHost + u'/', Qt::CaseInsensitive))
        return QStringLiteral("https://") + t;
    if (t.startsWith(QLatin1String("/assets/")))
        return kAdminAssetBaseUrl + t;
    // A path from the root belongs to the public site, now that "/assets/" has been dealt with.
    if (t.startsWith(u'/'))
        return publicUrlForPath(t);
    const QString host = publicBaseHost();
    // The host is compared together with its slash, so that "example.community/a.png" is not taken
    // for an address on "example.com".
    if ((!host.isEmpty() && t.startsWith(host + u'/', Qt::CaseInsensitive)) ||
        t.startsWith(kApiHost + u'/', Qt::CaseInsensitive))
        return QStringLiteral("https://") + t;
    // What is left counts as a path relative to the public site.
    return publicUrlForPath(t);
}

// Sets the whole query, so one already contained in the endpoint is replaced by the single key and
// value.
QUrl endpointWithQuery(const QString& endpoint, const QString& key, const QString& value) {
    QUrl url(endpoint, QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(key, value);
    url.setQuery(query);
    return url;
}

// Shared by the batch and the blocking fetch, so both fill the cache with the catalogue of the
// language that isPartStale expects.
QUrl catalogueUrl() {
    return endpointWithQuery(ApiEndpoints::Subscribe::List, QStringLiteral("language"),
                             kSubscriptionCatalogLanguage);
}

// Run on the panel reader: a reply body read into record T; a body that is no envelope of the panel fails
// (panelReply.h).
QJsonObject replyOf(const QByteArray& body) {
    return PanelReply::envelope(body);
}

// Reads without the shape check that readList applies. Callers therefore test what they depend on
// themselves, as finishOrderReply does with the order number.
template <class T> T readRecord(const QByteArray& body) {
    return API::fromJson<T>(replyOf(body));
}

// A list the page shows: nothing of a successful reply may read as a default (a false empty list or a
// price of zero), so one of the wrong shape fails as well.
template <class T> T readList(const QByteArray& body) {
    const QJsonObject reply = replyOf(body);
    // A refusal has no list to check; it is read leniently so that its message reaches the user.
    if (!API::isSuccess(reply))
        return API::fromJson<T>(reply);
    // The object is not used by name: it works by being alive while the record is read, so it must
    // stay declared before that call.
    const API::ShapeCheck check;
    return API::fromJson<T>(reply);
}

// A price check: the figures only for a "success" whose figures can all be read. A figure of another kind,
// or no amount to pay, would read as zero and show a price the panel never gave (while the order is charged
// at its real one); a discount or a fee the panel leaves out is none. A coupon's check must also say its
// discount, or the coupon is not known to hold.
struct Priced {
    // Kept whether or not there are figures, so that preCreateOrder can tell a refusal, which has
    // its own message, from a success that could not be read.
    QString msg;
    std::optional<API::PreOrderData> figures;
};

// The message is read first and returned in each case; the figures are added at the end, after the
// checks have passed.
Priced readPriced(const QByteArray& body, bool couponChecked) {
    const QJsonObject reply = replyOf(body);
    Priced priced{API::readMessage(reply), std::nullopt};
    const QJsonValue data = reply.value(QLatin1String("data"));
    if (!API::isSuccessMsg(priced.msg) || !data.isObject())
        return priced;
    const QJsonObject figures = data.toObject();
    // A figure that is there must be a number; one that is missing passes when it is not required.
    // With {"amount": 1500, "discount": "3"} the missing price passes, but the discount is a text,
    // so the reply yields no figures.
    const auto figure = [&figures](QLatin1String key, bool required) {
        const QJsonValue value = figures.value(key);
        return API::isPresent(value) ? value.isDouble() : !required;
    };
    if (figure(QLatin1String("amount"), true) && figure(QLatin1String("price"), false) &&
        figure(QLatin1String("discount"), false) && figure(QLatin1String("fee_amount"), false) &&
        figure(QLatin1String("coupon_discount"), couponChecked))
        priced.figures = API::fromJson<API::PreOrderData>(figures);
    return priced;
}

} // namespace

// One store-data batch: its number and the parts still outstanding.
struct StoreHandler::Batch {
    // Compared with storeLoadGeneration when a reply comes in; a difference means that a sign-out
    // or a newer load has replaced this batch.
    int generation = 0;
    // A part repeated after a session recovery stays counted here until its second reply.
    int pending = 0;
};

// One part's reply as the panel reader left it: its message and, for its part, the records.
struct StoreHandler::PartReply {
    // Copied out of the record that was read, so that success can be judged without knowing which
    // part it is.
    QString msg;
    // One of the three records is filled, the one for the part asked for; the others keep their
    // defaults and must not be kept.
    API::SiteConfigResponse site;
    API::PortalSubscribeListResponse catalogue;
    API::PaymentMethodListResponse methods;
};

// Works from its arguments alone and touches no state of the store, since it runs on the reader
// and not in the handlers. The two lists go through the strict readList; the site configuration
// through readRecord.
StoreHandler::PartReply StoreHandler::readPart(Part part, const QByteArray& body) {
    PartReply reply;
    switch (part) {
    case Part::SiteConfig:
        reply.site = readRecord<API::SiteConfigResponse>(body);
        reply.msg = reply.site.msg;
        break;
    case Part::Subscriptions:
        reply.catalogue = readList<API::PortalSubscribeListResponse>(body);
        reply.msg = reply.catalogue.msg;
        break;
    case Part::PaymentMethods:
        reply.methods = readList<API::PaymentMethodListResponse>(body);
        reply.msg = reply.methods.msg;
        break;
    }
    return reply;
}

// A reply without "msg", or a success without its data, can be read no more than one cut short: the panel may
// have taken the payment.
StoreHandler::CheckoutAnswer StoreHandler::readCheckoutAnswer(const QByteArray& body) {
    using Kind = CheckoutAnswer::Kind;
    // The raw reply is kept beside the record, because the record alone cannot show whether "data"
    // was there or was filled with defaults.
    const QJsonObject reply = replyOf(body);
    const auto record = API::fromJson<API::CheckoutResponse>(reply);
    CheckoutAnswer answer;
    // The answer goes back with its kind as constructed. {"msg": "success"} without a data object
    // ends here, as does a reply with an empty message.
    if (record.msg.isEmpty() ||
        (API::isSuccessMsg(record.msg) && !reply.value(QLatin1String("data")).isObject()))
        return answer;
    // The panel has plainly said no, so this is a known outcome and its message can be shown as a
    // failure.
    if (!API::isSuccessMsg(record.msg)) {
        answer.kind = Kind::Refused;
        answer.refusal = record.msg;
        return answer;
    }
    const API::CheckoutData& data = record.data;
    const QString checkoutUrl = data.checkout_url.value_or(QString());
    // The address may come under either of two names. "payurl" wins when it holds text; when it is
    // missing or empty, "pay_url" is used.
    const QString payUrl =
        data.payurl && !data.payurl->isEmpty() ? *data.payurl : data.pay_url.value_or(QString());
    const QString qrCode = data.qrcode.value_or(QString());
    const QString urlScheme = data.urlscheme.value_or(QString());
    // Only addresses the browser may open leave the back end; the rest count as no address.
    answer.type = data.type;
    // Each address is filtered by itself, so one that is refused does not spoil the others.
    answer.checkoutUrl = openablePaymentAddress(checkoutUrl);
    answer.payUrl = openablePaymentAddress(payUrl);
    answer.qrCode = openablePaymentAddress(qrCode);
    answer.urlScheme = openablePaymentAddress(urlScheme);
    // Judged on the texts as the panel sent them, before filtering. A "balance" reply whose
    // address was filtered out had still asked for a payment elsewhere, so it must end as
    // NoAddress and not as a completed balance payment.
    const bool offered =
        !checkoutUrl.isEmpty() || !payUrl.isEmpty() || !qrCode.isEmpty() || !urlScheme.isEmpty();
    // One openable address is enough for an offer, whatever the type says.
    if (!answer.checkoutUrl.isEmpty() || !answer.payUrl.isEmpty() || !answer.qrCode.isEmpty() ||
        !answer.urlScheme.isEmpty())
        answer.kind = Kind::Offered;
    else if (!offered && data.type == QLatin1String("balance"))
        answer.kind = Kind::Balance;
    else
        answer.kind = Kind::NoAddress;
    return answer;
}

API::OrderDetailResponse StoreHandler::readOrderStatus(const QByteArray& body) {
    const QJsonObject reply = replyOf(body);
    API::OrderDetailResponse status = API::fromJson<API::OrderDetailResponse>(reply);
    const QJsonValue data = reply.value(QLatin1String("data"));
    // A success without a numeric status would otherwise hand on a default value as if the panel
    // had reported it. A refusal needs no status and passes with its message.
    if (API::isSuccessMsg(status.msg) &&
        (!data.isObject() || !data.toObject().value(QLatin1String("status")).isDouble()))
        throw PanelReply::unreadable();
    return status;
}

StoreHandler* StoreHandler::getInstance() {
    return AppScopedSingleton<StoreHandler>::instance([] { return new StoreHandler(); });
}

// Sets up the delayed preview signal and ties the cached account data to the session.
StoreHandler::StoreHandler(QObject* parent)
    : QObject(parent) {
    previewAnnouncement.setSingleShot(true);
    previewAnnouncement.setInterval(kPreviewAnnouncementMs);
    connect(&previewAnnouncement, &QTimer::timeout, this, [this] {
        // Raised before the signal, so a listener that reads the revision in its slot sees the new
        // value.
        ++previewRevision;
        emit orderPreviewChanged();
    });
    // Connected for a change in either direction: signing in empties the account's cache just as
    // signing out does.
    connect(AuthHandler::getInstance(), &AuthHandler::isLoggedInChanged, this,
            &StoreHandler::invalidateUserCache);
}

// Replaces the time used for cache ages; an empty function brings the system clock back.
// readHeldPlan reads the system clock itself and is not affected.
void StoreHandler::setClockForTesting(std::function<qint64()> replacement) {
    clock = std::move(replacement);
}

qint64 StoreHandler::now() const {
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

QString StoreHandler::openablePaymentAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (trimmed.isEmpty() || !url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return trimmed;
    if (scheme != QLatin1String("http"))
        return {};
    const QString host = url.host();
    const bool loopback =
        host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
    return loopback ? trimmed : QString();
}

// ---- state ------------------------------------------------------------------------------------------

bool StoreHandler::isCacheFresh(qint64 fetchedAt, qint64 maxAge) const {
    // Zero means not fetched or marked stale on purpose, as orderPlaced does. The limit itself
    // counts as too old: with a window of 600000 ms, an age of 599999 is fresh and 600000 is not.
    return fetchedAt > 0 && now() - fetchedAt < maxAge;
}

// Age alone decides for the site configuration. The other two must also have been fetched for the
// user now signed in, and the catalogue in the language it is asked for in.
bool StoreHandler::isPartStale(Part part) const {
    const QString email = AuthHandler::getInstance()->userEmail();
    switch (part) {
    case Part::SiteConfig:
        return !isCacheFresh(siteConfigFetchedAt, kSiteConfigWindowMs);
    case Part::Subscriptions:
        return !isCacheFresh(subscriptionsFetchedAt, kUserDataWindowMs) || subscriptionsUserEmail != email ||
               subscriptionsLanguage != kSubscriptionCatalogLanguage;
    case Part::PaymentMethods:
        return !isCacheFresh(paymentMethodsFetchedAt, kUserDataWindowMs) || paymentMethodsUserEmail != email;
    }
    return true;
}

// Signals real changes only, so callers may set the same value again without waking the page.
void StoreHandler::setLoading(bool value) {
    if (loading == value)
        return;
    loading = value;
    emit isLoadingChanged();
}

// The site configuration has no failure flag of its own, so for it the call does nothing; callers
// can pass any part without asking first.
void StoreHandler::setPartFailed(Part part, bool failed) {
    bool* flag = part == Part::PaymentMethods  ? &paymentMethodsLoadFailed
                 : part == Part::Subscriptions ? &subscriptionsLoadFailed
                                               : nullptr;
    if (!flag || *flag == failed)
        return;
    *flag = failed;
    if (part == Part::PaymentMethods)
        emit paymentMethodsFailedChanged();
    else
        emit subscriptionsFailedChanged();
}

void StoreHandler::handleNetworkError(const NetworkError& error) {
    qDebug().noquote() << "[StoreHandler] request failed, httpStatus:" << error.httpStatusCode();
    emit operationFailed(error.userMessage());
}

// Brings the store back to the state of an account that has loaded nothing. The site configuration
// stays, as it belongs to no account. The fields are cleared before the cache signals go out, so a
// slot that reads several of them does not meet a mix of old and new data.
void StoreHandler::invalidateUserCache() {
    // An account's purchases end with its session, untold.
    for (const QPointer<Purchase>& purchase : std::as_const(purchases)) {
        if (purchase)
            purchase->release();
    }
    // What was there is noted before the clearing, because the signals further down are sent just
    // for what really went away.
    const bool hadSubscriptions = !storeSubscriptions.empty();
    const bool hadPaymentMethods = !paymentMethods.empty();
    const bool hadPreOrder =
        currentPreOrder.amount != 0 || currentPreOrder.price != 0 || currentPreOrder.coupon_discount != 0;
    const bool hadPreviews = !orderPreviews.isEmpty();
    const bool wasLoading = loading;

    // Frees the way for a new load at once, although replies of the old batch may still be on
    // their way.
    storeLoadInFlight = false;
    // The counters do the dropping: this one orphans the running batch, the next one the blocking
    // calls that are waiting, and the preview counter below the price replies.
    ++storeLoadGeneration;
    ++userCacheGeneration;
    subscriptionsFetchedAt = 0;
    paymentMethodsFetchedAt = 0;
    // Written directly and not through setLoading, which would signal in the middle of the
    // clearing; the signal follows further down.
    loading = false;
    subscriptionsLanguage.clear();
    subscriptionsUserEmail.clear();
    paymentMethodsUserEmail.clear();
    storeSubscriptions.clear();
    paymentMethods.clear();
    subscriptionsListCut = false;
    paymentMethodsListCut = false;
    balancePaymentId = 0;
    currentPreOrder = API::PreOrderData();
    orderPreviews.clear();
    pendingOrderPreviewKeys.clear();
    previewAnnouncement.stop();
    // Without this, a price asked for under the old account would land in the emptied cache when
    // its reply comes.
    ++previewCacheGeneration;

    if (hadSubscriptions)
        emit subscriptionsChanged();
    if (hadPaymentMethods)
        emit paymentMethodsChanged();
    if (hadPreOrder)
        emit preOrderChanged();
    if (hadPreviews) {
        ++previewRevision;
        emit orderPreviewChanged();
    }
    if (wasLoading)
        emit isLoadingChanged();
    // A failure shown to the previous account must not stay on the page; these calls signal by
    // themselves when a flag changes.
    setPartFailed(Part::Subscriptions, false);
    setPartFailed(Part::PaymentMethods, false);
    emit storeDataChanged();
}

// The pending keys go together with the raised generation: replies under way will be ignored, so
// their orders must be free to be asked for again at once. The signal is sent when there was a
// cached price to lose.
void StoreHandler::dropOrderPreviews() {
    ++previewCacheGeneration;
    pendingOrderPreviewKeys.clear();
    previewAnnouncement.stop();
    if (orderPreviews.isEmpty())
        return;
    orderPreviews.clear();
    ++previewRevision;
    emit orderPreviewChanged();
}

// The keep functions store a reply and its time but do not announce it; the caller emits the
// signals once its own state is in order.
void StoreHandler::keepSiteConfig(const API::SiteConfigResponse& reply) {
    siteCurrencySymbol = reply.data.currency.currency_symbol;
    siteConfigFetchedAt = now();
}

// Takes the list out of the reply, which must not be read for it afterwards. The list is recorded
// under the user signed in now, so callers compare their generation before they come here.
void StoreHandler::keepSubscriptions(API::PortalSubscribeListResponse& reply) {
    storeSubscriptions = std::move(reply.data.list);
    subscriptionsListCut = reply.data.cut;
    subscriptionsFetchedAt = now();
    subscriptionsLanguage = kSubscriptionCatalogLanguage;
    subscriptionsUserEmail = AuthHandler::getInstance()->userEmail();
    setPartFailed(Part::Subscriptions, false);
}

// Splits the balance method off: it is not offered in the list but its id is kept for
// createBalanceOrder. From the ids 3, 5 and 7, with 5 on the "balance" platform, the list keeps 3
// and 7, and indexes given to getPaymentMethod count in that shorter list.
void StoreHandler::keepPaymentMethods(API::PaymentMethodListResponse& reply) {
    paymentMethods.clear();
    // Reset first, so that a reply without a balance method leaves 0, which means there is none.
    balancePaymentId = 0;
    for (API::PaymentMethod& method : reply.data.list) {
        if (method.platform.compare(QLatin1String("balance"), Qt::CaseInsensitive) == 0)
            balancePaymentId = method.id;
        else
            paymentMethods.push_back(std::move(method));
    }
    paymentMethodsListCut = reply.data.cut;
    paymentMethodsFetchedAt = now();
    paymentMethodsUserEmail = AuthHandler::getInstance()->userEmail();
    setPartFailed(Part::PaymentMethods, false);
}

// ---- store-data batch -------------------------------------------------------------------------------

bool StoreHandler::ensureStoreData() {
    // Asks just for the parts that have gone stale; when none has, storeDataChanged is emitted at
    // once.
    return loadStoreData(false);
}

bool StoreHandler::refreshStoreData() {
    return loadStoreData(true);
}

// True means that a load is under way or that nothing needed loading, not that the data has
// arrived: the outcome comes through the signals. False is returned without a session alone.
bool StoreHandler::loadStoreData(bool force) {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!auth->isLoggedIn()) {
        emit operationFailed(kNotLoggedIn);
        return false;
    }
    // The load already running serves this call too, a forced one included; its storeDataChanged
    // will answer both.
    if (storeLoadInFlight)
        return true;
    // A full reload prices again too: an order since the last previews may have changed the prices.
    if (force)
        dropOrderPreviews();

    QList<Part> stale;
    for (Part part : {Part::SiteConfig, Part::Subscriptions, Part::PaymentMethods}) {
        if (force || isPartStale(part))
            stale.append(part);
    }
    if (stale.isEmpty()) {
        // A caller waiting for the signal gets it even when the cache was fresh and no request is
        // sent.
        emit storeDataChanged();
        return true;
    }

    storeLoadInFlight = true;
    auto batch = std::make_shared<Batch>();
    // Raising the number makes this batch the current one; replies that carry an earlier number
    // are ignored.
    batch->generation = ++storeLoadGeneration;
    setLoading(true);
    // Set to the full count before the first request goes out, so the batch cannot look finished
    // while parts are still to be asked for.
    batch->pending = int(stale.size());
    // The parts share one token and carry it along, so that a recovery is told exactly which token
    // was refused.
    const QString token = auth->authToken();
    for (Part part : std::as_const(stale))
        requestBatchPart(batch, part, token, true);
    return true;
}

// Sends one part's request and leads both outcomes back to the batch. repeatAllowed is true the
// first time and false for the repetition, which limits a part to one renewed attempt.
void StoreHandler::requestBatchPart(const std::shared_ptr<Batch>& batch, Part part, const QString& token,
                                    bool repeatAllowed) {
    QUrl url;
    switch (part) {
    case Part::SiteConfig:
        url = QUrl(ApiEndpoints::Common::SiteConfig, QUrl::TolerantMode);
        break;
    case Part::Subscriptions:
        url = catalogueUrl();
        break;
    case Part::PaymentMethods:
        url = QUrl(ApiEndpoints::Portal::PaymentMethod, QUrl::TolerantMode);
        break;
    }
    // The parts replace the lists the store's rows are made from: never while a synchronous call waits.
    panelRequest(url, part == Part::SiteConfig ? QString() : token)
        .getAsync(
            this, [part](const QByteArray& body) { return readPart(part, body); },
            [this, batch, part, token, repeatAllowed](PartReply reply) {
                // The values are copied or moved into the inner function because it may run after
                // the outer callback has returned. It is mutable since the keep functions move the
                // lists out of the reply.
                NestedWait::apply(this, [=, this, reply = std::move(reply)]() mutable {
                    batchPartReplied(batch, part, token, repeatAllowed, reply);
                });
            },
            [this, batch, part, token, repeatAllowed](const NetworkError& error) {
                NestedWait::apply(this,
                                  [=, this] { batchPartFailed(batch, part, token, repeatAllowed, error); });
            });
}

void StoreHandler::batchPartReplied(const std::shared_ptr<Batch>& batch, Part part, const QString& token,
                                    bool repeatAllowed, PartReply& reply) {
    // A reply of a replaced batch is not even counted: that batch no longer controls the loading
    // state, and the current one keeps its own count.
    if (batch->generation != storeLoadGeneration)
        return;
    // The part is kept and announced before it is counted as done, so storeDataChanged comes after
    // the signals of the parts it sums up.
    if (API::isSuccessMsg(reply.msg)) {
        switch (part) {
        case Part::SiteConfig:
            keepSiteConfig(reply.site);
            emit siteConfigChanged();
            break;
        case Part::Subscriptions:
            keepSubscriptions(reply.catalogue);
            emit subscriptionsChanged();
            break;
        case Part::PaymentMethods:
            keepPaymentMethods(reply.methods);
            emit paymentMethodsChanged();
            break;
        }
        completeBatchPart(batch);
        return;
    }
    // The panel can refuse a session in the message of an otherwise normal reply. The recovery
    // stands last in the condition because it may sign in again, which is wanted only when the
    // other tests hold. The site configuration is sent without a token and has nothing to recover.
    if (part != Part::SiteConfig && repeatAllowed && API::looksLikeAuthFailureMessage(reply.msg) &&
        repeatAfterRecovery(batch, part, token))
        return;
    const QString fallback = part == Part::SiteConfig      ? kSiteConfigFailed
                             : part == Part::Subscriptions ? kSubscriptionsFailed
                                                           : kPaymentMethodsFailed;
    // A list from an earlier load stays in place; the flag tells the page that the latest attempt
    // did not succeed.
    setPartFailed(part, true);
    emit operationFailed(failureText(reply.msg, fallback));
    completeBatchPart(batch);
}

// The counterpart of batchPartReplied for a request that failed with an error: the same generation
// test and the same single repetition, here decided by the error's own kind.
void StoreHandler::batchPartFailed(const std::shared_ptr<Batch>& batch, Part part, const QString& token,
                                   bool repeatAllowed, const NetworkError& error) {
    if (batch->generation != storeLoadGeneration)
        return;
    if (part != Part::SiteConfig && repeatAllowed && error.isAuthError() &&
        repeatAfterRecovery(batch, part, token))
        return;
    qDebug().noquote() << "[StoreHandler] store data part failed, httpStatus:" << error.httpStatusCode();
    setPartFailed(part, true);
    emit operationFailed(error.userMessage());
    completeBatchPart(batch);
}

// True when the part needs nothing more from its caller: repeated with the renewed token, or dropped
// because the batch went stale while the session was being recovered.
bool StoreHandler::repeatAfterRecovery(const std::shared_ptr<Batch>& batch, Part part, const QString& token) {
    AuthHandler* auth = AuthHandler::getInstance();
    // The refused token is passed, not the current one, which may have changed since the request
    // was sent.
    const bool recovered = auth->recoverFromAuthFailure(token);
    // Recovery may sign in again inside a nested event loop; a sign-out meanwhile orphans this batch.
    if (batch->generation != storeLoadGeneration)
        return true;
    // False sends the caller on to report the failure and count the part as done.
    if (!recovered)
        return false;
    // Goes out with the renewed token and no further repetition. The pending count is left alone,
    // since the part is still outstanding.
    requestBatchPart(batch, part, auth->authToken(), false);
    return true;
}

void StoreHandler::completeBatchPart(const std::shared_ptr<Batch>& batch) {
    // With three parts, the count goes 3, 2, 1, 0, and just the last call goes on to end the load.
    // Failed parts count as well, so one failure does not leave the page loading.
    if (--batch->pending > 0)
        return;
    // Checked again here because the signals sent just before may have run a slot that signed out
    // or started over; the loading state then belongs to someone else.
    if (batch->generation != storeLoadGeneration)
        return;
    storeLoadInFlight = false;
    setLoading(false);
    emit storeDataChanged();
}

// ---- single synchronous fetches ---------------------------------------------------------------------

bool StoreHandler::fetchSiteConfig() {
    // The forms without an argument accept cached data that is still fresh.
    return fetchSiteConfig(false);
}

bool StoreHandler::ensureSiteConfig() {
    return fetchSiteConfig(false);
}

bool StoreHandler::fetchSubscriptions() {
    return fetchSubscriptions(false);
}

bool StoreHandler::fetchPaymentMethods() {
    return fetchPaymentMethods(false);
}

// Needs no session and sends no token, so it works before anyone has signed in. It blocks until
// the reply is there and reports a failure through operationFailed.
bool StoreHandler::fetchSiteConfig(bool force) {
    if (!force && isCacheFresh(siteConfigFetchedAt, kSiteConfigWindowMs))
        return true;
    setLoading(true);
    try {
        const auto reply = panelRequest(QUrl(ApiEndpoints::Common::SiteConfig, QUrl::TolerantMode))
                               .get(&readRecord<API::SiteConfigResponse>);
        if (API::isSuccessMsg(reply.msg)) {
            keepSiteConfig(reply);
            setLoading(false);
            emit siteConfigChanged();
            emit storeDataChanged();
            return true;
        }
        setLoading(false);
        emit operationFailed(failureText(reply.msg, kSiteConfigFailed));
        return false;
    } catch (const NetworkError& error) {
        setLoading(false);
        handleNetworkError(error);
        return false;
    }
}

bool StoreHandler::fetchSubscriptions(bool force) {
    return fetchUserPart(Part::Subscriptions, force);
}

bool StoreHandler::fetchPaymentMethods(bool force) {
    return fetchUserPart(Part::PaymentMethods, force);
}

// The blocking fetch behind fetchSubscriptions and fetchPaymentMethods. It returns true when the
// part is in the cache, whether it was fresh already or has just been fetched.
bool StoreHandler::fetchUserPart(Part part, bool force) {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!auth->isLoggedIn()) {
        emit operationFailed(kNotLoggedIn);
        return false;
    }
    if (!force && !isPartStale(part))
        return true;

    const bool catalogue = part == Part::Subscriptions;
    const QUrl url =
        catalogue ? catalogueUrl() : QUrl(ApiEndpoints::Portal::PaymentMethod, QUrl::TolerantMode);
    const auto read = [part](const QByteArray& body) { return readPart(part, body); };
    // Noted before the call blocks: events can be handled while it waits, a sign-out among them,
    // and that raises the counter.
    const int generation = userCacheGeneration;
    setLoading(true);
    try {
        QString token = auth->authToken();
        PartReply reply = panelRequest(url, token).get(read);
        // The repetition needs a recovered session, a token to send and the same account as
        // before, tested in that order because the recovery itself can change the last two. This
        // covers a refusal told in the message; a thrown error goes to the catch below.
        if (!API::isSuccessMsg(reply.msg) && API::looksLikeAuthFailureMessage(reply.msg) &&
            auth->recoverFromAuthFailure(token) && !auth->authToken().isEmpty() &&
            generation == userCacheGeneration) {
            token = auth->authToken();
            reply = panelRequest(url, token).get(read);
        }
        const QString msg = reply.msg;
        // Asked for under an account that is no longer signed in: nothing of it may be kept.
        if (generation != userCacheGeneration) {
            // Returns without operationFailed: the account that asked is gone, so there is nobody
            // to tell.
            setLoading(false);
            return false;
        }
        if (API::isSuccessMsg(msg)) {
            if (catalogue)
                keepSubscriptions(reply.catalogue);
            else
                keepPaymentMethods(reply.methods);
            setLoading(false);
            if (catalogue)
                emit subscriptionsChanged();
            else
                emit paymentMethodsChanged();
            emit storeDataChanged();
            return true;
        }
        setPartFailed(part, true);
        setLoading(false);
        emit operationFailed(failureText(msg, catalogue ? kSubscriptionsFailed : kPaymentMethodsFailed));
        return false;
    } catch (const NetworkError& error) {
        // After a change of account the flags have been reset for the new one, and this old
        // failure must not raise them again.
        if (generation == userCacheGeneration)
            setPartFailed(part, true);
        setLoading(false);
        handleNetworkError(error);
        return false;
    }
}

// ---- catalogue and payment-method views -------------------------------------------------------------

QStringList StoreHandler::subscriptionNames() const {
    // In the order of the cached list, so a position here is the index that getSubscription takes.
    QStringList names;
    names.reserve(qsizetype(storeSubscriptions.size()));
    for (const API::Subscribe& plan : storeSubscriptions)
        names.append(plan.name);
    return names;
}

QStringList StoreHandler::paymentMethodNames() const {
    QStringList names;
    names.reserve(qsizetype(paymentMethods.size()));
    // Goes through paymentMethodName so that the language is chosen in one place; positions match
    // getPaymentMethod.
    for (int index = 0; index < int(paymentMethods.size()); ++index)
        names.append(paymentMethodName(index));
    return names;
}

QString StoreHandler::paymentMethodName(int index) const {
    if (index < 0 || size_t(index) >= paymentMethods.size())
        return {};
    const API::PaymentMethod& method = paymentMethods[size_t(index)];
    // Any display language beginning with "zh", such as "zh-CN" or "zh-TW", gets the Chinese name,
    // and the rest get the English one.
    return Platform::displayLanguage().startsWith(QLatin1String("zh")) ? method.shown_name_zh
                                                                       : method.shown_name_en;
}

// A copy of one plan for the page, or an empty map when the index is out of range, as can happen
// when the list has been emptied meanwhile. Prices are kept in hundredths and divided here: 1999
// becomes 19.99.
QVariantMap StoreHandler::getSubscription(int index) const {
    if (index < 0 || size_t(index) >= storeSubscriptions.size())
        return {};
    const API::Subscribe& plan = storeSubscriptions[size_t(index)];
    QVariantList discounts;
    for (const API::SubscribeDiscount& entry : plan.discount)
        discounts.append(QVariantMap{{QStringLiteral("quantity"), entry.quantity},
                                     {QStringLiteral("discount"), entry.discount}});
    return {{QStringLiteral("id"), plan.id},
            {QStringLiteral("name"), plan.name},
            {QStringLiteral("description"), plan.description},
            {QStringLiteral("unit_price"), plan.unit_price / 100.0},
            {QStringLiteral("unit_time"), plan.unit_time},
            {QStringLiteral("discount"), discounts},
            {QStringLiteral("replacement"), plan.replacement / 100.0},
            {QStringLiteral("traffic"), plan.traffic},
            {QStringLiteral("speed_limit"), plan.speed_limit},
            {QStringLiteral("device_limit"), plan.device_limit},
            {QStringLiteral("reset_cycle"), plan.reset_cycle},
            {QStringLiteral("renewal_reset"), plan.renewal_reset}};
}

// Though const, it has an effect outside the store: reading a method also opens the window's
// network gate for its icon address.
QVariantMap StoreHandler::getPaymentMethod(int index) const {
    if (index < 0 || size_t(index) >= paymentMethods.size())
        return {};
    const API::PaymentMethod& method = paymentMethods[size_t(index)];
    const QString iconUrl = resolvedIconUrl(method.icon);
    // The sheet shows this icon: the window's engine may fetch it.
    QmlNetworkGate::allow(QUrl(iconUrl));
    return {{QStringLiteral("id"), method.id},
            {QStringLiteral("name"), method.name},
            {QStringLiteral("platform"), method.platform},
            {QStringLiteral("icon"), method.icon},
            {QStringLiteral("icon_url"), iconUrl},
            {QStringLiteral("fee_percent"), method.fee_percent},
            {QStringLiteral("fee_amount"), method.fee_amount}};
}

// ---- order preview ----------------------------------------------------------------------------------

QString StoreHandler::orderPreviewKey(int subscribeId, int quantity, int paymentId) const {
    // Plan 12, quantity 3 and payment method 5 give "12:3:5". There is no place for a coupon, so a
    // price with a coupon must not be cached under this key.
    return QStringLiteral("%1:%2:%3").arg(subscribeId).arg(quantity).arg(paymentId);
}

// The same body serves the price check and the purchase, so both describe the order alike. An
// empty coupon is left out and not sent as an empty text.
QByteArray StoreHandler::buildOrderRequestBody(int subscribeId, int quantity, int paymentId,
                                               const QString& coupon) const {
    QJsonObject body{{QStringLiteral("subscribe_id"), subscribeId},
                     {QStringLiteral("quantity"), quantity},
                     {QStringLiteral("payment"), paymentId}};
    if (!coupon.isEmpty())
        body.insert(QStringLiteral("coupon"), coupon);
    return compact(body);
}

// Prices one order while the caller waits and keeps the result as the current pre-order. It does
// not create an order.
bool StoreHandler::preCreateOrder(int subscribeId, int quantity, int paymentId, const QString& coupon) {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!auth->isLoggedIn()) {
        emit operationFailed(kNotLoggedIn);
        return false;
    }
    const int generation = userCacheGeneration;
    const bool couponChecked = !coupon.isEmpty();
    // What a check that could not be read says: the panel refused nothing, the figures are not known.
    const QString unchecked = couponChecked ? kCouponCheckFailed : kPriceCheckFailed;
    setLoading(true);
    try {
        const Priced preview =
            panelRequest(QUrl(ApiEndpoints::Order::Pre, QUrl::TolerantMode), auth->authToken())
                .body(buildOrderRequestBody(subscribeId, quantity, paymentId, coupon))
                .post([couponChecked](const QByteArray& body) { return readPriced(body, couponChecked); });
        // The price was worked out for an account that is no longer signed in, so it is dropped
        // without a message.
        if (generation != userCacheGeneration) {
            setLoading(false);
            return false;
        }
        if (preview.figures) {
            currentPreOrder = *preview.figures;
            // A price without a coupon also answers getOrderPreview, so it goes into the preview
            // cache and is announced at once, without the timer. A coupon price stays out, as its
            // key would be that of the plain order.
            if (coupon.isEmpty()) {
                orderPreviews.insert(orderPreviewKey(subscribeId, quantity, paymentId), *preview.figures);
                ++previewRevision;
                emit orderPreviewChanged();
            }
            setLoading(false);
            emit preOrderChanged();
            return true;
        }
        setLoading(false);
        // A message other than success is the panel's own refusal and is shown as it is. A success
        // whose figures could not be read, for instance with the amount sent as text, gets the
        // general wording instead.
        const bool refused = !preview.msg.isEmpty() && !API::isSuccessMsg(preview.msg);
        emit operationFailed(refused ? preview.msg : unchecked);
        return false;
    } catch (const NetworkError& error) {
        setLoading(false);
        // The session, the connection and the panel's refusal by an error status are said as they are; an
        // answer that could not be read, or a fault of the server, leaves the figures unchecked.
        const int status = error.httpStatusCode();
        // A 403 is told with the error's own message, while a 500 says that the price or coupon
        // could not be checked.
        if (error.isTimeoutError() || error.isConnectionError() || (status >= 400 && status < 500))
            handleNetworkError(error);
        else
            emit operationFailed(unchecked);
        return false;
    }
}

// Asks for a price in the background. True means that the price is cached or has been asked for; a
// failed request emits no error, and getOrderPreview simply stays empty.
bool StoreHandler::fetchOrderPreview(int subscribeId, int quantity, int paymentId) {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!auth->isLoggedIn() || subscribeId < 1 || quantity < 1 || paymentId < 1)
        return false;
    const QString key = orderPreviewKey(subscribeId, quantity, paymentId);
    if (orderPreviews.contains(key) || pendingOrderPreviewKeys.contains(key))
        return true;
    // Entered before the request is sent, so that repeated calls for the same order while it is
    // under way do not send it again.
    pendingOrderPreviewKeys.insert(key);
    const int generation = previewCacheGeneration;
    panelRequest(QUrl(ApiEndpoints::Order::Pre, QUrl::TolerantMode), auth->authToken())
        .body(buildOrderRequestBody(subscribeId, quantity, paymentId, QString()))
        .postAsync(
            this, [](const QByteArray& body) { return readPriced(body, false); },
            [this, key, generation](const Priced& preview) {
                // Priced before the cache was emptied (for an account that has since signed out, or
                // before a full reload): never shown.
                if (generation != previewCacheGeneration)
                    return;
                // Removed even when the reply has no usable figures, which lets a later call try
                // again.
                pendingOrderPreviewKeys.remove(key);
                if (!preview.figures)
                    return;
                orderPreviews.insert(key, *preview.figures);
                announcePreviews();
            },
            [this, key, generation](const NetworkError&) {
                // After the cache was emptied, the same key may belong to a newer request, and
                // this old failure must not clear it.
                if (generation == previewCacheGeneration)
                    pendingOrderPreviewKeys.remove(key);
            });
    return true;
}

void StoreHandler::announcePreviews() {
    // A running timer is not restarted, so a steady stream of prices cannot put the signal off.
    // Arrivals at 0, 20 and 45 ms lead to one signal at about 50 ms.
    if (!previewAnnouncement.isActive())
        previewAnnouncement.start();
}

// Reads the cache and sends nothing: an order that has not been priced gives an empty map. The
// figures are turned from hundredths into whole units, so 1250 becomes 12.5.
QVariantMap StoreHandler::getOrderPreview(int subscribeId, int quantity, int paymentId) const {
    const auto it = orderPreviews.constFind(orderPreviewKey(subscribeId, quantity, paymentId));
    if (it == orderPreviews.cend())
        return {};
    return {{QStringLiteral("price"), it->price / 100.0},
            {QStringLiteral("amount"), it->amount / 100.0},
            {QStringLiteral("discount"), it->discount / 100.0},
            {QStringLiteral("coupon_discount"), it->coupon_discount / 100.0},
            {QStringLiteral("fee_amount"), it->fee_amount / 100.0}};
}

// ---- orders and checkout ----------------------------------------------------------------------------

QByteArray StoreHandler::buildRenewalOrderRequestBody(int userSubscribeId, int quantity, int paymentId,
                                                      const QString& coupon) const {
    // A renewal names the account's own entry by "user_subscribe_id", where a purchase names the
    // catalogue's plan by "subscribe_id"; the two ids are not interchangeable.
    QJsonObject body{{QStringLiteral("user_subscribe_id"), userSubscribeId},
                     {QStringLiteral("quantity"), quantity},
                     {QStringLiteral("payment"), paymentId}};
    if (!coupon.isEmpty())
        body.insert(QStringLiteral("coupon"), coupon);
    return compact(body);
}

QByteArray StoreHandler::buildResetTrafficOrderRequestBody(int userSubscribeId, int paymentId) const {
    // A traffic reset applies to one held plan as it is, so no quantity or coupon is sent.
    return compact(QJsonObject{{QStringLiteral("user_subscribe_id"), userSubscribeId},
                               {QStringLiteral("payment"), paymentId}});
}

// Empty until the version file has given the site's address, which a checkout needs to return to.
QByteArray StoreHandler::buildCheckoutRequestBody(const QString& orderNo, const QString& device) {
    const QString returnUrl = normalizedPublicBaseUrl();
    if (returnUrl.isEmpty())
        return {};
    QJsonObject body{{QStringLiteral("orderNo"), orderNo}, {QStringLiteral("returnUrl"), returnUrl}};
    // A device of blanks alone counts as none and is left out of the body.
    const QString trimmedDevice = device.trimmed();
    if (!trimmedDevice.isEmpty())
        body.insert(QStringLiteral("device"), trimmedDevice);
    return compact(body);
}

// Makes the request builder of this file's unnamed namespace usable from other classes.
NetworkRequest StoreHandler::panelCall(const QUrl& url, const QString& token) {
    return panelRequest(url, token);
}

// Every order is paid through a checkout that needs the site's address to return to; without it no
// order is created, so none is left unpaid.
bool StoreHandler::requireReturnAddress() {
    // Reports the missing address itself, so callers just return false without a message of their
    // own.
    if (!normalizedPublicBaseUrl().isEmpty())
        return true;
    emit operationFailed(kUpdateUrlUnavailable);
    return false;
}

// The account's plans are read on the panel reader down to the one plan an order renews.
StoreHandler::HeldPlan StoreHandler::readHeldPlan(const QByteArray& body, int subscribeId) {
    const QJsonObject reply = replyOf(body);
    // Starts with id 0, which createOrder takes to mean that the account does not hold this plan.
    HeldPlan held{API::readMessage(reply), 0};
    if (!API::isSuccessMsg(held.msg))
        return held;
    const QJsonArray list = API::readObject(reply, QLatin1String("data")).value(QLatin1String("list")).toArray();
    const qint64 current = QDateTime::currentMSecsSinceEpoch();
    // Remembers the first entry of the plan that has a token, even an expired one, for use when no
    // running entry is found. If entry 10 has expired and entry 11 runs, 11 is returned; with 10
    // alone, 10 is; with neither, 0.
    int fallback = 0;
    for (const QJsonValue& element : list) {
        const QJsonObject entry = element.toObject();
        if (API::readInt(entry, QLatin1String("subscribe_id")) != subscribeId)
            continue;
        const auto item = API::fromJson<API::UserSubscribeItem>(entry);
        if (item.token.isEmpty())
            continue;
        if (fallback < 1)
            fallback = item.id;
        // A time of 0 or less means no expiry, so such an entry is taken as running. The panel's
        // time is normalised first, to be comparable with the current time in milliseconds.
        if (item.expire_time > 0 && PlanRules::normalizePanelTime(item.expire_time) <= current)
            continue;
        held.userSubscribeId = item.id;
        return held;
    }
    held.userSubscribeId = fallback;
    return held;
}

// True means that the question was answered, also when the answer is 0 for a plan not held. A
// refusal is reported here, while network errors pass on to the catch in createOrder.
bool StoreHandler::resolveRenewalUserSubscribeId(int subscribeId, int& userSubscribeId,
                                                 const QString& token) {
    const HeldPlan held = panelRequest(QUrl(ApiEndpoints::User::Subscribe, QUrl::TolerantMode), token)
                              .get([subscribeId](const QByteArray& body) { return readHeldPlan(body, subscribeId); });
    userSubscribeId = held.userSubscribeId;
    if (!API::isSuccessMsg(held.msg)) {
        emit operationFailed(failureText(held.msg, kCurrentSubscriptionsFailed));
        return false;
    }
    return true;
}

void StoreHandler::orderPlaced() {
    // The lists stay on show; clearing their times merely makes the next ensureStoreData or fetch
    // ask for them again.
    subscriptionsFetchedAt = 0;
    paymentMethodsFetchedAt = 0;
    emit storeDataChanged();
}

// The common end of purchases, renewals and traffic resets: ends the loading state, reports a
// refusal and announces a created order.
bool StoreHandler::finishOrderReply(const API::PurchaseResponse& order, bool marksStoreStale) {
    setLoading(false);
    if (!API::isSuccessMsg(order.msg)) {
        emit operationFailed(failureText(order.msg, kCreateFailed));
        return false;
    }
    // Without its number the order can be neither paid nor followed.
    if (order.data.order_no.isEmpty()) {
        emit operationFailed(kMissingOrderNumber);
        return false;
    }
    // Done before orderCreated, so a slot of that signal that asks for the store's data already
    // finds it stale.
    if (marksStoreStale)
        orderPlaced();
    emit orderCreated(order.data.order_no);
    return true;
}

// Creates a renewal when the account holds the plan already and a purchase when it does not. The
// return address is checked before the first request goes out.
bool StoreHandler::createOrder(int subscribeId, int quantity, int paymentId, const QString& coupon) {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!auth->isLoggedIn()) {
        emit operationFailed(kNotLoggedIn);
        return false;
    }
    if (!requireReturnAddress())
        return false;
    setLoading(true);
    // One token for the lookup and the order, so both speak for the same account.
    const QString token = auth->authToken();
    const int generation = userCacheGeneration;
    try {
        int userSubscribeId = 0;
        // The account can change while the lookup waits; an order must not then be placed with the
        // old token.
        if (!resolveRenewalUserSubscribeId(subscribeId, userSubscribeId, token) ||
            generation != userCacheGeneration) {
            setLoading(false);
            return false;
        }
        NetworkRequest request =
            userSubscribeId > 0
                ? panelRequest(QUrl(ApiEndpoints::Order::Renewal, QUrl::TolerantMode), token)
                      .body(buildRenewalOrderRequestBody(userSubscribeId, quantity, paymentId, coupon))
                : panelRequest(QUrl(ApiEndpoints::Order::Purchase, QUrl::TolerantMode), token)
                      .body(buildOrderRequestBody(subscribeId, quantity, paymentId, coupon));
        // The request is sent while the argument is evaluated, so an error from it skips
        // finishOrderReply and lands in the catch below, which ends the loading state itself.
        return finishOrderReply(request.post(&readRecord<API::PurchaseResponse>), true);
    } catch (const NetworkError& error) {
        setLoading(false);
        handleNetworkError(error);
        return false;
    }
}

bool StoreHandler::createResetTrafficOrder(int userSubscribeId, int paymentId) {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!auth->isLoggedIn()) {
        emit operationFailed(kNotLoggedIn);
        return false;
    }
    // Ids start at 1, so smaller values mean that nothing was chosen and are turned down without
    // asking the panel.
    if (userSubscribeId < 1 || paymentId < 1) {
        emit operationFailed(kCreateFailed);
        return false;
    }
    if (!requireReturnAddress())
        return false;
    setLoading(true);
    try {
        // The last argument is false: a traffic reset leaves the cached plans and payment methods
        // as fresh as they were.
        return finishOrderReply(
            panelRequest(QUrl(ApiEndpoints::Order::Reset, QUrl::TolerantMode), auth->authToken())
                .body(buildResetTrafficOrderRequestBody(userSubscribeId, paymentId))
                .post(&readRecord<API::PurchaseResponse>),
            false);
    } catch (const NetworkError& error) {
        setLoading(false);
        handleNetworkError(error);
        return false;
    }
}

bool StoreHandler::createBalanceOrder(int subscribeId, int quantity) {
    // Without a session this test is skipped on purpose, so that the calls below report the
    // missing login and not a missing address.
    if (AuthHandler::getInstance()->isLoggedIn() && !requireReturnAddress())
        return false;
    // The id is known once the payment methods have been read. A fresh cache is accepted here, so
    // when it holds no balance method the second test fails without a new request.
    if (balancePaymentId == 0) {
        if (!fetchPaymentMethods(false))
            return false;
        if (balancePaymentId == 0) {
            emit operationFailed(kBalanceUnavailable);
            return false;
        }
    }
    return createOrder(subscribeId, quantity, balancePaymentId, QString());
}

// Starts the payment of an order that exists already. True means that the payment can go on in the
// browser or was settled from the balance; an unknown outcome returns false but is not reported as
// a failure.
bool StoreHandler::checkoutOrder(const QString& orderNo, const QString& device) {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!auth->isLoggedIn()) {
        emit operationFailed(kNotLoggedIn);
        return false;
    }
    setLoading(true);
    // Built before anything is sent, since an empty body means that there is no address to return
    // to.
    const QByteArray body = buildCheckoutRequestBody(orderNo, device);
    if (body.isEmpty()) {
        setLoading(false);
        emit operationFailed(kUpdateUrlUnavailable);
        return false;
    }
    try {
        using Kind = CheckoutAnswer::Kind;
        // Marked sentOnce because a checkout whose answer got lost may already have been carried
        // out by the panel, and a second one is not a mere repetition.
        const CheckoutAnswer answer =
            panelRequest(QUrl(ApiEndpoints::Portal::OrderCheckout, QUrl::TolerantMode), auth->authToken())
                .body(body)
                .sentOnce()
                .post(&readCheckoutAnswer);
        setLoading(false);
        switch (answer.kind) {
        // Neither success nor failure may be claimed here, so the page is told to look at the
        // order's status.
        case Kind::Unknown:
            reportUnknownCheckout(orderNo);
            return false;
        case Kind::Refused:
            emit operationFailed(failureText(answer.refusal, kCheckoutFailed));
            return false;
        case Kind::Offered:
            emit checkoutReady(answer.checkoutUrl, answer.type, answer.payUrl, answer.qrCode, answer.urlScheme);
            return true;
        // Paid from the account's balance: there is no address to open, so the order number alone
        // is reported.
        case Kind::Balance:
            emit balanceCheckoutCompleted(orderNo);
            return true;
        case Kind::NoAddress:
            break;
        }
        emit operationFailed(kNoCheckoutUrl);
        return false;
    } catch (const NetworkError& error) {
        setLoading(false);
        // Separates errors after which the panel may have taken the payment from those that are
        // known to have failed; the second kind may be shown as a plain failure.
        if (error.outcomeUnknown())
            reportUnknownCheckout(orderNo);
        else
            handleNetworkError(error);
        return false;
    }
}

void StoreHandler::reportUnknownCheckout(const QString& orderNo) {
    qDebug().noquote() << "[StoreHandler] checkout answer lost or unreadable; the order's status will say";
    emit checkoutOutcomeUnknown(orderNo);
}

// ---- order status -----------------------------------------------------------------------------------

bool StoreHandler::fetchOrderStatus(const QString& orderNo) {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!auth->isLoggedIn()) {
        emit orderStatusFailed(orderNo, kNotLoggedIn);
        return false;
    }
    if (orderNo.isEmpty()) {
        emit orderStatusFailed(orderNo, kMissingOrderNumber);
        return false;
    }
    // One status request at a time: while one is awaited, a further call sends nothing and returns
    // true.
    if (orderStatusRequestInFlight)
        return true;

    const QUrl url = endpointWithQuery(ApiEndpoints::Order::Detail, QStringLiteral("order_no"), orderNo);
    // The flag and the number together name the awaited request, and both are set before it is
    // sent, so that its reply can be matched.
    orderStatusRequestInFlight = true;
    orderStatusOrderNo = orderNo;

    // Only the reply of the request still awaited is taken.
    auto take = [this](const QString& number) {
        // Also clears the record when it matches, so a request is answered once. After a cancel
        // the flag is down and the late reply is ignored; a reply for another order number leaves
        // the awaited one untouched.
        if (!orderStatusRequestInFlight || orderStatusOrderNo != number)
            return false;
        orderStatusRequestInFlight = false;
        orderStatusOrderNo.clear();
        return true;
    };
    panelRequest(url, auth->authToken())
        .timeout(StoreHandler::OrderStatusTimeoutMs)
        .getAsync(
            this, &readOrderStatus,
            [this, take, orderNo](const API::OrderDetailResponse& reply) {
                if (!take(orderNo))
                    return;
                // The number in the reply is preferred, and the one asked for steps in when the
                // panel leaves it out, so the signal can be matched to an order either way.
                if (API::isSuccessMsg(reply.msg))
                    emit orderStatusUpdated(reply.data.order_no.isEmpty() ? orderNo : reply.data.order_no,
                                            reply.data.status);
                else
                    emit orderStatusFailed(orderNo, failureText(reply.msg, kOrderStatusFailed));
            },
            [this, take, orderNo](const NetworkError& error) {
                if (!take(orderNo))
                    return;
                emit orderStatusFailed(orderNo, error.userMessage());
            });
    return true;
}

void StoreHandler::cancelOrderStatusPolling() {
    // The request itself is not stopped. Its reply finds no awaited request and is dropped, and a
    // new status request can start right away.
    orderStatusRequestInFlight = false;
    orderStatusOrderNo.clear();
}

// ---- purchases ----------------------------------------------------------------------------------------

Purchase* StoreHandler::newPurchase() {
    auto* purchase = new Purchase(this);
    // The page holds it; the store ends it.
    QQmlEngine::setObjectOwnership(purchase, QQmlEngine::CppOwnership);
    // The list holds guarded pointers that turn null when a purchase is destroyed, so it does not
    // own what it lists.
    purchases.append(purchase);
    connect(purchase, &Purchase::changed, this, &StoreHandler::purchaseChecksChanged);
    // The guarded pointer is already null when this signal comes, which is why null entries are
    // removed and not the purchase itself. The check afterwards matters when the destroyed
    // purchase was the one being reported.
    connect(purchase, &QObject::destroyed, this, [this] {
        purchases.removeAll(nullptr);
        purchaseChecksChanged();
    });
    return purchase;
}

// Gives the order number of the first matching purchase in the order they were made, or an empty
// text when there is none. A busy purchase without an order number has no order to pay yet and
// does not count.
QString StoreHandler::paymentUnderCheck() const {
    for (const QPointer<Purchase>& purchase : purchases) {
        // A checkout under way may go through as much as a payment being checked.
        if (purchase && (purchase->checking() || (purchase->busy() && !purchase->orderNo().isEmpty())))
            return purchase->orderNo();
    }
    return {};
}

// Runs at each change of a purchase but signals just when the resulting number differs from the
// last one told, for instance from empty to an order number and back.
void StoreHandler::purchaseChecksChanged() {
    const QString under = paymentUnderCheck();
    if (under == lastPaymentUnderCheck)
        return;
    lastPaymentUnderCheck = under;
    emit paymentUnderCheckChanged();
}

// Tells by words in its platform or name whether a listed payment method is one of those below. An
// id that is not in the list gives false, and so does the balance method, which keepPaymentMethods
// takes out.
bool StoreHandler::paysInBrowser(int paymentId) const {
    for (const API::PaymentMethod& method : paymentMethods) {
        if (method.id != paymentId)
            continue;
        const QString platform = method.platform.toLower();
        const QString name = method.name.toLower();
        // Finds a word anywhere in either text. Both were put in lower case above, so the words in
        // the list must be lower case too: "WxPay_Native" matches through "wxpay".
        const auto mentions = [&](std::initializer_list<const char*> words) {
            for (const char* word : words) {
                const QString w = QString::fromUtf8(word);
                if (platform.contains(w) || name.contains(w))
                    return true;
            }
            return false;
        };
        return mentions({"wechat", "wxpay", "weixin", "微信", "alipay", "支付宝"});
    }
    return false;
}

/*
 * Takes one order at a time from creation through checkout to a final state, told through the
 * changed and finished signals. A start looks up or chooses the kind of order, creates it, checks
 * it out, then either ends at once or asks the order's status on a timer. Each step is launched by
 * the answer to the one before, and m_state decides which calls are accepted meanwhile. Each
 * request captures m_attempt when it is sent, and its answer is dropped if that number has moved
 * on.
 */
#include "purchase.h"

#include "api.h"
#include "authHandler.h"
#include "networkHandler.h"
#include "storeHandler.h"

#include <QDebug>
#include <QUrl>
#include <QUrlQuery>

using namespace StoreText;

namespace {

// One value for the whole process. A purchase copies it into its own timer when it is built and
// again when a check begins.
int pollIntervalMs = Purchase::PollIntervalMs;

// What the panel's order status numbers say of the payment.
enum class Paid { Yes, No, Open };

// For example 2 gives Yes, 4 gives No and 1 gives Open. A number not listed here also counts as
// Open, so an unfamiliar status never ends a purchase by itself; the check goes on.
Paid paidBy(int status) {
    if (status == 2 || status == 5)
        return Paid::Yes;
    if (status == 3 || status == 4)
        return Paid::No;
    return Paid::Open;
}

QUrl endpoint(const QString& address) {
    return QUrl(address, QUrl::TolerantMode);
}

} // namespace

Purchase::Purchase(StoreHandler* store)
    : QObject(store)
    , m_store(store) {
    m_pollTimer.setInterval(pollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &Purchase::poll);
}

Purchase::~Purchase() = default;

void Purchase::setPollIntervalForTesting(int milliseconds) {
    // Zero or a negative number restores the 3000 ms default, so the timer never gets an interval
    // of 0, which would fire on every turn of the event loop.
    pollIntervalMs = milliseconds > 0 ? milliseconds : PollIntervalMs;
}

bool Purchase::busy() const {
    return m_state == QLatin1String("preparing") || m_state == QLatin1String("opening");
}

bool Purchase::checking() const {
    return m_state == QLatin1String("waiting") || m_state == QLatin1String("checking");
}

bool Purchase::ended() const {
    // Defined by exclusion: a state name that is not listed in busy(), checking() or here counts
    // as an end. A new state for work under way must therefore be added to one of the two methods
    // above.
    return !busy() && !checking() && m_state != QLatin1String("idle");
}

void Purchase::setState(const QString& state, const QString& detail) {
    // Repeating the same state and text emits nothing. A call without a detail clears the old
    // text, so a failure's words do not outlive its state.
    if (m_state == state && m_detail == detail)
        return;
    m_state = state;
    m_detail = detail;
    // Emitted after both fields are set, so a listener never sees the new state beside the old
    // detail.
    emit changed();
}

// ---- the order ----------------------------------------------------------------------------------------

bool Purchase::buy(int subscribeId, int quantity, int paymentId, const QString& coupon, const QString& device) {
    return start(subscribeId, quantity, paymentId, coupon, device, -1);
}

bool Purchase::resetTraffic(int userSubscribeId, int paymentId, const QString& device) {
    return start(0, 0, paymentId, QString(), device, userSubscribeId);
}

bool Purchase::redeem(int subscribeId, int quantity) {
    if (busy() || checking())
        return false;
    // Without a balance method there is nothing to order with, so it ends here. A user who is not
    // logged in falls through to start(), which reports that reason instead.
    if (m_store->balancePaymentId == 0 && AuthHandler::getInstance()->isLoggedIn()) {
        // This path skips forget(), so the attempt is raised here to drop answers still due from
        // an earlier run.
        ++m_attempt;
        finish(QStringLiteral("failed"), kBalanceUnavailable);
        return true;
    }
    return start(subscribeId, quantity, m_store->balancePaymentId, QString(), QString(), -1);
}

// userSubscribeId: -1 for a plan order (a renewal when the account holds the plan), else the plan to reset.
bool Purchase::start(int subscribeId, int quantity, int paymentId, const QString& coupon, const QString& device,
                     int userSubscribeId) {
    // False means only that a purchase is already under way. Failures found below still return
    // true and are reported through finish().
    if (busy() || checking())
        return false;
    // Must come before any request is sent: it raises m_attempt, and the number captured further
    // down has to be the new one.
    forget();
    m_device = device;
    // Remembered now because checkoutLost() needs it when there is no answer left to tell the kind
    // of payment.
    m_browserMethod = m_store->paysInBrowser(paymentId);
    setState(QStringLiteral("preparing"));

    AuthHandler* auth = AuthHandler::getInstance();
    if (!auth->isLoggedIn()) {
        finish(QStringLiteral("failed"), kNotLoggedIn);
        return true;
    }
    // Without the site's address no checkout can be made: no order is left unpaid for it.
    if (StoreHandler::buildCheckoutRequestBody(QString(), QString()).isEmpty()) {
        finish(QStringLiteral("failed"), kUpdateUrlUnavailable);
        return true;
    }
    // Zero belongs to the reset branch and fails there: resetTraffic(0, 5) ends as "failed"
    // without a request, while -1 goes on to the plan lookup.
    if (userSubscribeId >= 0) {
        if (userSubscribeId < 1 || paymentId < 1) {
            finish(QStringLiteral("failed"), kCreateFailed);
            return true;
        }
        createOrder(endpoint(ApiEndpoints::Order::Reset),
                    m_store->buildResetTrafficOrderRequestBody(userSubscribeId, paymentId), false);
        return true;
    }

    // One token for the lookup and the order, so both speak for the same account.
    const QString token = auth->authToken();
    const int attempt = m_attempt;
    StoreHandler::panelCall(endpoint(ApiEndpoints::User::Subscribe), token)
        .getAsync(
            this, [subscribeId](const QByteArray& body) { return StoreHandler::readHeldPlan(body, subscribeId); },
            [=, this](const StoreHandler::HeldPlan& held) {
                if (!current(attempt))
                    return;
                if (!API::isSuccessMsg(held.msg)) {
                    finish(QStringLiteral("failed"), failureText(held.msg, kCurrentSubscriptionsFailed));
                    return;
                }
                // A positive id means the account holds this plan, so that holding is renewed;
                // otherwise a new purchase is ordered.
                if (held.userSubscribeId > 0)
                    createOrder(endpoint(ApiEndpoints::Order::Renewal),
                                m_store->buildRenewalOrderRequestBody(held.userSubscribeId, quantity, paymentId,
                                                                      coupon),
                                true);
                else
                    createOrder(endpoint(ApiEndpoints::Order::Purchase),
                                m_store->buildOrderRequestBody(subscribeId, quantity, paymentId, coupon), true);
            },
            [=, this](const NetworkError& error) {
                if (current(attempt))
                    finish(QStringLiteral("failed"), error.userMessage());
            });
    return true;
}

void Purchase::createOrder(const QUrl& address, const QByteArray& body, bool marksStoreStale) {
    const int attempt = m_attempt;
    StoreHandler::panelCall(address, AuthHandler::getInstance()->authToken())
        .body(body)
        .postAsync(
            this, [](const QByteArray& reply) { return API::fromJson<API::PurchaseResponse>(PanelReply::envelope(reply)); },
            [=, this](const API::PurchaseResponse& order) {
                if (!current(attempt))
                    return;
                if (!API::isSuccessMsg(order.msg)) {
                    finish(QStringLiteral("failed"), failureText(order.msg, kCreateFailed));
                    return;
                }
                // Without its number the order can be neither paid nor followed.
                if (order.data.order_no.isEmpty()) {
                    finish(QStringLiteral("failed"), kMissingOrderNumber);
                    return;
                }
                if (marksStoreStale)
                    m_store->orderPlaced();
                // Stored before the state changes, so listeners woken by "opening" can already
                // read the number, and checkout() needs it for its body.
                m_orderNo = order.data.order_no;
                setState(QStringLiteral("opening"));
                checkout();
            },
            [=, this](const NetworkError& error) {
                if (current(attempt))
                    finish(QStringLiteral("failed"), error.userMessage());
            });
}

// ---- the checkout -------------------------------------------------------------------------------------

void Purchase::checkout() {
    // Reached from a freshly created order and from tryAgain() once the status says the order is
    // open; both use the stored order number and device.
    const QByteArray body = StoreHandler::buildCheckoutRequestBody(m_orderNo, m_device);
    if (body.isEmpty()) {
        finish(QStringLiteral("failed"), kUpdateUrlUnavailable);
        return;
    }
    const int attempt = m_attempt;
    StoreHandler::panelCall(endpoint(ApiEndpoints::Portal::OrderCheckout), AuthHandler::getInstance()->authToken())
        .body(body)
        .sentOnce()
        .postAsync(
            this, &StoreHandler::readCheckoutAnswer,
            [=, this](const StoreHandler::CheckoutAnswer& answer) {
                if (current(attempt))
                    checkedOut(answer);
            },
            [=, this](const NetworkError& error) {
                if (current(attempt))
                    checkoutFailed(error);
            });
}

void Purchase::checkedOut(const StoreHandler::CheckoutAnswer& answer) {
    using Kind = StoreHandler::CheckoutAnswer::Kind;
    switch (answer.kind) {
    // An answer that could not be understood is treated like one that never arrived, since the
    // panel may have acted on it.
    case Kind::Unknown:
        checkoutLost();
        return;
    case Kind::Refused:
        finish(QStringLiteral("failed"), failureText(answer.refusal, kCheckoutFailed));
        return;
    case Kind::Balance:
        finish(QStringLiteral("paid"));
        return;
    case Kind::NoAddress:
        finish(QStringLiteral("failed"), kNoCheckoutUrl);
        return;
    case Kind::Offered:
        break;
    }
    const int attempt = m_attempt;
    // The page is expected to answer inside this emit, by waitForPayment() or fail(), which moves
    // the state off "opening". A handler may also release the purchase, hence the attempt check
    // that follows.
    emit checkoutReady(answer.checkoutUrl, answer.type, answer.payUrl, answer.qrCode, answer.urlScheme);
    // Nobody took the way to pay: nothing will pay the order.
    if (current(attempt) && m_state == QLatin1String("opening"))
        finish(QStringLiteral("failed"), kNoCheckoutUrl);
}

void Purchase::checkoutFailed(const NetworkError& error) {
    // Only an error that leaves the outcome open leads to a status check; any other one is a plain
    // failure.
    if (error.outcomeUnknown())
        checkoutLost();
    else
        finish(QStringLiteral("failed"), error.userMessage());
}

// The panel may have acted on the checkout. A payment in the browser it cannot have taken: the page's
// address never came. Any other may have been taken: only the order's status can say.
void Purchase::checkoutLost() {
    qDebug().noquote() << "[Purchase] checkout answer lost or unreadable";
    if (m_browserMethod)
        finish(QStringLiteral("notOpened"));
    else
        startChecking(false);
}

bool Purchase::tryAgain() {
    if (m_state != QLatin1String("notOpened") || m_orderNo.isEmpty())
        return false;
    // The order number is kept, unlike in start(), because the same order is to be paid.
    ++m_attempt;
    setState(QStringLiteral("opening"));
    // Checked out again only while the order is still open: a payment made meanwhile is not made twice.
    askStatus(true);
    return true;
}

void Purchase::waitForPayment() {
    // Ignored outside "opening", so a late or second call from the page cannot restart a check or
    // revive an ended purchase.
    if (m_state != QLatin1String("opening"))
        return;
    startChecking(true);
}

void Purchase::fail(const QString& text) {
    if (m_state != QLatin1String("opening"))
        return;
    finish(QStringLiteral("failed"), text);
}

// ---- the order's status -------------------------------------------------------------------------------

void Purchase::startChecking(bool inBrowser) {
    m_inBrowser = inBrowser;
    m_polls = 0;
    setState(inBrowser ? QStringLiteral("waiting") : QStringLiteral("checking"));
    // The first status is asked at once, even while the page is held; only the repeats depend on
    // the timer.
    poll();
    // Read again here so that an interval changed since construction takes effect for this check.
    m_pollTimer.setInterval(pollIntervalMs);
    // Listeners run inside poll() may have ended the check, so the state is tested again. A held
    // page keeps the timer off until hold(false), unless the user has left the view.
    if (checking() && !(m_held && !m_away))
        m_pollTimer.start();
}

void Purchase::poll() {
    if (!checking()) {
        m_pollTimer.stop();
        return;
    }
    // The first poll comes at 0 s and the 100th at 297 s with the 3 s interval; the next tick, at
    // 300 s, ends the check. Time spent held is not counted.
    if (m_polls >= MaxPolls) {
        endBound();
        return;
    }
    ++m_polls;
    emit changed();
    // One request at a time; a poll while it is out is counted all the same.
    if (!m_statusInFlight)
        askStatus(false);
}

void Purchase::askStatus(bool beforeCheckout) {
    AuthHandler* auth = AuthHandler::getInstance();
    QUrl url = endpoint(ApiEndpoints::Order::Detail);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("order_no"), m_orderNo);
    url.setQuery(query);
    m_statusInFlight = true;
    const int attempt = m_attempt;
    // The count at sending, not at arrival: a status asked at poll 19 and answered at poll 22
    // still counts as 19, so a slow answer cannot pass for a late look at the order.
    const int askedAtPoll = m_polls;
    StoreHandler::panelCall(url, auth->authToken())
        .timeout(StoreHandler::OrderStatusTimeoutMs)
        .getAsync(
            this, &StoreHandler::readOrderStatus,
            [=, this](const API::OrderDetailResponse& reply) {
                if (!current(attempt))
                    return;
                // Cleared only after the attempt check; otherwise an old answer would let a second
                // request out beside the current one.
                m_statusInFlight = false;
                // A refusal in the panel's reply is wrapped as a NetworkError, so that
                // statusFailed() judges it by the same rules as a lost connection.
                if (API::isSuccessMsg(reply.msg))
                    statusAnswered(reply.data.status, askedAtPoll, beforeCheckout);
                else
                    statusFailed(NetworkError(QNetworkReply::NoError, failureText(reply.msg, kOrderStatusFailed), 0),
                                 beforeCheckout);
            },
            [=, this](const NetworkError& error) {
                if (!current(attempt))
                    return;
                m_statusInFlight = false;
                statusFailed(error, beforeCheckout);
            });
}

void Purchase::statusAnswered(int status, int askedAtPoll, bool beforeCheckout) {
    switch (paidBy(status)) {
    case Paid::Yes:
        finish(QStringLiteral("paid"));
        return;
    case Paid::No:
        finish(QStringLiteral("failed"));
        return;
    case Paid::Open:
        break;
    }
    if (beforeCheckout) {
        checkout();
        return;
    }
    // Long after a checkout that paid from the balance or was lost, an order still unpaid was not paid;
    // one in the browser may be paid any time within the wait.
    if (!m_inBrowser && askedAtPoll >= UnpaidAfterPolls) {
        finish(QStringLiteral("unpaid"));
        return;
    }
    // A readable answer clears the text left by an earlier failed status request while the check
    // goes on.
    if (!m_detail.isEmpty()) {
        m_detail.clear();
        emit changed();
    }
}

void Purchase::statusFailed(const NetworkError& error, bool beforeCheckout) {
    const QString text = error.userMessage();
    // The text is tested as well because a wrapped refusal carries no network error code; its
    // words may be the only sign that the session ended.
    if (error.isAuthError() || API::looksLikeAuthFailureMessage(text)) {
        finish(QStringLiteral("interrupted"), text);
        return;
    }
    if (beforeCheckout) {
        // Back to "notOpened" rather than "failed", so tryAgain() can be called again for the same
        // order.
        finish(QStringLiteral("notOpened"), text);
        return;
    }
    // A status lost or unreadable says nothing of the payment: the check goes on within its polls.
    if (m_detail != text) {
        m_detail = text;
        emit changed();
    }
}

void Purchase::endBound() {
    finish(m_inBrowser ? QStringLiteral("timeout") : QStringLiteral("unconfirmed"));
}

void Purchase::finish(const QString& state, const QString& detail) {
    // Timer and flag are settled before the signals go out, since a listener may start or release
    // the purchase from within them. Changed comes before finished.
    m_pollTimer.stop();
    m_statusInFlight = false;
    setState(state, detail);
    emit finished();
}

// ---- the user's side ----------------------------------------------------------------------------------

void Purchase::leave() {
    if (!busy() && !checking()) {
        release();
        return;
    }
    if (!m_away) {
        m_away = true;
        emit changed();
    }
    // hold() may have stopped the timer; once the user is away nothing else would start it again.
    // Leaving during "opening" only sets m_away, which startChecking() reads later.
    if (checking() && !m_pollTimer.isActive())
        m_pollTimer.start();
}

void Purchase::hold(bool held) {
    if (m_held == held)
        return;
    // Remembered even when no check runs, because startChecking() consults it.
    m_held = held;
    if (!checking() || m_away)
        return;
    // Back in sight: the next poll one interval later, none at once.
    if (held)
        m_pollTimer.stop();
    else
        m_pollTimer.start();
}

// Drops the order and whatever was asked for it; answers still on their way are ignored.
void Purchase::forget() {
    ++m_attempt;
    m_pollTimer.stop();
    m_statusInFlight = false;
    m_orderNo.clear();
    m_inBrowser = false;
    // m_held is not reset here: it describes the page's visibility, not the order.
    m_away = false;
    m_polls = 0;
}

void Purchase::release() {
    forget();
    setState(QStringLiteral("idle"));
    // Deferred deletion, because release() may be called from a handler of this object's own
    // signals, with its methods still on the stack.
    deleteLater();
}

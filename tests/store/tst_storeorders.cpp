// Price previews, orders, checkout and order status against the fake panel.
#include "storefixture.h"

#include <QDateTime>

using namespace StorePaths;
using Statuses = QList<int>;
// Needed because reply objects travel as test data: QTest::addColumn and QFETCH store each value
// in a QVariant. The macro has to stand at global scope, before the first use of the type as a
// column. Statuses needs no such line, as Qt registers a QList of a known type itself.
Q_DECLARE_METATYPE(FakePanelReply)

namespace {

// The trailing slash, query and fragment are there on purpose. The checkout tests expect the
// return address sent to the panel to be kReturnUrl, which is this address with those three parts
// cut off.
const QString kSite = QStringLiteral("https://www.example.com/tervo/?ref=app#top");
const QString kReturnUrl = QStringLiteral("https://www.example.com/tervo");
// An https address with a host, so it passes StoreHandler::openablePaymentAddress and can show up
// unchanged in the checkoutReady arguments.
const QString kPayPage = QStringLiteral("https://pay.example.com/order/1");
// Where a redirect sends the checkout: the moved address answers it, the other one redirects it there.
const QString kCheckoutMoved = QStringLiteral("/v2/public/portal/order/checkout");
// Used for the double redirect: Checkout sends the client here, and this address sends it on to
// kCheckoutMoved. Since kCheckoutMoved would answer with a completed balance checkout, a failure
// in that row shows that the second redirect was not followed.
const QString kCheckoutAgain = QStringLiteral("/v1/public/portal/order/checkout-again");

// The panel's pricing: 1000 cents a period; PCT10 takes 10 % off, FIX5 500 cents.
FakePanelReply price(const FakePanelRequest& request) {
    // Works from the request body alone, so a test can tell from the figures which quantity and
    // coupon really arrived. Three periods give 3000 cents, which the store reports as 30.0; with
    // PCT10 the amount is 2700 and shows as 27.0.
    const QJsonObject body = request.json();
    const int quantity = body.value("quantity").toInt();
    const double price = 1000.0 * quantity;
    double couponDiscount = 0;
    // A missing coupon key reads as an empty string and passes through the chain below as a plain
    // price. The comparison is exact, so " PCT10" with a leading space ends in "Coupon not found".
    const QString coupon = body.value("coupon").toString();
    if (coupon == QLatin1String("PCT10"))
        couponDiscount = price / 10;
    else if (coupon == QLatin1String("FIX5"))
        couponDiscount = 500;
    else if (coupon == QLatin1String("OLD"))
        return FakePanelReply::envelope("Coupon has expired");
    else if (!coupon.isEmpty())
        return FakePanelReply::envelope("Coupon not found");
    // The discount is sent as a number even without a coupon, as 0. For a coupon price the store
    // insists on that field; see the coupon rows of preCreateOrderFailures_data.
    return FakePanelReply::success(QJsonObject{{"price", price},
                                               {"amount", price - couponDiscount},
                                               {"coupon", coupon},
                                               {"coupon_discount", couponDiscount}});
}

// One entry of the user's plan list. The id is what a renewal order names, while subscribeId is
// the plan it was bought from. The token defaults to a non-empty text because a held plan with an
// empty one is not renewed.
QJsonObject heldPlan(int id, int subscribeId, qint64 expireTime, const QString& token = QStringLiteral("t")) {
    return QJsonObject{
        {"id", id}, {"subscribe_id", subscribeId}, {"expire_time", expireTime}, {"token", token}};
}

// The success reply to an order request. An empty number still gives a success envelope, which
// createOrderFailures uses to show that success without a usable number counts as a failure.
FakePanelReply orderNumber(const QString& number) {
    return FakePanelReply::success(QJsonObject{{"order_no", number}});
}

} // namespace

// Runs StoreHandler against a fake HTTP panel, both owned by the fixture. A test sets the panel's
// replies, calls the store, then compares the recorded signals by name and order, their arguments,
// and the requests the panel received. Calls such as preCreateOrder, createOrder and checkoutOrder
// have their result when they return; fetchOrderPreview and fetchOrderStatus answer later through
// a signal, so tests wait for it. Many checks compare the whole signal list, so the recorder must
// be cleared after any setup that emits.
class StoreOrdersTest : public QObject {
    Q_OBJECT

    StoreFixture f;

    // Reads the text of the latest operationFailed signal. Status failures do not show up here,
    // because they go out through orderStatusFailed.
    QString lastFailure() const { return f.recorder->lastArguments("operationFailed").value(0).toString(); }

private slots:
    // Hides nothing of the fixture: Qt Test only calls private slots of the test object itself, so
    // the fixture's three steps have to be forwarded by hand.
    void initTestCase() { StoreFixture::initTestCase(); }
    // Runs before each test and each data row, so replies set by one row do not reach the next.
    // Tests start signed in with kSession, with a site address and with no held plans, which makes
    // createOrder choose a purchase unless a test serves other plans. The requests are cleared
    // last so that counts begin at zero.
    void init() {
        QVERIFY(f.init());
        QVERIFY(f.setOfficialSite(kSite));
        f.panel->setHandler("POST", Pre, price);
        f.panel->setReply("GET", UserPlans, listReply({}));
        f.panel->clearRequests();
    }
    // Qt Test calls this after a failed test as well, so a check that returns early from a test
    // does not skip it.
    void cleanup() { f.cleanup(); }

    // One helper decides which payment addresses may be opened.
    void openablePaymentAddresses_data() {
        // An address that may not be opened comes back as an empty string, so the expected column
        // is either the accepted text or "".
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        // The query with its %20 has to come back exactly as it was, neither decoded nor encoded
        // twice.
        QTest::newRow("https") << "https://pay.example.com/x?a=1&b=%20"
                               << "https://pay.example.com/x?a=1&b=%20";
        // Surrounding blanks go, but the scheme stays in upper case. The result is therefore the
        // trimmed input text and not a QUrl printed back, since QUrl turns schemes into lower
        // case.
        QTest::newRow("trimmed, upper-case scheme") << "  HTTPS://pay.example.com/x "
                                                    << "HTTPS://pay.example.com/x";
        // Plain http is accepted when the host is the local machine; this row and the next two
        // cover its three spellings: the IPv4 address, the name and the bracketed IPv6 address.
        QTest::newRow("http on loopback") << "http://127.0.0.1:47800/demo-pay?order_no=1"
                                          << "http://127.0.0.1:47800/demo-pay?order_no=1";
        QTest::newRow("http on localhost") << "http://localhost/pay"
                                           << "http://localhost/pay";
        QTest::newRow("http on ipv6 loopback") << "http://[::1]:8080/pay"
                                               << "http://[::1]:8080/pay";
        QTest::newRow("http elsewhere") << "http://pay.example.com/x"
                                        << "";
        // The host here merely begins with the loopback address. A prefix comparison on the text
        // would accept it, so the whole host has to be compared.
        QTest::newRow("loopback look-alike") << "http://127.0.0.1.example.com/x"
                                             << "";
        // The three slashes leave the host empty. The scheme alone is thus not enough for an
        // address to be accepted.
        QTest::newRow("https without host") << "https:///pay"
                                            << "";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        QTest::newRow("script") << "javascript:alert(1)"
                                << "";
        // Schemes that start another application are refused as well, even though a payment
        // service may send them. The checkout drops such an address and goes on with the others in
        // the reply.
        QTest::newRow("app scheme") << "alipays://platformapi/startapp?appId=1"
                                    << "";
        QTest::newRow("payment code") << "weixin://wxpay/bizpayurl?pr=abc"
                                      << "";
        QTest::newRow("relative") << "/pay/1"
                                  << "";
        QTest::newRow("empty") << ""
                               << "";
        // The blank sits inside the host, where trimming does not reach it and where a URL cannot
        // have one.
        QTest::newRow("broken") << "https://pay example.com/x"
                                << "";
    }
    void openablePaymentAddresses() {
        QFETCH(QString, address);
        QTEST(StoreHandler::openablePaymentAddress(address), "expected");
    }

    // ---- previews ----

    void couponTable_data() {
        // The amounts are for three periods, 3000 cents in all. For a refused coupon the expected
        // figures are those of the plain price, 30.0 with no discount, because the refusal leaves
        // the earlier result in place.
        QTest::addColumn<QString>("coupon");
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("couponDiscount");
        QTest::addColumn<QString>("error");
        QTest::newRow("percentage") << "PCT10" << 27.0 << 3.0 << "";
        QTest::newRow("fixed") << "FIX5" << 25.0 << 5.0 << "";
        QTest::newRow("expired") << "OLD" << 30.0 << 0.0 << "Coupon has expired";
        QTest::newRow("unknown") << "NOPE" << 30.0 << 0.0 << "Coupon not found";
        // The store passes the coupon on as typed. If it trimmed the text, the panel would accept
        // PCT10 and the amount would be 27.0 instead of 30.0.
        QTest::newRow("sent untrimmed") << " PCT10" << 30.0 << 0.0 << "Coupon not found";
    }
    void couponTable() {
        QFETCH(QString, coupon);
        QFETCH(QString, error);
        // First the plain price: cached as a preview, announced before the price itself.
        QVERIFY(f.store->preCreateOrder(7, 3, 4));
        // The cache signal falls between the two loading changes, while preOrderChanged follows
        // once loading has ended. A listener to orderPreviewChanged therefore still sees a call in
        // progress.
        QCOMPARE(f.recorder->names(), QStringList({"isLoadingChanged", "orderPreviewChanged",
                                                   "isLoadingChanged", "preOrderChanged"}));
        // Without a coupon the key is left out altogether, not sent as an empty text.
        QVERIFY(!f.panel->lastRequest().json().contains("coupon"));
        QCOMPARE(f.store->calculatedPrice(), 30.0);
        // Taken after the plain price was cached, so that the comparison further down shows
        // whether the coupon call touched the cache.
        const int revision = f.store->orderPreviewRevision();
        f.recorder->clear();

        // The return value mirrors the error column: true exactly for the rows without an error
        // text.
        QCOMPARE(f.store->preCreateOrder(7, 3, 4, coupon), error.isEmpty());
        QCOMPARE(f.panel->lastRequest().json(),
                 QJsonObject({{"subscribe_id", 7}, {"quantity", 3}, {"payment", 4}, {"coupon", coupon}}));
        QCOMPARE(f.panel->lastRequest().header("Authorization"), kSession.toUtf8());
        // The list for an accepted coupon differs from the plain one above by the missing
        // orderPreviewChanged.
        if (error.isEmpty())
            QCOMPARE(f.recorder->names(),
                     QStringList({"isLoadingChanged", "isLoadingChanged", "preOrderChanged"}));
        else
            QCOMPARE(lastFailure(), error);
        QTEST(f.store->calculatedAmount(), "amount");
        QTEST(f.store->couponDiscount(), "couponDiscount");
        // The price stays the undiscounted 30.0 for accepted and refused coupons alike; a coupon
        // moves just the amount and the discount.
        QCOMPARE(f.store->calculatedPrice(), 30.0);
        // Coupon prices are never cached.
        QCOMPARE(f.store->orderPreviewRevision(), revision);
        QCOMPARE(f.store->getOrderPreview(7, 3, 4).value("amount").toDouble(), 30.0);
    }

    // A price check fails unless its answer holds every figure it shows, of the right kind: no figure then
    // reads as zero. Only the panel's own words are a refusal; anything else leaves the figures unchecked.
    void preCreateOrderFailures_data() {
        // The local texts price and coupon are the store's own fallback messages. Which one
        // applies depends on whether the call carried a coupon. The panel's msg is used in their
        // place when it is a non-empty refusal.
        QTest::addColumn<QString>("coupon");
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("error");
        const QString price = QStringLiteral("Failed to check the price");
        const QString coupon = QStringLiteral("Failed to check the coupon");
        const auto figures = [](const QJsonObject& data) { return FakePanelReply::success(data); };
        QTest::newRow("refused") << "" << FakePanelReply::envelope("Plan sold out") << "Plan sold out";
        QTest::newRow("empty msg") << "" << FakePanelReply::envelope(QString()) << price;
        QTest::newRow("not json") << "" << FakePanelReply::raw("oops") << price;
        QTest::newRow("success without figures") << "" << FakePanelReply::success() << price;
        QTest::newRow("data null") << "" << FakePanelReply::success(QJsonValue(QJsonValue::Null)) << price;
        QTest::newRow("data an array") << "" << FakePanelReply::success(QJsonArray{3000}) << price;
        // The amount has no fallback to the price, even though a price of 300 is present.
        QTest::newRow("amount missing") << "" << figures({{"price", 300}, {"discount", 0}}) << price;
        QTest::newRow("amount a text") << "" << figures({{"price", 300}, {"amount", "300"}}) << price;
        QTest::newRow("price an array")
            << "" << figures({{"price", QJsonArray{300}}, {"amount", 300}}) << price;
        // A fee is optional, as price() sends none and is accepted, but one that is present has to
        // be a number.
        QTest::newRow("fee an object")
            << "" << figures({{"amount", 300}, {"fee_amount", QJsonObject{{"v", 1}}}}) << price;
        QTest::newRow("server error") << "" << FakePanelReply::error(500, "boom") << price;
        // An expired session has its own message instead of the price fallback. The row also goes
        // through the silent part of the test, where fetchOrderPreview still returns true, so this
        // 401 alone does not make the store refuse further previews.
        QTest::newRow("expired session") << "" << FakePanelReply::error(401, "expired") << kAuthExpired;
        QTest::newRow("coupon refused") << "NOPE" << FakePanelReply::envelope("Coupon not found")
                                        << "Coupon not found";
        // The same figures without coupon_discount are enough for a plain price, as the halved
        // reply in fullReloadPricesAgain shows. With a coupon the discount becomes a required
        // figure.
        QTest::newRow("coupon, discount missing") << "PCT10" << figures({{"price", 300}, {"amount", 270}})
                                                  << coupon;
        QTest::newRow("coupon, discount a text")
            << "PCT10" << figures({{"price", 300}, {"amount", 270}, {"coupon_discount", "30"}}) << coupon;
        QTest::newRow("coupon, data null") << "PCT10" << FakePanelReply::success(QJsonValue(QJsonValue::Null))
                                           << coupon;
        QTest::newRow("coupon, amount a text")
            << "PCT10" << figures({{"amount", "270"}, {"coupon_discount", 30}}) << coupon;
    }
    void preCreateOrderFailures() {
        QFETCH(QString, coupon);
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, error);
        // The reply is captured by value because the handler stays installed after this function,
        // and with it the fetched local, has ended.
        f.panel->setHandler("POST", Pre, [reply](const FakePanelRequest&) { return reply; });
        QVERIFY(!f.store->preCreateOrder(7, 1, 4, coupon));
        // A failure is announced after loading has ended, and neither orderPreviewChanged nor
        // preOrderChanged is emitted.
        QCOMPARE(f.recorder->names(),
                 QStringList({"isLoadingChanged", "isLoadingChanged", "operationFailed"}));
        QCOMPARE(lastFailure(), error);
        QVERIFY(f.store->getOrderPreview(7, 1, 4).isEmpty());
        // No earlier price exists in this test, so the figures stay at their initial zero. After
        // an earlier success they would keep its values, as the refused coupons in couponTable
        // show.
        QCOMPARE(f.store->calculatedAmount(), 0.0);
        QCOMPARE(f.store->calculatedPrice(), 0.0);
        // fetchOrderPreview takes no coupon, so the silent half has no meaning for the coupon
        // rows.
        if (!coupon.isEmpty())
            return;
        // The silent preview does not cache it either, so the next call asks again.
        QVERIFY(f.store->fetchOrderPreview(7, 1, 4));
        // The first of the two requests came from preCreateOrder. The count rises as soon as the
        // panel has the request, before the store has handled the answer, hence the barrier ahead
        // of the cache check.
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->requestCount("POST", Pre), 2, 10000);
        f.barrier();
        QVERIFY(f.store->getOrderPreview(7, 1, 4).isEmpty());
        QVERIFY(f.store->fetchOrderPreview(7, 1, 4));
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->requestCount("POST", Pre), 3, 10000);
        // Counts from the start of the test, so it covers the one loud and the two silent attempts
        // together.
        QCOMPARE(f.recorder->count("orderPreviewChanged"), 0);
    }

    void silentPreviews() {
        // The arguments are plan, quantity and payment method. Each triple spoils one of them:
        // plan 0, quantity 0, payment -1.
        for (const auto& args : {std::array{0, 1, 1}, std::array{1, 0, 1}, std::array{1, 1, -1}})
            QVERIFY(!f.store->fetchOrderPreview(args[0], args[1], args[2]));
        // The delay keeps the first request open while the second call is made; an immediate
        // answer could not show that the two share one request.
        f.panel->setHandler("POST", Pre, [](const FakePanelRequest& request) {
            FakePanelReply reply = price(request);
            return reply.withDelay(100);
        });
        QVERIFY(f.store->fetchOrderPreview(12, 3, 4));
        // Returns true although nothing is sent: an identical preview is already on its way. The
        // call after the wait is true for another reason, as the price is cached by then. One
        // request serves all three.
        QVERIFY(f.store->fetchOrderPreview(12, 3, 4));
        // Checked while the request is still open, when a loud price check would have the flag
        // set.
        QVERIFY(!f.store->isLoading());
        QVERIFY(f.recorder->waitFor("orderPreviewChanged", 1, 10000));
        QVERIFY(f.store->fetchOrderPreview(12, 3, 4));
        QCOMPARE(f.panel->requestCount("POST", Pre), 1);
        QCOMPARE(f.panel->lastRequest().json(),
                 QJsonObject({{"subscribe_id", 12}, {"quantity", 3}, {"payment", 4}}));
        const QVariantMap preview = f.store->getOrderPreview(12, 3, 4);
        // The map has five entries although price() sends four fields, so its size does not depend
        // on what the panel happened to include.
        QCOMPARE(preview.size(), 5);
        QCOMPARE(preview.value("price").toDouble(), 30.0);
        QCOMPARE(preview.value("amount").toDouble(), 30.0);
        // One cached preview raises the revision once; the joined call and the one served from the
        // cache leave it alone.
        QCOMPARE(f.store->orderPreviewRevision(), 1);
        QCOMPARE(f.recorder->names(), QStringList({"orderPreviewChanged"}));

        // Signing out empties the cache and also blocks new previews, since prices may depend on
        // the account.
        f.auth->logout();
        QVERIFY(!f.store->fetchOrderPreview(12, 3, 4));
        QVERIFY(f.store->getOrderPreview(12, 3, 4).isEmpty());
    }

    // A preview priced for the previous account is never kept for the next one.
    void previewAcrossAccountChange() {
        f.panel->setHandler("POST", Pre,
                            [](const FakePanelRequest& request) { return price(request).withHold(); });
        QVERIFY(f.store->fetchOrderPreview(12, 1, 4));
        // Waiting for the held reply makes sure the request went out under the first session.
        // Signing out earlier could stop it from being sent, and the test would pass without
        // checking anything.
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->heldCount(), 1, 10000);
        f.auth->logout();
        QVERIFY(f.signIn(kRenewed, QStringLiteral("other@example.com")));
        // Drops the signals of the sign-out and sign-in, so that the empty list expected below
        // speaks for the late answer alone.
        f.recorder->clear();
        f.panel->releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->heldCount(), 0, 10000);
        f.barrier();
        // The old account's answer is dropped without a signal, neither as a preview nor as a
        // failure.
        QCOMPARE(f.recorder->names(), QStringList());
        QVERIFY(f.store->getOrderPreview(12, 1, 4).isEmpty());

        // Replaces the holding handler; otherwise the next preview would wait for a release that
        // does not come.
        f.panel->setHandler("POST", Pre, price);
        QVERIFY(f.store->fetchOrderPreview(12, 1, 4));
        QVERIFY(f.recorder->waitFor("orderPreviewChanged", 1, 10000));
        QCOMPARE(f.panel->lastRequest().header("Authorization"), kRenewed.toUtf8());
        QCOMPARE(f.store->getOrderPreview(12, 1, 4).value("price").toDouble(), 10.0);
    }

    // An order may change what the next one costs: a full reload (the store page makes one after a paid
    // order) asks for the prices again, and an answer priced before the reload is never kept.
    void fullReloadPricesAgain() {
        // The store data has to be served before loadAll. The preview is fetched ahead of that
        // first load and still found after it, which shows that an ordinary load keeps cached
        // prices, unlike refreshStoreData below.
        f.serveStoreData();
        QVERIFY(f.store->fetchOrderPreview(1, 1, 4));
        QVERIFY(f.recorder->waitFor("orderPreviewChanged", 1, 10000));
        QVERIFY(f.loadAll());
        QCOMPARE(f.store->getOrderPreview(1, 1, 4).value("amount").toDouble(), 10.0);

        f.panel->setHandler("POST", Pre,
                            [](const FakePanelRequest& request) { return price(request).withHold(); });
        // Three periods instead of one make this a separate cache entry, so the call really sends
        // a request and does not find the cached preview.
        QVERIFY(f.store->fetchOrderPreview(1, 3, 4));
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->heldCount(), 1, 10000);
        // From here on the panel asks half.
        f.panel->setHandler("POST", Pre, [](const FakePanelRequest& request) {
            const int quantity = request.json().value("quantity").toInt();
            return FakePanelReply::success(
                QJsonObject{{"price", 1000 * quantity}, {"amount", 500 * quantity}});
        });
        // Both counts are taken before the reload, so the checks below count from here, whatever
        // the first load emitted.
        const int changes = f.recorder->count("orderPreviewChanged");
        const int loads = f.recorder->count("storeDataChanged");
        QVERIFY(f.store->refreshStoreData());
        // The old prices are gone as soon as refreshStoreData returns, before any new store data
        // has arrived, and that removal is announced by one orderPreviewChanged.
        QVERIFY(f.store->getOrderPreview(1, 1, 4).isEmpty());
        QCOMPARE(f.recorder->count("orderPreviewChanged"), changes + 1);
        QVERIFY(f.recorder->waitFor("storeDataChanged", loads + 1, 10000));
        // Released after the reload has finished, so a completed reload must not make the old
        // request's answer acceptable again.
        f.panel->releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->heldCount(), 0, 10000);
        f.barrier();
        QVERIFY(f.store->getOrderPreview(1, 3, 4).isEmpty());

        QVERIFY(f.store->fetchOrderPreview(1, 1, 4));
        QVERIFY(f.recorder->waitFor("orderPreviewChanged", changes + 2, 10000));
        QCOMPARE(f.store->getOrderPreview(1, 1, 4).value("amount").toDouble(), 5.0);
        // Two signals since the reload began: one for the emptied cache and one for the new price.
        // The discarded three-period answer adds none.
        QCOMPARE(f.recorder->count("orderPreviewChanged"), changes + 2);
    }

    // ---- orders ----

    // Which of the user's plans a plan order renews.
    void renewalDecision_data() {
        // Expiry times lie a full day (86400000 ms) on either side of now, so the time a test run
        // takes cannot turn a running plan into an expired one.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 future = now + 86400000;
        const qint64 past = now - 86400000;
        QTest::addColumn<QJsonArray>("held");
        QTest::addColumn<int>("renewed"); // 0: a new purchase
        QTest::newRow("nothing held") << QJsonArray{} << 0;
        QTest::newRow("running, milliseconds") << QJsonArray{heldPlan(31, 7, future)} << 31;
        // Dividing by 1000 gives the same moment in seconds. Read as milliseconds it would fall in
        // January 1970 and the plan would look expired. With a single held plan the result is 31
        // either way, so it is the mixed rows that tell running from expired.
        QTest::newRow("running, seconds") << QJsonArray{heldPlan(31, 7, future / 1000)} << 31;
        // An expiry of 0 stands for a plan that does not run out, not for one that ended in 1970.
        QTest::newRow("no expiry") << QJsonArray{heldPlan(31, 7, 0)} << 31;
        // A running plan is preferred over an expired one listed before it, so 32 is renewed and
        // not 31.
        QTest::newRow("first expired, second running")
            << QJsonArray{heldPlan(31, 7, past), heldPlan(32, 7, future)} << 32;
        // With no running plan the first match in the list is renewed, so an expired plan is still
        // a renewal and not a new purchase. One entry is in seconds and the other in milliseconds.
        QTest::newRow("both expired")
            << QJsonArray{heldPlan(31, 7, past / 1000), heldPlan(32, 7, past)} << 31;
        // The plan matches and is running, yet the empty token rules it out, and the order becomes
        // a purchase.
        QTest::newRow("without token") << QJsonArray{heldPlan(31, 7, future, QString())} << 0;
        QTest::newRow("another plan") << QJsonArray{heldPlan(31, 8, future)} << 0;
    }
    void renewalDecision() {
        QFETCH(QJsonArray, held);
        QFETCH(int, renewed);
        // Both order endpoints are given an answer with a different number. A wrong choice then
        // shows up as a wrong request and a wrong number, not as a missing reply.
        f.panel->setReply("GET", UserPlans, listReply(held));
        f.panel->setReply("POST", StorePaths::Purchase, orderNumber("P-1"));
        f.panel->setReply("POST", Renewal, orderNumber("R-1"));
        QVERIFY(f.store->createOrder(7, 3, 4, QStringLiteral("PCT10")));
        // The plan list is fetched as part of createOrder itself, so the decision rests on what
        // the panel says at that moment.
        QCOMPARE(f.panel->requests("GET", UserPlans).value(0).header("Authorization"), kSession.toUtf8());
        if (renewed == 0) {
            QCOMPARE(f.panel->requestCount("POST", Renewal), 0);
            // A purchase names the plan from the shop in subscribe_id.
            QCOMPARE(
                f.panel->lastRequest().json(),
                QJsonObject({{"subscribe_id", 7}, {"quantity", 3}, {"payment", 4}, {"coupon", "PCT10"}}));
            QCOMPARE(f.recorder->lastArguments("orderCreated").value(0).toString(), QStringLiteral("P-1"));
        } else {
            QCOMPARE(f.panel->requestCount("POST", StorePaths::Purchase), 0);
            // A renewal names the held entry in user_subscribe_id, for example 31 and not plan 7.
            // Mixing up the two ids would renew some other entry.
            QCOMPARE(
                f.panel->lastRequest().json(),
                QJsonObject(
                    {{"user_subscribe_id", renewed}, {"quantity", 3}, {"payment", 4}, {"coupon", "PCT10"}}));
            QCOMPARE(f.recorder->lastArguments("orderCreated").value(0).toString(), QStringLiteral("R-1"));
        }
    }

    // Each kind of order from creation through checkout to the status the panel reports on each poll.
    void orderKinds_data() {
        // The statuses are what the panel answers poll by poll. marksStale says whether creating
        // the order makes the loaded store data count as outdated.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<Statuses>("statuses");
        QTest::addColumn<bool>("marksStale");
        QTest::newRow("purchase") << "purchase" << StorePaths::Purchase << Statuses{1, 1, 2} << true;
        QTest::newRow("renewal") << "renewal" << Renewal << Statuses{1, 5} << true;
        // The one kind here that leaves the store data valid.
        QTest::newRow("traffic reset") << "reset" << Reset << Statuses{1, 3} << false;
        // Uses the purchase endpoint as well; what differs is the payment method, which the store
        // picks itself, and a checkout that ends without an address to open.
        QTest::newRow("balance") << "balance" << StorePaths::Purchase << Statuses{2} << true;
    }
    void orderKinds() {
        QFETCH(QString, kind);
        QFETCH(QString, endpoint);
        QFETCH(Statuses, statuses);
        QFETCH(bool, marksStale);
        // The store has to be loaded first: hasStoreData must be true for the stale mark to show,
        // and createBalanceOrder finds its payment method in this data.
        f.serveStoreData();
        QVERIFY(f.loadAll());
        // A held entry for plan 2 without expiry is what turns the createOrder(2, 1, 4) below into
        // a renewal. The test calls the same method for both kinds.
        if (kind == QLatin1String("renewal"))
            f.panel->setReply("GET", UserPlans, listReply({heldPlan(31, 2, 0)}));
        f.panel->setReply("POST", endpoint, orderNumber("N-42"));
        const bool balance = kind == QLatin1String("balance");
        f.panel->setReply(
            "POST", Checkout,
            balance ? FakePanelReply::success(QJsonObject{{"type", "balance"}})
                    : FakePanelReply::success(QJsonObject{{"type", "url"}, {"checkout_url", kPayPage}}));
        // The handler outlives this function and changes the list on each request, so the list is
        // shared and not captured by reference. The local statuses stay whole for the final
        // comparison.
        auto remaining = std::make_shared<Statuses>(statuses);
        f.panel->setHandler("GET", Detail, [remaining](const FakePanelRequest& request) {
            const int status = remaining->isEmpty() ? 1 : remaining->takeFirst();
            return FakePanelReply::success(
                QJsonObject{{"order_no", request.queryItem(QStringLiteral("order_no"))}, {"status", status}});
        });
        // The page's chain: checkout from the order signal, inside the order call.
        QString created;
        // Sender and receiver live in the same thread, so the slot runs inside the emit and the
        // checkout is complete before createOrder returns. The slot refers to the local created,
        // which is why it is disconnected once the order call has returned.
        connect(f.store.get(), &StoreHandler::orderCreated, this, [this, &created](const QString& number) {
            created = number;
            // The blanks around the device are deliberate; the request is expected to carry
            // "desktop".
            f.store->checkoutOrder(number, QStringLiteral(" desktop "));
        });
        f.recorder->clear();
        f.panel->clearRequests();

        bool ok = false;
        if (kind == QLatin1String("reset"))
            ok = f.store->createResetTrafficOrder(31, 4);
        else if (balance)
            ok = f.store->createBalanceOrder(2, 1);
        else
            ok = f.store->createOrder(2, 1, 4);
        QVERIFY(ok);
        disconnect(f.store.get(), &StoreHandler::orderCreated, this, nullptr);
        QCOMPARE(created, QStringLiteral("N-42"));
        QVERIFY(!f.store->isLoading());

        // The order's loading pair closes before orderCreated is emitted, which lets the checkout
        // nested in that signal run its own pair. The stale mark comes before orderCreated, so a
        // listener already sees hasStoreData as false.
        QStringList expected{"isLoadingChanged", "isLoadingChanged"};
        if (marksStale)
            expected.append("storeDataChanged");
        expected += {"orderCreated", "isLoadingChanged", "isLoadingChanged",
                     balance ? "balanceCheckoutCompleted" : "checkoutReady"};
        QCOMPARE(f.recorder->names(), expected);
        QCOMPARE(f.store->hasStoreData(), !marksStale);
        if (balance) {
            QCOMPARE(f.recorder->arguments("balanceCheckoutCompleted").value(0).toString(),
                     QStringLiteral("N-42"));
            // createBalanceOrder(2, 1) was given no payment method; 9 is the id the store took
            // from the loaded payment methods.
            QCOMPARE(f.panel->requests("POST", endpoint).value(0).json().value("payment").toInt(), 9);
        } else {
            const QVariantList ready = f.recorder->arguments("checkoutReady");
            QCOMPARE(ready.value(0).toString(), kPayPage);
            QCOMPARE(ready.value(1).toString(), QStringLiteral("url"));
        }
        if (kind == QLatin1String("reset"))
            QCOMPARE(f.panel->requests("POST", Reset).value(0).json(),
                     QJsonObject({{"user_subscribe_id", 31}, {"payment", 4}}));
        // The checkout body writes orderNo, while order replies and the status query use order_no.
        // The return address is kSite without slash, query and fragment.
        const QJsonObject checkout = f.panel->requests("POST", Checkout).value(0).json();
        QCOMPARE(checkout,
                 QJsonObject({{"orderNo", "N-42"}, {"returnUrl", kReturnUrl}, {"device", "desktop"}}));

        // Polled until the panel reports a final state.
        Statuses seen;
        // The store does not repeat the request by itself here: each turn makes one status call.
        // Clearing the recorder first ties the wait to this turn's answer and not to an earlier
        // one.
        for (int i = 0; i < statuses.size(); ++i) {
            f.recorder->clear();
            QVERIFY(f.store->fetchOrderStatus(QStringLiteral("N-42")));
            QVERIFY(f.recorder->waitFor("orderStatusUpdated", 1, 10000));
            const QVariantList update = f.recorder->arguments("orderStatusUpdated");
            QCOMPARE(update.value(0).toString(), QStringLiteral("N-42"));
            seen.append(update.value(1).toInt());
        }
        QCOMPARE(seen, statuses);
        QCOMPARE(f.panel->lastRequest().queryItem(QStringLiteral("order_no")), QStringLiteral("N-42"));
        QCOMPARE(f.panel->lastRequest().header("Authorization"), kSession.toUtf8());
    }

    void createOrderFailures_data() {
        QTest::addColumn<FakePanelReply>("plans");
        QTest::addColumn<FakePanelReply>("order");
        // 0 marks rows that fail at the plan list: without knowing the held plans the store cannot
        // choose between purchase and renewal, so it sends no order at all.
        QTest::addColumn<int>("orderRequests");
        QTest::addColumn<QString>("error");
        const FakePanelReply noPlans = listReply({});
        QTest::newRow("plan list refused")
            << FakePanelReply::envelope("invalid access") << orderNumber("x") << 0 << "invalid access";
        // An empty msg gives a fallback text that names the failed step, so this row and "order
        // without msg" end in different messages.
        QTest::newRow("plan list without msg")
            << FakePanelReply::envelope("") << orderNumber("x") << 0 << "Failed to fetch current subscriptions";
        QTest::newRow("plan list unreachable")
            << FakePanelReply::drop() << orderNumber("x") << 0 << "Unable to connect to server";
        QTest::newRow("order refused")
            << noPlans << FakePanelReply::envelope("Plan sold out") << 1 << "Plan sold out";
        QTest::newRow("order without msg")
            << noPlans << FakePanelReply::envelope(QString()) << 1 << "Failed to create order";
        // The panel may say success and still be of no use: without a number there is nothing to
        // check out, so orderCreated must not be emitted.
        QTest::newRow("success without number")
            << noPlans << FakePanelReply::success() << 1 << "Missing order number";
        QTest::newRow("success with empty number")
            << noPlans << orderNumber(QString()) << 1 << "Missing order number";
        // The panel's own "boom" is not shown for a 500; the user gets a general text.
        QTest::newRow("server error")
            << noPlans << FakePanelReply::error(500, "boom") << 1 << "Server error, please try again later";
    }
    void createOrderFailures() {
        QFETCH(FakePanelReply, plans);
        QFETCH(FakePanelReply, order);
        QFETCH(QString, error);
        // Store data is loaded so that the checks at the end can show that a failed order, unlike
        // a successful one, does not mark it as outdated.
        f.serveStoreData();
        QVERIFY(f.loadAll());
        f.recorder->clear();
        f.panel->setReply("GET", UserPlans, plans);
        f.panel->setReply("POST", StorePaths::Purchase, order);
        QVERIFY(!f.store->createOrder(2, 1, 4));
        QTEST(f.panel->requestCount("POST", StorePaths::Purchase), "orderRequests");
        QCOMPARE(f.recorder->count("operationFailed"), 1);
        QCOMPARE(lastFailure(), error);
        QCOMPARE(f.recorder->count("orderCreated"), 0);
        QCOMPARE(f.recorder->count("storeDataChanged"), 0);
        QVERIFY(f.store->hasStoreData());
        QVERIFY(!f.store->isLoading());
    }

    // Refusals that come before any request: nothing is sent and the loading flag never moves.
    void refusedBeforeAnyRequest() {
        f.serveStoreData();
        // Set after serveStoreData and before loadAll, so the store loads a list whose one method
        // is not a balance method.
        f.panel->setReply("GET", PaymentMethods, listReply({paymentMethod(4, "Alipay", "alipay")}));
        QVERIFY(f.loadAll());
        f.recorder->clear();
        f.panel->clearRequests();

        // The first call has no valid held plan, the next one no valid payment method.
        QVERIFY(!f.store->createResetTrafficOrder(0, 5));
        QCOMPARE(lastFailure(), QStringLiteral("Failed to create order"));
        QVERIFY(!f.store->createResetTrafficOrder(3, 0));
        // Known fresh methods without a balance one.
        QVERIFY(!f.store->createBalanceOrder(2, 1));
        QCOMPARE(lastFailure(), QStringLiteral("Balance payment method is unavailable"));
        // Comparing the whole list also shows that isLoadingChanged is absent.
        QCOMPARE(f.recorder->names(), QStringList({"operationFailed", "operationFailed", "operationFailed"}));
        QCOMPARE(f.panel->requestCount(), 0);

        // Without the site's address no checkout could follow, so no order is created.
        QVERIFY(f.setOfficialSite(QString()));
        // Clears whatever changing the site address emitted or requested, so the counts below
        // belong to the four calls alone.
        f.recorder->clear();
        f.panel->clearRequests();
        QVERIFY(!f.store->createOrder(2, 1, 4));
        QVERIFY(!f.store->createResetTrafficOrder(3, 4));
        QVERIFY(!f.store->createBalanceOrder(2, 1));
        QVERIFY(!f.store->checkoutOrder(QStringLiteral("N-1")));
        QCOMPARE(f.recorder->count("operationFailed"), 4);
        QCOMPARE(f.recorder->count("isLoadingChanged"), 2); // the checkout's own flag only
        QCOMPARE(lastFailure(), QStringLiteral("App update URL is unavailable"));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(f.recorder->arguments("operationFailed", i).value(0).toString(),
                     QStringLiteral("App update URL is unavailable"));
        QCOMPARE(f.panel->requestCount(), 0);

        // The site address is still empty here, yet the last message is about the missing sign-in,
        // so for createBalanceOrder the session is checked first.
        f.auth->logout();
        f.recorder->clear();
        QVERIFY(!f.store->createOrder(2, 1, 4));
        QVERIFY(!f.store->preCreateOrder(2, 1, 4));
        QVERIFY(!f.store->checkoutOrder(QStringLiteral("N-1")));
        QVERIFY(!f.store->createBalanceOrder(2, 1));
        QCOMPARE(f.recorder->count("operationFailed"), 4);
        QCOMPARE(lastFailure(), kNotLoggedIn);
        QCOMPARE(f.panel->requestCount(), 0);
    }

    // What a checkout reply turns into; only openable addresses leave the back end.
    void checkoutReplies_data() {
        // For checkoutReady the arguments are, in order, checkout_url, type, the payurl or pay_url
        // address and the qrcode address; the fifth is empty in each row here. The other signals
        // carry one argument: the order number or the error text.
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("result");
        const auto data = [](const QJsonObject& object) { return FakePanelReply::success(object); };
        QTest::newRow("checkout address")
            << data({{"type", "url"}, {"checkout_url", kPayPage}}) << "checkoutReady"
            << QStringList{kPayPage, "url", "", "", ""} << true;
        // An empty payurl counts as absent, so pay_url takes its place in the third argument.
        QTest::newRow("empty payurl, pay_url set")
            << data({{"type", "url"}, {"payurl", ""}, {"pay_url", kPayPage}}) << "checkoutReady"
            << QStringList{"", "url", kPayPage, "", ""} << true;
        // The reply has no type, which is passed on as an empty string and does not stop an
        // openable address.
        QTest::newRow("payurl wins") << data({{"payurl", kPayPage}, {"pay_url", "https://other.example/x"}})
                                     << "checkoutReady" << QStringList{"", "", kPayPage, "", ""} << true;
        QTest::newRow("only a qr address") << data({{"type", "qr"}, {"qrcode", kPayPage}}) << "checkoutReady"
                                           << QStringList{"", "qr", "", kPayPage, ""} << true;
        QTest::newRow("balance") << data({{"type", "balance"}}) << "balanceCheckoutCompleted"
                                 << QStringList{"N-7"} << true;
        // An address to open outweighs the type: the order is not reported as paid from the
        // balance when the panel still asks for a visit to a page.
        QTest::newRow("balance with an address")
            << data({{"type", "balance"}, {"checkout_url", kPayPage}}) << "checkoutReady"
            << QStringList{kPayPage, "balance", "", "", ""} << true;
        // The type is compared with its exact case, and without an address this reply leaves
        // nothing to act on.
        QTest::newRow("balance in another case") << data({{"type", "Balance"}}) << "operationFailed"
                                                 << QStringList{"No checkout URL in response"} << false;
        QTest::newRow("unsafe dropped, safe kept")
            << data({{"type", "url"},
                     {"checkout_url", "file:///etc/passwd"},
                     {"payurl", kPayPage},
                     {"urlscheme", "alipays://x"}})
            << "checkoutReady" << QStringList{"", "url", kPayPage, "", ""} << true;
        // The type says balance, but the reply did contain addresses. That all of them were
        // refused must not be mistaken for a balance payment without an address.
        QTest::newRow("only unsafe addresses")
            << data({{"type", "balance"},
                     {"checkout_url", "javascript:alert(1)"},
                     {"qrcode", "weixin://wxpay/bizpayurl?pr=1"},
                     {"pay_url", "http://pay.example.com/x"}})
            << "operationFailed" << QStringList{"No checkout URL in response"} << false;
        QTest::newRow("nothing") << data({}) << "operationFailed"
                                 << QStringList{"No checkout URL in response"} << false;
        QTest::newRow("refused") << FakePanelReply::envelope("Order is closed") << "operationFailed"
                                 << QStringList{"Order is closed"} << false;
        QTest::newRow("expired session")
            << FakePanelReply::error(403, "no") << "operationFailed" << QStringList{kAuthExpired} << false;
        // A 500 with an error body in the panel's form is a definite failure, in contrast to the
        // proxy pages below, which leave the outcome open.
        QTest::newRow("server error") << FakePanelReply::error(500, "boom") << "operationFailed"
                                      << QStringList{"Server error, please try again later"} << false;
        // An answer lost or unreadable: the panel may have taken the payment, which only the status says.
        const FakePanelReply paid = data({{"type", "balance"}});
        // The copy keeps paid itself unchanged. Fourteen bytes end in the middle of the JSON, so
        // the success it announced cannot be read.
        QTest::newRow("cut short") << FakePanelReply(paid).withBodyCutAfter(14) << "checkoutOutcomeUnknown"
                                   << QStringList{"N-7"} << false;
        QTest::newRow("reset") << FakePanelReply::drop() << "checkoutOutcomeUnknown" << QStringList{"N-7"}
                               << false;
        QTest::newRow("without msg")
            << FakePanelReply::json(QJsonObject{{"data", QJsonObject{{"type", "balance"}}}})
            << "checkoutOutcomeUnknown" << QStringList{"N-7"} << false;
        // An empty msg is a plain failure when an order is created, but here money may have moved,
        // so the outcome is reported as unknown.
        QTest::newRow("empty msg") << FakePanelReply::envelope("") << "checkoutOutcomeUnknown"
                                   << QStringList{"N-7"} << false;
        QTest::newRow("not json") << FakePanelReply::raw("{\"msg\":\"succ") << "checkoutOutcomeUnknown"
                                  << QStringList{"N-7"} << false;
        QTest::newRow("success without data") << FakePanelReply::success() << "checkoutOutcomeUnknown"
                                              << QStringList{"N-7"} << false;
        // The panel took the checkout; the reverse proxy in front of it gave up waiting, and sent its page.
        const QByteArray page = "<html><body><h1>504 Gateway Time-out</h1><hr>nginx</body></html>";
        QTest::newRow("gateway timeout after the panel settled")
            << FakePanelReply::raw(page, 504, "text/html") << "checkoutOutcomeUnknown" << QStringList{"N-7"}
            << false;
        QTest::newRow("bad gateway after the panel settled")
            << FakePanelReply::raw(page, 502, "text/html") << "checkoutOutcomeUnknown" << QStringList{"N-7"}
            << false;
        // The same 502 status with a msg from the panel counts as an answer and therefore as a
        // failure. The status still decides the wording, so "Order is closed" is not shown.
        QTest::newRow("bad gateway, the panel's msg")
            << FakePanelReply::error(502, "Order is closed") << "operationFailed"
            << QStringList{"Server error, please try again later"} << false;
        // A 307 says the first address did nothing: the moved one settles the checkout and answers it.
        QTest::newRow("307 to the same origin") << FakePanelReply::redirect(307, kCheckoutMoved.toUtf8())
                                                << "balanceCheckoutCompleted" << QStringList{"N-7"} << true;
        // One redirect is followed, the second is not. The request has then reached Checkout and
        // kCheckoutAgain but not kCheckoutMoved.
        QTest::newRow("redirected twice")
            << FakePanelReply::redirect(307, kCheckoutAgain.toUtf8()) << "operationFailed"
            << QStringList{"Server error, please try again later"} << false;
    }
    void checkoutReplies() {
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, signal);
        QFETCH(QStringList, arguments);
        f.panel->setReply("POST", Checkout, reply);
        // The two further addresses are set for each row, though just the redirect rows lead
        // there. An unexpected extra request would then be recorded in the path list below.
        f.panel->setReply("POST", kCheckoutMoved, FakePanelReply::success(QJsonObject{{"type", "balance"}}));
        f.panel->setReply("POST", kCheckoutAgain, FakePanelReply::redirect(307, kCheckoutMoved.toUtf8()));
        // A device of blanks is trimmed to nothing, and the expected body below has no device key.
        QTEST(f.store->checkoutOrder(QStringLiteral("N-7"), QStringLiteral("   ")), "result");
        QCOMPARE(f.recorder->names(), QStringList({"isLoadingChanged", "isLoadingChanged", signal}));
        QStringList got;
        for (const QVariant& value : f.recorder->arguments(signal.toUtf8()))
            got.append(value.toString());
        QCOMPARE(got, arguments);
        // Sent once wherever it went: to the checkout, and once more only where a redirect led.
        QStringList paths;
        // A 307 keeps method and body, so the redirected request must be a POST with the same JSON
        // as the first.
        for (const FakePanelRequest& sent : f.panel->requests()) {
            QCOMPARE(sent.method, QByteArray("POST"));
            QCOMPARE(sent.json(), QJsonObject({{"orderNo", "N-7"}, {"returnUrl", kReturnUrl}}));
            paths << sent.path;
        }
        QCOMPARE(paths.value(0), Checkout);
        // removeDuplicates returns how many entries it removed; 0 means no address was sent the
        // checkout twice, which for a payment could mean paying twice.
        QCOMPARE(paths.removeDuplicates(), 0);
    }

    // A checkout that never left, with no route to the panel (TCP to a broadcast address fails so before
    // any packet): a connection failure, not one whose outcome the order's status must tell.
    void checkoutWithoutNetwork() {
        // Differs from the "reset" row above, where the panel received the request before the
        // connection broke. Here nothing was sent, so the order cannot have been paid and a plain
        // failure is correct.
        f.seam->manager()->setTarget(QUrl(QStringLiteral("http://255.255.255.255:9")));
        QVERIFY(!f.store->checkoutOrder(QStringLiteral("N-7")));
        QCOMPARE(f.recorder->names(),
                 QStringList({"isLoadingChanged", "isLoadingChanged", "operationFailed"}));
        QCOMPARE(lastFailure(), QStringLiteral("Unable to connect to server"));
    }

    // ---- order status ----

    void orderStatusReplies_data() {
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("number");
        // Holds the status or the error text, depending on the signal. Both are compared as
        // strings, so the number 99 is written "99".
        QTest::addColumn<QString>("value");
        QTest::newRow("status passes through")
            << FakePanelReply::success(QJsonObject{{"order_no", "N-1"}, {"status", 99}})
            << "orderStatusUpdated"
            << "N-1"
            << "99";
        // The request was for N-1; the number in the reply takes precedence over the one asked
        // for.
        QTest::newRow("reply's own number")
            << FakePanelReply::success(QJsonObject{{"order_no", "N-2"}, {"status", 2}})
            << "orderStatusUpdated"
            << "N-2"
            << "2";
        // Without a number in the reply the requested one is used, so the signal still names an
        // order.
        QTest::newRow("number missing in reply")
            << FakePanelReply::success(QJsonObject{{"status", 4}}) << "orderStatusUpdated"
            << "N-1"
            << "4";
        QTest::newRow("empty msg") << FakePanelReply::envelope("") << "orderStatusFailed"
                                   << "N-1"
                                   << "Failed to fetch order status";
        QTest::newRow("panel text") << FakePanelReply::envelope("Order not found") << "orderStatusFailed"
                                    << "N-1"
                                    << "Order not found";
        QTest::newRow("network") << FakePanelReply::error(401, "expired") << "orderStatusFailed"
                                 << "N-1" << kAuthExpired;
        // A success that does not say the status is no answer, never an order still open.
        QTest::newRow("data a text") << FakePanelReply::success(QStringLiteral("x")) << "orderStatusFailed"
                                     << "N-1"
                                     << "Server error, please try again later";
        // QJsonValue::toInt would read the text "2" as 0, a status the panel did not send, hence a
        // failure.
        QTest::newRow("status a text")
            << FakePanelReply::success(QJsonObject{{"order_no", "N-1"}, {"status", "2"}}) << "orderStatusFailed"
            << "N-1"
            << "Server error, please try again later";
    }
    void orderStatusReplies() {
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, signal);
        // The delay keeps the first request open for the second call. That call returns true but
        // sends nothing, so N-9 appears in no signal and the panel sees one request.
        f.panel->setReply("GET", Detail, reply.withDelay(50));
        QVERIFY(f.store->fetchOrderStatus(QStringLiteral("N-1")));
        QVERIFY(f.store->fetchOrderStatus(QStringLiteral("N-9")));
        QVERIFY(f.recorder->waitFor(signal.toUtf8(), 1, 10000));
        f.barrier();
        QCOMPARE(f.recorder->names(), QStringList({signal}));
        const QVariantList arguments = f.recorder->arguments(signal.toUtf8());
        QTEST(arguments.value(0).toString(), "number");
        QTEST(arguments.value(1).toString(), "value");
        QCOMPARE(f.panel->requestCount("GET", Detail), 1);
        // Status requests run in the background: the signal list above has no isLoadingChanged
        // either.
        QVERIFY(!f.store->isLoading());
    }

    void orderStatusRequests() {
        // An empty number is refused with both a false return and a signal, so a caller that only
        // listens is told as well.
        QVERIFY(!f.store->fetchOrderStatus(QString()));
        QCOMPARE(f.recorder->arguments("orderStatusFailed"),
                 QVariantList({QString(), "Missing order number"}));

        // A dropped request's late reply is ignored; a new one goes out at once.
        f.panel->enqueueReply(
            "GET", Detail, FakePanelReply::success(QJsonObject{{"order_no", "A"}, {"status", 1}}).withHold());
        QVERIFY(f.store->fetchOrderStatus(QStringLiteral("A")));
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->heldCount(), 1, 10000);
        // Without this call the request for B would be absorbed by the open one for A, as
        // orderStatusReplies shows.
        f.store->cancelOrderStatusPolling();
        f.panel->setReply("GET", Detail,
                          FakePanelReply::success(QJsonObject{{"order_no", "B"}, {"status", 2}}));
        QVERIFY(f.store->fetchOrderStatus(QStringLiteral("B")));
        QVERIFY(f.recorder->waitFor("orderStatusUpdated", 1, 10000));
        f.panel->releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->heldCount(), 0, 10000);
        f.barrier();
        // Still one update after A's answer was released, and it is B's. A late status 1 for A
        // would otherwise overwrite what the page shows for the newer order.
        QCOMPARE(f.recorder->count("orderStatusUpdated"), 1);
        QCOMPARE(f.recorder->arguments("orderStatusUpdated"), QVariantList({"B", 2}));

        // An outstanding request outlives a sign-out; a new one is refused.
        f.recorder->clear();
        f.panel->setReply(
            "GET", Detail,
            FakePanelReply::success(QJsonObject{{"order_no", "C"}, {"status", 2}}).withDelay(100));
        // The delay leaves time to sign out while the request is open. Its answer is still
        // delivered, unlike a price preview, which is dropped when the account changes.
        QVERIFY(f.store->fetchOrderStatus(QStringLiteral("C")));
        f.auth->logout();
        QVERIFY(f.recorder->waitFor("orderStatusUpdated", 1, 10000));
        QVERIFY(!f.store->fetchOrderStatus(QStringLiteral("C")));
        // The failure names the order along with the reason, and the check after it shows that
        // status errors stay out of the general operationFailed signal.
        QCOMPARE(f.recorder->lastArguments("orderStatusFailed"), QVariantList({"C", kNotLoggedIn}));
        QCOMPARE(f.recorder->count("operationFailed"), 0);
    }
};

// Creates a QCoreApplication, which gives the network code and timers their event loop without a
// display. The .moc include after it is required because a class with Q_OBJECT is defined in this
// .cpp file.
QTEST_GUILESS_MAIN(StoreOrdersTest)
#include "tst_storeorders.moc"

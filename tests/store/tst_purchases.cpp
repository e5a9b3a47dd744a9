// Purchases from order to paid, each on its own order, against a fake panel that keeps an order book.
#include "purchase.h"
#include "sanitizer.h"
#include "storefixture.h"

#include <QPointer>


namespace {

const QString kSite = QStringLiteral("https://www.example.com/tervo");
const QString kPayPage = QStringLiteral("https://pay.example.com/order/1");
// The catalogue plan a redemption buys, and the one the store page buys.
constexpr int kRewardPlan = 1;
constexpr int kStorePlan = 2;
// Ways of payment the fake panel lists: the account balance, one the panel settles from the balance at
// checkout, and one paid in the browser.
constexpr int kBalance = 5;
constexpr int kCredit = 7;
constexpr int kAlipay = 4;

// How the fake panel meets a checkout of an order, by the plan it is for.
enum class Answer {
    Pays,       // settles from the balance and says so
    Lost,       // settles, and the answer is lost
    LostUnpaid, // the answer is lost before anything was settled
    Refused,    // refuses: nothing settled
    Offers,     // offers a payment page
    Gateway,    // settles, and a gateway in front answers with its own error page
};

struct Order {
    int plan = 0;
    int status = 1;
    int checkouts = 0;
};

// The panel's side: orders by number, settled by their checkout.
struct OrderBook {
    QHash<QString, Order> orders;
    QHash<int, Answer> checkoutByPlan;
    int statusDelayMs = 0;
    bool statusUnreadable = false;
    int next = 0;

    void serve(FakePanel& panel) {
        const auto create = [this](const FakePanelRequest& request) {
            const QString number = QStringLiteral("O-%1").arg(++next);
            orders.insert(number, {request.json().value("subscribe_id").toInt(), 1, 0});
            return FakePanelReply::success(QJsonObject{{"order_no", number}});
        };
        panel.setHandler("POST", StorePaths::Purchase, create);
        panel.setHandler("POST", StorePaths::Checkout, [this](const FakePanelRequest& request) {
            const auto it = orders.find(request.json().value("orderNo").toString());
            if (it == orders.end())
                return FakePanelReply::envelope("Order not found");
            ++it->checkouts;
            if (it->status != 1)
                return FakePanelReply::envelope("Order is not pending");
            switch (checkoutByPlan.value(it->plan)) {
            case Answer::Pays:
                it->status = 2;
                return FakePanelReply::success(QJsonObject{{"type", "balance"}});
            case Answer::Lost:
                it->status = 2;
                return FakePanelReply::drop();
            case Answer::LostUnpaid:
                return FakePanelReply::drop();
            case Answer::Refused:
                return FakePanelReply::envelope("Insufficient balance");
            case Answer::Gateway:
                it->status = 2;
                return FakePanelReply::raw("<html><body>504 Gateway Time-out</body></html>", 504, "text/html");
            case Answer::Offers:
                return FakePanelReply::success(QJsonObject{{"type", "url"}, {"checkout_url", kPayPage}});
            }
            return FakePanelReply::drop();
        });
        panel.setHandler("GET", StorePaths::Detail, [this](const FakePanelRequest& request) {
            const QString number = request.queryItem("order_no");
            if (statusUnreadable)
                return FakePanelReply::raw("<html>busy</html>", 200, "text/html").withDelay(statusDelayMs);
            return FakePanelReply::success(QJsonObject{{"order_no", number}, {"status", orders.value(number).status}})
                .withDelay(statusDelayMs);
        });
    }
};

} // namespace

Q_DECLARE_METATYPE(Answer)

class PurchasesTest : public QObject {
    Q_OBJECT

    StoreFixture f;
    OrderBook book;

    // A purchase whose page opens every payment page it is offered.
    Purchase* storePurchase() {
        Purchase* purchase = f.store->newPurchase();
        connect(purchase, &Purchase::checkoutReady, purchase, [purchase] { purchase->waitForPayment(); });
        return purchase;
    }

    int checkoutsOf(int plan) const {
        int count = 0;
        for (const Order& order : book.orders) {
            if (order.plan == plan)
                count += order.checkouts;
        }
        return count;
    }

private slots:
    void initTestCase() {
        StoreFixture::initTestCase();
        Purchase::setPollIntervalForTesting(50);
    }
    void cleanupTestCase() { Purchase::setPollIntervalForTesting(0); }
    void init() {
        QVERIFY(f.init());
        QVERIFY(f.setOfficialSite(kSite));
        f.panel->setReply("GET", StorePaths::SiteConfig, siteReply("¥"));
        f.panel->setReply("GET", StorePaths::Catalogue, listReply({catalogPlan(kRewardPlan, "VIP"), catalogPlan(kStorePlan, "Week")}));
        f.panel->setReply("GET", StorePaths::PaymentMethods,
                          listReply({paymentMethod(kAlipay, "Alipay", "alipay"),
                                     paymentMethod(kBalance, "Balance", "balance"),
                                     paymentMethod(kCredit, "Balance Pay", "credit")}));
        f.panel->setReply("GET", StorePaths::UserPlans, listReply({}));
        QVERIFY(f.loadAll());
        book = OrderBook();
        book.serve(*f.panel);
    }
    void cleanup() { f.cleanup(); }

    // A redemption and a store purchase at once, their checkouts answered, lost or refused in turn: each
    // order is checked out once, and each purchase ends as its own order did.
    void twoAtOnce_data() {
        QTest::addColumn<Answer>("redemption");
        QTest::addColumn<Answer>("purchase");
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("statusDelayMs");
        QTest::addColumn<QString>("redeemed");
        QTest::addColumn<QString>("bought");
        QTest::addColumn<QString>("boughtDetail");
        QTest::newRow("both paid") << Answer::Pays << Answer::Pays << kCredit << 0 << "paid" << "paid" << "";
        QTest::newRow("redemption lost, status slow")
            << Answer::Lost << Answer::Pays << kCredit << 300 << "paid" << "paid" << "";
        QTest::newRow("both lost") << Answer::Lost << Answer::Lost << kCredit << 100 << "paid" << "paid" << "";
        QTest::newRow("redemption lost, purchase refused")
            << Answer::Lost << Answer::Refused << kCredit << 300 << "paid" << "failed" << "Insufficient balance";
        QTest::newRow("redemption refused, purchase lost")
            << Answer::Refused << Answer::Lost << kCredit << 100 << "failed" << "paid" << "";
        QTest::newRow("gateway pages after settling")
            << Answer::Gateway << Answer::Gateway << kCredit << 100 << "paid" << "paid" << "";
        QTest::newRow("redemption lost before settling")
            << Answer::LostUnpaid << Answer::Pays << kCredit << 0 << "unpaid" << "paid" << "";
        QTest::newRow("redemption lost, payment page lost")
            << Answer::Lost << Answer::Lost << kAlipay << 100 << "paid" << "notOpened" << "";
        QTest::newRow("redemption lost, payment page opened")
            << Answer::Lost << Answer::Offers << kAlipay << 100 << "paid" << "waiting" << "";
    }
    void twoAtOnce() {
        QFETCH(Answer, redemption);
        QFETCH(Answer, purchase);
        QFETCH(int, method);
        QFETCH(int, statusDelayMs);
        book.checkoutByPlan = {{kRewardPlan, redemption}, {kStorePlan, purchase}};
        book.statusDelayMs = statusDelayMs;

        Purchase* redeeming = f.store->newPurchase();
        Purchase* buying = storePurchase();
        QSignalSpy redeemEnded(redeeming, &Purchase::finished);
        QVERIFY(redeeming->redeem(kRewardPlan));
        QVERIFY(buying->buy(kStorePlan, 1, method));

        QTRY_VERIFY_WITH_TIMEOUT(redeeming->ended(), waitMs(20000));
        QTRY_VERIFY_WITH_TIMEOUT(buying->ended() || buying->state() == QLatin1String("waiting"), waitMs(20000));
        QTEST(redeeming->state(), "redeemed");
        QTEST(buying->state(), "bought");
        QTEST(buying->detail(), "boughtDetail");
        QCOMPARE(redeemEnded.count(), 1);
        QCOMPARE(book.orders.size(), 2);
        QCOMPARE(checkoutsOf(kRewardPlan), 1);
        QCOMPARE(checkoutsOf(kStorePlan), 1);
        QCOMPARE(redeeming->orderNo().isEmpty(), false);
        QVERIFY(redeeming->orderNo() != buying->orderNo());
        // The redemption paid with the balance method the store keeps out of its list.
        for (const FakePanelRequest& order : f.panel->requests("POST", StorePaths::Purchase)) {
            if (order.json().value("subscribe_id").toInt() == kRewardPlan)
                QCOMPARE(order.json().value("payment").toInt(), kBalance);
        }
    }

    // A check goes on after its view is left, and says how it ended; meanwhile the account's payment under
    // check is named.
    void checkGoesOnAfterLeaving() {
        book.checkoutByPlan = {{kStorePlan, Answer::Lost}};
        book.statusUnreadable = true;
        QPointer<Purchase> buying = storePurchase();
        QSignalSpy ended(buying, &Purchase::finished);
        QVERIFY(buying->buy(kStorePlan, 1, kCredit));
        QTRY_COMPARE_WITH_TIMEOUT(buying->state(), QStringLiteral("checking"), waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!buying->detail().isEmpty(), waitMs(10000));
        QCOMPARE(f.store->paymentUnderCheck(), buying->orderNo());

        buying->hold(true);
        buying->leave();
        QVERIFY(buying->away());
        const int polled = f.panel->requestCount("GET", StorePaths::Detail);
        book.statusUnreadable = false;
        QTRY_COMPARE_WITH_TIMEOUT(buying->state(), QStringLiteral("paid"), waitMs(10000));
        QVERIFY(f.panel->requestCount("GET", StorePaths::Detail) > polled);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(f.store->paymentUnderCheck(), QString());
        QCOMPARE(checkoutsOf(kStorePlan), 1);

        buying->leave();
        QTRY_VERIFY_WITH_TIMEOUT(buying.isNull(), waitMs(10000));
    }

    // The end of a check that the panel never settles.
    void boundEnds_data() {
        QTest::addColumn<int>("method");
        QTest::addColumn<Answer>("checkout");
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("minPolls");
        QTest::addColumn<int>("maxPolls");
        // A payment page may be paid at any time within the wait.
        QTest::newRow("browser, open all along") << kAlipay << Answer::Offers << false << "timeout"
                                                 << Purchase::MaxPolls << Purchase::MaxPolls;
        // A balance order still unpaid long after its lost checkout was not paid: no need to wait it out.
        QTest::newRow("balance, open") << kCredit << Answer::LostUnpaid << false << "unpaid"
                                       << Purchase::UnpaidAfterPolls << Purchase::MaxPolls - 1;
        // No answer ever said: the payment may have gone through.
        QTest::newRow("balance, never read") << kCredit << Answer::LostUnpaid << true << "unconfirmed"
                                             << Purchase::MaxPolls << Purchase::MaxPolls;
    }
    void boundEnds() {
        QFETCH(int, method);
        QFETCH(Answer, checkout);
        QFETCH(int, minPolls);
        QFETCH(int, maxPolls);
        book.checkoutByPlan = {{kStorePlan, checkout}};
        QFETCH(bool, unreadable);
        book.statusUnreadable = unreadable;
        Purchase* buying = storePurchase();
        QVERIFY(buying->buy(kStorePlan, 1, method));
        QTRY_VERIFY_WITH_TIMEOUT(buying->ended(), waitMs(60000));
        QTEST(buying->state(), "ending");
        QVERIFY(f.panel->requestCount("GET", StorePaths::Detail) <= maxPolls);
        QVERIFY2(buying->polls() >= minPolls && buying->polls() <= maxPolls, qPrintable(QString::number(buying->polls())));
        QCOMPARE(checkoutsOf(kStorePlan), 1);
    }

    // A payment page that never arrived is opened again, on the same order, only while the order is open.
    void tryAgain_data() {
        QTest::addColumn<int>("statusMeanwhile");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("checkouts");
        QTest::newRow("still open") << 1 << "waiting" << 2;
        QTest::newRow("paid meanwhile") << 2 << "paid" << 1;
        QTest::newRow("closed meanwhile") << 3 << "failed" << 1;
    }
    void tryAgain() {
        QFETCH(int, statusMeanwhile);
        book.checkoutByPlan = {{kStorePlan, Answer::LostUnpaid}};
        Purchase* buying = storePurchase();
        QVERIFY(buying->buy(kStorePlan, 1, kAlipay));
        QTRY_COMPARE_WITH_TIMEOUT(buying->state(), QStringLiteral("notOpened"), waitMs(10000));
        QCOMPARE(f.panel->requestCount("GET", StorePaths::Detail), 0);

        book.orders[buying->orderNo()].status = statusMeanwhile;
        book.checkoutByPlan = {{kStorePlan, Answer::Offers}};
        QVERIFY(buying->tryAgain());
        QTRY_VERIFY_WITH_TIMEOUT(buying->state() != QLatin1String("opening"), waitMs(10000));
        QTEST(buying->state(), "after");
        QTEST(checkoutsOf(kStorePlan), "checkouts");
        QCOMPARE(book.orders.size(), 1);
    }

    // An account's purchases end with its session: nothing more is asked for them.
    void signOutEndsPurchases() {
        book.checkoutByPlan = {{kStorePlan, Answer::Lost}};
        book.statusUnreadable = true;
        QPointer<Purchase> buying = storePurchase();
        QVERIFY(buying->buy(kStorePlan, 1, kCredit));
        QTRY_COMPARE_WITH_TIMEOUT(buying->state(), QStringLiteral("checking"), waitMs(10000));
        buying->leave();
        f.auth->logout();
        QTRY_VERIFY_WITH_TIMEOUT(buying.isNull(), waitMs(10000));
        const int asked = f.panel->requestCount("GET", StorePaths::Detail);
        f.barrier();
        f.barrier();
        QVERIFY(f.panel->requestCount("GET", StorePaths::Detail) <= asked + 1);
        QCOMPARE(f.store->paymentUnderCheck(), QString());
    }
};

QTEST_GUILESS_MAIN(PurchasesTest)
#include "tst_purchases.moc"

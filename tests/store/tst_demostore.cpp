// The store back end against the demo panel in-process: the data and flows that the app shows with the
// README's demo account, from the catalogue to a paid order.
#include "authHandler.h"
#include "credentialStore.h"
#include "demopanel.h"
#include "memoryCredentialStore.h"
#include "panelseam.h"
#include "signalrecorder.h"
#include "storeHandler.h"
#include "utils.h"
#include "versionChecker.h"

#include <QTest>

// Signs in once to a panel served from this process and runs the tests, in declared order, on that
// one session. The store and the account are process-wide singletons, so what a test leaves
// behind, such as a signal connection or a spent balance, is there for the next. Each test
// therefore records signals with a fresh recorder and removes its own connections. Both order
// tests chain checkout to the order's creation through a signal, then poll the order's status
// until it reads paid.
class DemoStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DemoPanel> panel;
    std::unique_ptr<PanelSeam> seam;
    StoreHandler* store = nullptr;
    AuthHandler* auth = nullptr;

    // Polls the order as the store page does, until the panel reports it paid.
    bool waitUntilPaid(SignalRecorder& recorder, const QString& number) {
        // A false result only means another round: the predicate is run again until the 20 seconds
        // are up, so a failed or unanswered fetch does not end the wait.
        return QTest::qWaitFor(
            [&] {
                // Counted before the fetch, so that only an update arriving after it ends the
                // wait, not one left from an earlier round.
                const int before = recorder.count("orderStatusUpdated");
                if (!store->fetchOrderStatus(number) ||
                    !recorder.waitFor("orderStatusUpdated", before + 1, 10000))
                    return false;
                return recorder.lastArguments("orderStatusUpdated").value(1).toInt() == 2;
            },
            20000);
    }

private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        DemoSeed seed = demoSeed();
        // Keeps the payment well inside the 20 seconds that waitUntilPaid allows.
        seed.store.paymentDelaySeconds = 1;
        panel = std::make_unique<DemoPanel>(seed);
        // Port 0 lets the system pick a free one, so the base address can be read only after this
        // call.
        QVERIFY(panel->listen(0));
        seam = std::make_unique<PanelSeam>(panel->server().baseUrl());
        auth = AuthHandler::getInstance();
        store = StoreHandler::getInstance();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        VersionChecker* checker = VersionChecker::getInstance();
        checker->checkMinimumSupportedVersion();
        QTRY_VERIFY_WITH_TIMEOUT(checker->checked(), 10000);
    }

    void cleanupTestCase() {
        auth->logout();
        // Goes before the panel, whose address it was built on.
        seam.reset();
        panel.reset();
    }

    void catalogueAndPrices() {
        SignalRecorder recorder(store);
        QVERIFY(store->ensureStoreData());
        QVERIFY(recorder.waitFor("storeDataChanged", 1, 10000));
        QCOMPARE(recorder.count("operationFailed"), 0);
        QCOMPARE(store->currencySymbol(), QStringLiteral("¥"));
        QCOMPARE(store->subscriptionNames(), QStringList({"VIP", "VIP Family", "VIP Trial"}));
        QCOMPARE(store->paymentMethodNames(), QStringList({"Alipay", "WeChat Pay", "Balance Pay"}));
        QVERIFY(store->hasBalancePaymentMethod());

        QVERIFY(store->fetchOrderPreview(2, 3, 2));
        QVERIFY(recorder.waitFor("orderPreviewChanged", 1, 10000));
        QCOMPARE(store->getOrderPreview(2, 3, 2).value("amount").toDouble(), 56.72);
        QVERIFY(store->preCreateOrder(2, 3, 2, QStringLiteral("DEMO10")));
        // The coupon takes a tenth off the previewed price: 56.72 less 5.67 (5.672 rounded) leaves
        // 51.05.
        QCOMPARE(store->calculatedAmount(), 51.05);
        QCOMPARE(store->couponDiscount(), 5.67);
        QVERIFY(!store->preCreateOrder(2, 3, 2, QStringLiteral("SPRING2025")));
        QCOMPARE(recorder.lastArguments("operationFailed").value(0).toString(),
                 QStringLiteral("Coupon has expired"));
    }

    // The demo account holds the VIP plan, so buying it renews it; the payment page is a local one.
    void renewalThroughThePaymentPage() {
        SignalRecorder recorder(store);
        QString number;
        // The slot runs inside createOrder, so the number and the checkout's outcome are there,
        // without waiting, once that call returns.
        connect(store, &StoreHandler::orderCreated, this, [this, &number](const QString& created) {
            number = created;
            store->checkoutOrder(created);
        });
        QVERIFY(store->createOrder(2, 1, 3, QStringLiteral("SAVE5")));
        // The store outlives this test: a connection left behind would write to the dead local
        // number and check out the next test's order a second time.
        disconnect(store, &StoreHandler::orderCreated, this, nullptr);
        QVERIFY(!number.isEmpty());
        QCOMPARE(recorder.count("checkoutReady"), 1);
        const QUrl page(recorder.arguments("checkoutReady").value(0).toString());
        QCOMPARE(page.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(page.port(), int(panel->port()));
        QVERIFY(waitUntilPaid(recorder, number));
        QCOMPARE(recorder.count("orderStatusFailed"), 0);
    }

    void balanceOrderPaysAtOnce() {
        auth->refreshUserInfo();
        QTRY_COMPARE_WITH_TIMEOUT(auth->userBalance(), 125.0, 10000);
        SignalRecorder recorder(store);
        connect(store, &StoreHandler::orderCreated, this,
                [this](const QString& created) { store->checkoutOrder(created); });
        QVERIFY(store->createBalanceOrder(3, 1));
        disconnect(store, &StoreHandler::orderCreated, this, nullptr);
        QCOMPARE(recorder.count("balanceCheckoutCompleted"), 1);
        QVERIFY(waitUntilPaid(recorder, recorder.arguments("balanceCheckoutCompleted").value(0).toString()));
        auth->refreshUserInfo();
        // The order cost 3.0: 125.0 before it, 122.0 after.
        QTRY_COMPARE_WITH_TIMEOUT(auth->userBalance(), 122.0, 10000);
    }
};

QTEST_GUILESS_MAIN(DemoStoreTest)
#include "tst_demostore.moc"

// The real window against the demo panel in this process, one answer of the purchase path bent at a time: a
// price check of the wrong shape shows no price and sells nothing; a checkout whose answer is lost or cannot
// be read, or a status answer lost while a payment is under way, is never said failed: the order's status
// says how the payment ended, as the panel holds it.
#include "api.h"
#include "appwindow.h"
#include "authHandler.h"
#include "demopanel.h"
#include "fakepanel.h"
#include "networkHandler.h"
#include "panelreplies.h"
#include "seed.h"
#include "storeHandler.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

const int kWeek = 3;    // "1 wk", ¥3.00
const int kMonthly = 2; // "Monthly Pass", ¥19.90

// A panel envelope whose data is this JSON text, as a bent answer carries it.
FakePanelReply successWith(const QByteArray& data) {
    return FakePanelReply::raw(successEnvelope(data), 200, "application/json");
}

// The panel's own answer without its "msg".
FakePanelReply withoutMsg(const FakePanelReply& reply) {
    QJsonObject body = QJsonDocument::fromJson(reply.body).object();
    body.remove(QStringLiteral("msg"));
    return FakePanelReply::json(body, reply.status);
}

// The test row's name as a file name.
QString fileTag() {
    return QString::fromLatin1(QTest::currentDataTag())
        .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
}

} // namespace

// Every state the store's payment overlay passes through.
class OverlayStates : public QObject {
    Q_OBJECT

public:
    QObject* page = nullptr;
    QStringList seen;
    // The overlay's messages in place of its standard one, each with the state it showed in.
    QStringList details;

public slots:
    void record() { seen.append(page->property("paymentState").toString()); }
    void recordDetail() {
        const QString detail = page->property("paymentStatusDetail").toString();
        if (!detail.isEmpty())
            details.append(page->property("paymentState").toString() + u':' + detail);
    }
};

class StoreOutcomeWindow : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("store-outcome-")};
    QQuickItem* page = nullptr;
    QObject* sheet = nullptr;
    // Since the last purchase began.
    OverlayStates states;

    QQuickItem* sheetItem(const QString& name) {
        return app.child(sheet->property("contentItem").value<QQuickItem*>(), name);
    }

    QString overlayText(const QString& name) { return app.item(name)->property("text").toString(); }

    // The catalogue's prices are all in: every later price check is the sheet's own.
    void waitForCataloguePrices() {
        const QString priced =
            QStringLiteral("catalogPlanOptions.length > 0 && catalogPlanOptions.every(planItemHasOrderPreview)");
        QTRY_VERIFY_WITH_TIMEOUT(app.evaluate(page, priced).toBool(), waitMs(20000));
    }

    void closeSheet() {
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), waitMs(10000));
    }

    // Buys "1 wk" with the method named.
    void buyWeek(const QString& method) {
        states.seen.clear();
        states.details.clear();
        app.buyInStore(page, kWeek, method);
        QTRY_VERIFY_WITH_TIMEOUT(!page->property("paymentOrderNo").toString().isEmpty(), waitMs(20000));
    }

    // The overlay ends paid, as the panel holds the order, without ever having said it failed.
    void expectPaidNeverFailed(const QString& screenshotName) {
        app.expectPaid(page, screenshotName);
        QVERIFY2(!states.seen.contains(QStringLiteral("failed")), qPrintable(states.seen.join(u',')));
        QVERIFY2(!states.seen.contains(QStringLiteral("timeout")), qPrintable(states.seen.join(u',')));
    }

    // The rewards section, its offer and balance known.
    QQuickItem* openRewards() {
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "selectMenuSection",
                                  Q_ARG(QVariant, 3));
        [&] { QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("rewardPage")), waitMs(10000)); }();
        QQuickItem* rewards = app.item(QStringLiteral("rewardPage"));
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(rewards->property("rewardStorePlanReady").toBool() &&
                                         rewards->property("balanceKnown").toBool() &&
                                         StoreHandler::getInstance()->hasBalancePaymentMethod(),
                                     waitMs(20000));
        }();
        return rewards;
    }

    qint64 balanceCents() const { return qRound64(AuthHandler::getInstance()->userBalance() * 100); }

private slots:
    void initTestCase() {
        app.openWith(demo.server());
        QVERIFY(AuthHandler::getInstance()->login(DemoCredentials::Email, DemoCredentials::Password));
        app.expectSignedInMainView();
        app.expectPopupAnnouncement(true);
        AuthHandler* auth = AuthHandler::getInstance();
        auth->refreshUserInfo();
        QTRY_VERIFY_WITH_TIMEOUT(auth->hasUserInfo(), waitMs(10000));
    }

    void cleanupTestCase() { app.shutDown(); }

    void init() {
        // An order leaves the store's data stale until the page loads it again: after a failed row, here.
        StoreHandler::getInstance()->ensureStoreData();
        app.openStore();
        if (!page) {
            page = app.item(QStringLiteral("storePage"));
            sheet = app.window->findChild<QObject*>(QStringLiteral("purchaseDrawer"));
            QVERIFY(page && sheet);
            states.page = page;
            QVERIFY(connect(page, SIGNAL(paymentStateChanged()), &states, SLOT(record())));
            QVERIFY(connect(page, SIGNAL(paymentStatusDetailChanged()), &states, SLOT(recordDetail())));
        }
        waitForCataloguePrices();
    }

    // A failed row leaves nothing in the next one's way.
    void cleanup() {
        if (QTest::currentTestFailed()) {
            qDebug() << "overlay states" << states.seen << page->property("paymentStatusDetail");
            const QList<FakePanelRequest> log = demo.server().requests();
            for (qsizetype i = qMax<qsizetype>(0, log.size() - 12); i < log.size(); ++i)
                qDebug() << log[i].method << log[i].path << log[i].body;
        }
        NetworkRequest::setTimeoutCapForTesting(0);
        demo.server().releaseHeld();
        if (page && page->property("paymentOverlayOpen").toBool())
            QMetaObject::invokeMethod(page, "returnToStoreFromPayment");
        if (sheet && sheet->property("visible").toBool())
            closeSheet();
    }

    // A price check answered with figures of the wrong kind, or without the amount to pay: no price shows
    // and Purchase stays off, the failure is said with Try again, which brings the panel's real price.
    void priceCheckOfTheWrongShape_data() {
        QTest::addColumn<QString>("coupon"); // the coupon whose check is bent; none: the plain price's
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("note");
        const QString price = QStringLiteral("The price could not be checked.");
        const QString coupon = QStringLiteral("The coupon could not be checked.");
        QTest::newRow("price missing")
            << QString() << successWith(R"({"discount":0,"coupon":"","fee_amount":0})") << price;
        QTest::newRow("price a text") << QString() << successWith(R"({"price":"300","amount":"300"})") << price;
        QTest::newRow("price an array")
            << QString() << successWith(R"({"price":[300],"amount":[300]})") << price;
        QTest::newRow("data null") << QString() << successWith("null") << price;
        QTest::newRow("coupon, discount missing")
            << QStringLiteral("SAVE5") << successWith(R"({"price":1990,"amount":1490,"coupon":"SAVE5"})")
            << coupon;
        QTest::newRow("coupon, discount a text")
            << QStringLiteral("SAVE5") << successWith(R"({"price":1990,"amount":1490,"coupon_discount":"500"})")
            << coupon;
        QTest::newRow("coupon, data an array") << QStringLiteral("SAVE5") << successWith("[1490]") << coupon;
    }

    void priceCheckOfTheWrongShape() {
        QFETCH(QString, coupon);
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, note);
        const QString pre = pathOf(ApiEndpoints::Order::Pre);
        const int orders = demo.server().requestCount("POST", pathOf(ApiEndpoints::Order::Purchase)) +
                           demo.server().requestCount("POST", pathOf(ApiEndpoints::Order::Renewal));
        QQuickItem* submit = nullptr;
        if (coupon.isEmpty()) {
            demo.server().enqueueReply("POST", pre, reply);
            app.click(app.planRowFor(page, kWeek));
            QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), waitMs(10000));
            submit = sheetItem(QStringLiteral("checkoutSubmitButton"));
        } else {
            // A coupon accepted first: its discount shows, then the next coupon's check is bent.
            submit = app.openCheckout(page, kMonthly, QStringLiteral("Alipay"), QStringLiteral("DEMO10"));
            QVERIFY(submit);
            QVERIFY(sheetItem(QStringLiteral("discountRow"))->isVisible());
            demo.server().enqueueReply("POST", pre, reply);
            app.typeInto(sheetItem(QStringLiteral("couponField")), coupon);
            app.click(sheetItem(QStringLiteral("applyCouponButton")));
        }
        QQuickItem* failure = sheetItem(QStringLiteral("priceCheckFailure"));
        QVERIFY(failure);
        QTRY_VERIFY_WITH_TIMEOUT(failure->isVisible() && !page->property("previewLoading").toBool(),
                                 waitMs(10000));
        QCOMPARE(app.child(failure, QStringLiteral("loadFailureText"))->property("text").toString(), note);
        QVERIFY(!sheetItem(QStringLiteral("moneyBreakdown"))->isVisible());
        QVERIFY(!submit->isEnabled());
        QCOMPARE(page->property("appliedCoupon").toString(), QString());
        app.screenshot(fileTag() + QStringLiteral("-failed"));
        // Purchase is off: a click buys nothing.
        QTest::mouseClick(app.window, Qt::LeftButton, {},
                          submit->mapToScene(QPointF(submit->width() / 2, submit->height() / 2)).toPoint());

        app.click(app.child(failure, QStringLiteral("loadFailureRetry")));
        QTRY_VERIFY_WITH_TIMEOUT(!failure->isVisible() && submit->isEnabled(), waitMs(10000));
        QCOMPARE(sheetItem(QStringLiteral("totalText"))->property("text").toString(),
                 coupon.isEmpty() ? QStringLiteral("¥3.00") : QStringLiteral("¥14.90"));
        QCOMPARE(page->property("appliedCoupon").toString(), coupon);
        app.screenshot(fileTag() + QStringLiteral("-retried"));
        closeSheet();
        QCOMPARE(demo.server().requestCount("POST", pathOf(ApiEndpoints::Order::Purchase)) +
                     demo.server().requestCount("POST", pathOf(ApiEndpoints::Order::Renewal)),
                 orders);
    }

    // Balance Pay: the panel settles the order, its checkout answer is lost or unreadable. The window asks
    // the order's status, says meanwhile that the payment is being checked, and ends paid. A status that
    // cannot be read either first says that the payment could not be confirmed, never that it failed.
    void checkoutAnswerLost_data() {
        QTest::addColumn<int>("bend");
        QTest::addColumn<bool>("statusUnreadable");
        for (const bool unreadable : {false, true}) {
            const char* status = unreadable ? ", status unreadable" : "";
            QTest::addRow("cut short%s", status) << 0 << unreadable;
            QTest::addRow("without msg%s", status) << 1 << unreadable;
            QTest::addRow("reset after settling%s", status) << 2 << unreadable;
        }
    }

    void checkoutAnswerLost() {
        QFETCH(int, bend);
        QFETCH(bool, statusUnreadable);
        const qint64 before = balanceCents();
        const QString detail = pathOf(ApiEndpoints::Order::Detail);
        const auto bent = [bend](const FakePanelReply& reply) {
            if (bend == 0)
                return FakePanelReply(reply).withBodyCutAfter(reply.body.size() / 2);
            if (bend == 1)
                return withoutMsg(reply);
            return FakePanelReply::drop();
        };
        demo.server().bendNext("POST", pathOf(ApiEndpoints::Portal::OrderCheckout), bent);
        // Cut short twice: the second answer waits until the window has been looked at.
        const FakePanelReply unreadable =
            FakePanelReply::raw("{\"msg\":\"success\",\"data\":{\"sta", 200, "application/json");
        if (statusUnreadable) {
            demo.server().enqueueReply("GET", detail, unreadable);
            demo.server().enqueueReply("GET", detail, FakePanelReply(unreadable).withHold());
        }
        const int statusAsked = demo.server().requestCount("GET", detail);
        buyWeek(QStringLiteral("Balance Pay"));

        QTRY_VERIFY_WITH_TIMEOUT(demo.server().requestCount("GET", detail) > statusAsked, waitMs(10000));
        if (statusUnreadable) {
            QTRY_COMPARE_WITH_TIMEOUT(demo.server().heldCount(), 1, waitMs(20000));
            QCOMPARE(overlayText(QStringLiteral("paymentOverlayMessage")),
                     QStringLiteral("The payment could not be confirmed yet. We will keep checking."));
            QCOMPARE(page->property("paymentState").toString(), QStringLiteral("waiting"));
            QCOMPARE(overlayText(QStringLiteral("paymentOverlayTitle")), QStringLiteral("Payment in progress"));
            app.screenshot(fileTag() + QStringLiteral("-unconfirmed"));
            demo.server().releaseHeld();
        }
        expectPaidNeverFailed(fileTag() + QStringLiteral("-paid"));
        QTRY_COMPARE_WITH_TIMEOUT(balanceCents(), before - 300, waitMs(10000));
    }

    // While the browser pays, one order-status answer is lost (reset, or no answer in time): the wait goes
    // on, and the paid status that follows ends it paid.
    void statusLostDuringBrowserWait_data() {
        QTest::addColumn<FakePanelReply>("lost");
        QTest::addColumn<int>("times"); // Qt asks again by itself on a connection reset before the answer
        QTest::addColumn<int>("timeCap"); // the time limit of every request: 30 s stands for it
        QTest::addColumn<QString>("detail");
        QTest::newRow("reset") << FakePanelReply::drop() << 4 << 0 << "Unable to connect to server";
        QTest::newRow("no answer in time") << FakePanelReply::never() << 1 << 5000 << "Connection timed out";
    }

    void statusLostDuringBrowserWait() {
        QFETCH(FakePanelReply, lost);
        QFETCH(int, times);
        QFETCH(int, timeCap);
        QFETCH(QString, detail);
        BrowserRecorder browser;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        const auto restore = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); });
        NetworkRequest::setTimeoutCapForTesting(timeCap);
        const QString path = pathOf(ApiEndpoints::Order::Detail);
        for (int i = 0; i < times; ++i)
            demo.server().enqueueReply("GET", path, lost);
        const int statusAsked = demo.server().requestCount("GET", path);
        buyWeek(QStringLiteral("Alipay"));
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, waitMs(10000));
        expectPaidNeverFailed(fileTag() + QStringLiteral("-paid"));
        QVERIFY2(states.details.contains(QStringLiteral("waiting:") + detail),
                 qPrintable(states.details.join(u',')));
        QVERIFY(demo.server().requestCount("GET", path) >= statusAsked + times + 1);
    }

    // A redemption being checked and a store purchase at once: the redemption's checkout answer is lost and its
    // status answer slow, its sheet closed; the store's purchase, warned of the payment under check, is checked
    // out once and said paid; the redemption's own end is said when its status comes. Each order is paid once.
    void redemptionAndPurchaseAtOnce() {
        const QString checkout = pathOf(ApiEndpoints::Portal::OrderCheckout);
        const QString detail = pathOf(ApiEndpoints::Order::Detail);
        QQuickItem* rewards = openRewards();
        QObject* redeemSheet = app.window->findChild<QObject*>(QStringLiteral("redeemCheckoutDrawer"));
        const qint64 before = balanceCents();
        const int checkouts = demo.server().requestCount("POST", checkout);
        demo.server().bendNext("POST", checkout, [](const FakePanelReply&) { return FakePanelReply::drop(); });
        demo.server().holdNext("GET", detail);

        app.click(app.child(rewards, QStringLiteral("redeemButton")));
        QTRY_VERIFY_WITH_TIMEOUT(redeemSheet->property("opened").toBool(), waitMs(10000));
        QQuickItem* submit =
            app.child(redeemSheet->property("contentItem").value<QQuickItem*>(), QStringLiteral("checkoutSubmitButton"));
        app.click(submit);
        QTRY_COMPARE_WITH_TIMEOUT(demo.server().heldCount(), 1, waitMs(10000));
        QCOMPARE(app.child(submit, QStringLiteral("checkoutSubmitLabel"))->property("text").toString(),
                 QStringLiteral("Checking payment..."));
        QTest::keyClick(app.window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!redeemSheet->property("visible").toBool(), waitMs(10000));
        QVERIFY(!rewards->property("redeemCheckoutInProgress").toBool());
        const QString redemptionOrder = StoreHandler::getInstance()->paymentUnderCheck();
        QVERIFY(!redemptionOrder.isEmpty());

        app.openStore();
        waitForCataloguePrices();
        states.seen.clear();
        QQuickItem* buy = app.openCheckout(page, kWeek, QStringLiteral("Balance Pay"));
        QVERIFY(buy);
        app.click(buy);
        QObject* prompt = app.window->findChild<QObject*>(QStringLiteral("underCheckDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(prompt->property("opened").toBool(), waitMs(10000));
        QVERIFY(prompt->property("messageText").toString().contains(redemptionOrder));
        app.screenshot(QStringLiteral("under-check-prompt"));
        app.click(app.item(QStringLiteral("underCheckContinueButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), waitMs(10000));
        expectPaidNeverFailed(QStringLiteral("purchase-beside-redemption-paid"));
        QCOMPARE(demo.server().requestCount("POST", checkout), checkouts + 2);

        // The redemption's status comes: the window says how it ended, though its page is not in sight.
        demo.server().releaseHeld();
        QObject* message = app.window->findChild<QObject*>(QStringLiteral("messageDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(message->property("opened").toBool(), waitMs(20000));
        QCOMPARE(app.item(QStringLiteral("messageTitleText"))->property("text").toString(), QStringLiteral("Redeemed"));
        app.screenshot(QStringLiteral("redemption-said-elsewhere"));
        app.click(app.item(QStringLiteral("messageOkButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!message->property("visible").toBool(), waitMs(10000));
        QCOMPARE(StoreHandler::getInstance()->paymentUnderCheck(), QString());
        QCOMPARE(demo.server().requestCount("POST", checkout), checkouts + 2);
        QTRY_COMPARE_WITH_TIMEOUT(balanceCents(), before - 1990 - 300, waitMs(10000));
    }

    // Rewards: the redemption's checkout answer is lost after the panel took the points. The status is asked
    // (a second press meanwhile redeems nothing), the redemption is said done and the points are read again.
    void redemptionAnswerLost() {
        QQuickItem* rewards = openRewards();
        QObject* redeemSheet = app.window->findChild<QObject*>(QStringLiteral("redeemCheckoutDrawer"));
        QQuickItem* flash = app.item(QStringLiteral("redeemFlash"));
        // The titles the flash showed; a title stays on show for seconds.
        QStringList flashTitles;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            const QString title = flash->property("title").toString();
            if (flash->property("active").toBool() && !flashTitles.contains(title))
                flashTitles.append(title);
        });
        watch.start(10);
        const qint64 before = balanceCents();
        const QString purchase = pathOf(ApiEndpoints::Order::Purchase);
        const QString renewal = pathOf(ApiEndpoints::Order::Renewal);
        const auto orderCount = [&] {
            return demo.server().requestCount("POST", purchase) + demo.server().requestCount("POST", renewal);
        };
        const int orders = orderCount();
        const QString detail = pathOf(ApiEndpoints::Order::Detail);
        demo.server().bendNext("POST", pathOf(ApiEndpoints::Portal::OrderCheckout),
                               [](const FakePanelReply&) { return FakePanelReply::drop(); });
        demo.server().holdNext("GET", detail);

        app.click(app.child(rewards, QStringLiteral("redeemButton")));
        QTRY_VERIFY_WITH_TIMEOUT(redeemSheet->property("opened").toBool(), waitMs(10000));
        auto* content = redeemSheet->property("contentItem").value<QQuickItem*>();
        QQuickItem* submit = app.child(content, QStringLiteral("checkoutSubmitButton"));
        app.click(submit);
        QTRY_COMPARE_WITH_TIMEOUT(demo.server().heldCount(), 1, waitMs(10000));
        QCOMPARE(app.child(submit, QStringLiteral("checkoutSubmitLabel"))->property("text").toString(),
                 QStringLiteral("Checking payment..."));
        QVERIFY(!submit->isEnabled());
        app.screenshot(QStringLiteral("redeem-checking"));
        QTest::mouseClick(app.window, Qt::LeftButton, {},
                          submit->mapToScene(QPointF(submit->width() / 2, submit->height() / 2)).toPoint());
        demo.server().releaseHeld();

        QTRY_VERIFY_WITH_TIMEOUT(flashTitles.contains(QStringLiteral("Redeemed")), waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(balanceCents(), before - 1990, waitMs(10000));
        QQuickItem* points = app.child(rewards, QStringLiteral("rewardBalanceText"));
        QTRY_COMPARE_WITH_TIMEOUT(points->property("text").toString(),
                                  QString::number((before - 1990) / 100.0, 'f', 2), waitMs(10000));
        app.screenshot(QStringLiteral("redeem-done"));
        QCOMPARE(flashTitles, QStringList{QStringLiteral("Redeemed")});
        QCOMPARE(orderCount(), orders + 1);
        QVERIFY(!rewards->property("redeemCheckoutInProgress").toBool());
    }
};

QTEST_MAIN(StoreOutcomeWindow)
#include "tst_store_outcome_window.moc"

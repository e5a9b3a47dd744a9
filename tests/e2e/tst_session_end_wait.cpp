// The real window against the demo panel in this process: the panel ends the session (the user
// information and the renewed sign-in refused) while one of a page's calls waits for its reply. A synchronous
// call's session end comes after the call: until its reply the page keeps what it shows (the rows the click
// came from). A purchase does not wait: the session ends at once, and the order's late answer is checked out
// for nobody. Then the app is signed out, alive, and the page works again for the next sign-in.
#include "appwindow.h"
#include "authHandler.h"
#include "demopanel.h"
#include "seed.h"
#include "storeHandler.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

enum class Flow { PlanPrice, StoreOrder, TicketOpen, TicketReply, Redemption };

const QString kTicket = QStringLiteral("Invoice for my yearly plan");

// The renewal's refusal has been taken in: the session's end is decided from here on.
bool renewalRefused = false;
QtMessageHandler testHandler = nullptr;

void watchRenewal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("[AuthHandler] reauthenticate error")))
        renewalRefused = true;
    testHandler(type, context, message);
}

} // namespace

Q_DECLARE_METATYPE(Flow)

class SessionEndWait : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("session-end-")};
    bool popupSeen = false;

    void signIn() {
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        app.expectSignedInMainView();
        app.expectPopupAnnouncement(!popupSeen);
        popupSeen = true;
    }

    QQuickItem* showSection(int section, const char* pageName) {
        QMetaObject::invokeMethod(app.item("mainContent"), "selectMenuSection", Q_ARG(QVariant, section));
        QQuickItem* page = nullptr;
        [&] { QTRY_VERIFY_WITH_TIMEOUT((page = app.item(pageName)) && page->isVisible(), waitMs(10000)); }();
        return page;
    }

    // Ready to redeem: the catalogue's plan, the balance payment and the account's points are in (until
    // then the button says the balance falls short and opens no sheet), the last flow's sheet has gone and
    // the page stands still (a press on a moving page stops it instead of clicking), however late the
    // machine makes each of them.
    QQuickItem* showRewards() {
        QQuickItem* page = showSection(3, "rewardPage");
        if (!page)
            return nullptr;
        auto* sheet = page->findChild<QObject*>(QStringLiteral("redeemCheckoutDrawer"));
        QQuickItem* scroll = app.child(page, QStringLiteral("rewardScroll"));
        const auto ready = [&] {
            const double points = page->property("rewardPointsValue").toDouble();
            return page->property("rewardStorePlanReady").toBool() &&
                   StoreHandler::getInstance()->hasBalancePaymentMethod() &&
                   !AuthHandler::getInstance()->isLoading() &&
                   points >= page->property("rewardStorePlanCost").toDouble() &&
                   !sheet->property("visible").toBool() && !scroll->property("moving").toBool();
        };
        [&] { QTRY_VERIFY_WITH_TIMEOUT(ready(), waitMs(20000)); }();
        return page;
    }

    // The redemption's sheet, opened by the page's button; on a failure, what the page showed.
    QObject* openRedeemSheet(QQuickItem* page) {
        auto* sheet = page->findChild<QObject*>(QStringLiteral("redeemCheckoutDrawer"));
        app.click(app.child(page, QStringLiteral("redeemButton")));
        QQuickItem* flash = app.child(page, QStringLiteral("redeemFlash"));
        const auto state = [&] {
            return QStringLiteral("points %1 of %2 needed; page %3, signed %4; sheet %5 at %6; flash %7: %8")
                .arg(page->property("rewardPointsValue").toDouble())
                .arg(page->property("rewardStorePlanCost").toDouble())
                .arg(page->property("active").toBool() ? QStringLiteral("active") : QStringLiteral("inactive"),
                     AuthHandler::getInstance()->isLoggedIn() ? QStringLiteral("in") : QStringLiteral("out"),
                     sheet->property("visible").toBool() ? QStringLiteral("shown") : QStringLiteral("hidden"))
                .arg(sheet->property("position").toDouble())
                .arg(flash->property("active").toBool() ? QStringLiteral("shown") : QStringLiteral("hidden"),
                     flash->property("message").toString());
        };
        [&] { QTRY_VERIFY2_WITH_TIMEOUT(sheet->property("opened").toBool(), qPrintable(state()), waitMs(10000)); }();
        return sheet;
    }

    // With the catalogue's own prices in: the rows stay as they are, and the next price asked for is a
    // click's.
    QQuickItem* openStore() {
        app.openStore();
        QQuickItem* page = app.item("storePage");
        const QString allPriced = QStringLiteral("catalogPlanOptions.every(planItemHasOrderPreview)");
        [&] { QTRY_VERIFY_WITH_TIMEOUT(app.evaluate(page, allPriced).toBool(), waitMs(20000)); }();
        return page;
    }

    // Goes as far as the flow's last click; `witness` is a row of the page made from the account's data,
    // which the session's end takes away.
    QQuickItem* prepare(Flow flow, QPointer<QQuickItem>& witness) {
        QQuickItem* target = nullptr;
        [&] {
            switch (flow) {
            case Flow::PlanPrice:
            case Flow::StoreOrder: {
                QQuickItem* page = openStore();
                // The monthly plan, which the demo account holds: its order renews it.
                witness = app.planRowFor(page, 2);
                QVERIFY(witness);
                target = flow == Flow::PlanPrice ? witness.data()
                                                 : app.openCheckout(page, 2, QStringLiteral("Balance Pay"));
                break;
            }
            case Flow::TicketOpen:
            case Flow::TicketReply: {
                showSection(2, "ticketPage");
                QTRY_VERIFY_WITH_TIMEOUT(app.ticketRow(kTicket), waitMs(20000));
                QTRY_VERIFY_WITH_TIMEOUT(!app.item("ticketLoadingOverlay")->property("active").toBool(),
                                         waitMs(10000));
                witness = app.ticketRow(kTicket);
                if (flow == Flow::TicketOpen) {
                    target = witness;
                    break;
                }
                app.click(witness);
                auto* drawer = app.window->findChild<QObject*>(QStringLiteral("detailDrawer"));
                QTRY_VERIFY_WITH_TIMEOUT(drawer->property("opened").toBool(), waitMs(10000));
                QTRY_COMPARE_WITH_TIMEOUT(app.item("drawerTitle")->property("text").toString(), kTicket,
                                          waitMs(10000));
                app.typeInto(app.item("replyInput"), QStringLiteral("Is the invoice ready?"));
                target = app.item("replyButton");
                break;
            }
            case Flow::Redemption: {
                QQuickItem* page = showRewards();
                QVERIFY(page);
                witness = app.child(page, QStringLiteral("redeemOptionRow"));
                QObject* sheet = openRedeemSheet(page);
                if (QTest::currentTestFailed())
                    return;
                auto* content = sheet->property("contentItem").value<QQuickItem*>();
                target = app.child(content, QStringLiteral("checkoutSubmitButton"));
                break;
            }
            }
        }();
        return target;
    }

    // The flow once more, for the account signed in again: it ends as it does without a session's end.
    void expectWorks(Flow flow) {
        switch (flow) {
        case Flow::PlanPrice:
        case Flow::StoreOrder: {
            QQuickItem* page = openStore();
            app.buyInStore(page, 3, QStringLiteral("Balance Pay"));
            app.expectPaid(page, QStringLiteral("paid-again"));
            break;
        }
        case Flow::TicketOpen:
        case Flow::TicketReply: {
            showSection(2, "ticketPage");
            QTRY_VERIFY_WITH_TIMEOUT(app.ticketRow(kTicket), waitMs(20000));
            QTRY_VERIFY_WITH_TIMEOUT(!app.item("ticketLoadingOverlay")->property("active").toBool(),
                                     waitMs(10000));
            app.click(app.ticketRow(kTicket));
            auto* drawer = app.window->findChild<QObject*>(QStringLiteral("detailDrawer"));
            QTRY_VERIFY_WITH_TIMEOUT(drawer->property("opened").toBool(), waitMs(10000));
            app.typeInto(app.item("replyInput"), QStringLiteral("Any news?"));
            app.click(app.item("replyButton"));
            QTRY_VERIFY_WITH_TIMEOUT(AppWindow::hasMessage(app.conversation(), false, 1, QStringLiteral("Any news?")),
                                     waitMs(10000));
            app.click(app.item("backButton"));
            QTRY_VERIFY_WITH_TIMEOUT(!drawer->property("visible").toBool(), waitMs(10000));
            break;
        }
        case Flow::Redemption: {
            QQuickItem* page = showRewards();
            QVERIFY(page);
            QObject* sheet = openRedeemSheet(page);
            if (QTest::currentTestFailed())
                return;
            auto* content = sheet->property("contentItem").value<QQuickItem*>();
            app.click(app.child(content, QStringLiteral("checkoutSubmitButton")));
            QQuickItem* flash = app.child(page, QStringLiteral("redeemFlash"));
            QTRY_COMPARE_WITH_TIMEOUT(flash->property("title").toString(), QStringLiteral("Redeemed"),
                                      waitMs(20000));
            break;
        }
        }
    }

private slots:
    void initTestCase() {
        testHandler = qInstallMessageHandler(watchRenewal);
        app.openWith(demo.server());
    }

    void cleanupTestCase() {
        app.shutDown();
        qInstallMessageHandler(testHandler);
    }

    void sessionEndsAfterTheCall_data() {
        QTest::addColumn<Flow>("flow");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("call"); // the panel call whose reply the click waits for
        QTest::addColumn<bool>("nested");  // the click's call waits in a nested event loop
        // A plan row's click asks for the order's price.
        QTest::newRow("store order: the plan's price")
            << Flow::PlanPrice << QByteArray("POST") << QStringLiteral("/v1/public/order/pre") << true;
        QTest::newRow("store order: the order")
            << Flow::StoreOrder << QByteArray("POST") << QStringLiteral("/v1/public/order/renewal") << false;
        // A ticket row's click loads the conversation the reply goes to.
        QTest::newRow("ticket: opening it")
            << Flow::TicketOpen << QByteArray("GET") << QStringLiteral("/v1/public/ticket/detail") << true;
        QTest::newRow("ticket reply")
            << Flow::TicketReply << QByteArray("POST") << QStringLiteral("/v1/public/ticket/follow") << true;
        // The demo account holds the plan it redeems: the order renews it.
        QTest::newRow("reward redemption")
            << Flow::Redemption << QByteArray("POST") << QStringLiteral("/v1/public/order/renewal") << false;
    }

    void sessionEndsAfterTheCall() {
        QFETCH(Flow, flow);
        QFETCH(QByteArray, method);
        QFETCH(QString, call);
        QFETCH(bool, nested);
        AuthHandler* auth = AuthHandler::getInstance();
        signIn();
        QPointer<QQuickItem> witness;
        QQuickItem* target = prepare(flow, witness);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(target && witness);

        // The call's request is held; meanwhile the panel refuses the session and the password (as the
        // rewards page's refresh of the user information meets it), and the reply goes out once the
        // refusal is in.
        FakePanel& panel = demo.server();
        renewalRefused = false;
        bool replied = false;
        bool signedInAtReply = false;
        bool witnessAtReply = false;
        QTimer release;
        release.setInterval(20);
        connect(&release, &QTimer::timeout, this, [&] {
            if (!renewalRefused)
                return;
            release.stop();
            replied = true;
            signedInAtReply = auth->isLoggedIn();
            witnessAtReply = !witness.isNull();
            panel.releaseHeld();
        });
        QMetaObject::Connection held;
        const auto heldCall = [&](const QString& received, const QString& path) {
            if (received.toLatin1() != method || path != call)
                return;
            disconnect(held);
            panel.enqueueReply("GET", QStringLiteral("/v1/public/user/info"),
                               FakePanelReply::error(401, QStringLiteral("invalid access")));
            panel.enqueueReply("POST", QStringLiteral("/v1/auth/login"),
                               FakePanelReply::error(401, QStringLiteral("invalid email or password")));
            QTimer::singleShot(0, auth, [auth] { auth->refreshUserInfo(); });
            release.start();
        };
        held = connect(&panel, &FakePanel::requestReceived, this, heldCall);
        const auto cleanup = qScopeGuard([&] { disconnect(held); });
        panel.holdNext(method, call);
        app.click(target);

        const QString checkout = QStringLiteral("/v1/public/portal/order/checkout");
        const int checkouts = panel.requestCount("POST", checkout);
        QTRY_VERIFY_WITH_TIMEOUT(replied, waitMs(20000));
        if (nested) {
            QVERIFY2(signedInAtReply, "the session ended while the call waited");
            QVERIFY2(witnessAtReply, "the page's row went while the call waited");
        }
        QTRY_VERIFY_WITH_TIMEOUT(!auth->isLoggedIn(), waitMs(20000));
        QTRY_VERIFY_WITH_TIMEOUT(app.shown("loginView"), waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(witness.isNull(), waitMs(10000));
        app.screenshot(QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-"));

        signIn();
        expectWorks(flow);
        // The order answered after the session's end was checked out for nobody: only the next one was.
        if (flow == Flow::StoreOrder || flow == Flow::Redemption)
            QCOMPARE(panel.requestCount("POST", checkout), checkouts + 1);
    }
};

QTEST_MAIN(SessionEndWait)
#include "tst_session_end_wait.moc"

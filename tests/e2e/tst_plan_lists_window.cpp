// The user's plans and their share-link bodies as large as their reply caps allow, against the real window
// and the demo panel in this process: the window answers its events throughout a sign-in and the node
// picker's opening, memory stays within a fixed bound, and the window says where it cut a list.
#include "appwindow.h"
#include "authHandler.h"
#include "demoannouncements.h"
#include "demopanel.h"
#include "networkHandler.h"
#include "panelLimits.h"
#include "panelreplies.h"
#include "seed.h"
#include "subscribeHandler.h"
#include "subscription.h"
#include "windowcost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// What one reply may cost the window at most: the longest wait of its GUI thread, and the resident memory
// above what the window held before the step.
constexpr qint64 kWorstWaitMs = 400;
constexpr qint64 kPeakAboveStartMb = 400;

// Base64 of `count` share links of about 70 bytes, each node a cluster of its own.
QByteArray shareLinkBody(int count) {
    QByteArray text;
    text.reserve(qsizetype(count) * 72);
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        text += "vless://0b7c2a52-8f3e-4c55-9a51-2f0c1d9e4b7a@h" + n + ":443#N" + n + "-VIP\n";
    }
    return text.toBase64();
}

// The plan-list reply of `count` usable plans, each record about 700 bytes.
QByteArray planListBody(int count) {
    const QString description = QStringLiteral("Unlimited routes in every region, ").repeated(12);
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        list.append(QJsonObject{{"id", i + 1},
                                {"user_id", 1},
                                {"order_id", 1000 + i},
                                {"subscribe_id", 3},
                                {"subscribe", QJsonObject{{"id", 3},
                                                          {"name", QStringLiteral("Plan %1").arg(i)},
                                                          {"description", description},
                                                          {"traffic", 107374182400LL},
                                                          {"device_limit", 3},
                                                          {"reset_cycle", 1}}},
                                {"start_time", 1700000000},
                                {"expire_time", 0},
                                {"traffic", 107374182400LL},
                                {"download", 0},
                                {"upload", 0},
                                {"token", QStringLiteral("plan-token-%1").arg(i)},
                                {"status", 1},
                                {"created_at", 1700000000 + i},
                                {"updated_at", 1700000000 + i},
                                {"is_try_out", false}});
    }
    const QJsonObject reply{{"msg", "success"}, {"data", QJsonObject{{"list", list}, {"total", count}}}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

} // namespace

class PlanListsWindow : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("plan-lists-")};

    // The connection page with the fetched plans, drawn.
    bool plansShown() const {
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QQuickItem* card = app.planCard();
        QQuickItem* overlay = app.item(QStringLiteral("subscriptionsLoadingOverlay"));
        return plans->hasFetchedNodes() && !plans->isLoading() && plans->subscriptionCount() > 0 && card &&
               card->isVisible() && overlay && !overlay->property("active").toBool();
    }

    WindowCost signIn() {
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        if (!QTest::qWaitFor([this] { return !app.planCard(); }, 10000))
            return {};
        return measureWindowCost(
            app.window,
            [auth] { QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password)); },
            [this] { return plansShown(); });
    }

private slots:
    void initTestCase() {
        // No popup announcement lies over the page.
        installDemoAnnouncements(demo.server(), QJsonArray{}, [](const FakePanelRequest&) { return true; });
        app.openWith(demo.server());
    }

    void cleanupTestCase() { app.shutDown(); }

    // Every plan of the account comes with 350,000 share links (the body just within its cap).
    void signInWithShareLinksAtTheirCap() {
        const QByteArray body = shareLinkBody(350000);
        QVERIFY(body.size() <= ReplyLimit::PlanConfiguration);
        demo.server().setHandler("GET", pathOf(ApiEndpoints::Subscribe::Config),
                                 [body](const FakePanelRequest&) { return FakePanelReply::raw(body); });

        expectWithinBounds(signIn(), QStringLiteral("sign-in, 350,000 share links a plan"), kWorstWaitMs,
                           kPeakAboveStartMb);
        const QString url = SubscribeHandler::getInstance()->getSubscriptionUrl(0);
        QCOMPARE(SubscriptionHandler::getInstance()->getSubscription(url).tags.size(), PanelLimit::PlanNodes);
    }

    // The picker of the plan of 350,000 share links lists the clusters of the nodes kept, and says that
    // the plan had more.
    void nodePickerOfTheCutPlan() {
        QQuickItem* picker = app.item(QStringLiteral("nodePickerPage"));
        QQuickItem* list = app.child(picker, QStringLiteral("nodePickerList"));
        QVERIFY(picker && list);
        const auto open = [this] {
            app.click(app.child(app.planCard(), QStringLiteral("nodeSelectorButton")));
        };
        const auto shown = [picker, list] {
            return picker->property("opacity").toDouble() == 1.0 && list->property("count").toInt() > 0;
        };
        expectWithinBounds(measureWindowCost(app.window, open, shown), 
                           QStringLiteral("node picker of the cut plan"), kWorstWaitMs, kPeakAboveStartMb);
        QCOMPARE(list->property("count").toInt(), PanelLimit::PlanNodes);
        QQuickItem* notice = app.child(picker, QStringLiteral("nodesCutNotice"));
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(notice->property("text").toString(), QStringLiteral("Showing the first 5000 nodes."));
        app.screenshot(QStringLiteral("node-picker-cut"));
        app.click(app.child(picker, QStringLiteral("nodePickerBackButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isVisible(), 10000);
    }

    // The account holds 10,000 plans (the plan list just within its cap): the first plans are downloaded,
    // the others are not, and the page says so.
    void signInWithPlansAtTheirCap() {
        const QByteArray list = planListBody(10000);
        QVERIFY(list.size() <= ReplyLimit::PanelJson);
        const QByteArray nodes = shareLinkBody(20);
        serveJson(demo.server(), pathOf(ApiEndpoints::User::Subscribe), list);
        demo.server().setHandler("GET", pathOf(ApiEndpoints::Subscribe::Config),
                                 [nodes](const FakePanelRequest&) { return FakePanelReply::raw(nodes); });
        demo.server().clearRequests();

        expectWithinBounds(signIn(), QStringLiteral("sign-in, 10,000 plans"), kWorstWaitMs,
                           kPeakAboveStartMb);
        QCOMPARE(SubscribeHandler::getInstance()->subscriptionCount(), PanelLimit::UserPlans);
        QCOMPARE(demo.server().requestCount("GET", pathOf(ApiEndpoints::Subscribe::Config)),
                 PanelLimit::UserPlans);
        QQuickItem* notice = app.item(QStringLiteral("plansCutNotice"));
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(notice->property("text").toString(), QStringLiteral("Only the first 50 plans are loaded."));
        app.screenshot(QStringLiteral("plans-cut"));
    }
};

QTEST_MAIN(PlanListsWindow)
#include "tst_plan_lists_window.moc"

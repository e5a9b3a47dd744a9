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

// What one reply may cost the window at most: the longest CPU stretch of its GUI thread without a turn of
// its event loop, and the resident memory above what the window held before the step.
constexpr qint64 kCpuBoundMs = 300;
constexpr qint64 kPeakAboveStartMb = 400;

} // namespace

class PlanListsWindow : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("plan-lists-")};

    WindowCost signIn() {
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        if (!QTest::qWaitFor([this] { return !app.planCard(); }, waitMs(10000)))
            return {};
        return measureWindowCost(
            app.window,
            [auth] { QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password)); },
            [this] { return app.plansShown(); });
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

        expectWithinBounds(signIn(), QStringLiteral("sign-in, 350,000 share links a plan"), kCpuBoundMs,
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
                           QStringLiteral("node picker of the cut plan"), kCpuBoundMs, kPeakAboveStartMb);
        QCOMPARE(list->property("count").toInt(), PanelLimit::PlanNodes);
        QQuickItem* notice = app.child(picker, QStringLiteral("nodesCutNotice"));
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(notice->property("text").toString(), QStringLiteral("Showing the first 5000 nodes."));
        app.screenshot(QStringLiteral("node-picker-cut"));
        app.click(app.child(picker, QStringLiteral("nodePickerBackButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isVisible(), waitMs(10000));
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

        expectWithinBounds(signIn(), QStringLiteral("sign-in, 10,000 plans"), kCpuBoundMs,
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

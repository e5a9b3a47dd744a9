// A plan list that could not be loaded, against the real window and the demo panel in this process: at a
// sign-in, after a restored session and beside a resumed connection, the connection page and the menu
// never tell the account that it holds no plan. They say the plans could not be loaded, keep what was on
// show, and a retry brings the plans.
#include "appwindow.h"
#include "authHandler.h"
#include "demoannouncements.h"
#include "demopanel.h"
#include "networkHandler.h"
#include "panelreplies.h"
#include "seed.h"
#include "service.h"
#include "subscribeHandler.h"

#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <tuple>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

Q_DECLARE_METATYPE(FakePanelReply)

namespace {

const QStringList kNoPlanTexts = {QStringLiteral("No active plan"), QStringLiteral("Purchase Plan"),
                                  QStringLiteral("Claim free plan time")};
const QString kLoadFailed = QStringLiteral("Your plans could not be loaded.");

// The texts that `item` and what lies in it show.
QStringList shownTexts(const QQuickItem* item) {
    QStringList texts;
    if (!item || !item->isVisible() || item->opacity() == 0.0)
        return texts;
    const QString text = item->property("text").toString();
    if (!text.isEmpty())
        texts.append(text);
    const QList<QQuickItem*> children = item->childItems();
    for (const QQuickItem* child : children)
        texts += shownTexts(child);
    return texts;
}

} // namespace

class PlanFailureWindow : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("plan-failure-")};

    QQuickItem* page() const { return app.item(QStringLiteral("subscriptionsPage")); }

    // Signed in with the demo account's plans on show (they are stored, so one can be resumed later).
    void signedInWithPlans() {
        AuthHandler* auth = AuthHandler::getInstance();
        if (!auth->isLoggedIn())
            QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        if (!plans->hasFetchedNodes() || plans->planListFailed())
            QVERIFY(plans->fetchNodes());
        QTRY_VERIFY_WITH_TIMEOUT(app.plansShown() && !plans->planListFailed(), waitMs(20000));
    }

    void openMenu() {
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "showMenuPage");
        QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("menuPage")), waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(app.item(QStringLiteral("menuOverlay"))->x(), 0.0, waitMs(10000));
    }

    // The menu's line under "Expires".
    QString menuExpiryText() const {
        return app.child(app.item(QStringLiteral("menuPage")), QStringLiteral("expiryDateText"))
            ->property("text")
            .toString();
    }

    void hideMenu() {
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "hideMenuPage");
        QTRY_VERIFY_WITH_TIMEOUT(!app.shown(QStringLiteral("menuOverlay")), waitMs(10000));
    }

    // Nothing on the page tells the account it holds no plan.
    void expectNoPlanTextsAbsent(const QString& when) {
        const QStringList texts = shownTexts(page());
        for (const QString& text : kNoPlanTexts)
            QVERIFY2(!texts.contains(text), qPrintable(when + QStringLiteral(": \"") + text +
                                                       QStringLiteral("\" shown; the page shows ") +
                                                       texts.join(QStringLiteral(" | "))));
    }

private slots:
    void initTestCase() {
        // No popup announcement lies over the page.
        installDemoAnnouncements(demo.server(), QJsonArray{}, [](const FakePanelRequest&) { return true; });
        app.openWith(demo.server());
    }

    void cleanup() { NetworkRequest::setTimeoutCapForTesting(0); }

    void cleanupTestCase() { app.shutDown(); }

    void listFails_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("errorLine");

        const QList<std::tuple<const char*, FakePanelReply, QString>> failures = {
            {"500", FakePanelReply::error(500, QStringLiteral("Internal Server Error")),
             QStringLiteral("Server error, please try again later")},
            // The expired session and the time-out are told in a passing message, not in the error line.
            {"401", FakePanelReply::error(401, QStringLiteral("Unauthorized")), QString()},
            {"time-out", FakePanelReply::never(), QString()},
        };
        for (const char* start : {"sign-in", "restored session", "resumed connection"}) {
            for (const auto& [name, reply, errorLine] : failures)
                QTest::addRow("%s, %s", start, name) << QString::fromLatin1(start) << reply << errorLine;
        }
    }

    // The plan list fails: at a sign-in, at a start that restores the stored session, and at such a start
    // that resumes the stored VIP plan's connection.
    void listFails() {
        QFETCH(QString, start);
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, errorLine);
        AuthHandler* auth = AuthHandler::getInstance();
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        signedInWithPlans();
        const QString vipUrl = plans->getSubscriptionUrl(0);
        QVERIFY(!vipUrl.isEmpty());
        // The app's own time limit for a reply that never comes, shortened.
        if (reply.neverReply)
            NetworkRequest::setTimeoutCapForTesting(waitMs(4000));

        const QString listPath = pathOf(ApiEndpoints::User::Subscribe);
        if (start == QLatin1String("sign-in")) {
            auth->logout();
            QTRY_VERIFY_WITH_TIMEOUT(!app.planCard(), waitMs(10000));
            demo.server().enqueueReply("GET", listPath, reply);
            QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        } else {
            // A new window over the same stored session, as a relaunch finds it.
            app.closeWindow();
            demo.server().enqueueReply("GET", listPath, reply);
            app.open();
            if (start == QLatin1String("resumed connection")) {
                app.privileges.elevated = true;
                app.connection->preparePendingConnection(vipUrl);
                app.connection->setTunEnabled(true);
                QVERIFY(app.connection->resumePendingConnection());
            }
            app.expectGatePassed();
        }

        QTRY_COMPARE_WITH_TIMEOUT(page()->property("planState").toString(), QStringLiteral("failed"),
                                  waitMs(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!app.veiled(), waitMs(10000));
        QCOMPARE(plans->subscriptionCount(), 0);
        QQuickItem* note = app.item(QStringLiteral("planLoadFailure"));
        QVERIFY(note && note->isVisible());
        QVERIFY(shownTexts(page()).contains(kLoadFailed));
        QCOMPARE(app.item(QStringLiteral("fetchErrorText"))->property("text").toString(), errorLine);
        expectNoPlanTextsAbsent(QStringLiteral("failed load"));
        if (start == QLatin1String("resumed connection")) {
            QTRY_VERIFY_WITH_TIMEOUT(app.connection->isConnectedState(), waitMs(20000));
            QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("failureHero")), waitMs(10000));
            QCOMPARE(app.item(QStringLiteral("failureHero"))->property("statusText").toString(),
                     QStringLiteral("Connected"));
        }
        static const QRegularExpression gaps(QStringLiteral("[^a-z0-9]+"));
        const QString shot = QString::fromLatin1(QTest::currentDataTag()).replace(gaps, QStringLiteral("-"));
        app.screenshot(shot);
        // The menu says the same. Back from it, the page loads the plans again, and they fail again.
        const int listRequests = demo.server().requestCount("GET", listPath);
        demo.server().enqueueReply("GET", listPath, reply);
        openMenu();
        QCOMPARE(menuExpiryText(), QStringLiteral("Could not load"));
        app.screenshot(shot + QStringLiteral("-menu"));
        hideMenu();
        QTRY_VERIFY_WITH_TIMEOUT(demo.server().requestCount("GET", listPath) > listRequests &&
                                     !plans->isLoading() &&
                                     page()->property("planState").toString() == QLatin1String("failed"),
                                 waitMs(30000));
        expectNoPlanTextsAbsent(QStringLiteral("failed again"));

        // The retry brings the plans; a resumed connection shows on its plan's card.
        NetworkRequest::setTimeoutCapForTesting(0);
        app.click(app.child(note, QStringLiteral("loadFailureRetry")));
        QTRY_VERIFY_WITH_TIMEOUT(app.plansShown() && !plans->planListFailed(), waitMs(20000));
        QCOMPARE(app.planCard()->property("planUrl").toString(), vipUrl);
        expectNoPlanTextsAbsent(QStringLiteral("after the retry"));
        if (app.connection->isConnectedState()) {
            QQuickItem* card = app.planCard();
            QTRY_COMPARE_WITH_TIMEOUT(card->property("statusText").toString(), QStringLiteral("Connected"),
                                      waitMs(10000));
            QTRY_VERIFY_WITH_TIMEOUT(!card->property("connectInProgress").toBool(), waitMs(10000));
            app.click(app.child(card, QStringLiteral("powerMouseArea")));
            QTRY_VERIFY_WITH_TIMEOUT(!app.connection->isConnectedState(), waitMs(20000));
        }
    }

    // A refresh in which one plan's configuration cannot be downloaded keeps the plan card and the open
    // node picker as they were, with the error line; the next refresh clears it.
    void oneDownloadFailsOnRefresh() {
        signedInWithPlans();
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        const QString shownUrl = app.planCard()->property("planUrl").toString();
        app.click(app.child(app.planCard(), QStringLiteral("nodeSelectorButton")));
        QQuickItem* picker = app.item(QStringLiteral("nodePickerPage"));
        QQuickItem* rows = app.child(picker, QStringLiteral("nodePickerList"));
        QTRY_VERIFY_WITH_TIMEOUT(picker->property("opacity").toDouble() == 1.0 &&
                                     rows->property("count").toInt() > 0,
                                 waitMs(10000));
        const int clusters = rows->property("count").toInt();

        demo.server().enqueueReply("GET", pathOf(ApiEndpoints::Subscribe::Config),
                                   FakePanelReply::error(500, QStringLiteral("Internal Server Error")));
        // Another page's refresh: the picker lies over the page, whose own pull waits for it to close.
        QVERIFY(plans->fetchNodes());
        QTRY_VERIFY_WITH_TIMEOUT(!plans->isLoading(), waitMs(20000));
        QVERIFY(plans->planListFailed());
        QCOMPARE(rows->property("count").toInt(), clusters);
        app.screenshot(QStringLiteral("download-failed-picker"));
        app.click(app.child(picker, QStringLiteral("nodePickerBackButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isVisible(), waitMs(10000));

        QVERIFY(app.planCard() && app.planCard()->isVisible());
        QCOMPARE(app.planCard()->property("planUrl").toString(), shownUrl);
        QCOMPARE(app.item(QStringLiteral("fetchErrorText"))->property("text").toString(),
                 QStringLiteral("Failed to load data. Please try again."));
        expectNoPlanTextsAbsent(QStringLiteral("failed download"));
        openMenu();
        QVERIFY(menuExpiryText() != QLatin1String("No valid subscription"));
        hideMenu();
        app.screenshot(QStringLiteral("download-failed"));

        app.evaluate(page(), QStringLiteral("manualRefreshSubscriptions()"));
        QTRY_VERIFY_WITH_TIMEOUT(app.plansShown() && !plans->planListFailed(), waitMs(20000));
        QCOMPARE(app.item(QStringLiteral("fetchErrorText"))->property("text").toString(), QString());
    }
};

QTEST_MAIN(PlanFailureWindow)
#include "tst_plan_failure_window.moc"

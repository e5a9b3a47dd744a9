// The real window against the demo panel in this process, a list or figure of the demo account failing its
// first load of a session: the page says that it could not be loaded, never that there is nothing (or a
// zero), and its retry brings what the account holds.
#include "api.h"
#include "appwindow.h"
#include "authHandler.h"
#include "demopanel.h"
#include "panelreplies.h"
#include "seed.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Each table row queues one broken GET reply on the demo server for the path that a page loads
// from, opens that page, expects its failure note, then clicks the note's retry and expects the
// demo data. One server and one window serve all the cases, so init signs out and in again to give
// each its own session. The reply must be queued after that sign-in and before the page is opened.
// The last case sends a valid reply with an empty code, to tell an empty answer from a failed
// load.
Q_IMPORT_QML_PLUGIN(appclientPlugin)

Q_DECLARE_METATYPE(FakePanelReply)

class FailedListsWindow : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    // Declared after the demo panel and so destroyed before it: the window never outlives the
    // server it talks to.
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("failed-lists-")};
    // True for the first case only. The test object lives for the whole run, so each later sign-in
    // passes false to expectPopupAnnouncement.
    bool firstSignIn = true;

    void showSection(int section) {
        // The function is found by name at run time, and an untyped QML parameter is a QVariant,
        // so the int has to be passed as one. The table uses 1 for the store, 2 for support, 3 for
        // rewards and 5 for announcements.
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "selectMenuSection",
                                  Q_ARG(QVariant, section));
    }

private slots:
    void initTestCase() { app.openWith(demo.server()); }

    void cleanupTestCase() { app.shutDown(); }

    // Each case in a session of its own: nothing of the account's lists is known yet.
    void init() {
        AuthHandler* auth = AuthHandler::getInstance();
        if (auth->isLoggedIn()) {
            // The login view must be back before the next login, or the main view of the old
            // session could pass for that of the new one.
            auth->logout();
            QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("loginView")), waitMs(10000));
        }
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        app.expectSignedInMainView();
        app.expectPopupAnnouncement(firstSignIn);
        firstSignIn = false;
    }

    void firstLoadFails_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("note");    // the failure, with its retry
        QTest::addColumn<QString>("nothing"); // what would say there is nothing: never shown meanwhile
        QTest::addColumn<QString>("known");   // shown once the retry brought the account's data
        QTest::newRow("support, error msg")
            << pathOf(ApiEndpoints::Ticket::List) << FakePanelReply::envelope("Service busy") << 2
            << "ticketsLoadFailure" << "emptyTicketsText" << "ticketSubject";
        QTest::newRow("announcements, HTML with 200")
            << pathOf(ApiEndpoints::Announcement::List)
            << FakePanelReply::raw("<html><body>Gateway</body></html>", 200, "text/html") << 5
            << "announcementLoadFailure" << "announcementEmptyLine" << "announcementRow0";
        // The balance text is both what must stay hidden during the failure and what must appear
        // after the retry.
        QTest::newRow("rewards, HTTP 500") << pathOf(ApiEndpoints::User::Info) << FakePanelReply::error(500, "boom")
                                           << 3 << "rewardBalanceFailure" << "rewardBalanceText"
                                           << "rewardBalanceText";
        // Status, JSON and envelope are all in order here; only the shape of the list is wrong, an
        // object where an array belongs.
        QTest::newRow("announcements, list not an array")
            << pathOf(ApiEndpoints::Announcement::List)
            << FakePanelReply::raw(successEnvelope(R"({"total":3,"announcements":{"id":1}})"), 200, "application/json")
            << 5 << "announcementLoadFailure" << "announcementEmptyLine" << "announcementRow0";
        QTest::newRow("rewards, wrong types")
            << pathOf(ApiEndpoints::User::Info)
            << FakePanelReply::raw(successEnvelope(R"({"balance":"12x","gift_amount":0,"refer_code":7})"), 200,
                                   "application/json")
            << 3 << "rewardBalanceFailure" << "rewardBalanceText" << "rewardBalanceText";
        QTest::newRow("store catalogue, data a string")
            << pathOf(ApiEndpoints::Subscribe::List) << FakePanelReply::raw(R"({"msg":"success","data":"x"})", 200)
            << 1 << "catalogueLoadFailure" << "plansCard" << "planRow0";
        // No text stands for "nothing" in the sheet, so that column is empty and its check is
        // skipped.
        QTest::newRow("purchase sheet, HTTP 500")
            << pathOf(ApiEndpoints::Portal::PaymentMethod) << FakePanelReply::error(500, "boom") << 1
            << "paymentMethodsFailure" << "" << "paymentRow0";
    }

    void firstLoadFails() {
        QFETCH(QString, path);
        QFETCH(FakePanelReply, reply);
        QFETCH(int, section);
        QFETCH(QString, note);
        QFETCH(QString, nothing);
        QFETCH(QString, known);
        // Makes the row's name fit for a file name: "support, error msg" becomes
        // "support-error-msg".
        const QString tag =
            QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), "-");
        demo.server().enqueueReply("GET", path, reply);
        showSection(section);
        // The payment methods are said where they are chosen: in the sheet of a plan.
        const bool sheet = note == QLatin1String("paymentMethodsFailure");
        // Stays null except in the purchase sheet's case; each later use is guarded by the same
        // flag.
        QObject* drawer = nullptr;
        if (sheet) {
            // The catalogue itself loads normally in this case, and the sheet can only be opened
            // from a plan's row.
            QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("planRow0")), waitMs(20000));
            drawer = app.window->findChild<QObject*>(QStringLiteral("purchaseDrawer"));
            QVERIFY(drawer);
            app.click(app.item(QStringLiteral("planRow0")));
            QTRY_VERIFY_WITH_TIMEOUT(drawer->property("opened").toBool(), waitMs(10000));
        }
        // A drawer's content is found through its contentItem. Searching only there keeps an item
        // of the same name on the page behind from answering.
        QQuickItem* scope = sheet ? drawer->property("contentItem").value<QQuickItem*>() : app.window->contentItem();
        // Looks the item up anew at each call, so one that is created late is still found, and one
        // that does not exist counts as not shown.
        const auto shown = [&](const QString& name) {
            QQuickItem* found = app.child(scope, name);
            return found && found->isVisible();
        };
        // Wait for the note first: before the reply is handled, the absence checks below would
        // pass without proving anything.
        QTRY_VERIFY_WITH_TIMEOUT(shown(note), waitMs(20000));
        if (!nothing.isEmpty())
            QVERIFY(!shown(nothing));
        // In the rewards rows both names are the same item, which the check above has already
        // found hidden.
        QVERIFY(!shown(known) || known == nothing);
        // Nor is the invite code said to be loading once its load failed.
        if (note == QLatin1String("rewardBalanceFailure"))
            QCOMPARE(app.item(QStringLiteral("inviteCodeText"))->property("text").toString(),
                     QStringLiteral("Your invite code could not be loaded."));
        app.screenshot(tag + QStringLiteral("-failed"));

        // The retry is looked up inside this note, so that the click cannot land on the retry of
        // another one.
        QQuickItem* failure = app.child(scope, note);
        app.click(app.child(failure, QStringLiteral("loadFailureRetry")));
        // Both in one condition: the data must be there and the note gone at the same moment.
        QTRY_VERIFY_WITH_TIMEOUT(shown(known) && !failure->isVisible(), waitMs(20000));
        if (known == QLatin1String("rewardBalanceText"))
            QCOMPARE(app.child(scope, known)->property("text").toString(), QStringLiteral("125.00"));
        if (sheet) {
            QQuickItem* submit = app.child(scope, QStringLiteral("checkoutSubmitButton"));
            QTRY_VERIFY_WITH_TIMEOUT(submit->isEnabled(), waitMs(20000));
        }
        app.screenshot(tag + QStringLiteral("-retried"));
        // The window is shared, so the sheet has to be gone before the next case signs out behind
        // it.
        if (sheet) {
            QMetaObject::invokeMethod(drawer, "close");
            QTRY_VERIFY_WITH_TIMEOUT(!drawer->property("visible").toBool(), waitMs(10000));
        }
    }

    // An account without an invite code: its answered empty code is said as such, never as loading.
    void answeredEmptyInviteCode() {
        // The amount is in hundredths: 12500 is shown as 125.00.
        demo.server().enqueueReply(
            "GET", pathOf(ApiEndpoints::User::Info),
            FakePanelReply::success(QJsonObject{{"balance", 12500}, {"gift_amount", 0}, {"refer_code", ""}}));
        showSection(3);
        QQuickItem* balance = app.item(QStringLiteral("rewardBalanceText"));
        // Balance and code come in the same reply, so waiting for the balance keeps the next line
        // from reading the code's text too early.
        QTRY_COMPARE_WITH_TIMEOUT(balance->property("text").toString(), QStringLiteral("125.00"), waitMs(20000));
        QCOMPARE(app.item(QStringLiteral("inviteCodeText"))->property("text").toString(),
                 QStringLiteral("You have no invite code yet."));
        app.screenshot(QStringLiteral("rewards-empty-invite-code"));
    }
};

QTEST_MAIN(FailedListsWindow)
#include "tst_failed_lists_window.moc"

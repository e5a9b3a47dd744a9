// The real window on the default build against the demo panel process: wired as the app wires it, it
// must pass the version gate (not a blocked window) and take the demo account's session. Screenshots of
// the screens go to <build>/screenshots/e2e.
#include "announcementHandler.h"
#include "appwindow.h"
#include "authHandler.h"
#include "credentialStore.h"
#include "memoryCredentialStore.h"
#include "qrCodeHandler.h"
#include "seed.h"
#include "service.h"
#include "storeHandler.h"
#include "subscribeHandler.h"
#include "ticketHandler.h"
#include "utils.h"
#include "versionChecker.h"

#include <QDesktopServices>
#include <QDir>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>

// Plays a user's visit as one chain of Qt Test slots: sign-in, registration, password reset,
// connecting, redeeming points, claiming a plan, support requests and purchases. Steps click or
// type into items found by object name, or call a handler directly; the singleton handlers talk to
// the panel, and the checks read both the handlers and what the items show. One window, one panel
// and one set of handlers serve all the slots. Qt Test runs slots in the order they are declared,
// so the session, plans, balance and connection carry over, and moving or dropping a slot can
// break later ones.
Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// The newcomer's account is made during the run: registerThroughTheView creates it with the first
// password, and resetThroughTheView then changes that password to the second.
const QString NewcomerEmail = QStringLiteral("newcomer@example.org");
const QString NewcomerPassword = QStringLiteral("Fresh-pass1");
// Has to differ from the registration password, because the reset test first tries the old one and
// expects a refusal before it signs in with this one.
const QString ResetPassword = QStringLiteral("Newer-pass2");

} // namespace

// Holds the state the slots share. The window is opened once, in windowOpensUnblocked, and stays
// open until cleanupTestCase. The helpers above the slots are void and use the QTRY and QVERIFY
// macros, which by default return only from the function they stand in: when a check fails inside
// a helper, the test is marked failed but its caller still goes on to its next line.
class DemoWindow : public QObject {
    Q_OBJECT

    AppWindow app{QStringLiteral("e2e")};

    // Looks up the first card of the plans list on each call instead of keeping a pointer, so a
    // wait that calls it sees a card that appears later. It can give null while the list has no
    // card, which is why waits test the pointer before they read the item.
    QQuickItem* planCard() const { return AppWindow::listItem(app.item("subscriptionCardsList"), 0); }

    // Calls the main view's own function by name instead of clicking through to the page, so a
    // test can start from whatever signed-out view the one before it left on screen.
    void showLoginPage() {
        QMetaObject::invokeMethod(app.item("mainContent"), "showLoginPage");
        QTRY_VERIFY_WITH_TIMEOUT(app.shown("loginView"), waitMs(10000));
    }

    // From the sign-in view's link through the registration or reset view for the newcomer's address:
    // the code the panel logged, then the new password twice and the step's button.
    void runCodeFlow(const char* link, const char* viewName, const QString& password) {
        // Both flows begin at the sign-in view, so the link clicked next is on screen whether the
        // last test ended on that view, on the registration view or on the reset view.
        showLoginPage();
        app.click(app.child(app.item("loginView"), link));
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(viewName), waitMs(10000));
        QQuickItem* view = app.item(viewName);
        app.typeInto(app.child(view, "emailField"), NewcomerEmail);
        // The password fields belong to a later step of the view, so the code has to be accepted
        // first; enterSentCode returns once that step is visible.
        enterSentCode(view, NewcomerEmail);
        app.typeInto(app.child(view, "passwordField"), password);
        app.typeInto(app.child(view, "confirmPasswordField"), password);
        app.screenshot(QLatin1String(viewName) + QStringLiteral("-password"));
        // The view hands out its submit button as a property, so this helper can serve both the
        // registration and the reset view without knowing what the button is called in either.
        app.click(view->property("submitButton").value<QQuickItem*>());
    }

    // Sends a code to the contact typed in the view, and types the code the panel logged.
    void enterSentCode(QQuickItem* view, const QString& contact) {
        // Read before the button is clicked, because the panel's log may already hold a code for
        // this contact. The reset test uses the address that registration used: its first lookup
        // finds the registration code, and the wait below goes on until a different one appears.
        // Reading it after the click could take the new code for the old one and wait in vain.
        const QString before = app.lastCodeFor(contact);
        app.click(app.child(view, "sendCodeButton"));
        QTRY_VERIFY_WITH_TIMEOUT(app.child(view, "codeStep")->isVisible(), waitMs(10000));
        QString code;
        // The assignment inside the condition is deliberate: each poll reads the log again and
        // leaves the latest code in the variable, ready to be typed once the wait ends.
        QTRY_VERIFY_WITH_TIMEOUT(!(code = app.lastCodeFor(contact)).isEmpty() && code != before,
                                 waitMs(10000));
        app.typeInto(app.child(view, "codeField"), code);
        app.click(app.child(view, "verifyButton"));
        QTRY_VERIFY_WITH_TIMEOUT(app.child(view, "passwordStep")->isVisible(), waitMs(10000));
    }

    // Back on the connection page, the plans list holds `count` plans, the new one included.
    void expectPlansOnConnectionPage(int count, int subscribeId) {
        // Functions declared in QML without parameter types take QVariant, so the section number
        // is wrapped that way. Section 0 is the connection page; the tests also use 2 for support,
        // 3 for rewards and 6 for the official site.
        QMetaObject::invokeMethod(app.item("mainContent"), "selectMenuSection", Q_ARG(QVariant, 0));
        QTRY_VERIFY_WITH_TIMEOUT(app.shown("subscriptionsPage"), waitMs(10000));
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        // Waits for the count before looking at the entries, since the purchase reaches the plan
        // list through a fetch that may still be running. Once it matches, the indexes 0 to count
        // - 1 used by the loop are all in range.
        QTRY_COMPARE_WITH_TIMEOUT(plans->subscriptionCount(), count, waitMs(20000));
        bool found = false;
        // The new plan is searched for by its id over the whole list, so the test doesn't depend
        // on where the panel places it. The count alone would not show that the right plan was
        // added.
        for (int i = 0; i < count; ++i)
            found = found || plans->getSubscription(i).value(QStringLiteral("subscribe_id")).toInt() == subscribeId;
        QVERIFY(found);
        QTRY_VERIFY_WITH_TIMEOUT(planCard() && planCard()->isVisible(), waitMs(10000));
    }

private slots:
    // Qt Test calls this once before the first test. The credential store is replaced before the
    // window opens, so the first session the app looks for or saves already goes through the
    // replacement.
    void initTestCase() {
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        app.startPanel();
    }

    // Qt Test calls this after the last test even when tests have failed, so the window and the
    // panel are shut down in either case.
    void cleanupTestCase() { app.shutDown(); }

    // Wired as qMain wires the window; the gate lets this version in and the session starts signed out.
    void windowOpensUnblocked() {
        app.open();
        app.expectGatePassed();
        // The registration methods come from the panel after the window has opened. The flag for
        // mobile numbers says something only once they are loaded, and the mobile sign-in further
        // down needs that way in to be offered.
        QTRY_VERIFY_WITH_TIMEOUT(AuthHandler::getInstance()->registrationMethodsLoaded(), waitMs(10000));
        QVERIFY(AuthHandler::getInstance()->phoneRegistrationEnabled());

        QVERIFY(!AuthHandler::getInstance()->isLoggedIn());
        app.screenshot(QStringLiteral("signed-out"));
    }

    // The password is wrong: the view shows the session's failure in the chosen language.
    void wrongPasswordShowsTranslatedFailure() {
        // Stops here if opening the window failed, so the lookups below don't run without a
        // window.
        QVERIFY(app.window);
        showLoginPage();
        QQuickItem* login = app.item("loginView");
        // The language is switched before the attempt, so the message can be told from the panel's
        // own English text. It must go back to English before the test ends, because later tests
        // compare labels such as "Connected" and "Redeemed" word for word.
        app.evaluate(login, QStringLiteral("Translations.currentLanguage = 'zh'"));
        app.typeInto(app.child(login, "emailField"), DemoCredentials::Email);
        app.typeInto(app.child(login, "passwordField"), QStringLiteral("not-the-password"));
        app.click(app.child(login, "loginButton"));
        // Read straight after the click with no wait, so this relies on the sign-in attempt being
        // over when the click returns. The same holds for the refused old password in
        // resetThroughTheView.
        QVERIFY(!AuthHandler::getInstance()->isLoggedIn());
        const QString shown = app.child(login, "errorBoxText")->property("text").toString();
        const QString expected =
            app.evaluate(login, QStringLiteral("Translations.t('error_invalid_credentials')")).toString();
        // Guards the comparison below: if the lookup gave nothing, or just the panel's English
        // sentence, equal texts would not prove that a translation was shown.
        QVERIFY(!expected.isEmpty() && expected != QStringLiteral("Invalid email or password"));
        QCOMPARE(shown, expected);
        QVERIFY(app.child(login, "errorBox")->isVisible());
        app.screenshot(QStringLiteral("sign-in-refused"));
        app.evaluate(login, QStringLiteral("Translations.currentLanguage = 'en'"));
        // The next keystroke hides it.
        app.typeInto(app.child(login, "passwordField"), DemoCredentials::Password);
        QVERIFY(!app.child(login, "errorBox")->isVisible());
    }

    // The demo account signs in through the view's own fields and button, by e-mail and by mobile
    // number, and the window carries on with it.
    void signInThroughTheView_data() {
        // The e-mail row has to stay first: the announcement check in the test expects the popup
        // in that row and not in the second.
        QTest::addColumn<bool>("telephone");
        QTest::newRow("e-mail") << false;
        QTest::newRow("mobile number") << true;
    }

    // Each row starts signed out and ends signed out on the sign-in view, so the second row can
    // run the same steps in the same window.
    void signInThroughTheView() {
        QFETCH(bool, telephone);
        QVERIFY(app.window);
        AuthHandler* auth = AuthHandler::getInstance();
        if (auth->isLoggedIn())
            auth->logout();
        showLoginPage();
        QQuickItem* login = app.item("loginView");
        if (telephone) {
            // Only the mobile row switches the view's mode. The e-mail row relies on the view
            // offering the e-mail field when it is shown.
            app.click(app.child(login, "switchLoginModeButton"));
            app.typeInto(app.child(login, "phoneInputField"), DemoCredentials::Telephone);
        } else {
            app.typeInto(app.child(login, "emailField"), DemoCredentials::Email);
        }
        app.typeInto(app.child(login, "passwordField"), DemoCredentials::Password);
        app.screenshot(telephone ? QStringLiteral("sign-in-mobile") : QStringLiteral("sign-in-email"));
        app.click(app.child(login, "loginButton"));

        QTRY_VERIFY_WITH_TIMEOUT(auth->isLoggedIn(), waitMs(10000));
        // A mobile account has no address to show, so the handler gives its number with the
        // country prefix, a space and the digits in the place of the e-mail.
        QCOMPARE(auth->userEmail(),
                 telephone ? QStringLiteral("+86 ") + DemoCredentials::Telephone : DemoCredentials::Email);
        app.expectSignedInMainView();
        // True for the e-mail row and false for the mobile one: the notice appears once per
        // window, and the first sign-in has already used it up.
        app.expectPopupAnnouncement(!telephone);
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        // Both halves are needed before the count is read: a fetch must have completed and none
        // may still be running.
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), waitMs(20000));
        QCOMPARE(plans->subscriptionCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!app.item("subscriptionsLoadingOverlay")->property("active").toBool(),
                                 waitMs(10000));
        app.screenshot(telephone ? QStringLiteral("signed-in-mobile") : QStringLiteral("signed-in"));
        auth->logout();
        QTRY_VERIFY_WITH_TIMEOUT(login->isVisible(), waitMs(10000));
    }

    // A new e-mail account through the registration view: code, verification, password; the user lands
    // signed in on the main view.
    void registerThroughTheView() {
        QVERIFY(app.window);
        AuthHandler* auth = AuthHandler::getInstance();
        if (auth->isLoggedIn())
            auth->logout();
        // After this step nothing signs in by hand. Submitting the new password must itself open
        // the session, which is what the wait below looks for.
        runCodeFlow("registerLinkButton", "registerView", NewcomerPassword);
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLoggedIn(), waitMs(10000));
        QCOMPARE(auth->userEmail(), NewcomerEmail);
        app.expectSignedInMainView();
        app.screenshot(QStringLiteral("registered"));
        auth->logout();
        QTRY_VERIFY_WITH_TIMEOUT(app.shown("loginView"), waitMs(10000));
    }

    // That account's password is reset through the reset view; the new password signs in.
    void resetThroughTheView() {
        QVERIFY(app.window);
        AuthHandler* auth = AuthHandler::getInstance();
        QVERIFY(!auth->isLoggedIn());
        // Runs on the account the previous test registered, so it fails if that test did not get
        // as far as creating it.
        runCodeFlow("forgotPasswordLink", "resetPasswordView", ResetPassword);
        QQuickItem* view = app.item("resetPasswordView");
        QTRY_VERIFY_WITH_TIMEOUT(app.child(view, "successBox")->isVisible(), waitMs(10000));
        // Unlike registration, a reset must not open a session. The user has to go back to the
        // sign-in view and use the new password.
        QVERIFY(!auth->isLoggedIn());
        app.screenshot(QStringLiteral("reset-done"));

        app.click(app.child(view, "loginLinkButton"));
        QQuickItem* login = app.item("loginView");
        QTRY_VERIFY_WITH_TIMEOUT(login->isVisible(), waitMs(10000));
        app.typeInto(app.child(login, "emailField"), NewcomerEmail);
        // The old password is tried first. A refusal here and a sign-in below together show that
        // the reset replaced the password, where a sign-in with the new one alone could also mean
        // that both were accepted.
        app.typeInto(app.child(login, "passwordField"), NewcomerPassword);
        app.click(app.child(login, "loginButton"));
        QVERIFY(!auth->isLoggedIn());
        QVERIFY(app.child(login, "errorBox")->isVisible());
        app.typeInto(app.child(login, "passwordField"), ResetPassword);
        app.click(app.child(login, "loginButton"));
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLoggedIn(), waitMs(10000));
        QCOMPARE(auth->userEmail(), NewcomerEmail);
        app.expectSignedInMainView();
    }

    // The demo account, with its two plans, for the connection page's tests.
    void demoAccountSignsIn() {
        QVERIFY(app.window);
        AuthHandler* auth = AuthHandler::getInstance();
        // Ends the newcomer's session, which the reset test leaves open. The session started here
        // is the one the connection tests and the rewards test go on using.
        auth->logout();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        QVERIFY(auth->isLoggedIn());
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        // Asks for the plans explicitly, and the wait then covers both cases: a fetch that this
        // call starts and one that was already running or done.
        QVERIFY(plans->ensureNodesLoaded());
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), waitMs(20000));
        QCOMPARE(plans->subscriptionCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(planCard() && planCard()->isVisible(), waitMs(10000));
        app.screenshot(QStringLiteral("signed-in"));
    }

    // Without administrator rights the click asks for an elevated copy; a refused prompt connects
    // nothing and keeps no pending connection.
    void refusedElevationConnectsNothing() {
        QVERIFY(app.window);
        // A click goes to a position on the item, so the card must have been laid out to its real
        // width first. The loading overlay has to be gone as well, since it lies over the page.
        QTRY_VERIFY_WITH_TIMEOUT(planCard() && planCard()->width() > 300, waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!app.item("subscriptionsLoadingOverlay")->property("active").toBool(),
                                 waitMs(10000));
        QQuickItem* card = planCard();
        app.privileges.elevated = false;
        app.privileges.launchResult = PrivilegeBackend::kCancelled;
        app.click(app.child(card, "powerMouseArea"));
        // The prompt is asked for, and its answer comes back, from the connection worker.
        QTRY_COMPARE_WITH_TIMEOUT(app.privileges.launches().size(), 1, waitMs(10000));
        // Comes after the wait for the launch on purpose. Before the worker has begun, this
        // condition could hold simply because nothing had started; after one recorded launch, it
        // means the attempt is over.
        QTRY_VERIFY_WITH_TIMEOUT(!app.connection->isConnectionChanging(), waitMs(10000));
        // Expects exactly one launch whose argument list is empty. The expected value is a list
        // with one empty list in it, not an empty list.
        QCOMPARE(app.privileges.launches(), QList<QStringList>{QStringList{}});
        QVERIFY(!app.connection->isConnectedState());
        // The settings object is created anew on every poll, so the check sees the current state
        // of the key. A pending entry left behind would stand for a connection the user has
        // refused.
        QTRY_VERIFY_WITH_TIMEOUT(!AppSettings::create().contains(QStringLiteral("Service/pendingConnectSubscription")),
                                 waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(card->property("statusText").toString(), QStringLiteral("Click Connect"),
                                  waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!card->property("connectInProgress").toBool(), waitMs(10000));
    }

    // The page shows plan 0; running elevated, its power button starts the engine with the
    // configuration just written.
    void powerButtonConnects() {
        QVERIFY(app.window);
        // Stays set for the rest of the run, so the later tests also count as elevated.
        app.privileges.elevated = true;
        QQuickItem* card = planCard();
        QVERIFY(card);
        const QString url = card->property("planUrl").toString();
        QVERIFY(!url.isEmpty());

        app.click(app.child(card, "powerMouseArea"));
        QTRY_VERIFY_WITH_TIMEOUT(app.connection->isConnectedState(), waitMs(10000));
        QCOMPARE(app.connection->getSelectedSubscription(), url);
        QVERIFY(app.connection->getTunEnabled());
        // Reads the file the engine was started with instead of trusting the flag alone: the first
        // inbound has to be the tun one, in agreement with getTunEnabled above.
        QFile config(app.connection->getConfigFile());
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QJsonObject written = QJsonDocument::fromJson(config.readAll()).object();
        QCOMPARE(written[QLatin1String("inbounds")].toArray().first().toObject()[QLatin1String("type")].toString(),
                 QStringLiteral("tun"));
        // Compares the node the engine itself reports with the one the service believes is
        // selected. It is a wait because the engine may answer a little after the state has become
        // connected.
        QTRY_COMPARE_WITH_TIMEOUT(app.engineNode(), app.connection->getSelectedProxy(), waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(card->property("statusText").toString(), QStringLiteral("Connected"),
                                  waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!card->property("connectInProgress").toBool(), waitMs(10000));
        app.screenshot(QStringLiteral("connected"));
    }

    // A cluster picked while connected moves the engine's selector, and the picker marks that cluster.
    void pickerSwitchesTheRunningEngine() {
        // Needs the connection powerButtonConnects left running; without it there is no running
        // engine whose selector could move.
        QVERIFY(app.connection && app.connection->isConnectedState());
        QQuickItem* card = planCard();
        QQuickItem* picker = app.item("nodePickerPage");
        const QString cluster = app.pickOtherCluster(card, QStringLiteral("picker"));
        QVERIFY(!cluster.isEmpty());
        QCOMPARE(app.engineNode(), app.connection->getSelectedProxy());
        // Picking a cluster by hand has to turn automatic routing off, otherwise the choice could
        // be replaced by an automatic one.
        QVERIFY(!app.connection->getAutoRoute());
        QCOMPARE(card->property("selectedCluster").toString(), cluster);

        app.click(app.child(card, "nodeSelectorButton"));
        // The picker is opened again to see what it marks. Waiting for an opacity of exactly 1.0
        // lets the fade finish before the page is used.
        QTRY_VERIFY_WITH_TIMEOUT(picker->property("opacity").toDouble() == 1.0, waitMs(10000));
        QVariant marked;
        // A QML function returns its result as a QVariant. If the call fails, the variable stays
        // invalid and converts to false, so the check below fails as it should.
        QMetaObject::invokeMethod(picker, "clusterActive", Q_RETURN_ARG(QVariant, marked), Q_ARG(QVariant, cluster));
        QVERIFY(marked.toBool());
        app.click(app.child(picker, "nodePickerBackButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isVisible(), waitMs(10000));
    }

    // Ends the connection that the two tests before it shared, so the tests after it begin
    // disconnected.
    void powerButtonDisconnects() {
        QVERIFY(app.connection && app.connection->isConnectedState());
        QQuickItem* card = planCard();
        // A click during the reconnect flash is ignored by design.
        QTRY_VERIFY_WITH_TIMEOUT(!card->property("reconnectInProgress").toBool(), waitMs(10000));
        app.click(app.child(card, "powerMouseArea"));
        QTRY_VERIFY_WITH_TIMEOUT(!app.connection->isConnectedState(), waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(card->property("statusText").toString(), QStringLiteral("Click Connect"),
                                  waitMs(10000));
    }

    // The demo account redeems its points for the first catalogue plan: the sheet opens in points mode,
    // its submit pays a balance order at the panel, and the page shows the balance that is left.
    void rewardsRedeemFromBalance() {
        AuthHandler* auth = AuthHandler::getInstance();
        QVERIFY(auth->isLoggedIn());
        QQuickItem* main = app.item("mainContent");
        QMetaObject::invokeMethod(main, "selectMenuSection", Q_ARG(QVariant, 3));
        QTRY_VERIFY_WITH_TIMEOUT(app.shown("rewardPage"), 10000);
        QQuickItem* page = app.item("rewardPage");
        // The page being visible is not enough: the plan on offer, the balance payment method and
        // the balance arrive separately, so each has its own wait before the offer is read.
        QTRY_VERIFY_WITH_TIMEOUT(page->property("active").toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(page->property("rewardStorePlanReady").toBool(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(StoreHandler::getInstance()->hasBalancePaymentMethod(), 20000);
        QQuickItem* balance = app.child(page, "rewardBalanceText");
        QTRY_COMPARE_WITH_TIMEOUT(balance->property("text").toString(), QStringLiteral("125.00"), 20000);
        const QVariantMap offer = page->property("redeemOptions").toList().value(0).toMap();
        QCOMPARE(offer.value(QStringLiteral("label")).toString(), QStringLiteral("Monthly Pass"));
        QCOMPARE(offer.value(QStringLiteral("cost")).toString(), QStringLiteral("19.90 points"));
        QVERIFY(!app.child(page, "inviteCodeText")->property("text").toString().isEmpty());
        app.screenshot(QStringLiteral("rewards"));

        app.click(app.child(page, "redeemButton"));
        // The sheet is a popup, not an item.
        auto* sheet = page->findChild<QObject*>(QStringLiteral("redeemCheckoutDrawer"));
        QVERIFY(sheet);
        // A popup's "opened" turns true only when its opening transition has finished, so the
        // button is clicked where it comes to rest. Closing is awaited through "visible", which
        // stays true until the closing transition ends.
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 10000);
        QVERIFY(sheet->property("canSubmit").toBool());
        app.screenshot(QStringLiteral("rewards-sheet"));
        // The sheet is not part of the page's item tree, so its button is searched for from the
        // sheet's content item.
        auto* sheetContent = sheet->property("contentItem").value<QQuickItem*>();
        QQuickItem* submit = app.child(sheetContent, "checkoutSubmitButton");
        QCOMPARE(submit->property("text").toString(), QStringLiteral("Redeem"));
        app.click(submit);

        QQuickItem* flash = app.child(page, "redeemFlash");
        QTRY_COMPARE_WITH_TIMEOUT(flash->property("title").toString(), QStringLiteral("Redeemed"), 20000);
        QVERIFY(flash->property("success").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), 10000);
        // The balance began at 125.00 and the pass costs 19.90 points, which leaves 105.10. The
        // page and the session are checked separately. QCOMPARE allows a tiny difference between
        // doubles, so 105.10 having no exact binary form does no harm.
        QTRY_COMPARE_WITH_TIMEOUT(balance->property("text").toString(), QStringLiteral("105.10"), 20000);
        QCOMPARE(auth->userBalance(), 105.10);
        app.screenshot(QStringLiteral("rewards-redeemed"));
        QMetaObject::invokeMethod(main, "selectMenuSection", Q_ARG(QVariant, 0));
        QTRY_VERIFY_WITH_TIMEOUT(app.shown("subscriptionsPage"), 10000);
    }

    // A new account without a plan claims the free plan from the empty state and gets its card.
    void newAccountClaimsFreePlan() {
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QVERIFY(auth->login(DemoCredentials::NewAccountEmail, DemoCredentials::Password));
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        // Nothing here asks for the plans, so this waits for the fetch the app makes on its own
        // after a sign-in. The count of 0 below is meaningful only once that has finished.
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), waitMs(20000));
        QCOMPARE(plans->subscriptionCount(), 0);
        QQuickItem* button = app.item("freeTimeButton");
        QTRY_VERIFY_WITH_TIMEOUT(button->isVisible() && button->isEnabled(), waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!app.item("subscriptionsLoadingOverlay")->property("active").toBool(),
                                 waitMs(10000));
        app.screenshot(QStringLiteral("empty-state"));
        app.click(button);
        QTRY_COMPARE_WITH_TIMEOUT(app.item("claimFlash")->property("title").toString(),
                                  QStringLiteral("Free plan claimed"), waitMs(20000));
        // The flash tells only that the claim was accepted; the list must then be fetched again
        // before it holds the plan and the card can appear.
        QTRY_COMPARE_WITH_TIMEOUT(plans->subscriptionCount(), 1, waitMs(20000));
        QTRY_VERIFY_WITH_TIMEOUT(planCard() && planCard()->isVisible(), waitMs(10000));
        QCOMPARE(plans->subscriptionTier(0), QStringLiteral("free"));
        QCOMPARE(planCard()->property("nodeSummary").toString(), QStringLiteral("Free Route"));
        app.screenshot(QStringLiteral("claimed"));
    }

    // The menu reads plan 0 of the real plan list: the demo VIP plan with its traffic and reset offer.
    void menuShowsDemoPlan() {
        QVERIFY(app.window);
        AuthHandler* auth = AuthHandler::getInstance();
        if (auth->isLoggedIn())
            auth->logout();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QVERIFY(plans->ensureNodesLoaded());
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), waitMs(20000));
        QCOMPARE(plans->subscriptionTier(0), QStringLiteral("vip"));
        QQuickItem* view = app.item("mainContent");
        QVERIFY(view);
        view->setProperty("showingMenu", true);
        // The menu slides in, and an x of 0 means it has reached its place. The test closes it
        // again at the end and waits until it is hidden, so it doesn't cover the pages used next.
        QTRY_COMPARE_WITH_TIMEOUT(app.item("menuOverlay")->x(), 0.0, waitMs(10000));
        QCOMPARE(app.item("tierLabel")->property("text").toString(), QStringLiteral("VIP"));
        QCOMPARE(app.item("trafficFiguresText")->property("text").toString(), QStringLiteral("41.0 GB / 200 GB"));
        // From the shown figures 200 - 41 = 159 GB are left, and 159 / 200 is 79.5 percent. The
        // label is expected to say 79, so a change that rounds this up to 80 fails here.
        QCOMPARE(app.item("trafficRemainingText")->property("text").toString(), QStringLiteral("79% remaining"));
        QVERIFY(app.item("resetDaysText")->isVisible());
        QVERIFY(app.item("resetTrafficButton")->isVisible());
        QVERIFY(app.item("expiryTimeText")->property("text").toString().endsWith(QStringLiteral(" UTC+8")));
        app.screenshot(QStringLiteral("menu"));
        view->setProperty("showingMenu", false);
        QTRY_VERIFY_WITH_TIMEOUT(!app.item("menuOverlay")->isVisible(), waitMs(10000));
    }

    // The official-site page encodes the version file's site address with the real QR encoder.
    void websitePageShowsSiteCode() {
        QVERIFY(app.window);
        app.item("mainContent")->setProperty("currentSection", 6);
        // The code holds the full address, while the text on the page leaves out the scheme and
        // the final slash. That is why the two expected strings differ.
        QCOMPARE(QrCodeHandler::getInstance()->text(), QStringLiteral("https://example.com/tervo/"));
        QTRY_COMPARE_WITH_TIMEOUT(app.item("qrImage")->property("status").toInt(), 1 /* Image.Ready */,
                                  waitMs(10000));
        QCOMPARE(app.item("officialUrlText")->property("text").toString(), QStringLiteral("example.com/tervo"));
        QVERIFY(app.item("saveQrButton")->isEnabled());
        QVERIFY(app.item("openWebsiteButton")->isEnabled());
        app.screenshot(QStringLiteral("website"));
        app.item("mainContent")->setProperty("currentSection", 0);
    }

    // A support conversation through the page and its drawer: a new request, a text reply and a picture
    // chosen through the page's chooser seam, the desk's automatic answer, and closing the request.
    void ticketConversationThroughTheView() {
        QVERIFY(app.window);
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        app.expectSignedInMainView();

        QVERIFY(QMetaObject::invokeMethod(app.item("mainContent"), "selectMenuSection", Q_ARG(QVariant, 2)));
        // The main view makes the page the first time it is shown.
        QQuickItem* page = nullptr;
        // The lookup is repeated on each poll and its result kept, because the page may not exist
        // yet when the wait begins.
        QTRY_VERIFY_WITH_TIMEOUT((page = app.item("ticketPage")) && page->isVisible(), waitMs(10000));
        TicketHandler* tickets = TicketHandler::getInstance();
        QTRY_VERIFY_WITH_TIMEOUT(tickets->hasFetchedTickets(-1, 1, 50) && !tickets->isLoading(),
                                 waitMs(20000));
        QTRY_VERIFY_WITH_TIMEOUT(app.ticketRow(QStringLiteral("Invoice for my yearly plan")), waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!app.item("ticketLoadingOverlay")->property("active").toBool(),
                                 waitMs(10000));
        app.screenshot(QStringLiteral("tickets"));

        const QString subject = QStringLiteral("Evening speeds");
        app.click(app.child(page, "createTicketButton"));
        auto* dialog = app.window->findChild<QObject*>(QStringLiteral("createTicketDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), waitMs(10000));
        app.typeInto(app.item("subjectInput"), subject);
        app.typeInto(app.item("contentInput"), QStringLiteral("Pages load slowly after eight in the evening."));
        app.screenshot(QStringLiteral("ticket-new"));
        app.click(app.item("submitButton"));
        // The dialog must be entirely gone before the new row is clicked, or the click could land
        // on the dialog or its background.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(app.ticketRow(subject), waitMs(10000));

        app.click(app.ticketRow(subject));
        auto* drawer = app.window->findChild<QObject*>(QStringLiteral("detailDrawer"));
        QTRY_VERIFY_WITH_TIMEOUT(drawer->property("opened").toBool(), waitMs(10000));
        // The title is compared as well, since an open drawer alone doesn't show that it belongs
        // to the clicked request.
        QTRY_COMPARE_WITH_TIMEOUT(app.item("drawerTitle")->property("text").toString(), subject,
                                  waitMs(10000));

        app.typeInto(app.item("replyInput"), QStringLiteral("It is worst on the Singapore route."));
        app.click(app.item("replyButton"));
        // In these calls false looks for a message from the user and true for one from the support
        // desk.
        QTRY_VERIFY_WITH_TIMEOUT(AppWindow::hasMessage(app.conversation(), false, 1, QStringLiteral("It is worst on")),
                                 waitMs(10000));
        // A sent reply has to leave the field empty, so a second click can't send the same text
        // again.
        QCOMPARE(app.item("replyInput")->property("text").toString(), QString());

        app.sendPicture(page);

        // The desk answers each message by itself; the drawer's refresh brings the answer in.
        QTRY_VERIFY_WITH_TIMEOUT(
            AppWindow::hasMessage(app.conversation(), true, 1, QStringLiteral("Thank you for the screenshot")),
            waitMs(20000));
        // Away from the picture button, so its tooltip is gone from the screenshot.
        QTest::mouseMove(app.window, QPoint(app.window->width() / 2, 20));
        QTRY_VERIFY_WITH_TIMEOUT(!app.item("uploadImageButton")->property("hovered").toBool(), waitMs(10000));
        app.screenshot(QStringLiteral("ticket-conversation"));

        app.click(app.item("closeTicketButton"));
        auto* confirm = app.window->findChild<QObject*>(QStringLiteral("closeTicketDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(confirm->property("opened").toBool(), waitMs(10000));
        app.screenshot(QStringLiteral("ticket-close-confirm"));
        app.click(app.item("closeConfirmButton"));
        QTRY_VERIFY_WITH_TIMEOUT(app.item("closedNotice")->isVisible(), waitMs(10000));
        // A closed request takes no more replies, so the notice appears and the field with its
        // buttons goes away.
        QVERIFY(!app.item("composer")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!confirm->property("visible").toBool(), waitMs(10000));
        app.screenshot(QStringLiteral("ticket-closed"));

        app.click(app.item("backButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!drawer->property("visible").toBool(), waitMs(10000));
        // The closed list must hold the request just closed and leave out the invoice one, which
        // nobody has closed. The second check shows that the filter really narrows the list.
        app.click(app.item("closedFilterButton"));
        QTRY_VERIFY_WITH_TIMEOUT(app.ticketRow(subject), waitMs(20000));
        QVERIFY(!app.ticketRow(QStringLiteral("Invoice for my yearly plan")));
        auth->logout();
        QTRY_VERIFY_WITH_TIMEOUT(app.item("loginView")->isVisible(), waitMs(10000));
    }

    // Nothing of one account reaches the next: the session's end closes the drawer and stops its refresh,
    // and a draft typed before it is gone when another account opens the new-request dialog.
    void supportPageForgetsTheAccount() {
        QVERIFY(app.window);
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        app.expectSignedInMainView();
        // Used after each sign-in of this test. It returns only when the list has loaded and the
        // overlay is gone, so clicks that follow reach the page.
        auto openTickets = [&] {
            QVERIFY(QMetaObject::invokeMethod(app.item("mainContent"), "selectMenuSection", Q_ARG(QVariant, 2)));
            QTRY_VERIFY_WITH_TIMEOUT(app.item("ticketPage") && app.item("ticketPage")->isVisible(),
                                     waitMs(10000));
            QTRY_VERIFY_WITH_TIMEOUT(!TicketHandler::getInstance()->isLoading(), waitMs(20000));
            QTRY_VERIFY_WITH_TIMEOUT(!app.item("ticketLoadingOverlay")->property("active").toBool(),
                                     waitMs(10000));
        };
        openTickets();
        const QString subject = QStringLiteral("Invoice for my yearly plan");
        QTRY_VERIFY_WITH_TIMEOUT(app.ticketRow(subject), waitMs(20000));
        app.click(app.ticketRow(subject));
        auto* drawer = app.window->findChild<QObject*>(QStringLiteral("detailDrawer"));
        auto* refresh = app.window->findChild<QObject*>(QStringLiteral("refreshTimer"));
        QTRY_VERIFY_WITH_TIMEOUT(drawer->property("opened").toBool(), waitMs(10000));
        // Makes the check after the sign-out meaningful: a timer that had never started would pass
        // it too.
        QVERIFY(refresh->property("running").toBool());
        app.typeInto(app.item("replyInput"), QStringLiteral("A reply never sent"));
        auth->logout();
        // Checked at once, without a wait: the timer has to stop as part of the sign-out itself,
        // so no refresh runs for an ended session. The drawer gets a wait because it closes with a
        // transition.
        QVERIFY(!refresh->property("running").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!drawer->property("visible").toBool(), waitMs(10000));

        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        openTickets();
        // This pointer and the drawer's are used across several sign-ins, so both objects have to
        // outlive a session. That is also why typed text could survive in them, and why it has to
        // be cleared.
        auto* dialog = app.window->findChild<QObject*>(QStringLiteral("createTicketDialog"));
        app.click(app.item("createTicketButton"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), waitMs(10000));
        app.typeInto(app.item("subjectInput"), QStringLiteral("A draft of the first account"));
        auth->logout();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs(10000));

        QVERIFY(auth->login(DemoCredentials::NewAccountEmail, DemoCredentials::Password));
        openTickets();
        app.click(app.item("createTicketButton"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), waitMs(10000));
        // The dialog's draft and the drawer's reply were typed under the demo account. Both fields
        // must be empty for the second account, even though the drawer has not been opened again.
        QCOMPARE(app.item("subjectInput")->property("text").toString(), QString());
        QCOMPARE(app.item("replyInput")->property("text").toString(), QString());
        QVERIFY(!drawer->property("visible").toBool());
        // Closed by its own method, and awaited, so that no popup stays over the window for the
        // store tests.
        QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs(10000));
        auth->logout();
    }

    // The demo account buys the week's trial in the store, paid from its balance: the overlay ends paid,
    // the balance falls and the plan joins the connection page.
    void storeBuysByBalance() {
        QVERIFY(app.window);
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), 20000);
        // Earlier tests may have changed both plans and balance, so the starting values are read
        // here and the checks compare against them.
        const int before = plans->subscriptionCount();
        auth->refreshUserInfo();
        // A balance of zero is taken as not loaded yet. Starting from it would make the check
        // below wait for -3.
        QTRY_VERIFY_WITH_TIMEOUT(auth->userBalance() > 0, 10000);
        const double balance = auth->userBalance();

        app.openStore();
        QQuickItem* page = app.item("storePage");
        app.screenshot(QStringLiteral("store"));
        app.evaluate(page, QStringLiteral("Theme.darkMode = true"));
        app.screenshot(QStringLiteral("store-dark"));
        // The dark theme is only for the screenshot and is switched back, so the pictures taken
        // later keep the light one.
        app.evaluate(page, QStringLiteral("Theme.darkMode = false"));
        app.buyInStore(page, 3, QStringLiteral("Balance Pay"));
        app.expectPaid(page, QStringLiteral("store-paid-balance"));
        // The plan costs 3.00, so a balance of 105.10 would have to become 102.10. The 3 passed to
        // buyInStore is the plan's id, not this price, and the same id is looked for in the plan
        // list below.
        QTRY_COMPARE_WITH_TIMEOUT(auth->userBalance(), balance - 3.0, 10000);
        expectPlansOnConnectionPage(before + 1, 3);
    }

    // The family plan by an outside method: the payment page goes to the browser (recorded here), the
    // demo panel marks the order paid a few seconds later and the status poll ends in success.
    void storeBuysByBrowserPayment() {
        QVERIFY(app.window);
        // Declared before the guard so that it outlives it: locals are destroyed in reverse order,
        // so the handlers are removed while the recorder still exists.
        BrowserRecorder browser;
        // URL handlers are global to the application. Both schemes are redirected so that the
        // payment page opens no real browser, whichever of the two its address uses.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        // Runs on every way out, including the early return of a failed check, so no handler is
        // left pointing at a destroyed recorder.
        const auto unset = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
            QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        });
        // Doesn't sign in again: it goes on with the demo session and the plan list that
        // storeBuysByBalance leaves behind.
        const int before = SubscribeHandler::getInstance()->subscriptionCount();

        app.openStore();
        QQuickItem* page = app.item("storePage");
        app.buyInStore(page, 4, QStringLiteral("Alipay"));
        QTRY_COMPARE_WITH_TIMEOUT(page->property("paymentState").toString(), QStringLiteral("waiting"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 10000);
        const QString orderNo = page->property("paymentOrderNo").toString();
        QVERIFY(!orderNo.isEmpty());
        // Ties the opened page to this purchase: the order number in the address must be the one
        // the store page is polling, otherwise the payment would settle a different order.
        QCOMPARE(QUrlQuery(browser.opened.first()).queryItemValue(QStringLiteral("order_no")), orderNo);
        app.screenshot(QStringLiteral("store-waiting"));
        app.expectPaid(page, QStringLiteral("store-paid-browser"));
        expectPlansOnConnectionPage(before + 1, 4);
    }
};

// Supplies main, which creates the application and runs the slots. As the class with Q_OBJECT is
// defined in a .cpp file, its moc output has to be included after it.
QTEST_MAIN(DemoWindow)
#include "tst_demo_window.moc"

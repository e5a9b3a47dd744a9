// A new user's whole journey through the real window: the real back ends, the demo panel process, the
// engine and the keychain of the session's D-Bus. The journey runs as two processes of this
// program, as a user runs the app twice: the first ends through the tray menu's exit entry, the second
// must find the session in the keychain. Screenshots of each step go to <build>/screenshots/journey-*.png.
#include "appwindow.h"
#include "authHandler.h"
#include "seed.h"
#include "service.h"
#include "subscribeHandler.h"
#include "trayHandler.h"
#include "utils.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <algorithm>

// The program plays three parts, chosen by an environment variable. Without it, Journey starts the
// panel and launches this same binary twice, handing over the phase and the panel's address; each
// child's exit code decides one of its tests. FirstRun is one long story: its slots run in the
// order they are declared, and each starts from the page, session and connection that the one
// before it left. SecondRun depends on the sign-in near the end of FirstRun, whose session it must
// find again.
Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// Set by runPhase for the child alone. The phase is read in main, the panel's address in the
// initTestCase of both runs.
const char* const PhaseVariable = "TERVO_JOURNEY_PHASE";
const char* const PanelVariable = "TERVO_JOURNEY_PANEL";

// Visible texts that need more room than they have and neither wrap nor elide, or that reach past the
// window's sides, with their text.
QStringList overflowingTexts(QQuickItem* root, qreal windowWidth) {
    QStringList found;
    // Nothing below a hidden or fully transparent item can be seen, so the walk stops here and
    // skips its children too.
    if (!root || !root->isVisible() || root->opacity() == 0.0)
        return found;
    const QString text = root->property("text").toString();
    // The check goes by class name because QQuickText is a private class of Qt; QML types built on
    // Text match as well. An item without a text property gives an empty string.
    if (root->inherits("QQuickText") && !text.isEmpty()) {
        const bool fits = root->property("wrapMode").toInt() != 0 || root->property("elide").toInt() != 0 ||
                          root->implicitWidth() <= root->width() + 1.0;
        // Scene coordinates take in the offsets of all parents, including a page that is still
        // sliding, so they can be compared with the window's width. Only the sides are measured:
        // what lies below the window in a scrolled page is not reported for that.
        const qreal left = root->mapToScene(QPointF(0, 0)).x();
        // The painted text can be wider than its item, so the larger width counts. In a window 400
        // wide, a text at x 350 with width 40 but painted 70 wide ends at 420 and is reported; up
        // to 401 would pass, as one pixel is allowed for rounding.
        const qreal right = left + std::max(root->width(), root->property("paintedWidth").toReal());
        if (!fits || left < -1.0 || right > windowWidth + 1.0)
            found.append(QStringLiteral("%1 \"%2\" needs %3 px, has %4 from x %5")
                             .arg(root->objectName().isEmpty()
                                      ? QString::fromLatin1(root->metaObject()->className())
                                      : root->objectName(),
                                  text)
                             .arg(root->implicitWidth())
                             .arg(root->width())
                             .arg(left));
    }
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        found += overflowingTexts(child, windowWidth);
    return found;
}

// Runs this program again for one phase of the journey, with the same HOME, D-Bus session and panel.
int runPhase(const QByteArray& phase, const QUrl& panel) {
    // Returns the child's exit code, which is 0 when all its tests passed, and -1 if it did not
    // start, ran too long or crashed. The callers compare with 0, so each of these fails the test.
    QProcess process;
    // Starts from a copy of this process's environment; that is how HOME and the D-Bus session
    // reach the child, and with them the settings and the keychain that the second run needs.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(PhaseVariable), QString::fromLatin1(phase));
    environment.insert(QString::fromLatin1(PanelVariable), panel.toString());
    process.setProcessEnvironment(environment);
    // The child's test log goes straight to this program's output. This has to be set before the
    // start.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // No arguments are passed on: test names or options given to this program do not reach the
    // phases.
    process.start(QCoreApplication::applicationFilePath(), {});
    if (!process.waitForStarted(waitMs(10000)))
        return -1;
    // The limit is for the whole phase, not for one step. A child that hangs is killed and waited
    // for, so that it does not run on beside the next phase.
    if (!process.waitForFinished(waitMs(150000))) {
        process.kill();
        process.waitForFinished(waitMs(5000));
        return -1;
    }
    // After a crash the exit code means nothing, so it is not returned.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

// Starts the demo panel and runs both phases against it: a panel restart would end every session.
class Journey : public QObject {
    Q_OBJECT

    AppWindow app{QString()};

private slots:
    void initTestCase() {
        // The folder shows this run's steps only.
        QDir screenshots(qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/screenshots"));
        // Done once in the parent, before either phase: a run that cleared the folder itself would
        // delete the pictures of the run before it. entryList gives bare names, which remove
        // resolves against the same folder.
        for (const QString& old : screenshots.entryList({QStringLiteral("journey-*.png")}, QDir::Files))
            screenshots.remove(old);
        // Started without an address here; the children are given the one that results, panelUrl.
        // The panel must stay up until both phases have ended.
        app.startPanel();
    }
    void cleanupTestCase() { app.shutDown(); }

    // Must stay before the restart test, which has no session to restore unless this run left one.
    void firstRunEndsFromTheTray() { QCOMPARE(runPhase("first", app.panelUrl), 0); }
    void secondRunRestoresTheSession() { QCOMPARE(runPhase("restart", app.panelUrl), 0); }
};

// The first run, from the version gate to the tray menu's exit entry.
class FirstRun : public QObject {
    Q_OBJECT

    AppWindow app{QString(), QStringLiteral("journey-")};
    // Takes the place of the desktop's browser for this process and keeps the addresses it was
    // asked to open.
    BrowserRecorder browser;

    QQuickItem* item(const char* name) const { return app.item(QLatin1String(name)); }
    // Looked up anew at each call. The list fills only when the plans arrive, so
    // connectionPageListsThePlans tests the card for null before it reads it.
    QQuickItem* planCard() const { return AppWindow::listItem(item("subscriptionCardsList"), 0); }
    // The key is pasted into a quoted script string, so it must not contain a single quote. The
    // result follows the language that is current at the call.
    QString t(const char* key) const {
        return app.evaluate(item("mainContent"), QStringLiteral("Translations.t('%1')").arg(QLatin1String(key)))
            .toString();
    }

    // While the menu slides away it still lies over the header and takes the clicks.
    void waitForMenuClosed() { QTRY_VERIFY_WITH_TIMEOUT(!item("menuOverlay")->isVisible(), waitMs(10000)); }

    // Does nothing if the menu is already open, so openSection can be called with the menu open or
    // closed.
    void openMenu() {
        if (item("mainContent")->property("showingMenu").toBool())
            return;
        waitForMenuClosed();
        app.click(item("menuButton"));
        // At x 0 the menu has slid in completely; a click on an entry before that would aim at a
        // moving target.
        QTRY_COMPARE_WITH_TIMEOUT(item("menuOverlay")->x(), 0.0, waitMs(10000));
    }

    // Through the side menu, as a user gets anywhere.
    void openSection(const char* entry, const char* page) {
        openMenu();
        app.click(item(entry));
        waitForMenuClosed();
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QLatin1String(page)), waitMs(10000));
    }

    // Pages slide in and fill as their data comes: what still overflows once they settled is a fault.
    void expectNothingOverflows() {
        // Filled again at each try inside the condition, so a failure prints the texts of the last
        // try and not those seen while the page was still moving.
        QStringList overflowing;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (overflowing = overflowingTexts(app.window->contentItem(), app.window->width())).isEmpty(),
            qPrintable(overflowing.join(QStringLiteral("\n"))), waitMs(5000));
    }

    void signInByEmail() {
        QQuickItem* login = item("loginView");
        QTRY_VERIFY_WITH_TIMEOUT(login && login->isVisible(), waitMs(10000));
        // On the second sign-in the view is opened from the side menu, which would still take the
        // clicks meant for the fields.
        waitForMenuClosed();
        app.typeInto(app.child(login, QStringLiteral("emailField")), DemoCredentials::Email);
        app.typeInto(app.child(login, QStringLiteral("passwordField")), DemoCredentials::Password);
        app.click(app.child(login, QStringLiteral("loginButton")));
        // The handler's state comes first, then the view: if the window check fails, the sign-in
        // itself is known to have worked.
        QTRY_VERIFY_WITH_TIMEOUT(AuthHandler::getInstance()->isLoggedIn(), waitMs(10000));
        QCOMPARE(AuthHandler::getInstance()->userEmail(), DemoCredentials::Email);
        app.expectSignedInMainView();
    }

    // The tray menu's exit entry, by its text in the window's language.
    QAction* trayExitEntry() const {
        // Compares with the translation current at the call, so it returns null while the tray
        // menu still has the texts of another language. languageSwitchesAndBack uses this to wait
        // for the menu to follow.
        const QList<QAction*> actions = app.tray->contextMenu()->actions();
        for (QAction* action : actions)
            if (action->text() == t("exit_application"))
                return action;
        return nullptr;
    }

private slots:
    void initTestCase() {
        app.startPanel(QUrl(qEnvironmentVariable(PanelVariable)));
        // From here on, web addresses opened by this process go to the recorder's open slot. Both
        // schemes are set before the first step, so the list covers the whole run.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    }

    void cleanupTestCase() {
        // The handlers refer to the recorder, so they are removed while it still exists.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        app.shutDown();
    }

    void startPassesTheVersionGate() {
        app.open(true);
        app.expectGatePassed();
        // The journey needs a HOME and keychain without a session; with one restored, the sign-in
        // steps below would have nothing to do.
        QVERIFY(!AuthHandler::getInstance()->isLoggedIn());
        // A first start opens on the connection page, which offers the sign-in.
        QVERIFY(app.shown(QStringLiteral("subscriptionsPage")));
        app.screenshot(QStringLiteral("01-start"));
        // Leaves the login view open, which is where the next step begins.
        app.click(item("emptyNodeSelectorButton"));
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("loginView")), waitMs(10000));
    }

    void signInByEmailThroughTheView() {
        signInByEmail();
        app.screenshot(QStringLiteral("02-signed-in"));
        app.expectPopupAnnouncement(true);
    }

    void connectionPageListsThePlans() {
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        // Both are needed: one says that an answer has come, the other that no further load is
        // running which could still change the count.
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), waitMs(20000));
        QCOMPARE(plans->subscriptionCount(), 2);
        // A list row can exist before it has its size; the width shows that the card is laid out
        // and can be clicked at the right place.
        QTRY_VERIFY_WITH_TIMEOUT(planCard() && planCard()->isVisible() && planCard()->width() > 300,
                                 waitMs(10000));
        // The overlay lies over the cards and must be gone before the picture is taken and before
        // connect clicks the power button.
        QTRY_VERIFY_WITH_TIMEOUT(!item("subscriptionsLoadingOverlay")->property("active").toBool(),
                                 waitMs(10000));
        app.screenshot(QStringLiteral("03-plans"));
    }

    // The power button asks for administrator rights through the privilege seam, which grants them.
    void connect() {
        // Set before the click: without rights the app has to ask, and the result 0 grants the
        // request. Exactly one prompt is expected below.
        app.privileges.elevated = false;
        app.privileges.launchResult = 0;
        QQuickItem* card = planCard();
        app.click(app.child(card, QStringLiteral("powerMouseArea")));
        // The prompt is asked for from the connection worker.
        QTRY_COMPARE_WITH_TIMEOUT(app.privileges.launches().size(), 1, waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(app.connection->isConnectedState(), waitMs(10000));
        QVERIFY(app.connection->getTunEnabled());
        QCOMPARE(app.connection->getSelectedSubscription(), card->property("planUrl").toString());
        // Compares two sides: the node that the engine reports and the one that the app believes
        // it has selected.
        QTRY_COMPARE_WITH_TIMEOUT(app.engineNode(), app.connection->getSelectedProxy(), waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(card->property("statusText").toString(), QStringLiteral("Connected"),
                                  waitMs(10000));
        // The status text can change before the card has finished; the next step works on the same
        // card and needs it idle.
        QTRY_VERIFY_WITH_TIMEOUT(!card->property("connectInProgress").toBool(), waitMs(10000));
        app.screenshot(QStringLiteral("04-connected"));
    }

    void switchNodeInThePicker() {
        QQuickItem* card = planCard();
        const QString cluster = app.pickOtherCluster(card, QStringLiteral("05-picker"));
        // An empty name means that no other cluster was picked, and the comparison below would
        // prove nothing.
        QVERIFY(!cluster.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(card->property("selectedCluster").toString(), cluster, waitMs(10000));
        // The selection changes at once, the connection only after the reconnect; the later steps
        // need it settled.
        QTRY_VERIFY_WITH_TIMEOUT(!card->property("reconnectInProgress").toBool(), waitMs(10000));
        app.screenshot(QStringLiteral("06-switched"));
    }

    void menuShowsTierExpiryAndTraffic() {
        openMenu();
        QCOMPARE(item("tierLabel")->property("text").toString(), QStringLiteral("VIP"));
        QVERIFY(item("expiryDateText")->isVisible());
        QVERIFY(!item("expiryDateText")->property("text").toString().isEmpty());
        QVERIFY(item("expiryTimeText")->property("text").toString().endsWith(QStringLiteral(" UTC+8")));
        QCOMPARE(item("trafficFiguresText")->property("text").toString(), QStringLiteral("41.0 GB / 200 GB"));
        // By the figures above, 159 of 200 GB are left, which is 79.5 %. The expected text is 79,
        // so the share is not rounded up to 80.
        QCOMPARE(item("trafficRemainingText")->property("text").toString(), QStringLiteral("79% remaining"));
        app.screenshot(QStringLiteral("07-menu"));
        app.click(item("closeButton"));
        waitForMenuClosed();
    }

    // The week's trial with the DEMO10 coupon (10 % off), paid from the balance: the overlay ends paid,
    // the balance falls by the discounted price and the plan joins the account's plans.
    void storeBuyWithCouponByBalance() {
        // The balance as the panel holds it, read before the purchase.
        AuthHandler* auth = AuthHandler::getInstance();
        auth->refreshUserInfo();
        QTRY_VERIFY_WITH_TIMEOUT(auth->userBalance() > 0, 10000);
        // Balance and plan count are compared with their values before the purchase, so the test
        // does not depend on the seed's exact figures.
        const double balance = auth->userBalance();
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        const int before = plans->subscriptionCount();
        openSection("storeButton", "storePage");
        app.openStore();
        QQuickItem* page = item("storePage");
        app.screenshot(QStringLiteral("08-store"));
        app.buyInStore(page, 3, QStringLiteral("Balance Pay"), QStringLiteral("DEMO10"));
        app.expectPaid(page, QStringLiteral("08-store-paid"));
        // The price is 3.00, less 10 % makes 2.70: a balance of 125.00 would fall to 122.30.
        // QCOMPARE allows for the rounding of doubles, so the subtraction needs no tolerance of
        // its own.
        QTRY_COMPARE_WITH_TIMEOUT(auth->userBalance(), balance - 2.70, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(plans->subscriptionCount(), before + 1, 20000);
    }

    // Points buy the first catalogue plan through the checkout sheet; the page shows what is left.
    void rewardsRedeem() {
        openSection("rewardButton", "rewardPage");
        QQuickItem* page = item("rewardPage");
        QTRY_VERIFY_WITH_TIMEOUT(page->property("rewardStorePlanReady").toBool(), 20000);
        QQuickItem* balance = app.child(page, QStringLiteral("rewardBalanceText"));
        // The text must be filled before it is remembered. With an empty one, the last check would
        // pass as soon as the balance loads, even if no points were spent.
        QTRY_VERIFY_WITH_TIMEOUT(!balance->property("text").toString().isEmpty(), 20000);
        const QString before = balance->property("text").toString();
        app.screenshot(QStringLiteral("09-rewards"));
        app.click(app.child(page, QStringLiteral("redeemButton")));
        // A drawer is a QObject but not an item, so it is found through findChild, and its buttons
        // are searched in its contentItem.
        auto* sheet = page->findChild<QObject*>(QStringLiteral("redeemCheckoutDrawer"));
        QVERIFY(sheet);
        // opened turns true only when the slide-in has ended, and visible turns false only when
        // the slide-out has; the clicks wait for the first, the next step for the second.
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 10000);
        app.screenshot(QStringLiteral("09-rewards-sheet"));
        app.click(app.child(sheet->property("contentItem").value<QQuickItem*>(),
                            QStringLiteral("checkoutSubmitButton")));
        QQuickItem* flash = app.child(page, QStringLiteral("redeemFlash"));
        QTRY_COMPARE_WITH_TIMEOUT(flash->property("title").toString(), QStringLiteral("Redeemed"), 20000);
        QVERIFY(flash->property("success").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(balance->property("text").toString() != before, 20000);
        app.screenshot(QStringLiteral("09-rewards-redeemed"));
    }

    // An open request: a text reply, a picture chosen through the page's chooser seam, the desk's answer
    // in the conversation, and the request closed.
    void ticketReplyAndClose() {
        openSection("ticketButton", "ticketPage");
        QQuickItem* page = item("ticketPage");
        const QString subject = QStringLiteral("Cannot reach the Singapore route");
        QTRY_VERIFY_WITH_TIMEOUT(app.ticketRow(subject), waitMs(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!item("ticketLoadingOverlay")->property("active").toBool(), waitMs(10000));
        app.screenshot(QStringLiteral("10-tickets"));
        // The row is looked up again instead of kept, as the list may have been rebuilt since the
        // wait above.
        app.click(app.ticketRow(subject));
        auto* drawer = app.window->findChild<QObject*>(QStringLiteral("detailDrawer"));
        QTRY_VERIFY_WITH_TIMEOUT(drawer->property("opened").toBool(), waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(item("drawerTitle")->property("text").toString(), subject, waitMs(10000));

        app.typeInto(item("replyInput"), QStringLiteral("Still the same tonight."));
        app.click(item("replyButton"));
        // The second argument tells the sides apart: false for the user's own message, true for
        // the desk's.
        QTRY_VERIFY_WITH_TIMEOUT(
            AppWindow::hasMessage(app.conversation(), false, 1, QStringLiteral("Still the same tonight.")),
            waitMs(10000));
        // The desk's answer below thanks for the screenshot, so waiting for it also shows that the
        // picture arrived there.
        app.sendPicture(page);
        // The desk answers by itself; the drawer's refresh brings the answer in.
        QTRY_VERIFY_WITH_TIMEOUT(
            AppWindow::hasMessage(app.conversation(), true, 1, QStringLiteral("Thank you for the screenshot")),
            waitMs(20000));
        app.screenshot(QStringLiteral("10-ticket-conversation"));

        app.click(item("closeTicketButton"));
        auto* confirm = app.window->findChild<QObject*>(QStringLiteral("closeTicketDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(confirm->property("opened").toBool(), waitMs(10000));
        app.click(item("closeConfirmButton"));
        QTRY_VERIFY_WITH_TIMEOUT(item("closedNotice")->isVisible(), waitMs(10000));
        // The confirmation must be gone before the back button is clicked, or it could still take
        // that click.
        QTRY_VERIFY_WITH_TIMEOUT(!confirm->property("visible").toBool(), waitMs(10000));
        app.screenshot(QStringLiteral("10-ticket-closed"));
        app.click(item("backButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!drawer->property("visible").toBool(), waitMs(10000));
    }

    void announcementsReadThePage() {
        openSection("announcementButton", "announcementPage");
        QQuickItem* page = item("announcementPage");
        QQuickItem* row = nullptr;
        // The lookup is part of the condition, so it is repeated until the row exists, and the
        // variable then holds the row that is clicked below.
        QTRY_VERIFY_WITH_TIMEOUT((row = app.child(page, QStringLiteral("announcementRow0"))) && row->isVisible(),
                                 waitMs(10000));
        app.screenshot(QStringLiteral("11-announcements"));
        app.click(row);
        QObject* dialog = app.window->findChild<QObject*>(QStringLiteral("announcementDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), waitMs(10000));
        QVERIFY(!item("announcementTitleText")->property("text").toString().isEmpty());
        app.screenshot(QStringLiteral("11-announcement-read"));
        app.click(item("announcementCloseX"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs(10000));
    }

    // Each language changes the texts, and on no page nor in the menu does one need more room than it has.
    void languageSwitchesAndBack() {
        openSection("languageButton", "languagePage");
        // Kept for the end of the test, which must arrive at the same text again.
        const QString englishTitle = item("titleLanguage")->property("text").toString();
        // The language page has to stay last: the next round clicks its language option there.
        const struct {
            const char* entry;
            const char* page;
        } sections[] = {{"connectButton", "subscriptionsPage"}, {"storeButton", "storePage"},
                        {"ticketButton", "ticketPage"},         {"rewardButton", "rewardPage"},
                        {"announcementButton", "announcementPage"}, {"officialSiteButton", "websitePage"},
                        {"languageButton", "languagePage"}};
        QStringList titles;
        // English comes last because the window starts in it: each round is then a real change,
        // and the later steps find English texts again.
        for (const char* code : {"zh", "zh-Hant", "en"}) {
            const QString language = QString::fromLatin1(code);
            app.click(item(qPrintable(QStringLiteral("languageOption_") + language)));
            QTRY_COMPARE_WITH_TIMEOUT(
                app.evaluate(item("mainContent"), QStringLiteral("Translations.currentLanguage")).toString(),
                language, waitMs(10000));
            const QString title = item("titleLanguage")->property("text").toString();
            QCOMPARE(title, t("language"));
            // Matching the translation is not enough, as a switch without effect could match too;
            // each language must also give a title not seen before.
            QVERIFY2(!titles.contains(title), qPrintable(title));
            titles.append(title);
            // The tray menu follows the window's language.
            QTRY_VERIFY_WITH_TIMEOUT(trayExitEntry(), waitMs(10000));
            // Left open on purpose for the check and the picture; openSection then goes on from
            // the open menu.
            openMenu();
            expectNothingOverflows();
            app.screenshot(QStringLiteral("12-%1-menu").arg(language));
            for (const auto& section : sections) {
                openSection(section.entry, section.page);
                expectNothingOverflows();
                app.screenshot(QStringLiteral("12-%1-%2").arg(language, QLatin1String(section.page)));
            }
        }
        QCOMPARE(titles.last(), englishTitle);
    }

    void officialSiteOpensInTheBrowser() {
        openSection("officialSiteButton", "websitePage");
        // The later picture should show the code itself, so its image has to be loaded first.
        QTRY_COMPARE_WITH_TIMEOUT(item("qrImage")->property("status").toInt(), 1 /* Image.Ready */,
                                  waitMs(10000));
        QCOMPARE(item("officialUrlText")->property("text").toString(), QStringLiteral("example.com/tervo"));
        app.screenshot(QStringLiteral("13-official-site"));
        app.click(item("openWebsiteButton"));
        // Compares the whole list, so this also fails if an earlier step opened a page or if the
        // button opens it twice. The label above leaves out the scheme and the final slash, the
        // opened address has both.
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/tervo/"))},
                                  waitMs(10000));
    }

    void themeDarkAndLight() {
        QQuickItem* view = item("mainContent");
        QVERIFY(!app.evaluate(view, QStringLiteral("Theme.darkMode")).toBool());
        // One button toggles both ways, so the order matters: from light to dark, then back to
        // light for the remaining steps.
        for (const bool dark : {true, false}) {
            openMenu();
            app.click(item("themeButton"));
            QTRY_COMPARE_WITH_TIMEOUT(app.evaluate(view, QStringLiteral("Theme.darkMode")).toBool(), dark,
                                      waitMs(10000));
            app.screenshot(dark ? QStringLiteral("14-menu-dark") : QStringLiteral("15-menu-light"));
            app.click(item("closeButton"));
            waitForMenuClosed();
        }
    }

    void disconnect() {
        openSection("connectButton", "subscriptionsPage");
        QQuickItem* card = planCard();
        // The power button is the same one that connected; it is clicked only once no reconnect
        // from the node switch is running.
        QTRY_VERIFY_WITH_TIMEOUT(!card->property("reconnectInProgress").toBool(), waitMs(10000));
        app.click(app.child(card, QStringLiteral("powerMouseArea")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.connection->isConnectedState(), waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(card->property("statusText").toString(), QStringLiteral("Click Connect"),
                                  waitMs(10000));
        app.screenshot(QStringLiteral("16-disconnected"));
    }

    // Signing out ends the session; signing in again leaves one for the next start to restore.
    void signOutAndInAgain() {
        openMenu();
        app.click(item("logoutButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!AuthHandler::getInstance()->isLoggedIn(), waitMs(10000));
        openMenu();
        // The same button signs out and, once signed out, leads to the login view; its text is
        // what tells the two apart.
        QCOMPARE(item("logoutButton")->property("text").toString(), t("click_to_login"));
        app.screenshot(QStringLiteral("17-signed-out"));
        app.click(item("logoutButton"));
        signInByEmail();
        // The second sign-in of this process, so false is passed here where the first one passed
        // true.
        app.expectPopupAnnouncement(false);
    }

    // The exit entry of the tray menu ends the app's event loop.
    void quitFromTheTrayMenu() {
        QAction* exitEntry = trayExitEntry();
        QVERIFY(exitEntry);
        app.screenshot(QStringLiteral("18-before-quit"));
        // Triggered from inside the loop: an exit asked for before exec has started would have no
        // effect, and the loop would then run on.
        QTimer::singleShot(0, exitEntry, &QAction::trigger);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // If the exit entry does not end the loop, it ends with 1 after ten seconds, so the test
        // fails instead of hanging.
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        watchdog.start(10000);
        QCOMPARE(QCoreApplication::exec(), 0);
        // Also checks that the tray recorded the request, so a loop that ended with 0 for another
        // reason does not pass.
        QVERIFY(app.tray->exitRequested());
    }
};

// The second run: the same HOME and keychain, the same panel.
class SecondRun : public QObject {
    Q_OBJECT

    AppWindow app{QString(), QStringLiteral("journey-")};

private slots:
    // Must be the panel of the first run: the stored session is known only to that one.
    void initTestCase() { app.startPanel(QUrl(qEnvironmentVariable(PanelVariable))); }
    void cleanupTestCase() { app.shutDown(); }

    void sessionRestoredWithoutSignIn() {
        app.open(true);
        app.expectGatePassed();
        // Restoring takes time after the gate, so the state is waited for; no step here types or
        // clicks a sign-in.
        QTRY_VERIFY_WITH_TIMEOUT(AuthHandler::getInstance()->isLoggedIn(), waitMs(10000));
        QCOMPARE(AuthHandler::getInstance()->userEmail(), DemoCredentials::Email);
        // From the keychain: the settings file holds no secret.
        const SettingsFile& settings = AppSettings::create();
        QVERIFY(!settings.contains(QStringLiteral("Auth/token")));
        QVERIFY(!settings.contains(QStringLiteral("Auth/password")));
        app.expectSignedInMainView();
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        // The account's plans come with the restored session.
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), waitMs(20000));
        // Only asks for some plans: the first run bought one, so the count is no longer the
        // seed's.
        QVERIFY(plans->subscriptionCount() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(AppWindow::listItem(app.item(QStringLiteral("subscriptionCardsList")), 0),
                                 waitMs(10000));
        app.screenshot(QStringLiteral("19-restored"));
    }
};

int main(int argc, char** argv) {
    // The tray menu is a QMenu, a widget, and needs a QApplication, which must exist before any of
    // the test objects below.
    QApplication application(argc, argv);
    // Fixes the resolution for font sizes, so that text widths, which the overflow check measures,
    // do not depend on the screen's DPI.
    application.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    const QByteArray phase = qgetenv(PhaseVariable);
    // Only a child started by runPhase has a phase set. Its result becomes the exit code that the
    // parent compares with 0.
    if (phase == "first") {
        FirstRun run;
        return QTest::qExec(&run, argc, argv);
    }
    if (phase == "restart") {
        SecondRun run;
        return QTest::qExec(&run, argc, argv);
    }
    // Started without a known phase, the program is the parent and takes no step of the journey
    // itself.
    Journey journey;
    return QTest::qExec(&journey, argc, argv);
}

#include "tst_journey.moc"

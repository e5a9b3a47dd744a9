// The real window, against the demo panel process: the panel ends the session (it starts refusing the
// session and the password) while the power button's connect or disconnect still runs: on the TUN
// helper's launch behind a launcher that keeps "the prompt" open, on an engine start that stalls, on an
// engine stop that stalls. The app stays alive, signed out and disconnected, with no helper or engine left.
// And connected in TUN mode through the build's same-user helper, stopped (as one stuck in its engine):
// the session ends, or the user signs out; the window shows the stop under way, says the helper did not
// answer, and the next connect names that helper, not another copy of the app, until it has ended. And an
// account's notice ends with its session: the next account signed in never sees it.
#include "appwindow.h"
#include "authHandler.h"
#include "credentialStore.h"
#include "seed.h"
#include "fakepanel.h"
#include "logcapture.h"
#include "memoryCredentialStore.h"
#include "service.h"
#include "slowprompthelper.h"
#include "subscribeHandler.h"
#include "tunHelperClient.h"

#include <QNetworkInterface>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <atomic>
#include <signal.h>
#include <chrono>
#include <thread>

namespace {

// An engine whose start or stop takes its time, counted on the connection worker's thread.
struct StallingEngine {
    static inline std::atomic<int> startDelayMs = 0;
    static inline std::atomic<int> stopDelayMs = 0;
    static inline std::atomic<int> startsBegun = 0;
    static inline std::atomic<int> starts = 0;
    static inline std::atomic<int> stopsBegun = 0;
    static inline std::atomic<int> stops = 0;
    static const char* start(const char*) {
        ++startsBegun;
        std::this_thread::sleep_for(std::chrono::milliseconds(startDelayMs.load()));
        return ++starts, "";
    }
    static const char* stop() {
        ++stopsBegun;
        std::this_thread::sleep_for(std::chrono::milliseconds(stopDelayMs.load()));
        return ++stops, "";
    }
    static void reset() {
        startDelayMs = stopDelayMs = 0;
        startsBegun = starts = stopsBegun = stops = 0;
    }
};

} // namespace

class SessionEndWindow : public QObject {
    Q_OBJECT

    AppWindow app{QStringLiteral("session-end")};
    bool firstSignIn = true;

    QQuickItem* planCard() const { return app.planCard(); }

    void signIn() {
        app.signInToPlans(DemoCredentials::Email, DemoCredentials::Password,
                          std::exchange(firstSignIn, false));
    }

    void clickPower() {
        QQuickItem* card = planCard();
        QVERIFY(card);
        app.click(app.child(card, QStringLiteral("powerMouseArea")));
    }

    // Connects in TUN mode through the helper: one prompt, then the engine's start, each waited for to its
    // end however long a busy machine takes (the time limit catches a hang).
    void connectThroughTheHelper() {
        QSignalSpy finished(app.connection, &service::connectionChangeFinished);
        clickPower();
        const auto ended = [&finished](const char* change) {
            for (const QList<QVariant>& told : finished)
                if (told.at(0).toString() == QLatin1String(change))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(service::kStart), waitMs(120000));
        QCOMPARE(finished.size(), 2);
        QCOMPARE(finished.at(0), (QVariantList{QStringLiteral("elevation"), QStringLiteral("ok")}));
        QCOMPARE(finished.at(1), (QVariantList{QStringLiteral("start"), QStringLiteral("ok")}));
        QVERIFY(app.connection->isConnectedState() && !app.connection->isConnectionChanging());
        QVERIFY(app.connection->getTunEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!planCard()->property("connectInProgress").toBool(), waitMs(10000));
    }

private slots:
    void initTestCase() {
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        app.startPanel();
        app.open();
        app.expectGatePassed();
    }
    void cleanupTestCase() { app.shutDown(); }

    void sessionEndedDuringAChange_data() {
        QTest::addColumn<QString>("stage");
        QTest::newRow("the prompt is open") << "prompt";
        QTest::newRow("the engine's start stalls") << "start";
        QTest::newRow("the engine's stop stalls") << "stop";
    }

    void sessionEndedDuringAChange() {
        QFETCH(QString, stage);
        QVERIFY(app.window);
        StallingEngine::reset();
        app.connection->setEngineForTesting({&StallingEngine::start, &StallingEngine::stop});
        app.privileges.elevated = stage != "prompt";
        // The same-user helper behind a launcher that waits as a password prompt does.
        std::unique_ptr<SlowPromptHelper> helper;
        if (stage == "prompt") {
            helper = std::make_unique<SlowPromptHelper>(QStringLiteral("sleep 30; exec \"$@\""));
            QVERIFY(helper->isValid());
        }
        signIn();

        if (stage == "stop") {
            clickPower();
            QTRY_VERIFY_WITH_TIMEOUT(app.connection->isConnectedState() && !app.connection->isConnectionChanging(),
                                     waitMs(20000));
            QTRY_VERIFY_WITH_TIMEOUT(!planCard()->property("connectInProgress").toBool(), waitMs(10000));
            StallingEngine::stopDelayMs = 4000;
        } else {
            StallingEngine::startDelayMs = 4000;
        }
        // Once the change waits (the prompt is open, the engine's call runs), the panel refuses the
        // session and the password from then on; the next user-info refresh (as the Rewards page asks
        // for) is refused, the renewal too, and the session ends. Driven from the event loop, so it comes
        // the same way whether the click has returned or still waits.
        FakePanel refusing;
        QVERIFY(refusing.listen());
        refusing.setFallbackHandler(
            [](const FakePanelRequest&) { return FakePanelReply::error(401, QStringLiteral("invalid access")); });
        bool changingAtTheEnd = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            const bool waiting = stage == "prompt"  ? !helper->launcherPids().isEmpty()
                                 : stage == "start" ? StallingEngine::startsBegun.load() > 0
                                                    : StallingEngine::stopsBegun.load() > 0;
            if (!waiting)
                return;
            watch.stop();
            changingAtTheEnd = app.connection->isConnectionChanging();
            app.routePanelTo(refusing);
            AuthHandler::getInstance()->refreshUserInfo();
        });
        watch.start(20);
        clickPower();
        QTRY_VERIFY_WITH_TIMEOUT(!AuthHandler::getInstance()->isLoggedIn(), waitMs(20000));
        QVERIFY(changingAtTheEnd);

        // The window is alive and shows the sign-in page; the change is given up, nothing is connected.
        QTRY_VERIFY_WITH_TIMEOUT(!app.connection->isConnectionChanging(), waitMs(20000));
        QVERIFY(!app.connection->isConnectedState());
        QTRY_COMPARE_WITH_TIMEOUT(app.item(QStringLiteral("mainContent"))->property("authPage").toString(),
                                  QStringLiteral("login"), waitMs(10000));
        QVERIFY(app.window->isVisible());
        // And says why.
        QObject* message = app.window->findChild<QObject*>(QStringLiteral("messageDialog"));
        QVERIFY(message);
        QTRY_VERIFY_WITH_TIMEOUT(message->property("opened").toBool(), waitMs(10000));
        QCOMPARE(app.item(QStringLiteral("messageTitleText"))->property("text").toString(), QStringLiteral("Signed out"));
        app.screenshot(QStringLiteral("signed-out-") + stage);
        app.click(app.item(QStringLiteral("messageOkButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!message->property("visible").toBool(), waitMs(10000));
        if (stage == "prompt") {
            // The prompt was taken down before it let a helper start.
            const QList<qint64> launchers = helper->launcherPids();
            QCOMPARE(launchers.size(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(processesNaming(helper->runtimeDir()).isEmpty(), waitMs(10000));
            QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(launchers.first()), 0) != 0, waitMs(10000));
            QVERIFY(!app.connection->getHasPrivileges());
        } else {
            // Every engine that was started has been stopped.
            QTRY_COMPARE_WITH_TIMEOUT(StallingEngine::stops.load(), StallingEngine::starts.load(),
                                      waitMs(10000));
            QCOMPARE(StallingEngine::starts.load(), 1);
        }

        app.routePanelBack();
        helper.reset();
        Privilege::setBackendForTesting(&app.privileges);
    }

    void helperDoesNotAnswerTheStop_data() {
        QTest::addColumn<bool>("panelEnds");
        // The helper runs again, and so ends, while the window tells of it; or only once the next connect
        // has named it.
        QTest::addColumn<bool>("endsWhileTold");
        QTest::newRow("the panel ends the session") << true << false;
        QTest::newRow("the user signs out") << false << true;
    }

    void helperDoesNotAnswerTheStop() {
        QFETCH(bool, panelEnds);
        QFETCH(bool, endsWhileTold);
        QVERIFY(app.window);
        // The helpers let go before have ended, and their tunnels with them.
        QTRY_COMPARE_WITH_TIMEOUT(TunHelperClient::letGoStillRunning(), qint64(0), waitMs(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!QNetworkInterface::interfaceFromName(QStringLiteral("tun0")).isValid(),
                                 waitMs(20000));
        SlowPromptHelper helper(QStringLiteral("exec \"$@\""));
        QVERIFY(helper.isValid());
        // However the row ends, the rows after it meet the panel and the prompt of the others.
        const auto restore = qScopeGuard([this] {
            app.routePanelBack();
            Privilege::setBackendForTesting(&app.privileges);
        });
        signIn();
        connectThroughTheHelper();
        if (QTest::currentTestFailed())
            return;
        const QList<qint64> helpers = processesNaming(helper.runtimeDir());
        QCOMPARE(helpers.size(), 1);
        const qint64 pid = helpers.first();
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(processState(pid), 'T', waitMs(10000));

        // What the window shows once the tunnel's stop has begun (its bindings follow the service first).
        QString shownDuringTheStop;
        QPointer<QQuickItem> card = planCard();
        const QMetaObject::Connection watch =
            connect(app.connection, &service::connectionChangingChanged, this, [&] {
                if (app.connection->property("connectionChange").toString() != QLatin1String("stop") ||
                    !shownDuringTheStop.isEmpty())
                    return;
                QQuickItem* status = app.item(QStringLiteral("headerStopStatus"));
                shownDuringTheStop = status && status->isVisible() ? status->property("text").toString()
                                     : card && card->isVisible()   ? card->property("statusText").toString()
                                                                   : QStringLiteral("nothing");
            });
        FakePanel refusing;
        QVERIFY(refusing.listen());
        refusing.setFallbackHandler(
            [](const FakePanelRequest&) { return FakePanelReply::error(401, QStringLiteral("invalid access")); });
        auto log = std::make_unique<LogCapture>();
        if (panelEnds) {
            app.routePanelTo(refusing);
            AuthHandler::getInstance()->refreshUserInfo();
        } else {
            app.click(app.item(QStringLiteral("menuButton")));
            QTRY_COMPARE_WITH_TIMEOUT(app.item(QStringLiteral("menuOverlay"))->x(), 0.0, waitMs(10000));
            app.click(app.item(QStringLiteral("logoutButton")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!shownDuringTheStop.isEmpty(), waitMs(20000));
        QCOMPARE(shownDuringTheStop, QStringLiteral("Disconnecting..."));
        QTRY_VERIFY_WITH_TIMEOUT(!app.item(QStringLiteral("menuOverlay"))->isVisible(), waitMs(10000));
        // For the eye, when the stop still runs once the menu has gone.
        if (app.connection->isConnectionChanging())
            app.screenshot(panelEnds ? QStringLiteral("stopping-after-session-end")
                                     : QStringLiteral("stopping-at-logout"));

        // The helper that did not answer is told, not a stop; and its stop was given up after the session
        // end's grace, not left to the 30 s reply limit.
        QObject* message = app.window->findChild<QObject*>(QStringLiteral("messageDialog"));
        QVERIFY(message);
        QTRY_VERIFY_WITH_TIMEOUT(message->property("opened").toBool(), waitMs(60000));
        disconnect(watch);
        const QString logged = log->text();
        log.reset();
        QVERIFY2(logged.contains(QStringLiteral("[TunHelper] The request was given up")) &&
                     !logged.contains(QStringLiteral("No answer from the helper")),
                 qPrintable(logged));
        QVERIFY(!AuthHandler::getInstance()->isLoggedIn());
        QVERIFY(!app.connection->isConnectedState());
        QQuickItem* title = app.item(QStringLiteral("messageTitleText"));
        QQuickItem* body = app.item(QStringLiteral("messageBodyText"));
        const QString text = body->property("text").toString();
        QCOMPARE(title->property("text").toString(),
                 panelEnds ? QStringLiteral("Signed out") : QStringLiteral("TUN helper not answering"));
        QVERIFY2(text.contains(QStringLiteral("did not answer")) &&
                     !text.contains(QStringLiteral("was stopped")),
                 qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("sudo kill -KILL %1").arg(pid)), qPrintable(text));
        // As it says: the helper still runs, and so does its tunnel.
        QCOMPARE(processState(pid), 'T');
        QVERIFY(QNetworkInterface::interfaceFromName(QStringLiteral("tun0")).isValid());
        app.screenshot(panelEnds ? QStringLiteral("helper-unanswered-session-end")
                                 : QStringLiteral("helper-unanswered-logout"));

        if (endsWhileTold) {
            // Running again, it reads the end of its input and ends by itself, taking the tunnel along: the
            // message no longer names it.
            QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
            QTRY_COMPARE_WITH_TIMEOUT(body->property("text").toString(),
                                      QStringLiteral("The TUN helper did not answer, but it has ended since, "
                                                     "and the VPN connection with it."),
                                      waitMs(20000));
            QVERIFY(message->property("opened").toBool());
            QVERIFY(processesNaming(helper.runtimeDir()).isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(!QNetworkInterface::interfaceFromName(QStringLiteral("tun0")).isValid(),
                                     waitMs(10000));
            app.screenshot(QStringLiteral("helper-ended-after-logout"));
            app.click(app.item(QStringLiteral("messageOkButton")));
            QTRY_VERIFY_WITH_TIMEOUT(!message->property("visible").toBool(), waitMs(10000));
            return;
        }
        app.click(app.item(QStringLiteral("messageOkButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!message->property("visible").toBool(), waitMs(10000));

        // The next connect meets that helper, still holding its folder: it is named, with how to end it.
        app.routePanelBack();
        signIn();
        clickPower();
        QQuickItem* flash = app.item(QStringLiteral("claimFlash"));
        QVERIFY(flash);
        QTRY_VERIFY_WITH_TIMEOUT(flash->property("active").toBool(), waitMs(30000));
        QVERIFY(!app.connection->isConnectedState());
        const QString told = flash->property("message").toString();
        QVERIFY2(told.startsWith(QStringLiteral("The TUN helper this app used before has not ended yet")),
                 qPrintable(told));
        QCOMPARE(flash->property("command").toString(), QStringLiteral("sudo kill -KILL %1").arg(pid));
        QTRY_COMPARE_WITH_TIMEOUT(flash->property("opacity").toReal(), 1.0, waitMs(10000));
        app.screenshot(panelEnds ? QStringLiteral("helper-not-ended-after-session-end")
                                 : QStringLiteral("helper-not-ended-after-logout"));

        // Running again, it reads the end of its input and ends by itself, taking the tunnel along; the
        // notice that named it goes.
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        QTRY_VERIFY_WITH_TIMEOUT(processesNaming(helper.runtimeDir()).isEmpty(), waitMs(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!QNetworkInterface::interfaceFromName(QStringLiteral("tun0")).isValid(),
                                 waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!flash->property("active").toBool(), waitMs(10000));
    }

    // An account's notice ends with its session. The demo account's connect cannot start, no TUN helper
    // being installed, and says so with the command that installs it, a notice that stays until closed;
    // the user signs out, then signs in as an account without a plan: its page shows no notice of the
    // other's, Purchase Plan in full view.
    void noticeEndsWithTheSession() {
        QVERIFY(app.window);
        app.privileges.elevated = false;
        app.privileges.launchResult = PrivilegeBackend::kHelperMissing;
        const auto restore =
            qScopeGuard([this] { app.privileges.launchResult = PrivilegeBackend::kCancelled; });
        AuthHandler* auth = AuthHandler::getInstance();
        if (auth->isLoggedIn() && auth->userEmail() != DemoCredentials::Email)
            auth->logout();
        signIn();
        clickPower();
        QQuickItem* flash = app.item(QStringLiteral("claimFlash"));
        QVERIFY(flash);
        QTRY_VERIFY_WITH_TIMEOUT(flash->property("active").toBool(), waitMs(20000));
        QCOMPARE(flash->property("title").toString(), QStringLiteral("Unable to connect"));
        QVERIFY(flash->property("lasting").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(flash->property("opacity").toReal(), 1.0, waitMs(10000));
        app.screenshot(QStringLiteral("notice-of-the-first-account"));

        app.click(app.item(QStringLiteral("menuButton")));
        QTRY_COMPARE_WITH_TIMEOUT(app.item(QStringLiteral("menuOverlay"))->x(), 0.0, waitMs(10000));
        app.click(app.item(QStringLiteral("logoutButton")));
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("loginView")), waitMs(10000));
        // The menu slides away over the sign-in view, and takes the pointer until it has gone.
        QTRY_VERIFY_WITH_TIMEOUT(!app.item(QStringLiteral("menuOverlay"))->isVisible(), waitMs(10000));
        QQuickItem* login = app.item(QStringLiteral("loginView"));
        app.typeInto(app.child(login, QStringLiteral("emailField")), DemoCredentials::NewAccountEmail);
        app.typeInto(app.child(login, QStringLiteral("passwordField")), DemoCredentials::Password);
        app.click(app.child(login, QStringLiteral("loginButton")));
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLoggedIn(), waitMs(20000));
        QCOMPARE(auth->userEmail(), DemoCredentials::NewAccountEmail);
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), waitMs(20000));
        QCOMPARE(plans->subscriptionCount(), 0);
        QQuickItem* purchase = app.item(QStringLiteral("emptyNodeSelectorButton"));
        QTRY_VERIFY_WITH_TIMEOUT(purchase && app.clickable(purchase), waitMs(10000));
        QCOMPARE(purchase->property("label").toString(), QStringLiteral("Purchase Plan"));
        QVERIFY(!flash->property("active").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!flash->isVisible(), waitMs(10000));
        app.screenshot(QStringLiteral("next-account-without-a-plan"));
        auth->logout();
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("loginView")), waitMs(10000));
    }
};

QTEST_MAIN(SessionEndWindow)
#include "tst_session_end_window.moc"

// The real window, against the demo panel process: the panel ends the session (it starts refusing the
// session and the password) while the power button's connect or disconnect still runs: on the TUN
// helper's launch behind a launcher that keeps "the prompt" open, on an engine start that stalls, on an
// engine stop that stalls. The app stays alive, signed out and disconnected, with no helper or engine left.
#include "appwindow.h"
#include "authHandler.h"
#include "credentialStore.h"
#include "seed.h"
#include "fakepanel.h"
#include "memoryCredentialStore.h"
#include "service.h"
#include "slowprompthelper.h"
#include "subscribeHandler.h"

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
                                     20000);
            QTRY_VERIFY_WITH_TIMEOUT(!planCard()->property("connectInProgress").toBool(), 10000);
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
        QTRY_VERIFY_WITH_TIMEOUT(!AuthHandler::getInstance()->isLoggedIn(), 20000);
        QVERIFY(changingAtTheEnd);

        // The window is alive and shows the sign-in page; the change is given up, nothing is connected.
        QTRY_VERIFY_WITH_TIMEOUT(!app.connection->isConnectionChanging(), 20000);
        QVERIFY(!app.connection->isConnectedState());
        QTRY_COMPARE_WITH_TIMEOUT(app.item(QStringLiteral("mainContent"))->property("authPage").toString(),
                                  QStringLiteral("login"), 10000);
        QVERIFY(app.window->isVisible());
        // And says why.
        QObject* message = app.window->findChild<QObject*>(QStringLiteral("messageDialog"));
        QVERIFY(message);
        QTRY_VERIFY_WITH_TIMEOUT(message->property("opened").toBool(), 10000);
        QCOMPARE(app.item(QStringLiteral("messageTitleText"))->property("text").toString(), QStringLiteral("Signed out"));
        app.screenshot(QStringLiteral("signed-out-") + stage);
        app.click(app.item(QStringLiteral("messageOkButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!message->property("visible").toBool(), 10000);
        if (stage == "prompt") {
            // The prompt was taken down before it let a helper start.
            const QList<qint64> launchers = helper->launcherPids();
            QCOMPARE(launchers.size(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(processesNaming(helper->runtimeDir()).isEmpty(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(launchers.first()), 0) != 0, 10000);
            QVERIFY(!app.connection->getHasPrivileges());
        } else {
            // Every engine that was started has been stopped.
            QTRY_COMPARE_WITH_TIMEOUT(StallingEngine::stops.load(), StallingEngine::starts.load(), 10000);
            QCOMPARE(StallingEngine::starts.load(), 1);
        }

        app.routePanelBack();
        helper.reset();
        Privilege::setBackendForTesting(&app.privileges);
    }
};

QTEST_MAIN(SessionEndWindow)
#include "tst_session_end_window.moc"

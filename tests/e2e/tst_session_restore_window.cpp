// The real window against the demo panel, started over a stored session while the keyring waits for the
// user (the stand-in store held, as a locked keyring holds its read until its password is given): under
// the start-up veil the connection page says that the session is being restored, not "Not signed in";
// once the keyring answers, the session is restored with the account's plans. A keyring that stays silent
// past the start's patience leaves the window free: the page says so, and the menu and the sign-in work.
#include "appwindow.h"
#include "authHandler.h"
#include "memoryCredentialStore.h"
#include "seed.h"
#include "subscribeHandler.h"

#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

class SessionRestoreWindow : public QObject {
    Q_OBJECT

    AppWindow app{QStringLiteral("session-restore")};
    MemoryCredentialStore* store = nullptr;

    // What an earlier run left: signed in to the demo account.
    void storeDemoSession() {
        AuthHandler earlier;
        QVERIFY(earlier.login(DemoCredentials::Email, DemoCredentials::Password));
        settleKeychain();
        QVERIFY(store->entries.contains(QStringLiteral("sessionToken")));
    }

    // The connection page's status line, once shown; null when it never is.
    QQuickItem* statusText() {
        const auto shown = [this] {
            QQuickItem* status = app.item(QStringLiteral("emptyPowerStatusText"));
            return status && status->isVisible() ? status : nullptr;
        };
        static_cast<void>(QTest::qWaitFor([&] { return shown() != nullptr; }, waitMs(10000)));
        return shown();
    }

    // Light and dark, each once the theme's colours have faded in; light again at the end.
    void screenshots(QQuickItem* status, const QString& name) {
        QQuickItem* freeTime = app.item(QStringLiteral("freeTimeButton"));
        QVERIFY(freeTime);
        for (const char* theme : {"light", "dark", ""}) {
            app.evaluate(status, QStringLiteral("Theme.darkMode = %1").arg(qstrcmp(theme, "dark") == 0));
            QTRY_COMPARE_WITH_TIMEOUT(freeTime->property("color"),
                                      app.evaluate(freeTime, QStringLiteral("Theme.hoverBackgroundColor")),
                                      waitMs(10000));
            if (*theme)
                app.screenshot(name + QLatin1Char('-') + QLatin1String(theme));
        }
    }

private slots:
    void initTestCase() {
        store = MemoryCredentialStore::installFresh();
        app.startPanel();
        storeDemoSession();
    }

    void cleanupTestCase() { app.shutDown(); }

    void restoringIsSaid() {
        store->held = true;
        // Answered within the start's patience.
        AuthHandler::getInstance()->setKeychainPatienceForTesting(600000);
        app.open();
        QTRY_COMPARE_WITH_TIMEOUT(store->waiting.load(), 1, waitMs(20000));
        QVERIFY(AuthHandler::getInstance()->isInitializing());
        QQuickItem* status = statusText();
        QVERIFY(status);
        QCOMPARE(status->property("text").toString(), QStringLiteral("Restoring your session..."));
        QVERIFY(app.veiled());
        screenshots(status, QStringLiteral("restoring"));

        store->held = false;
        app.expectGatePassed();
        QVERIFY(AuthHandler::getInstance()->isLoggedIn());
        QCOMPARE(AuthHandler::getInstance()->userEmail(), DemoCredentials::Email);
        app.expectSignedInMainView();
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), waitMs(20000));
        QTRY_VERIFY_WITH_TIMEOUT(app.planCard() && app.planCard()->isVisible(), waitMs(10000));
        app.screenshot(QStringLiteral("restored"));
    }

    // The keyring stays silent past the start's patience (here none): the veil goes, the page says the
    // keychain has not answered, and the menu and "Sign in" take clicks. A sign-in by hand meanwhile
    // stands when the answer comes; with none, the answer restores the stored session.
    void aSilentKeychainLeavesTheWindowFree_data() {
        QTest::addColumn<bool>("signInByHand");
        QTest::newRow("signed in by hand, then the answer") << true;
        QTest::newRow("the answer alone") << false;
    }
    void aSilentKeychainLeavesTheWindowFree() {
        QFETCH(bool, signInByHand);
        AuthHandler* auth = AuthHandler::getInstance();
        app.closeWindow();
        auth->logout();
        settleKeychain();
        storeDemoSession();
        store->held = true;
        auth->setKeychainPatienceForTesting(0);
        app.open();
        QTRY_VERIFY_WITH_TIMEOUT(auth->keychainWaiting(), waitMs(20000));
        QVERIFY(!auth->isInitializing());
        QVERIFY(!auth->isLoggedIn());
        QTRY_VERIFY_WITH_TIMEOUT(!app.item(QStringLiteral("loadingOverlay"))->property("active").toBool(),
                                 waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(store->waiting.load(), 1, waitMs(20000));
        QQuickItem* status = statusText();
        QVERIFY(status);
        QCOMPARE(status->property("text").toString(), QStringLiteral("Your keychain has not answered yet"));
        if (signInByHand) {
            screenshots(status, QStringLiteral("keychain-silent"));
            app.evaluate(status, QStringLiteral("Translations.currentLanguage = 'zh'"));
            QCOMPARE(status->property("text").toString(), QStringLiteral("钥匙串尚未响应"));
            app.screenshot(QStringLiteral("keychain-silent-zh"));
            app.evaluate(status, QStringLiteral("Translations.currentLanguage = 'en'"));
        }

        app.click(app.item(QStringLiteral("menuButton")));
        QTRY_COMPARE_WITH_TIMEOUT(app.item(QStringLiteral("menuOverlay"))->x(), 0.0, waitMs(10000));
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "hideMenuPage");
        QTRY_VERIFY_WITH_TIMEOUT(!app.item(QStringLiteral("menuOverlay"))->isVisible(), waitMs(10000));
        app.click(app.item(QStringLiteral("emptyNodeSelectorButton")));
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("loginView")), waitMs(10000));

        const QString email = signInByHand ? DemoCredentials::NewAccountEmail : DemoCredentials::Email;
        if (signInByHand) {
            QQuickItem* login = app.item(QStringLiteral("loginView"));
            app.typeInto(app.child(login, QStringLiteral("emailField")), email);
            app.typeInto(app.child(login, QStringLiteral("passwordField")), DemoCredentials::Password);
            app.click(app.child(login, QStringLiteral("loginButton")));
            QTRY_VERIFY_WITH_TIMEOUT(auth->isLoggedIn(), waitMs(20000));
            QCOMPARE(auth->userEmail(), email);
        }
        const QString token = auth->authToken();

        store->held = false;
        QTRY_VERIFY_WITH_TIMEOUT(!auth->keychainWaiting(), waitMs(20000));
        // The answer, and a sign-in's save queued behind the read, are taken in.
        settleKeychain();
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLoggedIn(), waitMs(20000));
        QCOMPARE(auth->userEmail(), email);
        if (signInByHand)
            QCOMPARE(auth->authToken(), token);
        QCOMPARE(store->entries.value(QStringLiteral("sessionToken")), auth->authToken());
        app.expectSignedInMainView();
    }
};

QTEST_MAIN(SessionRestoreWindow)
#include "tst_session_restore_window.moc"

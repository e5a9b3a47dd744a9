// The real window against the demo panel, started over a stored session while the keyring waits for the
// user (the stand-in store held, as a locked keyring holds its read until its password is given): under
// the start-up veil the connection page says that the session is being restored, not "Not signed in";
// once the keyring answers, the session is restored with the account's plans.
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

private slots:
    void initTestCase() {
        store = MemoryCredentialStore::installFresh();
        app.startPanel();
        // What an earlier run left: signed in to the demo account.
        AuthHandler earlier;
        QVERIFY(earlier.login(DemoCredentials::Email, DemoCredentials::Password));
        settleKeychain();
        QVERIFY(store->entries.contains(QStringLiteral("sessionToken")));
    }

    void cleanupTestCase() { app.shutDown(); }

    void restoringIsSaid() {
        store->held = true;
        app.open();
        QTRY_COMPARE_WITH_TIMEOUT(store->waiting.load(), 1, waitMs(20000));
        QVERIFY(AuthHandler::getInstance()->isInitializing());
        QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("emptyPowerStatusText")), waitMs(10000));
        QQuickItem* status = app.item(QStringLiteral("emptyPowerStatusText"));
        QTRY_VERIFY_WITH_TIMEOUT(status->isVisible(), waitMs(10000));
        QCOMPARE(status->property("text").toString(), QStringLiteral("Restoring your session..."));
        QVERIFY(app.veiled());
        QQuickItem* freeTime = app.item(QStringLiteral("freeTimeButton"));
        QVERIFY(freeTime);
        for (const bool dark : {false, true}) {
            app.evaluate(status, QStringLiteral("Theme.darkMode = %1").arg(dark));
            // The theme's colours fade in.
            QTRY_COMPARE_WITH_TIMEOUT(freeTime->property("color"),
                                      app.evaluate(freeTime, QStringLiteral("Theme.hoverBackgroundColor")),
                                      waitMs(10000));
            app.screenshot(dark ? QStringLiteral("restoring-dark") : QStringLiteral("restoring-light"));
        }
        app.evaluate(status, QStringLiteral("Theme.darkMode = false"));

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
};

QTEST_MAIN(SessionRestoreWindow)
#include "tst_session_restore_window.moc"

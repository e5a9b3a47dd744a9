// The real window on a real X server, against the demo panel in this process: a page's "Try again" after a
// failed load, double-clicked through the X server (xdotool) as a desktop delivers the pointer, the panel
// failing again at once (so the first press's request has ended when the second press comes), asks once.
#include "api.h"
#include "appwindow.h"
#include "authHandler.h"
#include "demopanel.h"
#include "panelreplies.h"
#include "sanitizer.h"
#include "seed.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

class X11RetryPress : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("x11-retry-press-")};
    bool firstSignIn = true;

    void showSection(int section) {
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "selectMenuSection",
                                  Q_ARG(QVariant, section));
    }

private slots:
    void initTestCase() {
        app.openOnXServer(demo.server());
    }

    void cleanupTestCase() { app.shutDown(); }

    void doubleClickAsksOnce_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("section"); // -1: the connection page's plans, loaded at the sign-in
        QTest::addColumn<QString>("note");
        QTest::newRow("announcements") << pathOf(ApiEndpoints::Announcement::List) << 5
                                       << "announcementLoadFailure";
        QTest::newRow("rewards") << pathOf(ApiEndpoints::User::Info) << 3 << "rewardBalanceFailure";
        QTest::newRow("plans") << pathOf(ApiEndpoints::User::Subscribe) << -1 << "planLoadFailure";
        QTest::newRow("ticket detail") << pathOf(ApiEndpoints::Ticket::Detail) << 2 << "detailLoadFailure";
        QTest::newRow("store catalogue") << pathOf(ApiEndpoints::Subscribe::List) << 1 << "catalogueLoadFailure";
    }

    void doubleClickAsksOnce() {
        QFETCH(QString, path);
        QFETCH(int, section);
        QFETCH(QString, note);
        FakePanel& panel = demo.server();
        AuthHandler* auth = AuthHandler::getInstance();
        // A session of its own: nothing of the account's lists is known yet.
        if (auth->isLoggedIn()) {
            auth->logout();
            QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("loginView")), waitMs(10000));
        }
        const FakePanelReply failure = FakePanelReply::error(500, QStringLiteral("boom"));
        if (section < 0)
            panel.enqueueReply("GET", path, failure);
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        app.expectSignedInMainView();
        app.expectPopupAnnouncement(firstSignIn);
        firstSignIn = false;
        if (section >= 0) {
            if (path != pathOf(ApiEndpoints::Ticket::Detail))
                panel.enqueueReply("GET", path, failure);
            showSection(section);
        }
        QObject* drawer = nullptr;
        if (path == pathOf(ApiEndpoints::Ticket::Detail)) {
            QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("ticketRow")), waitMs(20000));
            panel.enqueueReply("GET", path, failure);
            app.click(app.item(QStringLiteral("ticketRow")));
            // In place once it has slid in.
            drawer = app.window->findChild<QObject*>(QStringLiteral("detailDrawer"));
            QVERIFY(drawer);
            QTRY_VERIFY_WITH_TIMEOUT(drawer->property("opened").toBool(), waitMs(10000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(note), waitMs(30000));
        QQuickItem* retry = app.child(app.item(note), QStringLiteral("loadFailureRetry"));
        QTRY_VERIFY_WITH_TIMEOUT(app.clickable(retry), waitMs(10000));

        // The retry fails again at once; a second request would get the demo panel's own answer.
        panel.enqueueReply("GET", path, failure);
        const int before = panel.requestCount("GET", path);
        Releases releases(app.window);
        // Well within the platform's double-click interval.
        app.clickThroughServer(retry, 2, QGuiApplication::styleHints()->mouseDoubleClickInterval() / 4);
        QTRY_VERIFY2_WITH_TIMEOUT(releases.count == 2 && panel.requestCount("GET", path) > before &&
                                      app.shown(note) && retry->isEnabled(),
                                  qPrintable(QStringLiteral("releases %1, requests %2")
                                                 .arg(releases.count)
                                                 .arg(panel.requestCount("GET", path) - before)),
                                  waitMs(20000));
        app.screenshot(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') +
                       QStringLiteral("-double-click"));
        QCOMPARE(panel.requestCount("GET", path) - before, 1);
        if (path == pathOf(ApiEndpoints::Ticket::Detail))
            QMetaObject::invokeMethod(drawer, "close");
    }
};

QTEST_MAIN(X11RetryPress)
#include "tst_x11_retry_press.moc"

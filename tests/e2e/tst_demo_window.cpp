// The real window on the default build against the demo panel process: wired as the app wires it, it
// must pass the version gate (not a blocked window) and take the demo account's session. Screenshots of
// the screens go to <build>/screenshots/e2e.
#include "announcementHandler.h"
#include "authHandler.h"
#include "buildconfig.h"
#include "credentialStore.h"
#include "databaseHandler.h"
#include "memoryCredentialStore.h"
#include "panelseam.h"
#include "qrCodeHandler.h"
#include "seed.h"
#include "service.h"
#include "startup.h"
#include "storeHandler.h"
#include "subscribeHandler.h"
#include "subscription.h"
#include "ticketHandler.h"
#include "trayHandler.h"
#include "versionChecker.h"

#include <QDir>
#include <QHash>
#include <QIcon>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {} // namespace

class DemoWindow : public QObject {
    Q_OBJECT

    QProcess panel;
    std::unique_ptr<PanelSeam> seam;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;

    QQuickItem* item(const char* name) const { return window->findChild<QQuickItem*>(QLatin1String(name)); }

    void screenshot(const QString& name) {
        const QString dir = qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/screenshots/e2e");
        QDir().mkpath(dir);
        window->grabWindow().save(dir + u'/' + name + QStringLiteral(".png"));
    }

private slots:
    void initTestCase() {
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
        QCoreApplication::setOrganizationName(QString::fromLatin1(kAppOrganization));
        QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());

        panel.start(qEnvironmentVariable("TERVO_BUILD_DIR") +
                        QStringLiteral("/tools/demo-panel/tervo-demo-panel"),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")});
        QVERIFY2(panel.waitForStarted(10000), qPrintable(panel.errorString()));
        static const QRegularExpression ready(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        QRegularExpressionMatch match;
        QTRY_VERIFY_WITH_TIMEOUT((match = ready.match(QString::fromUtf8(panel.peek(4096)))).hasMatch(),
                                 10000);
        seam = std::make_unique<PanelSeam>(QUrl(QStringLiteral("http://127.0.0.1:") + match.captured(1)));
    }

    void cleanupTestCase() {
        engine.reset();
        seam.reset();
        panel.terminate();
        if (!panel.waitForFinished(5000))
            panel.kill();
    }

    // Wired as qMain wires the window; the gate lets this version in and the session starts signed out.
    void windowOpensUnblocked() {
        registerBundledFonts();
        engine = std::make_unique<QQmlApplicationEngine>();
        auto* tray = new TrayHandler(QIcon(QStringLiteral(":/branding/logo.svg")), false, engine.get());
        QQmlContext* context = engine->rootContext();
        context->setContextProperty(QStringLiteral("auth"), AuthHandler::getInstance());
        context->setContextProperty(QStringLiteral("service"), new service(engine.get()));
        context->setContextProperty(QStringLiteral("subscription"), SubscriptionHandler::getInstance());
        context->setContextProperty(QStringLiteral("subscribeHandler"), SubscribeHandler::getInstance());
        context->setContextProperty(QStringLiteral("store"), StoreHandler::getInstance());
        context->setContextProperty(QStringLiteral("ticket"), TicketHandler::getInstance());
        context->setContextProperty(QStringLiteral("announcement"), AnnouncementHandler::getInstance());
        context->setContextProperty(QStringLiteral("versionChecker"), VersionChecker::getInstance());
        context->setContextProperty(QStringLiteral("qrCode"), QrCodeHandler::getInstance());
        context->setContextProperty(QStringLiteral("trayHandler"), tray);
        const QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                                 QCoreApplication::organizationName(), QCoreApplication::applicationName());
        context->setContextProperty(
            QStringLiteral("appInfo"),
            QVariantMap{{QStringLiteral("name"), QString::fromLatin1(kAppDisplayName)},
                        {QStringLiteral("version"), QString::fromLatin1(kAppVersion)},
                        {QStringLiteral("versionCode"), kAppVersionCode},
                        {QStringLiteral("organization"), QString::fromLatin1(kAppOrganization)},
                        {QStringLiteral("package"), QString::fromLatin1(kAppPackage)},
                        {QStringLiteral("versionFileUrl"), QString::fromUtf8(BuildConfig::VersionFileUrl)},
                        {QStringLiteral("settingsFilePath"), settings.fileName()},
                        {QStringLiteral("settingsFileUrl"), QUrl::fromLocalFile(settings.fileName())}});
        AuthHandler::getInstance()->ensureRegistrationMethodsLoaded();
        QVERIFY(DatabaseHandler::getInstance()->initializeDatabase());
        SubscriptionHandler::getInstance()->loadFromDatabase();

        engine->load(QUrl(QStringLiteral("qrc:/appclient/Main.qml")));
        QCOMPARE(engine->rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        VersionChecker* gate = VersionChecker::getInstance();
        QTRY_VERIFY_WITH_TIMEOUT(gate->checked() && !gate->isChecking(), 20000);
        QVERIFY2(gate->canUseApp(), qPrintable(gate->errorMessage()));
        QTRY_VERIFY_WITH_TIMEOUT(AuthHandler::getInstance()->registrationMethodsLoaded(), 10000);
        QVERIFY(AuthHandler::getInstance()->phoneRegistrationEnabled());

        QVERIFY(item("versionBlocker"));
        QVERIFY(!item("versionBlocker")->isVisible());
        QVERIFY(item("mainContent")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!AuthHandler::getInstance()->isInitializing(), 10000);
        QVERIFY(!AuthHandler::getInstance()->isLoggedIn());
        QTRY_VERIFY_WITH_TIMEOUT(!item("loadingOverlay")->property("active").toBool(), 10000);
        screenshot(QStringLiteral("signed-out"));
    }

    // The demo account signs in (through the back end while the sign-in view is being built) and the
    // window carries on with it.
    void demoAccountSignsIn() {
        QVERIFY(window);
        AuthHandler* auth = AuthHandler::getInstance();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        QVERIFY(auth->isLoggedIn());
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QVERIFY(plans->ensureNodesLoaded());
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), 20000);
        QCOMPARE(plans->subscriptionCount(), 2);
        QVERIFY(!item("versionBlocker")->isVisible());
        QVERIFY(item("mainContent")->isVisible());
        QTest::qWait(500);
        screenshot(QStringLiteral("signed-in"));
    }

    // The menu reads plan 0 of the real plan list: the demo VIP plan with its traffic and reset offer.
    void menuShowsDemoPlan() {
        QVERIFY(window);
        QQuickItem* view = item("mainContent");
        QVERIFY(view);
        view->setProperty("showingMenu", true);
        QTRY_COMPARE_WITH_TIMEOUT(item("menuOverlay")->x(), 0.0, 10000);
        QCOMPARE(item("tierLabel")->property("text").toString(), QStringLiteral("VIP"));
        QCOMPARE(item("trafficFiguresText")->property("text").toString(), QStringLiteral("41.0 GB / 200 GB"));
        QCOMPARE(item("trafficRemainingText")->property("text").toString(), QStringLiteral("79% remaining"));
        QVERIFY(item("resetDaysText")->isVisible());
        QVERIFY(item("resetTrafficButton")->isVisible());
        QVERIFY(item("expiryTimeText")->property("text").toString().endsWith(QStringLiteral(" UTC+8")));
        screenshot(QStringLiteral("menu"));
        view->setProperty("showingMenu", false);
        QTRY_VERIFY_WITH_TIMEOUT(!item("menuOverlay")->isVisible(), 10000);
    }

    // The official-site page encodes the version file's site address with the real QR encoder.
    void websitePageShowsSiteCode() {
        QVERIFY(window);
        item("mainContent")->setProperty("currentSection", 6);
        QCOMPARE(QrCodeHandler::getInstance()->text(), QStringLiteral("https://example.com/tervo/"));
        QTRY_COMPARE_WITH_TIMEOUT(item("qrImage")->property("status").toInt(), 1 /* Image.Ready */, 10000);
        QCOMPARE(item("officialUrlText")->property("text").toString(), QStringLiteral("example.com/tervo"));
        QVERIFY(item("saveQrButton")->isEnabled());
        QVERIFY(item("openWebsiteButton")->isEnabled());
        screenshot(QStringLiteral("website"));
        item("mainContent")->setProperty("currentSection", 0);
    }
};

QTEST_MAIN(DemoWindow)
#include "tst_demo_window.moc"

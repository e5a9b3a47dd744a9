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
#include "privilege.h"
#include "qrCodeHandler.h"
#include "seed.h"
#include "service.h"
#include "startup.h"
#include "storeHandler.h"
#include "subscribeHandler.h"
#include "subscription.h"
#include "ticketHandler.h"
#include "trayHandler.h"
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

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

const QString NewcomerEmail = QStringLiteral("newcomer@example.org");
const QString NewcomerPassword = QStringLiteral("Fresh-pass1");
const QString ResetPassword = QStringLiteral("Newer-pass2");

// The privilege layer's test seam: whether this process runs elevated, and how the prompt for an
// elevated copy is answered.
class ScriptedPrivileges final : public PrivilegeBackend {
public:
    bool elevated = false;
    int launchResult = kCancelled;
    QList<QStringList> launches;
    bool isElevated() const override { return elevated; }
    int launchElevated(const QString&, const QStringList& arguments) override {
        launches.append(arguments);
        return launchResult;
    }
};

// Takes the addresses the app hands to the system browser, so no browser starts.
class BrowserRecorder final : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class DemoWindow : public QObject {
    Q_OBJECT

    QProcess panel;
    std::unique_ptr<PanelSeam> seam;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;
    service* connection = nullptr;
    quint16 controllerPort = 0;
    ScriptedPrivileges privileges;
    QNetworkAccessManager nam;

    QQuickItem* item(const char* name) const { return window->findChild<QQuickItem*>(QLatin1String(name)); }

    QQuickItem* child(QQuickItem* parent, const char* name) const {
        auto* found = parent ? parent->findChild<QQuickItem*>(QLatin1String(name)) : nullptr;
        if (!found)
            qWarning("no item %s", name);
        return found;
    }

    // What a script of that view's document would compute, in its own imports.
    QVariant evaluate(QObject* scope, const QString& script) const {
        QQmlExpression expression(qmlContext(scope), scope, script);
        const QVariant value = expression.evaluate();
        if (expression.hasError())
            qWarning("%s", qPrintable(expression.error().toString()));
        return value;
    }

    // Delegates of a list are not QObject children of the page: reach them through the list.
    static QQuickItem* listItem(QQuickItem* list, int index) {
        QQuickItem* found = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, found), Q_ARG(int, index));
        return found;
    }

    QQuickItem* planCard() const { return listItem(item("subscriptionCardsList"), 0); }

    void click(QQuickItem* target) {
        QVERIFY(target);
        QTRY_VERIFY_WITH_TIMEOUT(target->isVisible() && target->isEnabled(), 10000);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }

    // Types into a field as a user would: focus, select what is there, type over it.
    void typeInto(QQuickItem* field, const QString& text) {
        QVERIFY(field);
        QTRY_VERIFY_WITH_TIMEOUT(field->isVisible() && field->isEnabled(), 10000);
        field->forceActiveFocus();
        QMetaObject::invokeMethod(field, "selectAll");
        QTest::keyClick(window, Qt::Key_Delete);
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
        QCOMPARE(field->property("text").toString(), text);
    }

    // Views are made when first shown: one that does not exist yet is not visible either.
    bool shown(const char* name) const {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }

    void showLoginPage() {
        QMetaObject::invokeMethod(item("mainContent"), "showLoginPage");
        QTRY_VERIFY_WITH_TIMEOUT(shown("loginView"), 10000);
    }

    void expectSignedInMainView() {
        QQuickItem* main = item("mainContent");
        QTRY_COMPARE_WITH_TIMEOUT(main->property("authPage").toString(), QString(), 10000);
        QVERIFY(!shown("loginView"));
        QVERIFY(!shown("registerView"));
        QVERIFY(!shown("resetPasswordView"));
        QVERIFY(shown("subscriptionsPage"));
        // The menu is made the first time it opens.
        QMetaObject::invokeMethod(main, "showMenuPage");
        QTRY_VERIFY_WITH_TIMEOUT(item("menuPage") != nullptr, 10000);
        QVERIFY(item("menuPage")->property("isLoggedIn").toBool());
        QCOMPARE(item("menuPage")->property("userEmail").toString(), AuthHandler::getInstance()->userEmail());
        QMetaObject::invokeMethod(main, "hideMenuPage");
    }

    // After a sign-in the panel's popup announcement shows once in the run: the first time it opens and
    // the user closes it; after later sign-ins its list comes again, but the dialog stays shut.
    void expectPopupAnnouncement(bool firstTime) {
        QTRY_COMPARE_WITH_TIMEOUT(AnnouncementHandler::getInstance()->popupAnnouncementCount(), 1, 10000);
        QObject* openTimer = window->findChild<QObject*>(QStringLiteral("announcementOpenTimer"));
        QObject* dialog = window->findChild<QObject*>(QStringLiteral("announcementDialog"));
        QVERIFY(openTimer && dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!openTimer->property("running").toBool(), 10000);
        if (!firstTime) {
            QVERIFY(!dialog->property("visible").toBool());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 10000);
        QCOMPARE(item("announcementTitleText")->property("text").toString(), QStringLiteral("Welcome to Tervo VPN"));
        screenshot(QStringLiteral("popup-announcement"));
        click(item("announcementCloseX"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 10000);
    }

    // The code the demo panel "sent" to a contact, from its log.
    QString panelLog;
    QString lastCodeFor(const QString& contact) {
        panelLog += QString::fromUtf8(panel.readAllStandardOutput());
        const QRegularExpression line(QStringLiteral("Verification code for %1: (\\d{6})")
                                          .arg(QRegularExpression::escape(contact)));
        QString code;
        for (auto it = line.globalMatch(panelLog); it.hasNext();)
            code = it.next().captured(1);
        return code;
    }

    // From the sign-in view's link through the registration or reset view for the newcomer's address:
    // the code the panel logged, then the new password twice and the step's button.
    void runCodeFlow(const char* link, const char* viewName, const QString& password) {
        showLoginPage();
        click(child(item("loginView"), link));
        QTRY_VERIFY_WITH_TIMEOUT(shown(viewName), 10000);
        QQuickItem* view = item(viewName);
        typeInto(child(view, "emailField"), NewcomerEmail);
        enterSentCode(view, NewcomerEmail);
        typeInto(child(view, "passwordField"), password);
        typeInto(child(view, "confirmPasswordField"), password);
        screenshot(QLatin1String(viewName) + QStringLiteral("-password"));
        click(view->property("submitButton").value<QQuickItem*>());
    }

    // Sends a code to the contact typed in the view, and types the code the panel logged.
    void enterSentCode(QQuickItem* view, const QString& contact) {
        const QString before = lastCodeFor(contact);
        click(child(view, "sendCodeButton"));
        QTRY_VERIFY_WITH_TIMEOUT(child(view, "codeStep")->isVisible(), 10000);
        QString code;
        QTRY_VERIFY_WITH_TIMEOUT(!(code = lastCodeFor(contact)).isEmpty() && code != before, 10000);
        typeInto(child(view, "codeField"), code);
        click(child(view, "verifyButton"));
        QTRY_VERIFY_WITH_TIMEOUT(child(view, "passwordStep")->isVisible(), 10000);
    }

    // The node the engine's selector really uses, as its controller reports it.
    QString engineNode() {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/proxies/proxy").arg(controllerPort)));
        request.setRawHeader("Authorization", "Bearer " + connection->getClashSecret().toUtf8());
        std::unique_ptr<QNetworkReply> reply(nam.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        finished.wait(10000);
        return QJsonDocument::fromJson(reply->readAll()).object().value(QLatin1String("now")).toString();
    }

    // The messages of the conversation the ticket drawer shows.
    QVariantList conversation() const {
        return window->findChild<QObject*>(QStringLiteral("detailDrawer"))->property("messages").toList();
    }

    static bool hasMessage(const QVariantList& messages, bool fromStaff, int type, const QString& start) {
        for (const QVariant& entry : messages) {
            const QVariantMap message = entry.toMap();
            if (message.value(QStringLiteral("is_admin")).toBool() == fromStaff &&
                message.value(QStringLiteral("type")).toInt() == type &&
                message.value(QStringLiteral("content")).toString().startsWith(start))
                return true;
        }
        return false;
    }

    QQuickItem* ticketRow(const QString& subject) const {
        // Delegates hang below the list's content item, not below the list as objects.
        const auto* content = item("ticketList")->property("contentItem").value<QQuickItem*>();
        for (QQuickItem* row : content->childItems()) {
            if (row->objectName() == QLatin1String("ticketRow") && row->isVisible() && row->property("entry").toMap().value(QStringLiteral("subject")).toString() == subject)
                return row;
        }
        return nullptr;
    }

    void screenshot(const QString& name) {
        const QString dir = qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/screenshots/e2e");
        QDir().mkpath(dir);
        window->grabWindow().save(dir + u'/' + name + QStringLiteral(".png"));
    }

    // The store section, shown from the main view, with its catalogue and payment methods loaded.
    void openStore() {
        QMetaObject::invokeMethod(item("mainContent"), "selectMenuSection", Q_ARG(QVariant, 1));
        QTRY_VERIFY_WITH_TIMEOUT(shown("storePage"), 10000);
        QQuickItem* page = item("storePage");
        QTRY_VERIFY_WITH_TIMEOUT(StoreHandler::getInstance()->hasStoreData()
                                     && page->property("selectedPaymentIndex").toInt() >= 0
                                     && !page->property("showingPageLoading").toBool(),
                                 20000);
    }

    // The plan row of the catalogue plan `subscribeId`, first period.
    QQuickItem* planRowFor(QQuickItem* page, int subscribeId) {
        const int index = evaluate(page, QStringLiteral("catalogPlanOptions.findIndex(function (entry) {"
                                                        " return store.getSubscription(entry.subscribe_index).id === %1"
                                                        " && entry.quantity === 1 })")
                                             .arg(subscribeId))
                              .toInt();
        QQuickItem* row = nullptr;
        QMetaObject::invokeMethod(child(page, "planRepeater"), "itemAt", Q_RETURN_ARG(QQuickItem*, row),
                                  Q_ARG(int, index));
        return row;
    }

    // Taps the plan's row, picks the payment method in the sheet and submits.
    void buyInStore(QQuickItem* page, int subscribeId, const QString& methodName) {
        QObject* sheet = window->findChild<QObject*>(QStringLiteral("purchaseDrawer"));
        QVERIFY(sheet);
        QQuickItem* row = planRowFor(page, subscribeId);
        QVERIFY(row);
        click(row);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 10000);
        const int method = int(StoreHandler::getInstance()->paymentMethodNames().indexOf(methodName));
        QVERIFY(method >= 0);
        auto* content = sheet->property("contentItem").value<QQuickItem*>();
        QQuickItem* methodRow = nullptr;
        QMetaObject::invokeMethod(child(content, "paymentRows"), "itemAt", Q_RETURN_ARG(QQuickItem*, methodRow),
                                  Q_ARG(int, method));
        click(methodRow);
        QTRY_COMPARE_WITH_TIMEOUT(page->property("selectedPaymentIndex").toInt(), method, 10000);
        QQuickItem* submit = child(content, "checkoutSubmitButton");
        QTRY_VERIFY_WITH_TIMEOUT(page->property("hasOrderPreview").toBool() && submit->isEnabled(), 10000);
        screenshot(QStringLiteral("store-checkout-") + QString::number(subscribeId));
        click(submit);
        // The sheet slides away first; until it has, its modal layer takes the window's input.
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), 10000);
    }

    // The overlay ends paid; its OK button returns to the store.
    void expectPaid(QQuickItem* page, const QString& shot) {
        QTRY_COMPARE_WITH_TIMEOUT(page->property("paymentState").toString(), QStringLiteral("success"), 30000);
        QQuickItem* ok = item("paymentOkButton");
        QTRY_VERIFY_WITH_TIMEOUT(ok && ok->isVisible(), 10000);
        screenshot(shot);
        click(ok);
        QTRY_VERIFY_WITH_TIMEOUT(!page->property("paymentOverlayOpen").toBool(), 10000);
    }

    // Back on the connection page, the plans list holds `count` plans, the new one included.
    void expectPlansOnConnectionPage(int count, int subscribeId) {
        QMetaObject::invokeMethod(item("mainContent"), "selectMenuSection", Q_ARG(QVariant, 0));
        QTRY_VERIFY_WITH_TIMEOUT(shown("subscriptionsPage"), 10000);
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QTRY_COMPARE_WITH_TIMEOUT(plans->subscriptionCount(), count, 20000);
        bool found = false;
        for (int i = 0; i < count; ++i)
            found = found || plans->getSubscription(i).value(QStringLiteral("subscribe_id")).toInt() == subscribeId;
        QVERIFY(found);
        QTRY_VERIFY_WITH_TIMEOUT(planCard() && planCard()->isVisible(), 10000);
    }

private slots:
    void initTestCase() {
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
        QCoreApplication::setOrganizationName(QString::fromLatin1(kAppOrganization));
        QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        Privilege::setBackendForTesting(&privileges);
        controllerPort = freePort();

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
        if (connection && connection->isConnectedState())
            connection->ToggleConnection();
        engine.reset();
        Privilege::setBackendForTesting(nullptr);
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
        connection = new service(engine.get());
        connection->setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(controllerPort));
        context->setContextProperty(QStringLiteral("service"), connection);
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

    // The password is wrong: the view shows the session's failure in the chosen language.
    void wrongPasswordShowsTranslatedFailure() {
        QVERIFY(window);
        showLoginPage();
        QQuickItem* login = item("loginView");
        evaluate(login, QStringLiteral("Translations.currentLanguage = 'zh'"));
        typeInto(child(login, "emailField"), DemoCredentials::Email);
        typeInto(child(login, "passwordField"), QStringLiteral("not-the-password"));
        click(child(login, "loginButton"));
        QVERIFY(!AuthHandler::getInstance()->isLoggedIn());
        const QString shown = child(login, "errorBoxText")->property("text").toString();
        const QString expected =
            evaluate(login, QStringLiteral("Translations.t('error_invalid_credentials')")).toString();
        QVERIFY(!expected.isEmpty() && expected != QStringLiteral("Invalid email or password"));
        QCOMPARE(shown, expected);
        QVERIFY(child(login, "errorBox")->isVisible());
        screenshot(QStringLiteral("sign-in-refused"));
        evaluate(login, QStringLiteral("Translations.currentLanguage = 'en'"));
        // The next keystroke hides it.
        typeInto(child(login, "passwordField"), DemoCredentials::Password);
        QVERIFY(!child(login, "errorBox")->isVisible());
    }

    // The demo account signs in through the view's own fields and button, by e-mail and by mobile
    // number, and the window carries on with it.
    void signInThroughTheView_data() {
        QTest::addColumn<bool>("telephone");
        QTest::newRow("e-mail") << false;
        QTest::newRow("mobile number") << true;
    }

    void signInThroughTheView() {
        QFETCH(bool, telephone);
        QVERIFY(window);
        AuthHandler* auth = AuthHandler::getInstance();
        if (auth->isLoggedIn())
            auth->logout();
        showLoginPage();
        QQuickItem* login = item("loginView");
        if (telephone) {
            click(child(login, "switchLoginModeButton"));
            typeInto(child(login, "phoneInputField"), DemoCredentials::Telephone);
        } else {
            typeInto(child(login, "emailField"), DemoCredentials::Email);
        }
        typeInto(child(login, "passwordField"), DemoCredentials::Password);
        screenshot(telephone ? QStringLiteral("sign-in-mobile") : QStringLiteral("sign-in-email"));
        click(child(login, "loginButton"));

        QTRY_VERIFY_WITH_TIMEOUT(auth->isLoggedIn(), 10000);
        QCOMPARE(auth->userEmail(),
                 telephone ? QStringLiteral("+86 ") + DemoCredentials::Telephone : DemoCredentials::Email);
        expectSignedInMainView();
        expectPopupAnnouncement(!telephone);
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), 20000);
        QCOMPARE(plans->subscriptionCount(), 2);
        QTest::qWait(500);
        screenshot(telephone ? QStringLiteral("signed-in-mobile") : QStringLiteral("signed-in"));
        auth->logout();
        QTRY_VERIFY_WITH_TIMEOUT(login->isVisible(), 10000);
    }

    // A new e-mail account through the registration view: code, verification, password; the user lands
    // signed in on the main view.
    void registerThroughTheView() {
        QVERIFY(window);
        AuthHandler* auth = AuthHandler::getInstance();
        if (auth->isLoggedIn())
            auth->logout();
        runCodeFlow("registerLinkButton", "registerView", NewcomerPassword);
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLoggedIn(), 10000);
        QCOMPARE(auth->userEmail(), NewcomerEmail);
        expectSignedInMainView();
        screenshot(QStringLiteral("registered"));
        auth->logout();
        QTRY_VERIFY_WITH_TIMEOUT(shown("loginView"), 10000);
    }

    // That account's password is reset through the reset view; the new password signs in.
    void resetThroughTheView() {
        QVERIFY(window);
        AuthHandler* auth = AuthHandler::getInstance();
        QVERIFY(!auth->isLoggedIn());
        runCodeFlow("forgotPasswordLink", "resetPasswordView", ResetPassword);
        QQuickItem* view = item("resetPasswordView");
        QTRY_VERIFY_WITH_TIMEOUT(child(view, "successBox")->isVisible(), 10000);
        QVERIFY(!auth->isLoggedIn());
        screenshot(QStringLiteral("reset-done"));

        click(child(view, "loginLinkButton"));
        QQuickItem* login = item("loginView");
        QTRY_VERIFY_WITH_TIMEOUT(login->isVisible(), 10000);
        typeInto(child(login, "emailField"), NewcomerEmail);
        typeInto(child(login, "passwordField"), NewcomerPassword);
        click(child(login, "loginButton"));
        QVERIFY(!auth->isLoggedIn());
        QVERIFY(child(login, "errorBox")->isVisible());
        typeInto(child(login, "passwordField"), ResetPassword);
        click(child(login, "loginButton"));
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLoggedIn(), 10000);
        QCOMPARE(auth->userEmail(), NewcomerEmail);
        expectSignedInMainView();
    }

    // The demo account, with its two plans, for the connection page's tests.
    void demoAccountSignsIn() {
        QVERIFY(window);
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        QVERIFY(auth->isLoggedIn());
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QVERIFY(plans->ensureNodesLoaded());
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), 20000);
        QCOMPARE(plans->subscriptionCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(planCard() && planCard()->isVisible(), 10000);
        screenshot(QStringLiteral("signed-in"));
    }

    // Without administrator rights the click asks for an elevated copy; a refused prompt connects
    // nothing and keeps no pending connection.
    void refusedElevationConnectsNothing() {
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(planCard() && planCard()->width() > 300, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!item("subscriptionsLoadingOverlay")->property("active").toBool(), 10000);
        QQuickItem* card = planCard();
        privileges.elevated = false;
        privileges.launchResult = PrivilegeBackend::kCancelled;
        click(child(card, "powerMouseArea"));
        QCOMPARE(privileges.launches, QList<QStringList>{QStringList{}});
        QVERIFY(!connection->isConnectedState());
        QVERIFY(!AppSettings::create().contains(QStringLiteral("Service/pendingConnectSubscription")));
        QTRY_COMPARE_WITH_TIMEOUT(card->property("statusText").toString(), QStringLiteral("Click Connect"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!card->property("connectInProgress").toBool(), 10000);
    }

    // The page shows plan 0; running elevated, its power button starts the engine with the
    // configuration just written.
    void powerButtonConnects() {
        QVERIFY(window);
        privileges.elevated = true;
        QQuickItem* card = planCard();
        QVERIFY(card);
        const QString url = card->property("planUrl").toString();
        QVERIFY(!url.isEmpty());

        click(child(card, "powerMouseArea"));
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnectedState(), 10000);
        QCOMPARE(connection->getSelectedSubscription(), url);
        QVERIFY(connection->getTunEnabled());
        QFile config(connection->getConfigFile());
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QJsonObject written = QJsonDocument::fromJson(config.readAll()).object();
        QCOMPARE(written[QLatin1String("inbounds")].toArray().first().toObject()[QLatin1String("type")].toString(),
                 QStringLiteral("tun"));
        QTRY_COMPARE_WITH_TIMEOUT(engineNode(), connection->getSelectedProxy(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(card->property("statusText").toString(), QStringLiteral("Connected"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!card->property("connectInProgress").toBool(), 10000);
        screenshot(QStringLiteral("connected"));
    }

    // A cluster picked while connected moves the engine's selector, and the picker marks that cluster.
    void pickerSwitchesTheRunningEngine() {
        QVERIFY(connection && connection->isConnectedState());
        QQuickItem* card = planCard();
        click(child(card, "nodeSelectorButton"));
        QQuickItem* picker = item("nodePickerPage");
        QTRY_VERIFY_WITH_TIMEOUT(picker->property("opacity").toDouble() == 1.0, 10000);
        QQuickItem* list = child(picker, "nodePickerList");
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        const QString before = plans->clusterForTag(0, engineNode());
        QQuickItem* target = nullptr;
        for (int i = 0; !target; ++i) {
            QQuickItem* row = listItem(list, i);
            QVERIFY2(row, "no other usable cluster listed");
            const QString name = row->property("clusterName").toString();
            if (row->property("routeEnabled").toBool() && name != before)
                target = row;
        }
        const QString cluster = target->property("clusterName").toString();
        screenshot(QStringLiteral("picker"));
        click(target);
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(plans->clusterForTag(0, engineNode()), cluster, 10000);
        QCOMPARE(engineNode(), connection->getSelectedProxy());
        QVERIFY(!connection->getAutoRoute());
        QCOMPARE(card->property("selectedCluster").toString(), cluster);

        click(child(card, "nodeSelectorButton"));
        QTRY_VERIFY_WITH_TIMEOUT(picker->property("opacity").toDouble() == 1.0, 10000);
        QVariant marked;
        QMetaObject::invokeMethod(picker, "clusterActive", Q_RETURN_ARG(QVariant, marked), Q_ARG(QVariant, cluster));
        QVERIFY(marked.toBool());
        click(child(picker, "nodePickerBackButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isVisible(), 10000);
    }

    void powerButtonDisconnects() {
        QVERIFY(connection && connection->isConnectedState());
        QQuickItem* card = planCard();
        // A click during the reconnect flash is ignored by design.
        QTRY_VERIFY_WITH_TIMEOUT(!card->property("reconnectInProgress").toBool(), 10000);
        click(child(card, "powerMouseArea"));
        QTRY_VERIFY_WITH_TIMEOUT(!connection->isConnectedState(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(card->property("statusText").toString(), QStringLiteral("Click Connect"), 10000);
    }

    // The demo account redeems its points for the first catalogue plan: the sheet opens in points mode,
    // its submit pays a balance order at the panel, and the page shows the balance that is left.
    void rewardsRedeemFromBalance() {
        AuthHandler* auth = AuthHandler::getInstance();
        QVERIFY(auth->isLoggedIn());
        QQuickItem* main = item("mainContent");
        QMetaObject::invokeMethod(main, "selectMenuSection", Q_ARG(QVariant, 3));
        QTRY_VERIFY_WITH_TIMEOUT(shown("rewardPage"), 10000);
        QQuickItem* page = item("rewardPage");
        QTRY_VERIFY_WITH_TIMEOUT(page->property("active").toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(page->property("rewardStorePlanReady").toBool(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(StoreHandler::getInstance()->hasBalancePaymentMethod(), 20000);
        QQuickItem* balance = child(page, "rewardBalanceText");
        QTRY_COMPARE_WITH_TIMEOUT(balance->property("text").toString(), QStringLiteral("125.00"), 20000);
        const QVariantMap offer = page->property("redeemOptions").toList().value(0).toMap();
        QCOMPARE(offer.value(QStringLiteral("label")).toString(), QStringLiteral("Monthly Pass"));
        QCOMPARE(offer.value(QStringLiteral("cost")).toString(), QStringLiteral("19.90 points"));
        QVERIFY(!child(page, "inviteCodeText")->property("text").toString().isEmpty());
        screenshot(QStringLiteral("rewards"));

        click(child(page, "redeemButton"));
        // The sheet is a popup, not an item.
        auto* sheet = page->findChild<QObject*>(QStringLiteral("redeemCheckoutDrawer"));
        QVERIFY(sheet);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 10000);
        QVERIFY(sheet->property("canSubmit").toBool());
        screenshot(QStringLiteral("rewards-sheet"));
        auto* sheetContent = sheet->property("contentItem").value<QQuickItem*>();
        QQuickItem* submit = child(sheetContent, "checkoutSubmitButton");
        QCOMPARE(submit->property("text").toString(), QStringLiteral("Redeem"));
        click(submit);

        QQuickItem* flash = child(page, "redeemFlash");
        QTRY_COMPARE_WITH_TIMEOUT(flash->property("title").toString(), QStringLiteral("Redeemed"), 20000);
        QVERIFY(flash->property("success").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(balance->property("text").toString(), QStringLiteral("105.10"), 20000);
        QCOMPARE(auth->userBalance(), 105.10);
        screenshot(QStringLiteral("rewards-redeemed"));
        QMetaObject::invokeMethod(main, "selectMenuSection", Q_ARG(QVariant, 0));
        QTRY_VERIFY_WITH_TIMEOUT(shown("subscriptionsPage"), 10000);
    }

    // A new account without a plan claims the free plan from the empty state and gets its card.
    void newAccountClaimsFreePlan() {
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QVERIFY(auth->login(DemoCredentials::NewAccountEmail, DemoCredentials::Password));
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), 20000);
        QCOMPARE(plans->subscriptionCount(), 0);
        QQuickItem* button = item("freeTimeButton");
        QTRY_VERIFY_WITH_TIMEOUT(button->isVisible() && button->isEnabled(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!item("subscriptionsLoadingOverlay")->property("active").toBool(), 10000);
        screenshot(QStringLiteral("empty-state"));
        click(button);
        QTRY_COMPARE_WITH_TIMEOUT(item("claimFlash")->property("title").toString(),
                                  QStringLiteral("Free plan claimed"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(plans->subscriptionCount(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(planCard() && planCard()->isVisible(), 10000);
        QCOMPARE(plans->subscriptionTier(0), QStringLiteral("free"));
        QCOMPARE(planCard()->property("nodeSummary").toString(), QStringLiteral("Free Route"));
        screenshot(QStringLiteral("claimed"));
    }

    // The menu reads plan 0 of the real plan list: the demo VIP plan with its traffic and reset offer.
    void menuShowsDemoPlan() {
        QVERIFY(window);
        AuthHandler* auth = AuthHandler::getInstance();
        if (auth->isLoggedIn())
            auth->logout();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QVERIFY(plans->ensureNodesLoaded());
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), 20000);
        QCOMPARE(plans->subscriptionTier(0), QStringLiteral("vip"));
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

    // A support conversation through the page and its drawer: a new request, a text reply and a picture
    // chosen through the page's chooser seam, the desk's automatic answer, and closing the request.
    void ticketConversationThroughTheView() {
        QVERIFY(window);
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        expectSignedInMainView();

        QVERIFY(QMetaObject::invokeMethod(item("mainContent"), "selectMenuSection", Q_ARG(QVariant, 2)));
        // The main view makes the page the first time it is shown.
        QQuickItem* page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = item("ticketPage")) && page->isVisible(), 10000);
        TicketHandler* tickets = TicketHandler::getInstance();
        QTRY_VERIFY_WITH_TIMEOUT(tickets->hasFetchedTickets(-1, 1, 50) && !tickets->isLoading(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(ticketRow(QStringLiteral("Invoice for my yearly plan")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!item("ticketLoadingOverlay")->property("active").toBool(), 10000);
        screenshot(QStringLiteral("tickets"));

        const QString subject = QStringLiteral("Evening speeds");
        click(child(page, "createTicketButton"));
        auto* dialog = window->findChild<QObject*>(QStringLiteral("createTicketDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 10000);
        typeInto(item("subjectInput"), subject);
        typeInto(item("contentInput"), QStringLiteral("Pages load slowly after eight in the evening."));
        screenshot(QStringLiteral("ticket-new"));
        click(item("submitButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(ticketRow(subject), 10000);

        click(ticketRow(subject));
        auto* drawer = window->findChild<QObject*>(QStringLiteral("detailDrawer"));
        QTRY_VERIFY_WITH_TIMEOUT(drawer->property("opened").toBool(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(item("drawerTitle")->property("text").toString(), subject, 10000);

        typeInto(item("replyInput"), QStringLiteral("It is worst on the Singapore route."));
        click(item("replyButton"));
        QTRY_VERIFY_WITH_TIMEOUT(hasMessage(conversation(), false, 1, QStringLiteral("It is worst on")), 10000);
        QCOMPARE(item("replyInput")->property("text").toString(), QString());

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QImage picture(480, 300, QImage::Format_RGB32);
        picture.fill(QColor("#eef2f8"));
        QPainter painter(&picture);
        painter.fillRect(QRect(24, 24, 432, 40), QColor("#1565c0"));
        painter.fillRect(QRect(24, 96, 300, 24), QColor("#d0d7e2"));
        painter.end();
        const QString file = dir.filePath(QStringLiteral("speed test.png"));
        QVERIFY(picture.save(file));
        evaluate(page, QStringLiteral("chooseImageFile = function () { imageChosen(%1) }")
                           .arg(QStringLiteral("'") + QUrl::fromLocalFile(file).toString() + QStringLiteral("'")));
        QTRY_VERIFY_WITH_TIMEOUT(item("uploadImageButton")->isEnabled(), 10000);
        click(item("uploadImageButton"));
        QTRY_VERIFY_WITH_TIMEOUT(hasMessage(conversation(), false, 2, QStringLiteral("data:image/")), 20000);

        // The desk answers each message by itself; the drawer's refresh brings the answer in.
        QTRY_VERIFY_WITH_TIMEOUT(
            hasMessage(conversation(), true, 1, QStringLiteral("Thank you for the screenshot")), 20000);
        QTest::mouseMove(window, QPoint(window->width() / 2, 20));
        QTest::qWait(300);
        screenshot(QStringLiteral("ticket-conversation"));

        click(item("closeTicketButton"));
        auto* confirm = window->findChild<QObject*>(QStringLiteral("closeTicketDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(confirm->property("opened").toBool(), 10000);
        screenshot(QStringLiteral("ticket-close-confirm"));
        click(item("closeConfirmButton"));
        QTRY_VERIFY_WITH_TIMEOUT(item("closedNotice")->isVisible(), 10000);
        QVERIFY(!item("composer")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!confirm->property("visible").toBool(), 10000);
        screenshot(QStringLiteral("ticket-closed"));

        click(item("backButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!drawer->property("visible").toBool(), 10000);
        click(item("closedFilterButton"));
        QTRY_VERIFY_WITH_TIMEOUT(ticketRow(subject), 20000);
        QVERIFY(!ticketRow(QStringLiteral("Invoice for my yearly plan")));
        auth->logout();
        QTRY_VERIFY_WITH_TIMEOUT(item("loginView")->isVisible(), 10000);
    }

    // The demo account buys the week's trial in the store, paid from its balance: the overlay ends paid,
    // the balance falls and the plan joins the connection page.
    void storeBuysByBalance() {
        QVERIFY(window);
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), 20000);
        const int before = plans->subscriptionCount();
        auth->refreshUserInfo();
        QTRY_VERIFY_WITH_TIMEOUT(auth->userBalance() > 0, 10000);
        const double balance = auth->userBalance();

        openStore();
        QQuickItem* page = item("storePage");
        screenshot(QStringLiteral("store"));
        evaluate(page, QStringLiteral("Theme.darkMode = true"));
        screenshot(QStringLiteral("store-dark"));
        evaluate(page, QStringLiteral("Theme.darkMode = false"));
        buyInStore(page, 3, QStringLiteral("Balance Pay"));
        expectPaid(page, QStringLiteral("store-paid-balance"));
        QTRY_COMPARE_WITH_TIMEOUT(auth->userBalance(), balance - 3.0, 10000);
        expectPlansOnConnectionPage(before + 1, 3);
    }

    // The family plan by an outside method: the payment page goes to the browser (recorded here), the
    // demo panel marks the order paid a few seconds later and the status poll ends in success.
    void storeBuysByBrowserPayment() {
        QVERIFY(window);
        BrowserRecorder browser;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        const auto unset = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
            QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        });
        const int before = SubscribeHandler::getInstance()->subscriptionCount();

        openStore();
        QQuickItem* page = item("storePage");
        buyInStore(page, 4, QStringLiteral("Alipay"));
        QTRY_COMPARE_WITH_TIMEOUT(page->property("paymentState").toString(), QStringLiteral("waiting"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 10000);
        const QString orderNo = page->property("paymentOrderNo").toString();
        QVERIFY(!orderNo.isEmpty());
        QCOMPARE(QUrlQuery(browser.opened.first()).queryItemValue(QStringLiteral("order_no")), orderNo);
        screenshot(QStringLiteral("store-waiting"));
        expectPaid(page, QStringLiteral("store-paid-browser"));
        expectPlansOnConnectionPage(before + 1, 4);
    }
};

QTEST_MAIN(DemoWindow)
#include "tst_demo_window.moc"

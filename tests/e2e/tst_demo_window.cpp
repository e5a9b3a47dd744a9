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
#include <QImage>
#include <QPainter>
#include <QIcon>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

const QString NewcomerEmail = QStringLiteral("newcomer@example.org");
const QString NewcomerPassword = QStringLiteral("Fresh-pass1");
const QString ResetPassword = QStringLiteral("Newer-pass2");

} // namespace

class DemoWindow : public QObject {
    Q_OBJECT

    QProcess panel;
    std::unique_ptr<PanelSeam> seam;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;

    QQuickItem* item(const char* name) const { return window->findChild<QQuickItem*>(QLatin1String(name)); }

    QQuickItem* child(QQuickItem* parent, const char* name) const {
        auto* found = parent->findChild<QQuickItem*>(QLatin1String(name));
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

    void showLoginPage() {
        QMetaObject::invokeMethod(item("mainContent"), "showLoginPage");
        QTRY_VERIFY_WITH_TIMEOUT(item("loginView")->isVisible(), 10000);
    }

    void expectSignedInMainView() {
        QQuickItem* main = item("mainContent");
        QTRY_COMPARE_WITH_TIMEOUT(main->property("authPage").toString(), QString(), 10000);
        QVERIFY(!item("loginView")->isVisible());
        QVERIFY(!item("registerView")->isVisible());
        QVERIFY(!item("resetPasswordView")->isVisible());
        QVERIFY(item("subscriptionsPage")->isVisible());
        QVERIFY(item("menuPage")->property("isLoggedIn").toBool());
        QCOMPARE(item("menuPage")->property("userEmail").toString(), AuthHandler::getInstance()->userEmail());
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
        QQuickItem* view = item(viewName);
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), 10000);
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
        QTRY_VERIFY_WITH_TIMEOUT(item("loginView")->isVisible(), 10000);
    }

    // That account's password is reset through the reset view; the new password signs in.
    void resetThroughTheView() {
        QVERIFY(window);
        AuthHandler* auth = AuthHandler::getInstance();
        QVERIFY(!auth->isLoggedIn());
        QQuickItem* view = item("resetPasswordView");
        runCodeFlow("forgotPasswordLink", "resetPasswordView", ResetPassword);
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

    // A support conversation through the page and its drawer: a new request, a text reply and a picture
    // chosen through the page's chooser seam, the desk's automatic answer, and closing the request.
    void ticketConversationThroughTheView() {
        QVERIFY(window);
        AuthHandler* auth = AuthHandler::getInstance();
        if (auth->isLoggedIn())
            auth->logout();
        showLoginPage();
        QQuickItem* login = item("loginView");
        typeInto(child(login, "emailField"), DemoCredentials::Email);
        typeInto(child(login, "passwordField"), DemoCredentials::Password);
        click(child(login, "loginButton"));
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLoggedIn(), 10000);
        expectSignedInMainView();

        QVERIFY(QMetaObject::invokeMethod(item("mainContent"), "selectMenuSection", Q_ARG(QVariant, 2)));
        QQuickItem* page = item("ticketPage");
        QTRY_VERIFY_WITH_TIMEOUT(page->isVisible(), 10000);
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
        evaluate(page, QStringLiteral("ticketPage.chooseImageFile = function () { ticketPage.imageChosen(%1) }")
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
};

QTEST_MAIN(DemoWindow)
#include "tst_demo_window.moc"

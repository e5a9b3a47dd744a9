// The real window on a real X server, double-clicked through it (xdotool) as a desktop delivers the pointer,
// against the demo panel in this process: Create Account and Login double-clicked, the panel refusing at
// once (so the first press's request has ended when the second press comes), ask the panel once.
#include "appwindow.h"
#include "authHandler.h"
#include "demopanel.h"
#include "sanitizer.h"
#include "seed.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>


Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

const QString kLoginPath = QStringLiteral("/v1/auth/login");
const QString kRegisterPath = QStringLiteral("/v1/auth/register");
const QString kPassword = QStringLiteral("Fresh-pass1");

} // namespace

class X11AccountPress : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("x11-account-press-")};

    // The registration view at its password step for a new address: its Create Account button.
    QQuickItem* createAccountButton() {
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "showRegisterPage");
        QQuickItem* view = nullptr;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("registerView")), waitMs(10000));
            view = app.item(QStringLiteral("registerView"));
            app.typeInto(app.child(view, QStringLiteral("emailField")), QStringLiteral("newcomer@example.org"));
            app.click(app.child(view, QStringLiteral("sendCodeButton")));
            QTRY_VERIFY_WITH_TIMEOUT(app.child(view, QStringLiteral("codeStep"))->isVisible(), waitMs(10000));
            // The demo panel takes any code.
            app.typeInto(app.child(view, QStringLiteral("codeField")), QStringLiteral("123456"));
            app.click(app.child(view, QStringLiteral("verifyButton")));
            QTRY_VERIFY_WITH_TIMEOUT(app.child(view, QStringLiteral("passwordStep"))->isVisible(),
                                     waitMs(10000));
            app.typeInto(app.child(view, QStringLiteral("passwordField")), kPassword);
            app.typeInto(app.child(view, QStringLiteral("confirmPasswordField")), kPassword);
        }();
        return view ? view->property("submitButton").value<QQuickItem*>() : nullptr;
    }

    // The sign-in view with the demo account's address and password: its Login button.
    QQuickItem* loginButton() {
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "showLoginPage");
        QQuickItem* view = nullptr;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("loginView")), waitMs(10000));
            view = app.item(QStringLiteral("loginView"));
            app.typeInto(app.child(view, QStringLiteral("emailField")), DemoCredentials::Email);
            app.typeInto(app.child(view, QStringLiteral("passwordField")), DemoCredentials::Password);
        }();
        return view ? app.child(view, QStringLiteral("loginButton")) : nullptr;
    }

private slots:
    void initTestCase() {
        app.openOnXServer(demo.server());
    }

    void cleanupTestCase() { app.shutDown(); }

    // Qt's Button takes the second press of a double click as a click of its own: with the first
    // request answered by then, the button is enabled again and would ask a second time.
    void doubleClickAsksOnce_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("Create Account") << kRegisterPath << QStringLiteral("User already exists");
        QTest::newRow("Login") << kLoginPath << QStringLiteral("Incorrect password");
    }

    void doubleClickAsksOnce() {
        QFETCH(QString, path);
        QFETCH(QString, refusal);
        AuthHandler* auth = AuthHandler::getInstance();
        const bool registering = path == kRegisterPath;
        QQuickItem* button = registering ? createAccountButton() : loginButton();
        QVERIFY(button);
        QTRY_VERIFY_WITH_TIMEOUT(app.clickable(button), waitMs(10000));
        FakePanel& panel = demo.server();
        panel.clearRequests();
        // The first request is refused at once; a second one would get the demo panel's own answer.
        panel.enqueueReply("POST", path, FakePanelReply::envelope(refusal));
        QSignalSpy refusals(auth, registering ? SIGNAL(registrationFailed(QString)) : SIGNAL(loginFailed(QString)));

        Releases releases(app.window);
        // Well within the platform's double-click interval.
        app.clickThroughServer(button, 2, QGuiApplication::styleHints()->mouseDoubleClickInterval() / 4);
        QTRY_VERIFY2_WITH_TIMEOUT(releases.count == 2 && refusals.count() >= 1 && !auth->isLoading(),
                                  qPrintable(QStringLiteral("releases %1, refusals %2, loading %3")
                                                 .arg(releases.count)
                                                 .arg(refusals.count())
                                                 .arg(auth->isLoading())),
                                  waitMs(10000));
        app.screenshot((registering ? QStringLiteral("create-account") : QStringLiteral("login")) +
                       QStringLiteral("-double-click"));
        QCOMPARE(panel.requestCount("POST", path), 1);
        QCOMPARE(refusals.count(), 1);
        QVERIFY(!auth->isLoggedIn());
    }
};

QTEST_MAIN(X11AccountPress)
#include "tst_x11_account_press.moc"

// The real window on a real X server, clicked through it (xdotool) as a desktop delivers the pointer,
// against the demo panel in this process: Create Account and Login pressed a second time while the
// session saves the new sign-in in the keychain, which waits with the window running as the desktop's
// does, ask the panel once.
#include "appwindow.h"
#include "authHandler.h"
#include "credentialStore.h"
#include "demopanel.h"
#include "memoryCredentialStore.h"
#include "nestedWait.h"
#include "sanitizer.h"
#include "seed.h"

#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <functional>
#include <utility>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

const QString kLoginPath = QStringLiteral("/v1/auth/login");
const QString kRegisterPath = QStringLiteral("/v1/auth/register");
const QString kPassword = QStringLiteral("Fresh-pass1");

// Counts the mouse releases the window gets.
class Releases : public QObject {
public:
    explicit Releases(QWindow* window) : m_window(window) { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::MouseButtonRelease)
            ++count;
        return false;
    }

private:
    QWindow* m_window;
};

// A write waits in a nested loop with the window running, as the desktop's keychain does; the first
// write after `during` was set runs it within that wait.
class WaitingCredentialStore : public MemoryCredentialStore {
public:
    std::function<void()> during;

    Status write(const QString& name, const QString& value) override {
        if (auto run = std::exchange(during, nullptr)) {
            const NestedWait::Scope waiting;
            run();
        }
        return MemoryCredentialStore::write(name, value);
    }
};

} // namespace

class X11AccountPress : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("x11-account-press-")};
    WaitingCredentialStore* keychain = nullptr;

    // Moves the X server's pointer to the centre of `target` and clicks there once.
    void clickThroughServer(QQuickItem* target) {
        QVERIFY(target);
        const QPoint at = app.window->mapToGlobal(
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                                  QString::number(at.y()), QStringLiteral("click"),
                                                  QStringLiteral("1")});
        QVERIFY(xdotool.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(xdotool.state() == QProcess::NotRunning, 30000);
        QCOMPARE(xdotool.exitCode(), 0);
    }

    // The registration view at its password step for a new address: its Create Account button.
    QQuickItem* createAccountButton() {
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "showRegisterPage");
        QQuickItem* view = nullptr;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("registerView")), 10000);
            view = app.item(QStringLiteral("registerView"));
            app.typeInto(app.child(view, QStringLiteral("emailField")), QStringLiteral("newcomer@example.org"));
            app.click(app.child(view, QStringLiteral("sendCodeButton")));
            QTRY_VERIFY_WITH_TIMEOUT(app.child(view, QStringLiteral("codeStep"))->isVisible(), 10000);
            // The demo panel takes any code.
            app.typeInto(app.child(view, QStringLiteral("codeField")), QStringLiteral("123456"));
            app.click(app.child(view, QStringLiteral("verifyButton")));
            QTRY_VERIFY_WITH_TIMEOUT(app.child(view, QStringLiteral("passwordStep"))->isVisible(), 10000);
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
            QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("loginView")), 10000);
            view = app.item(QStringLiteral("loginView"));
            app.typeInto(app.child(view, QStringLiteral("emailField")), DemoCredentials::Email);
            app.typeInto(app.child(view, QStringLiteral("passwordField")), DemoCredentials::Password);
        }();
        return view ? app.child(view, QStringLiteral("loginButton")) : nullptr;
    }

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs an X server (--xvfb)");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool is missing");
        app.openWith(demo.server());
        auto store = std::make_unique<WaitingCredentialStore>();
        keychain = store.get();
        CredentialStore::install(std::move(store));
        app.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(app.window));
    }

    void cleanupTestCase() { app.shutDown(); }

    // A case that stopped early leaves no press behind for a later write.
    void cleanup() { keychain->during = nullptr; }

    void secondPressWhileTheSessionIsSavedAsksOnce_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("Create Account") << kRegisterPath;
        QTest::newRow("Login") << kLoginPath;
    }

    void secondPressWhileTheSessionIsSavedAsksOnce() {
        QFETCH(QString, path);
        AuthHandler* auth = AuthHandler::getInstance();
        if (auth->isLoggedIn()) {
            auth->logout();
            QTRY_VERIFY_WITH_TIMEOUT(!auth->isLoggedIn(), waitMs(10000));
        }
        const bool registering = path == kRegisterPath;
        QQuickItem* button = registering ? createAccountButton() : loginButton();
        QVERIFY(button);
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled() && !app.veiled(), waitMs(10000));
        FakePanel& panel = demo.server();
        panel.clearRequests();
        QSignalSpy refusals(auth, registering ? SIGNAL(registrationFailed(QString)) : SIGNAL(loginFailed(QString)));
        const QString shot = registering ? QStringLiteral("create-account") : QStringLiteral("login");

        Releases releases(app.window);
        keychain->during = [&] {
            clickThroughServer(button);
            if (QTest::qWaitFor([&] { return releases.count >= 2; }, waitMs(10000)))
                app.screenshot(shot + QStringLiteral("-second-press"));
        };
        clickThroughServer(button);
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLoggedIn() && !auth->isLoading(), waitMs(10000));
        QVERIFY2(!keychain->during, "the session was not saved");
        QCOMPARE(releases.count, 2);
        app.expectSignedInMainView();
        // The demo account's popup announcement opens at its sign-in, the run's first; a new one has none.
        if (!registering)
            app.expectPopupAnnouncement(true);
        app.screenshot(shot + QStringLiteral("-signed-in"));

        QCOMPARE(panel.requestCount("POST", path), 1);
        QCOMPARE(refusals.count(), 0);
    }
};

QTEST_MAIN(X11AccountPress)
#include "tst_x11_account_press.moc"

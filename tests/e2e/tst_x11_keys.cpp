// The real window on a real X server, keys pressed through it (xdotool), as a desktop delivers them: a
// key held down repeats as the server sends it, while busy processes slow the app, which then reads the
// repeat's release and press apart. The sign-in is refused by a fake panel in place of the app's panel.
#include "appwindow.h"
#include "authHandler.h"
#include "buildconfig.h"
#include "credentialStore.h"
#include "fakepanel.h"
#include "memoryCredentialStore.h"

#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

const QString kLoginPath = QStringLiteral("/v1/auth/login");

// Processes that keep every core busy while they live.
class Load {
public:
    explicit Load(int processes) {
        for (int i = 0; i < processes; ++i) {
            auto process = std::make_unique<QProcess>();
            process->setStandardOutputFile(QProcess::nullDevice());
            process->start(QStringLiteral("yes"), {});
            m_processes.push_back(std::move(process));
        }
    }
    ~Load() {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished(waitMs(5000));
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace

class X11Keys : public QObject {
    Q_OBJECT

    FakePanel panel;
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("x11-keys-")};

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs an X server (--xvfb)");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool is missing");
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        QVERIFY2(panel.listen(), qPrintable(panel.errorString()));
        const QString versionPath = QUrl(QString::fromUtf8(BuildConfig::VersionFileUrl)).path();
        panel.setReply("GET", versionPath,
                       FakePanelReply::json(
                           QJsonObject{{"min_version", "1.0.0"}, {"update_url", "http://127.0.0.1/download"}})
                           .withHeader("Content-Type", "application/json"));
        panel.setReply("POST", kLoginPath,
                       FakePanelReply::error(401, QStringLiteral("Invalid email or password")));
        app.startPanel(panel.baseUrl());
        app.open();
        app.expectGatePassed();
        app.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(app.window));
    }

    void cleanupTestCase() { app.shutDown(); }

    // Held for two seconds on the password field or the sign-in button, every core busy beside the app:
    // each hold asks the panel once, whatever the app made of the server's repeats. A repeat read apart
    // from its release is rare on an idle machine, so the key is held a few times.
    void heldKeyOnRefusedSignInAsksOnce_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("key");
        QTest::newRow("password field, Return")
            << QStringLiteral("passwordField") << QStringLiteral("Return");
        QTest::newRow("password field, keypad Enter")
            << QStringLiteral("passwordField") << QStringLiteral("KP_Enter");
        // The button's Return is its focus ring's, taken before the button's own key handlers.
        QTest::newRow("sign-in button, Return") << QStringLiteral("loginButton") << QStringLiteral("Return");
    }

    void heldKeyOnRefusedSignInAsksOnce() {
        QFETCH(QString, control);
        QFETCH(QString, key);
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "showLoginPage");
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("loginView")), waitMs(10000));
        QQuickItem* login = app.item(QStringLiteral("loginView"));
        app.typeInto(app.child(login, QStringLiteral("emailField")), QStringLiteral("user@example.com"));
        QQuickItem* password = app.child(login, QStringLiteral("passwordField"));
        app.typeInto(password, QStringLiteral("not-the-password"));
        QQuickItem* errorBox = app.child(login, QStringLiteral("errorBox"));
        QQuickItem* target = app.child(login, control);
        panel.clearRequests();

        for (int hold = 1; hold <= 3; ++hold) {
            QTRY_VERIFY_WITH_TIMEOUT(password->isEnabled() && target->isEnabled(), waitMs(10000));
            target->forceActiveFocus(Qt::TabFocusReason);
            QVERIFY(target->hasActiveFocus());
            QProcess xdotool;
            {
                const Load load(qMax(16, 4 * QThread::idealThreadCount()));
                xdotool.start(QStringLiteral("bash"),
                              {QStringLiteral("-c"),
                               QStringLiteral("xdotool keydown %1 && sleep 2 && xdotool keyup %1").arg(key)});
                QVERIFY(xdotool.waitForStarted(waitMs(5000)));
                // The window runs while the key is held.
                QTRY_VERIFY_WITH_TIMEOUT(xdotool.state() == QProcess::NotRunning, waitMs(30000));
            }
            QCOMPARE(xdotool.exitCode(), 0);
            // The refusal shows: the last request asked has been answered.
            QTRY_VERIFY_WITH_TIMEOUT(panel.requestCount("POST", kLoginPath) >= hold, waitMs(10000));
            QTRY_VERIFY_WITH_TIMEOUT(!AuthHandler::getInstance()->isLoading() && errorBox->isVisible(),
                                     waitMs(10000));
            QCOMPARE(panel.requestCount("POST", kLoginPath), hold);
            if (hold == 3)
                break;
            // The next key hides the message; the next hold asks anew.
            app.typeInto(password, QStringLiteral("not-the-password-%1").arg(hold));
        }
        app.screenshot(QStringLiteral("held-") + control + u'-' + key);
        QVERIFY(!AuthHandler::getInstance()->isLoggedIn());
    }

    // Two quick taps of Return on the mode switch, their events sent at once so the server often stamps
    // a release and the next press with one millisecond (as VNC and RDP clients do): each tap switches.
    void quickTapsActTwice() {
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "showLoginPage");
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("loginView")), waitMs(10000));
        QQuickItem* login = app.item(QStringLiteral("loginView"));
        QQuickItem* modeSwitch = app.child(login, QStringLiteral("switchLoginModeButton"));
        for (int round = 0; round < 3; ++round) {
            QTRY_VERIFY_WITH_TIMEOUT(modeSwitch->isEnabled(), waitMs(10000));
            modeSwitch->forceActiveFocus(Qt::TabFocusReason);
            QVERIFY(modeSwitch->hasActiveFocus());
            QSignalSpy switched(login, SIGNAL(phoneModeChanged()));
            QProcess xdotool;
            xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--delay"),
                                                       QStringLiteral("0"), QStringLiteral("Return"),
                                                       QStringLiteral("Return")});
            QVERIFY(xdotool.waitForStarted(waitMs(5000)));
            QTRY_VERIFY_WITH_TIMEOUT(xdotool.state() == QProcess::NotRunning, waitMs(30000));
            QCOMPARE(xdotool.exitCode(), 0);
            QTRY_COMPARE_WITH_TIMEOUT(switched.count(), 2, waitMs(10000));
        }
        QVERIFY(!login->property("phoneMode").toBool());
    }
};

QTEST_MAIN(X11Keys)
#include "tst_x11_keys.moc"

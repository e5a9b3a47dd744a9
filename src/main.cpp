#include "appContext.h"
#include "authHandler.h"
#include "credentialStore.h"
#include "pendingResume.h"
#include "service.h"
#include "startup.h"
#include "subscription.h"
#include "trayHandler.h"
#include "utils.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QLocalServer>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#ifdef TERVO_TEST_PORT_SWITCH
#include "networkHandler.h"
#include "panelrouting.h"

#include <QThread>
#endif

Q_IMPORT_QML_PLUGIN(appclientPlugin)

#ifdef TERVO_TEST_PORT_SWITCH
namespace {

// Test builds only: end-to-end tests serve the panel and the engine controller on loopback ports found
// free at run time, so they never depend on the build's fixed ports.
void applyTestPortSwitch(service* connectionService) {
    const auto port = [](const char* name) {
        bool ok = false;
        const int value = qEnvironmentVariableIntValue(name, &ok);
        return ok && value > 0 && value < 65536 ? value : 0;
    };
    if (const int panelPort = port("TERVO_TEST_PANEL_PORT")) {
        NetworkHandler::getDirectInstance()->setAccessManagerForTesting(PanelRoutingAccessManager::forBuildPanel(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(panelPort))));
        qDebug().noquote() << "[Main] Test build: panel requests go to 127.0.0.1 port" << panelPort;
    }
    if (const int controllerPort = port("TERVO_TEST_CONTROLLER_PORT")) {
        connectionService->setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(controllerPort));
        qDebug().noquote() << "[Main] Test build: engine controller on 127.0.0.1 port" << controllerPort;
    }
}

// Test builds only: a pause between the probe and the listen, where two launches at the same instant
// could both find no instance.
void pauseBeforeListening() {
    const int pauseMs = qEnvironmentVariableIntValue("TERVO_TEST_GUARD_PAUSE_MS");
    if (pauseMs > 0 && pauseMs < 60000)
        QThread::msleep(static_cast<unsigned long>(pauseMs));
}

} // namespace
#endif

int qMain(int argc, char** argv) {
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    qDebug().noquote() << "[Main] Starting application";
    keepRenderingOffTheDisk();

    QApplication app(argc, argv);
    qDebug().noquote() << "[Main] QApplication created";
    endRunWhenDisplayGoes();
    // First of the quit's work: the keychain's bound for a sign-in's save still queued runs beside the
    // rest (the engine's stop, the disk writer's last writes), not after it.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &CredentialStore::startQuit);

    QCoreApplication::setOrganizationName(QString::fromLatin1(kAppOrganization));
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));

    const bool tunEnabled = hasTunEnabledArg(QCoreApplication::arguments());
    // Declared before everything else that qMain owns, so they go just before the application object.
    std::unique_ptr<InstanceLock> instanceLock;
    std::unique_ptr<QLocalServer> instanceServer;
    const QString guardName =
        tunEnabled ? QString()
                   : guardServerPath(guardNameFor(QString::fromLatin1(kAppPackage),
                                                  QCoreApplication::applicationName()));
    if (!tunEnabled && guardName.isEmpty())
        qWarning().noquote() << "[Main] Failed to create single-instance server: no private runtime folder";
    if (!guardName.isEmpty()) {
        instanceLock = std::make_unique<InstanceLock>(guardName + QStringLiteral(".lock"));
        const InstanceProbe probe = notifyRunningInstance(guardName, instanceLock.get());
        if (probe.handedOver) {
            qDebug().noquote() << "[Main] Existing app instance found; exiting duplicate";
            return 0;
        }
#ifdef TERVO_TEST_PORT_SWITCH
        pauseBeforeListening();
#endif
        instanceServer.reset(listenSingleInstance(guardName, probe));
        // Without the name, the lock would only keep later launches waiting.
        if (!instanceServer)
            instanceLock.reset();
    }

    // Read once the guard is passed, before any back end asks for it: a duplicate launch leaves the running
    // instance's settings alone (their first read also tidies beside them on the disk writer, under the lock
    // the instance's saves hold, and the exit waits for that), and the launch that took the lock over from a
    // quitting instance reads what that one wrote.
    AppSettings::create();

    registerBundledFonts();

    const QIcon windowIcon(QStringLiteral(":/branding/logo.svg"));
    QApplication::setWindowIcon(windowIcon);

    // Declared here so it is destroyed after the engine (and its window) and before the icon.
    TrayHandler trayHandler(windowIcon, &app);
    if (trayHandler.available())
        QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals(&trayHandler, [&trayHandler] { trayHandler.exitApplication(); });
    if (instanceServer) {
        QLocalServer* server = instanceServer.get();
        QObject::connect(server, &QLocalServer::newConnection, &trayHandler, [server, &trayHandler] {
            // Any connection is a request to show the window; what it wrote does not matter.
            while (server->hasPendingConnections())
                server->nextPendingConnection()->deleteLater();
            qDebug().noquote() << "[Main] Another instance asked to show the window";
            // The knock comes from outside the window system and may overtake its news of this window (a
            // minimise not yet read): take that in first, or showing the window changes nothing.
            QGuiApplication::sync();
            Q_EMIT trayHandler.showWindowRequested();
        });
    }

    qDebug().noquote() << "[Main] Creating QML engine";
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::warnings, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& error : warnings)
            qWarning().noquote() << "[QML Warning]" << error.toString();
    });

    qDebug().noquote() << "[Main] Creating service";
    auto* connectionService = new service(&app);
    qDebug().noquote() << "[Main] Service created";
#ifdef TERVO_TEST_PORT_SWITCH
    applyTestPortSwitch(connectionService);
#endif

    qDebug().noquote() << "[Main] Setting context properties";
    exposeBackEnds(engine.rootContext(), connectionService, &trayHandler);
    qDebug().noquote() << "[Main] Context properties set";

    AuthHandler::getInstance()->ensureRegistrationMethodsLoaded();

    if (tunEnabled)
        armPendingConnectionResume(connectionService);

    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [](const QUrl&) {
            qCritical().noquote() << "[Main] QML object creation failed!";
            QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);

    // Opened and read on the disk writer; the plans come in before any later write to the database.
    qDebug().noquote() << "[Main] Loading subscriptions from database";
    SubscriptionHandler::getInstance()->loadFromDatabase();

    qDebug().noquote() << "[Main] Loading QML module 'appclient'";
    engine.load(QUrl(QStringLiteral("qrc:/appclient/Main.qml")));
    giveBackRenderingEnvironment();
    qDebug().noquote() << "[Main] QML module loaded, root objects:" << engine.rootObjects().size();
    if (engine.rootObjects().isEmpty()) {
        qCritical().noquote() << "[Main] No root objects created - QML failed to load";
        return -1;
    }

    qDebug().noquote() << "[Main] Entering event loop";
    return app.exec();
}

int main(int argc, char** argv) {
    return qMain(argc, argv);
}

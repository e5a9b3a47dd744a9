#include "buildconfig.h"
#include "startup.h"
#include "utils.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QLocalServer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QSettings>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

int qMain(int argc, char** argv) {
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    qDebug().noquote() << "[Main] Starting application";

    QApplication app(argc, argv);
    qDebug().noquote() << "[Main] QApplication created";

    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    restrictSettingsFile();

    const bool tunEnabled = hasTunEnabledArg(QCoreApplication::arguments());
    // Declared before everything else that qMain owns, so it goes just before the application object.
    std::unique_ptr<QLocalServer> instanceServer;
    if (!tunEnabled) {
        const QString guardName =
            guardNameFor(QString::fromLatin1(kPackageId), QCoreApplication::applicationName());
        const InstanceProbe probe = notifyRunningInstance(guardName);
        if (probe.handedOver) {
            qDebug().noquote() << "[Main] Existing app instance found; exiting duplicate";
            return 0;
        }
        instanceServer.reset(listenSingleInstance(guardName, probe));
    }

    registerBundledFonts();

    const QIcon windowIcon(QStringLiteral(":/branding/logo.svg"));
    QApplication::setWindowIcon(windowIcon);

    // Wiring: the tray object, declared here so it goes after the engine and before the icon (window
    // icon, &app as parent; without a system tray keep quit-on-last-window-closed), then, when
    // instanceServer exists, its newConnection handler that discards every pending connection and emits
    // the tray object's showWindowRequested once.

    qDebug().noquote() << "[Main] Creating QML engine";
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::warnings, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& error : warnings)
            qWarning().noquote() << "[QML Warning]" << error.toString();
    });

    // Wiring: the connection service (&app as parent) and the ten back-end context properties, in
    // order auth, service, subscription, subscribeHandler, store, ticket, announcement, versionChecker,
    // qrCode, trayHandler.

    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                       QCoreApplication::applicationName());
    QVariantMap appInfo;
    appInfo.insert(QStringLiteral("name"), QString::fromLatin1(kAppDisplayName));
    appInfo.insert(QStringLiteral("version"), QString::fromLatin1(kAppVersion));
    appInfo.insert(QStringLiteral("versionCode"), kAppVersionCode);
    appInfo.insert(QStringLiteral("organization"), QString::fromLatin1(kOrganizationName));
    appInfo.insert(QStringLiteral("package"), QString::fromLatin1(kPackageId));
    appInfo.insert(QStringLiteral("versionFileUrl"), QString::fromUtf8(BuildConfig::VersionFileUrl));
    appInfo.insert(QStringLiteral("settingsFilePath"), settings.fileName());
    appInfo.insert(QStringLiteral("settingsFileUrl"), QUrl::fromLocalFile(settings.fileName()));
    engine.rootContext()->setContextProperty(QStringLiteral("appInfo"), appInfo);
    qDebug().noquote() << "[Main] Context properties set";

    // Wiring: the registration-methods load; with tunEnabled, the one-shot queued resume of the
    // pending connection on the version gate's canUseAppChanged.

    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [](const QUrl&) {
            qCritical().noquote() << "[Main] QML object creation failed!";
            QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);

    // Wiring: the database, then the stored subscriptions.

    qDebug().noquote() << "[Main] Loading QML module 'appclient'";
    engine.load(QUrl(QStringLiteral("qrc:/appclient/Main.qml")));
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

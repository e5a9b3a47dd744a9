/*
 * Publishes the application's back ends and build facts to QML as context properties. The network
 * gate is installed first, then the back ends get the names QML knows them by, and last comes a
 * map with the name, version and settings location. The connection service and the tray handler
 * are passed in by the caller, while the other back ends are singletons.
 */
#include "appContext.h"

#include "announcementHandler.h"
#include "appconstants.h"
#include "authHandler.h"
#include "buildconfig.h"
#include "qmlNetworkGate.h"
#include "qrCodeHandler.h"
#include "service.h"
#include "storeHandler.h"
#include "subscribeHandler.h"
#include "subscription.h"
#include "ticketHandler.h"
#include "trayHandler.h"
#include "utils.h"
#include "versionChecker.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>

// The context must already belong to an engine, because the gate is installed through it.
void exposeBackEnds(QQmlContext* context, service* connectionService, TrayHandler* trayHandler) {
    // Before anything in the window can ask for an address.
    QmlNetworkGate::install(context->engine());
    // Each getInstance() here makes its back end, so their constructors run in this order, auth first.
    context->setContextProperty(QStringLiteral("auth"), AuthHandler::getInstance());
    // The context does not take ownership, so the caller must keep this object alive as long as
    // QML may use it.
    context->setContextProperty(QStringLiteral("service"), connectionService);
    context->setContextProperty(QStringLiteral("subscription"), SubscriptionHandler::getInstance());
    context->setContextProperty(QStringLiteral("subscribeHandler"), SubscribeHandler::getInstance());
    context->setContextProperty(QStringLiteral("store"), StoreHandler::getInstance());
    context->setContextProperty(QStringLiteral("ticket"), TicketHandler::getInstance());
    context->setContextProperty(QStringLiteral("announcement"), AnnouncementHandler::getInstance());
    context->setContextProperty(QStringLiteral("versionChecker"), VersionChecker::getInstance());
    context->setContextProperty(QStringLiteral("qrCode"), QrCodeHandler::getInstance());
    context->setContextProperty(QStringLiteral("trayHandler"), trayHandler);

    const QString settingsFile = AppSettings::create().fileName();
    QVariantMap appInfo;
    appInfo.insert(QStringLiteral("name"), QString::fromLatin1(kAppDisplayName));
    appInfo.insert(QStringLiteral("version"), QString::fromLatin1(kAppVersion));
    appInfo.insert(QStringLiteral("versionCode"), kAppVersionCode);
    appInfo.insert(QStringLiteral("organization"), QString::fromLatin1(kAppOrganization));
    appInfo.insert(QStringLiteral("package"), QString::fromLatin1(kAppPackage));
    appInfo.insert(QStringLiteral("versionFileUrl"), QString::fromUtf8(BuildConfig::VersionFileUrl));
    appInfo.insert(QStringLiteral("settingsFilePath"), settingsFile);
    appInfo.insert(QStringLiteral("settingsFileUrl"), QUrl::fromLocalFile(settingsFile));
    // The context keeps a copy of the map, so entries must be inserted before this call to reach
    // QML.
    context->setContextProperty(QStringLiteral("appInfo"), appInfo);
}

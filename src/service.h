#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

class LocalWait;

// The tunnel engine's two entry points; tests may swap them.
struct EngineEntryPoints {
    const char* (*start)(const char* configPath);
    const char* (*stop)();
};

// The connection service: selects a stored plan, writes the engine configuration for it, starts and
// stops the engine, switches its node through the controller API and handles TUN mode.
class service : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnectedState NOTIFY isConnectedChanged)
    Q_PROPERTY(QStringList proxyTags READ getProxyTags NOTIFY proxyTagsChanged)
    Q_PROPERTY(QString selectedSubscription READ getSelectedSubscription NOTIFY selectedSubscriptionChanged)
    Q_PROPERTY(QString selectedProxy READ getSelectedProxy NOTIFY selectedProxyChanged)
    Q_PROPERTY(bool autoRoute READ getAutoRoute NOTIFY autoRouteChanged)
    Q_PROPERTY(bool tunEnabled READ getTunEnabled WRITE setTunEnabled NOTIFY tunEnabledChanged)
    Q_PROPERTY(bool hasPrivileges READ getHasPrivileges NOTIFY hasPrivilegesChanged)
    Q_PROPERTY(bool canRequestPrivileges READ getCanRequestPrivileges CONSTANT)
    Q_PROPERTY(QString elevationExplanation READ getElevationExplanation CONSTANT)
    Q_PROPERTY(bool usesNativeVpnApi READ getUsesNativeVpnApi CONSTANT)
    Q_PROPERTY(bool requiresPasswordInput READ getRequiresPasswordInput CONSTANT)
    // Why the last privilege request failed, as a key the window translates; empty after success or a
    // dismissed prompt.
    Q_PROPERTY(QString elevationFailure READ getElevationFailure NOTIFY elevationFailureChanged)
    // The command that adds what that failure found missing (the window's text names it); often empty.
    Q_PROPERTY(QString elevationRemedy READ getElevationRemedy NOTIFY elevationFailureChanged)
    // Why the last connect failed when the window can say more than "try again", as a key it translates
    // ("proxy_port_in_use"); empty otherwise.
    Q_PROPERTY(QString startFailure READ getStartFailure NOTIFY startFailureChanged)
    // A connect, disconnect or privilege request is under way: the engine or the helper is starting or
    // stopping, or the system's prompt is open. The window keeps running meanwhile; the service takes no
    // other change until this one is done.
    Q_PROPERTY(bool connectionChanging READ isConnectionChanging NOTIFY connectionChangingChanged)

public:
    explicit service(QObject* parent = nullptr);
    ~service() override;

    bool isConnectedState() const { return isConnected; }
    QStringList getProxyTags() const { return proxyTags; }
    QString getSelectedSubscription() const { return selectedSubscription; }
    QString getSelectedProxy() const { return selectedProxy; }
    bool getAutoRoute() const { return autoRoute; }
    bool getTunEnabled() const { return tunEnabled; }
    bool getHasPrivileges() const;
    bool getCanRequestPrivileges() const;
    QString getElevationExplanation() const;
    bool getUsesNativeVpnApi() const;
    bool getRequiresPasswordInput() const;
    QString getElevationFailure() const { return elevationFailure; }
    QString getElevationRemedy() const { return elevationRemedy; }
    QString getStartFailure() const { return startFailure; }
    bool isConnectionChanging() const { return changing; }

    void setTunEnabled(bool enabled);

    void toggleConnectionDesktop();
    bool hasPendingConnection() const;
    QString getConfigFile() const { return configFile; }
    QString getClashSecret() const { return clashSecret; }

    // Test hooks: a fixed controller address in place of the free port each start picks, and other
    // engine entry points.
    void setControllerAddressForTesting(const QString& address) {
        controllerAddress = address;
        controllerAddressFixed = true;
    }
    void setEngineForTesting(EngineEntryPoints entryPoints) { engine = entryPoints; }

public Q_SLOTS:
    void ToggleConnection();
    void LoadSubscription(const QString& subUrl);
    bool selectProxy(const QString& tag);
    bool selectProxyAuto(const QString& tag);
    bool selectSubscription(const QString& name);
    bool requestPrivileges();
    bool requestPrivilegesWithPassword(const QString& password);
    void preparePendingConnection(const QString& subUrl);
    void clearPendingConnection();
    bool resumePendingConnection();

Q_SIGNALS:
    void isConnectedChanged();
    void proxyTagsChanged();
    void selectedSubscriptionChanged();
    void selectedProxyChanged();
    void autoRouteChanged();
    void tunEnabledChanged();
    void hasPrivilegesChanged();
    void elevationFailureChanged();
    void startFailureChanged();
    void connectionChangingChanged();
    void pendingConnectionResumeStarted(QString subscriptionUrl);
    // The tunnel ended without the user: `cause` is a key the window translates ("helper_stopped").
    void connectionLost(QString cause);

private:
    bool beginChange();
    void endChange();
    bool startEngine();
    QString runEngine();
    QString callEngine(bool starting);
    void setStartFailure(const QString& key);
    bool stopEngine();
    void applyConnectedState();
    void applyDisconnectedState();
    void chooseDefaultOutboundAfterConnect();
    bool pushProxySelection(const QString& tag);
    bool chooseProxy(const QString& tag, bool automatic);
    QJsonObject currentConfig() const;
    void noteElevationResult(bool granted);
    void elevatedEngineLost(const QString& cause);

    bool isConnected = false;
    bool engineInHelper = false;
    bool tunEnabled = false;
    QString elevationFailure;
    QString elevationRemedy;
    QString startFailure;
    bool autoRoute = false;
    QString configFile;
    QString selectedSubscription;
    QJsonArray outbounds;
    QStringList proxyTags;
    QString controllerAddress;
    bool controllerAddressFixed = false;
    QString clashSecret;
    QString selectorTag = QStringLiteral("proxy");
    QString selectedProxy;
    EngineEntryPoints engine;
    bool changing = false;
    QString lostDuringChange;
    // The in-process engine's start and stop run here, one after another, never on the GUI thread.
    QThreadPool engineThread;
    LocalWait* engineWait = nullptr;
};

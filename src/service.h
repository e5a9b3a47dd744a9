#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class ConnectionWorker;
class QThread;
struct ConfigFileState;
struct HelperLeftAtQuit;

// The tunnel engine's two entry points; tests may swap them.
struct EngineEntryPoints {
    const char* (*start)(const char* configPath);
    const char* (*stop)();
};

// The connection service: selects a stored plan, writes the engine configuration for it, starts and
// stops the engine, switches its node through the controller API and handles TUN mode.
//
// A connection change (the privilege request, the engine's start or stop, a node switch while connected)
// is a state of this object: the call that asks for it returns at once, the work runs on the connection
// worker's thread (or, for the switch, as a network request), and connectionChangeFinished() tells the
// result. While one runs, every other request to change the connection is refused with a logged reason;
// a session end (endSession) and the quit give the running change up instead of waiting for it.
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
    // ("proxy_port_in_use"; "config_not_written" when the configuration could not be stored, a full or
    // read-only disk); empty otherwise.
    Q_PROPERTY(QString startFailure READ getStartFailure NOTIFY startFailureChanged)
    // A connect, disconnect, node switch or privilege request is under way: the engine or the helper is
    // starting or stopping, the system's prompt is open or the engine's controller has not answered yet.
    // The service takes no other change until this one is done.
    Q_PROPERTY(bool connectionChanging READ isConnectionChanging NOTIFY connectionChangingChanged)
    // Which change that is, by the names connectionChangeFinished() tells ("stop" while the tunnel is
    // being stopped, a session end's stop included); empty while none runs.
    Q_PROPERTY(QString connectionChange READ getConnectionChange NOTIFY connectionChangingChanged)
    // The process id of the last TUN helper that was let go without answering and still runs: the tunnel
    // may stay up until it ends. 0 before any, and once it has ended.
    Q_PROPERTY(qint64 unansweredHelper READ getUnansweredHelper NOTIFY unansweredHelperChanged)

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
    bool isConnectionChanging() const { return change != Change::None; }
    QString getConnectionChange() const;
    qint64 getUnansweredHelper() const { return unansweredHelper; }

    void setTunEnabled(bool enabled);

    bool toggleConnectionDesktop();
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
    // config.json is written on the connection worker: true while a write asked for has not been made.
    bool configWriteQueuedForTesting() const;

    // The quit's one path, bounded: the running change is given up (what it had not sent is never sent),
    // the engine is stopped and the helper let go within a time limit, and the engine's log writer is
    // detached. Runs at the application's aboutToQuit and from the destructor; later requests are refused.
    void shutDown();

    // The names of the changes connectionChangeFinished() reports.
    static constexpr char kElevation[] = "elevation";
    static constexpr char kStart[] = "start";
    static constexpr char kStop[] = "stop";
    static constexpr char kSwitch[] = "switch";
    static constexpr char kSessionEnd[] = "end";

public Q_SLOTS:
    // Starts the engine when disconnected, stops it when connected: true when that change began (its end
    // comes with connectionChangeFinished("start" or "stop")), false when it was refused.
    bool ToggleConnection();
    void LoadSubscription(const QString& subUrl);
    // Not connected: the choice is taken at once (true). Connected: the switch begins (true, its end comes
    // with connectionChangeFinished("switch")); false when the tag is not on offer or a change runs.
    bool selectProxy(const QString& tag);
    bool selectProxyAuto(const QString& tag);
    bool selectSubscription(const QString& name);
    // True when the process has the rights already (hasPrivileges), or when the request began: its end
    // comes with connectionChangeFinished("elevation"). False when it was refused.
    bool requestPrivileges();
    bool requestPrivilegesWithPassword(const QString& password);
    // Remembers the plan a connect waits for. The next privilege request then sends that plan's TUN start
    // to the helper as soon as it is ready; a start asked for inside the elevation's answer, for the same
    // configuration, takes it over, and without one the helper's engine is stopped again.
    void preparePendingConnection(const QString& subUrl);
    void clearPendingConnection();
    // True when the plan was selected and its start began (or it runs already).
    bool resumePendingConnection();
    // The account session ends (signed out, or refused by the panel): the running change is given up,
    // then a running tunnel is stopped. True when there was something to end: its end comes with
    // connectionChangeFinished("end"); false when nothing runs (nothing will be told).
    bool endSession();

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
    void unansweredHelperChanged();
    // A change asked for has ended: `change` is one of the names above, `result` "ok", "failed",
    // "abandoned" (given up for a session end) or, for a stop or a session end, "unanswered": the TUN
    // helper did not answer, was let go and still ran (unansweredHelper). connectionChanging is false
    // when it comes.
    void connectionChangeFinished(QString change, QString result);
    void pendingConnectionResumeStarted(QString subscriptionUrl);
    // The tunnel ended without the user: `cause` is a key the window translates ("helper_stopped").
    void connectionLost(QString cause);

private:
    enum class Change { None, Elevation, Start, Stop, Switch };

    // What selectSubscription takes from a stored plan.
    struct PlanChoice {
        QJsonArray outbounds;
        QStringList tags;
        QString chosen;
        bool usedAuto = false;
    };

    // The TUN start that goes out with an elevation for a prepared connection: the worker sends it as soon
    // as the helper is ready, and the page's start for the same configuration takes it over.
    struct EarlyStart {
        QString plan;
        PlanChoice choice;
        QString address;
        // The configuration, made on the worker's thread (the rule set files are read for it), and what
        // it was there.
        std::function<QJsonObject()> build;
        QByteArray content;
        // Set on the worker's thread, read here once its answer came back.
        bool sent = false;
        QString error;
    };

    static QString changeName(Change kind);
    bool beginChange(Change kind, const char* request);
    void finishChange(const QString& result);
    ConnectionWorker* connectionWorker();
    void runOnWorker(std::function<QString()> work, std::function<void(const QString&)> then);
    void queueConfigWrite(std::function<QJsonObject()> build);
    void workDone(quint64 id, const QString& result);
    void requestElevation(std::function<bool()> ask);
    void elevationDone(bool granted, const std::shared_ptr<EarlyStart>& early);
    std::shared_ptr<EarlyStart> prepareEarlyStart() const;
    void stopEarlyStart();
    // Null on success, else why the plan cannot be used.
    const char* choosePlan(const QString& name, PlanChoice* choice) const;
    void startEngine(int attempt);
    void engineStartDone(const QString& error, bool inHelper, int attempt);
    void retryOrFailStart(const QString& error, int attempt);
    void reportStartFailure(const QString& error);
    void stopEngine();
    void giveUpChange();
    void continueSessionEnd();
    void finishSwitch(bool succeeded);
    void setStartFailure(const QString& key);
    // `pushed` runs once the engine was told the node to use (or there was none to tell).
    void applyConnectedState(std::function<void()> pushed);
    void applyDisconnectedState();
    void chooseDefaultOutboundAfterConnect(const std::function<void()>& pushed);
    void pushProxySelection(const QString& tag, QObject* context, std::function<void(bool)> then = {});
    struct ProxyPush {
        QUrl url;
        QString tag;
        QPointer<QObject> context;
        std::function<void(bool)> then;
        quint64 connection = 0;
    };
    void sendNextProxyPush();
    bool chooseProxy(const QString& tag, bool automatic);
    // The configuration of the selection as it is now, with `chosen` as the selector's default, to be built
    // where it is written.
    std::function<QJsonObject()> currentConfig(const QString& chosen) const;
    void noteElevationResult(bool granted);
    void elevatedEngineLost(const QString& cause);
    // A helper was let go; `pid` is set when it still ran then.
    void noteHelperLetGo(qint64 pid);
    void letGoHelperEnded(qint64 pid);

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
    std::shared_ptr<ConfigFileState> configState;
    Change change = Change::None;
    // Turned true when the running change is given up: the worker's work reads it between its steps.
    std::shared_ptr<std::atomic<bool>> changeAbandoned;
    // The worker's answer the running change waits for, and what follows it.
    quint64 awaitedWork = 0;
    quint64 lastWork = 0;
    std::function<void(const QString&)> afterWork;
    // A node switch under way: its request answers into this object, and the route shown before it.
    QPointer<QObject> switchRequest;
    // Node selections reach the controller one at a time, in the order asked: it may take two open
    // requests in either order, and the one asked for last is the one the engine must keep.
    std::deque<ProxyPush> queuedPushes;
    bool pushInFlight = false;
    // Counts the connections ended: a selection asked for during one never reaches the engine of the next.
    quint64 connectionsEnded = 0;
    QString proxyBeforeSwitch;
    bool autoBeforeSwitch = false;
    bool sessionEnding = false;
    bool sessionStopTried = false;
    // The session's end let a helper go that still ran.
    bool sessionLeftHelper = false;
    qint64 unansweredHelper = 0;
    bool quitting = false;
    // The helper the quit let go still running, told of only at this object's end: by then it may be gone.
    std::shared_ptr<HelperLeftAtQuit> helperLeftAtQuit;
    QString lostDuringChange;
    // The engine's and the helper's blocking calls run there, one after another, never on the GUI thread.
    // config.json is read and written there too, in the order asked for. Started with the first change or
    // the first write of that file, so a start-up without a connection never pays for it.
    QThread* workerThread = nullptr;
    ConnectionWorker* worker = nullptr;
    // An early start that reached the helper, between the elevation's end and the page's start.
    std::shared_ptr<EarlyStart> earlyStart;
    // A start of this process's engine was sent and no stop has taken it down since.
    bool inProcessEngineMayRun = false;
};

#include "service.h"

#include "config.h"
#include "connectionWorker.h"
#include "controllerSecret.h"
#include "decoder.h"
#include "engineloader.h"
#include "log.h"
#include "networkHandler.h"
#include "ownerOnly.h"
#include "parser.h"
#include "privilege.h"
#include "subscribeHandler.h"
#include "subscription.h"
#include "utils.h"
#include "wholeFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QJsonDocument>
#include <QRandomGenerator64>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

const QString kSecretKey = QStringLiteral("Service/clashSecret");
const QString kPendingKey = QStringLiteral("Service/pendingConnectSubscription");

// A plan URL carries the plan token in its query; logs get the rest only.
QString withoutSecrets(const QString& url) {
    return QUrl(url, QUrl::TolerantMode).adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString();
}

QString elevationReason() {
    return QObject::tr("Enable TUN mode for VPN connection");
}

// Atomic and owner-only: the file holds the nodes' credentials and the controller secret, and the
// engine must never read a half-written file.
bool writeConfig(const QString& path, const QJsonObject& config) {
    const QString failure =
        writeWholeFile(path, QJsonDocument(config).toJson(QJsonDocument::Compact), OwnerOnlyFile);
    if (!failure.isEmpty()) {
        qWarning().noquote() << "[Service] Could not write config.json, it stays as it was:" << failure;
        return false;
    }
    qDebug() << "Config updated successfully";
    return true;
}

// An empty object when the file is missing or unreadable.
QJsonObject readConfig(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// How a start refused for a file the app could not write begins: "write config", "write rule set".
constexpr char kWriteFailurePrefix[] = "write ";

const QString kOk = QStringLiteral("ok");
const QString kFailed = QStringLiteral("failed");
const QString kAbandoned = QStringLiteral("abandoned");
const QString kUnanswered = QStringLiteral("unanswered");

bool namesDamagedRuleSet(const QString& engineError) {
    return engineError.contains(QLatin1String("rule set "));
}

} // namespace

// config.json as the connection worker sees it; only its thread touches the file.
struct ConfigFileState {
    // The last write failed: a start would hand the engine older content than the window shows.
    bool lastWriteFailed = false;
    // Writes asked for and not yet made.
    std::atomic<int> queued{0};

    bool write(const QString& path, const QJsonObject& config) {
        lastWriteFailed = !writeConfig(path, config);
        return !lastWriteFailed;
    }
};

// The helper the quit's work on the worker let go, and how long it waited for it. The service's end does
// not wait for that work past the quit's bound: whichever of the two comes last tells of a helper still
// there.
struct HelperLeftAtQuit {
    std::atomic<int> waitedMs{0};
    std::atomic<qint64> pid{0};
    std::atomic<int> arrived{0};

    void arrive() {
        if (arrived.fetch_add(1) == 1)
            Privilege::adviseEndOfElevatedEngine(pid.load(), waitedMs.load());
    }
};

namespace {

// On the worker, before a start: the controller moved to this start's address in the file, and in TUN
// mode the file's content for the helper. Empty, or why the start cannot go out.
QString prepareStartFile(ConfigFileState& state, const QString& path, const QString& address, bool inHelper,
                         QByteArray* content) {
    if (state.lastWriteFailed)
        return QStringLiteral("write config: the last change was not written");
    // A missing or unreadable file goes to the engine as it is, which says what is wrong with it.
    const QJsonObject config = readConfig(path);
    if (!config.isEmpty() && !state.write(path, withControllerAddress(config, address)))
        return QStringLiteral("write config");
    if (!inHelper)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("read config: ") + file.errorString();
    *content = file.readAll();
    return {};
}

// After a refused start: the configuration file without the damaged rule sets the engine named (see
// leaveOutDamagedRuleSets). Empty when a start may be tried again; else why not, a failed write as a start
// does.
QString repairRuleSets(ConfigFileState& state, const QString& path, const QString& engineError) {
    QJsonObject config = readConfig(path);
    QString writeFailure;
    if (config.isEmpty() || !leaveOutDamagedRuleSets(config, engineError, &writeFailure))
        return writeFailure.isEmpty() ? kFailed : QStringLiteral("write rule set ") + writeFailure;
    return state.write(path, config) ? QString() : QStringLiteral("write config");
}

// How long the quit waits, at most, for the engine's stop and the helper's end together; and how long a
// helper let go is waited for when a change is given up. At the quit the helper has what the stop leaves
// of the bound, less a moment for the worker to end.
constexpr int kQuitLimitMs = 700;
constexpr int kHelperExitWaitMs = 400;
constexpr int kQuitLastWordMs = 100;
// The engine's controller is on loopback: a node choice it has not taken by then is not coming.
constexpr int kPushTimeoutMs = 5000;
constexpr const char* kSelectProxyLog = "[Service][SelectProxy]: ";
// A session's end stops the tunnel without waiting out the helper's reply limit: a stop the helper has not
// answered by then is given up as the change the session end meets is.
constexpr int kSessionStopGraceMs = 2000;

// The engine's texts: empty on success; a null result is a failure like any other text.
QString engineText(const char* result) {
    return result ? QString::fromUtf8(result) : QStringLiteral("no result");
}

bool engineSucceeded(const QString& error, const char* operation) {
    if (error.isEmpty())
        return true;
    qWarning().noquote() << "[Service] Engine" << operation << "failed:" << error;
    return false;
}

} // namespace

service::service(QObject* parent)
    : QObject(parent)
    , controllerAddress(freeControllerAddress())
    , engine{&EngineLoader::start, &EngineLoader::stop}
    , configState(std::make_shared<ConfigFileState>()) {
    SettingsFile& settings = AppSettings::create();
    clashSecret = settings.value(kSecretKey).toString();
    // A secret edited by hand that the TUN helper would refuse is replaced, or TUN mode could never start.
    if (!isAcceptedControllerSecret(clashSecret)) {
        QByteArray bytes(32, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = static_cast<char>(QRandomGenerator64::system()->generate64() & 0xff);
        clashSecret = QString::fromLatin1(bytes.toHex());
        settings.setValue(kSecretKey, clashSecret);
    }

    // Queued: the helper's end is noticed on the worker's thread, perhaps while a start or stop waits there.
    connect(ElevatedEngineWatch::instance(), &ElevatedEngineWatch::lost, this, &service::elevatedEngineLost,
            Qt::QueuedConnection);
    connect(ElevatedEngineWatch::instance(), &ElevatedEngineWatch::letGoEnded, this,
            &service::letGoHelperEnded, Qt::QueuedConnection);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &service::shutDown);

    try {
        configFile = ensureAppDataDir() + QStringLiteral("/config.json");
        qDebug().noquote() << "[Service][Constructor]: "
                           << "configFile set to " << configFile;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Service][Constructor]: " << e.what();
    }
}

service::~service() {
    shutDown();
    // A helper slow to end may end during the app's teardown: only one still there then is named as one
    // to kill.
    if (helperLeftAtQuit)
        helperLeftAtQuit->arrive();
    // A worker still inside the engine past the quit's limit goes once its thread ends (a running thread
    // cannot be destroyed); the worker itself goes with its thread's end.
    if (workerThread) {
        connect(workerThread, &QThread::finished, workerThread, &QObject::deleteLater);
        if (workerThread->isFinished())
            delete workerThread;
    }
}

bool service::getHasPrivileges() const {
    return Privilege::usesNativeVpnApi() || Privilege::hasElevatedPrivileges();
}

bool service::getCanRequestPrivileges() const {
    return Privilege::canRequestElevation();
}

QString service::getElevationExplanation() const {
    return Privilege::getElevationExplanation();
}

bool service::getUsesNativeVpnApi() const {
    return Privilege::usesNativeVpnApi();
}

bool service::getRequiresPasswordInput() const {
    return Privilege::requiresPasswordInput();
}

bool service::configWriteQueuedForTesting() const {
    return configState->queued.load() > 0;
}

std::function<QJsonObject()> service::currentConfig(const QString& chosen) const {
    // Built where it is written: the rule set files are read (and the bundled ones written out) for it.
    return [outbounds = outbounds, tags = proxyTags, address = controllerAddress, secret = clashSecret,
            selector = selectorTag, tun = tunEnabled, chosen] {
        return buildConfig(outbounds, tags, address, secret, selector, tun, chosen);
    };
}

// Every write of config.json goes to the connection worker, after what was asked before it: the GUI
// thread never waits on the disk for it, no older content lands after a newer one, and a start (which
// reads the file there too) sees what the last change wrote, with no write racing the engine's read.
void service::queueConfigWrite(std::function<QJsonObject()> build) {
    if (quitting) {
        qDebug() << "[Service] config.json is not written once the app quits";
        return;
    }
    ++configState->queued;
    connectionWorker()->post(0, [path = configFile, state = configState, build = std::move(build)] {
        state->write(path, build());
        --state->queued;
        return QString();
    });
}

const char* service::choosePlan(const QString& name, PlanChoice* choice) const {
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    if (!store->hasSubscription(name))
        return "Subscription config not loaded:";
    const Subscription stored = store->getSubscription(name);
    if (stored.outbounds.isEmpty() || stored.tags.isEmpty())
        return "Subscription config has no outbounds:";
    SubscribeHandler* plans = SubscribeHandler::getInstance();
    choice->tags = plans->eligibleTagsForSubscription(name, stored.tags);
    if (choice->tags.isEmpty())
        return "Subscription has no tier-eligible tags:";
    choice->chosen = plans->chooseDefaultTagForSubscription(name, stored.tags, &choice->usedAuto);
    if (choice->chosen.isEmpty())
        return "Subscription has no default outbound:";
    choice->outbounds = stored.outbounds;
    return nullptr;
}

bool service::selectSubscription(const QString& name) {
    const auto warn = [&name](const char* text) {
        qWarning().noquote() << "[Service][SelectSubscription]: " << text << withoutSecrets(name);
    };
    // The file the running change hands to the engine is never rewritten under it.
    if (change != Change::None || sessionEnding || quitting) {
        warn("Refused while a connection change is under way:");
        return false;
    }
    PlanChoice plan;
    if (const char* failure = choosePlan(name, &plan)) {
        warn(failure);
        return false;
    }
    // The start that went out with the elevation picked among the same nodes: its pick stays (the
    // automatic route picks at random).
    if (earlyStart && earlyStart->plan == name && earlyStart->choice.outbounds == plan.outbounds &&
        earlyStart->choice.tags == plan.tags && earlyStart->choice.usedAuto == plan.usedAuto)
        plan.chosen = earlyStart->choice.chosen;
    const QStringList& eligible = plan.tags;
    const QString& chosen = plan.chosen;
    const bool usedAuto = plan.usedAuto;

    outbounds = plan.outbounds;
    proxyTags = eligible;
    Q_EMIT proxyTagsChanged();
    selectedSubscription = name;
    Q_EMIT selectedSubscriptionChanged();
    if (selectedProxy != chosen) {
        selectedProxy = chosen;
        Q_EMIT selectedProxyChanged();
    }
    if (autoRoute != usedAuto) {
        autoRoute = usedAuto;
        Q_EMIT autoRouteChanged();
    }

    if (proxyTags.isEmpty()) {
        warn("Refusing to write empty config:");
        return false;
    }
    queueConfigWrite(currentConfig(selectedProxy));
    return true;
}

void service::setTunEnabled(bool enabled) {
    if (enabled == tunEnabled)
        return;
    if (change != Change::None || sessionEnding || quitting) {
        qWarning().noquote() << "[Service] TUN mode is not changed while a connection change is under way";
        return;
    }
    if (enabled && !getHasPrivileges()) {
        qDebug() << "[Service] TUN mode requested but no privileges";
        return;
    }
    tunEnabled = enabled;
    Q_EMIT tunEnabledChanged();
    if (!proxyTags.isEmpty())
        queueConfigWrite(currentConfig(selectedProxy));
}

void service::LoadSubscription(const QString& subUrl) {
    const char* prefix = "[Service][LoadSubscription]: ";
    QByteArray body;
    try {
        body = NetworkHandler::getDirectInstance()
                   ->request()
                   .url(QUrl(subUrl, QUrl::TolerantMode))
                   .maxReplySize(ReplyLimit::PlanConfiguration)
                   .getRaw();
    } catch (const NetworkError& error) {
        qDebug().noquote() << prefix << "Failed to load subscription:" << error.message();
        if (error.isTimeoutError())
            qDebug().noquote() << prefix << "Request timed out";
        else if (error.isConnectionError())
            qDebug().noquote() << prefix << "Connection error";
        return;
    }

    const std::string decoded = base64_decode(body.toStdString());
    qDebug().noquote() << prefix << "decoded" << decoded.size() << "bytes";
    const QString text = QString::fromUtf8(decoded.data(), static_cast<qsizetype>(decoded.size()));
    for (const QString& part : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString link = part.trimmed();
        if (!link.contains(QLatin1String("://")))
            continue;
        if (parseShareLink(link, outbounds, proxyTags))
            Q_EMIT proxyTagsChanged();
        else
            Debugger() << "Cannot handle url: " << shareLinkLogText(link);
    }

    // The stored row needs the nodes only; the engine's file names the rule sets, which are written out
    // on the disk writer, not here.
    const QJsonObject config = buildConfig(outbounds, proxyTags, controllerAddress, clashSecret, selectorTag,
                                           tunEnabled, QString(), QStringList());
    // Nothing usable: storing or writing "{}" would replace the plan's stored nodes and the engine's file.
    if (config.isEmpty()) {
        qDebug().noquote() << prefix << "Refusing to write empty config";
        return;
    }
    SubscriptionHandler::getInstance()->addSubJson(subUrl, config);
    queueConfigWrite(currentConfig(QString()));
}

bool service::ToggleConnection() {
    return toggleConnectionDesktop();
}

bool service::toggleConnectionDesktop() {
    if (!beginChange(isConnected ? Change::Stop : Change::Start, "A connect or disconnect"))
        return false;
    if (change == Change::Start) {
        setStartFailure({});
        startEngine(1);
    } else {
        stopEngine();
    }
    return true;
}

// One change at a time: while one runs, or while the session ends or the app quits, another request is
// refused and the log says why.
bool service::beginChange(Change kind, const char* request) {
    const char* refusal = quitting                ? "the app is quitting"
                          : sessionEnding         ? "the session is ending"
                          : change != Change::None ? "another connection change is under way"
                                                  : nullptr;
    if (refusal) {
        qWarning().noquote() << "[Service]" << request << "refused:" << refusal;
        return false;
    }
    change = kind;
    changeAbandoned = std::make_shared<std::atomic<bool>>(false);
    Q_EMIT connectionChangingChanged();
    return true;
}

QString service::changeName(Change kind) {
    static const QMap<Change, QString> kNames = {{Change::Elevation, QString::fromLatin1(kElevation)},
                                                 {Change::Start, QString::fromLatin1(kStart)},
                                                 {Change::Stop, QString::fromLatin1(kStop)},
                                                 {Change::Switch, QString::fromLatin1(kSwitch)}};
    return kNames.value(kind);
}

QString service::getConnectionChange() const {
    return changeName(change);
}

void service::finishChange(const QString& result) {
    const Change finished = std::exchange(change, Change::None);
    changeAbandoned.reset();
    afterWork = nullptr;
    awaitedWork = 0;
    Q_EMIT connectionChangingChanged();
    Q_EMIT connectionChangeFinished(changeName(finished), result);
    // What waited for the change's end; a change begun by a listener above takes it over.
    if (change != Change::None)
        return;
    if (!lostDuringChange.isEmpty())
        elevatedEngineLost(std::exchange(lostDuringChange, QString()));
    if (sessionEnding && change == Change::None)
        continueSessionEnd();
}

ConnectionWorker* service::connectionWorker() {
    if (!worker) {
        workerThread = new QThread;
        workerThread->setObjectName(QStringLiteral("connection"));
        worker = new ConnectionWorker;
        worker->moveToThread(workerThread);
        connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
        connect(worker, &ConnectionWorker::done, this, &service::workDone);
        workerThread->start();
    }
    return worker;
}

void service::runOnWorker(std::function<QString()> work, std::function<void(const QString&)> then) {
    awaitedWork = ++lastWork;
    afterWork = std::move(then);
    connectionWorker()->post(awaitedWork, std::move(work), changeAbandoned);
}

void service::workDone(quint64 id, const QString& result) {
    // Work posted with no answer awaited (id 0) is never taken for a change's.
    if (id == 0 || id != awaitedWork || quitting)
        return;
    awaitedWork = 0;
    if (auto then = std::exchange(afterWork, nullptr))
        then(result);
}

// Each start puts the controller on a port free at that moment, written into the configuration that
// the engine (or the TUN helper, which allows 1024-65535) reads and that the controller client follows.
// In TUN mode the elevated helper runs the engine: it gets the file's content over its pipe, so nothing
// privileged reads the user's folder.
void service::startEngine(int attempt) {
    const std::shared_ptr<EarlyStart> early = std::exchange(earlyStart, nullptr);
    if (early)
        controllerAddress = early->address;
    else if (!controllerAddressFixed)
        controllerAddress = freeControllerAddress();
    const bool inHelper = tunEnabled && Privilege::runsElevatedEngine();
    if (!inHelper)
        inProcessEngineMayRun = true;
    const auto abandoned = changeAbandoned;
    const EngineEntryPoints entryPoints = engine;
    // The file's work runs there too, after every write asked for before this start.
    runOnWorker(
        [abandoned, entryPoints, path = configFile, state = configState, address = controllerAddress, inHelper,
         early]() -> QString {
            QByteArray content;
            const QString error = prepareStartFile(*state, path, address, inHelper, &content);
            if (early) {
                // The helper has this very configuration already: its answer is this start's.
                if (error.isEmpty() && inHelper && content == early->content)
                    return early->error;
                // Not this start's (another configuration, or this one cannot go out): it is stopped.
                qDebug().noquote() << "[Service] The start sent with the elevation was for another configuration";
                Privilege::stopElevatedEngine();
            }
            if (!error.isEmpty())
                return error;
            // Given up before it went out: it never goes.
            if (abandoned->load())
                return QStringLiteral("given up before the start was sent");
            if (!inHelper)
                return engineText(entryPoints.start(path.toUtf8().constData()));
            return Privilege::startElevatedEngine(content);
        },
        [this, inHelper, attempt](const QString& error) { engineStartDone(error, inHelper, attempt); });
}

void service::engineStartDone(const QString& error, bool inHelper, int attempt) {
    if (changeAbandoned->load()) {
        // What came up all the same goes again (the helper with its engine): nothing runs unseen.
        const EngineEntryPoints entryPoints = engine;
        const bool started = error.isEmpty();
        const auto stillRunning = std::make_shared<qint64>(0);
        runOnWorker(
            [entryPoints, inHelper, started, stillRunning] {
                if (inHelper)
                    *stillRunning = Privilege::releaseElevatedEngine(kHelperExitWaitMs);
                else if (started)
                    entryPoints.stop();
                return QString();
            },
            [this, inHelper, stillRunning](const QString&) {
                if (inHelper)
                    noteHelperLetGo(*stillRunning);
                else
                    inProcessEngineMayRun = false;
                finishChange(kAbandoned);
            });
        return;
    }
    if (error.isEmpty()) {
        engineInHelper = inHelper;
        // Connected once the engine uses the node the window shows (its cache may hold another).
        applyConnectedState([this] {
            if (!quitting && change == Change::Start)
                finishChange(kOk);
        });
        return;
    }
    if (!inHelper)
        inProcessEngineMayRun = false;
    // A damaged rule set is left out, or written again when the program ships it; the connect goes on.
    // Each pass leaves out or rewrites one more file, so this ends.
    if (namesDamagedRuleSet(error)) {
        runOnWorker(
            [path = configFile, state = configState, error] { return repairRuleSets(*state, path, error); },
            [this, error, attempt](const QString& repair) {
                if (repair.isEmpty())
                    startEngine(attempt);
                else if (repair.startsWith(QLatin1String(kWriteFailurePrefix)))
                    retryOrFailStart(repair + QStringLiteral("; the engine said: ") + error, attempt);
                else
                    retryOrFailStart(error, attempt);
            });
        return;
    }
    retryOrFailStart(error, attempt);
}

void service::retryOrFailStart(const QString& error, int attempt) {
    if (changeAbandoned->load()) {
        finishChange(kAbandoned);
        return;
    }
    // Taken between the pick and the engine's listen: pick again.
    if (!controllerAddressFixed && attempt < 3 && error.contains(controllerAddress)) {
        startEngine(attempt + 1);
        return;
    }
    reportStartFailure(error);
    finishChange(kFailed);
}

void service::reportStartFailure(const QString& error) {
    engineSucceeded(error, "start");
    // A cause the user can act on is named in the window.
    if (error.startsWith(QLatin1String(kWriteFailurePrefix)))
        setStartFailure(QStringLiteral("config_not_written"));
    else if (error.startsWith(QLatin1String(EngineLoader::kLoadFailurePrefix)))
        setStartFailure(QStringLiteral("engine_missing"));
    // The proxy's own port is fixed: when another program holds it, the window says so.
    else if (!tunEnabled && loopbackPortInUse(kMixedProxyPort))
        setStartFailure(QStringLiteral("proxy_port_in_use"));
}

void service::setStartFailure(const QString& key) {
    if (key == startFailure)
        return;
    startFailure = key;
    Q_EMIT startFailureChanged();
}

// The helper's stop that is not answered (in its reply limit, or before it is given up) is not waited
// for again: the helper is let go, which stops its engine as it ends. Whether it ended within the wait
// tells whether the tunnel is down; one still running is told to the window, not taken for a stop.
void service::stopEngine() {
    const bool inHelper = engineInHelper;
    const EngineEntryPoints entryPoints = engine;
    const auto abandoned = changeAbandoned;
    const auto stillRunning = std::make_shared<qint64>(0);
    const auto letGo = std::make_shared<bool>(false);
    runOnWorker(
        [inHelper, entryPoints, abandoned, stillRunning, letGo]() -> QString {
            if (!inHelper)
                return engineText(entryPoints.stop());
            const QString error = Privilege::stopElevatedEngine();
            // Answered: stopped, or refused by an engine that still runs.
            if (Privilege::runsElevatedEngine() && (error.isEmpty() || !abandoned->load()))
                return error;
            *letGo = true;
            *stillRunning = Privilege::releaseElevatedEngine(kHelperExitWaitMs);
            return QString();
        },
        [this, inHelper, stillRunning, letGo](const QString& error) {
            if (!engineSucceeded(error, "stop")) {
                finishChange(kFailed);
                return;
            }
            if (!inHelper)
                inProcessEngineMayRun = false;
            if (*letGo)
                noteHelperLetGo(*stillRunning);
            engineInHelper = false;
            applyDisconnectedState();
            finishChange(*stillRunning ? kUnanswered : kOk);
        });
}

void service::noteHelperLetGo(qint64 pid) {
    Q_EMIT hasPrivilegesChanged();
    if (!pid)
        return;
    qWarning().noquote() << "[Service] The TUN helper (process" << pid
                         << ") did not answer and was let go; the tunnel may stay up until it ends";
    if (sessionEnding)
        sessionLeftHelper = true;
    if (std::exchange(unansweredHelper, pid) != pid)
        Q_EMIT unansweredHelperChanged();
}

// The helper named as still running has ended since, and its tunnel with it: it is named no more.
void service::letGoHelperEnded(qint64 pid) {
    if (pid == 0 || pid != unansweredHelper)
        return;
    qDebug().noquote()
        << QStringLiteral("[Service] The TUN helper (process %1) that was let go has ended").arg(pid);
    unansweredHelper = 0;
    Q_EMIT unansweredHelperChanged();
}

// The running change is given up: a prompt is taken down, a start not yet sent is not sent, and one that
// comes up all the same is stopped again; a node switch is not waited for. A stop of this process's
// engine runs to its end; the helper's stop is not waited for: the helper is told to end, which stops
// its engine.
void service::giveUpChange() {
    if (changeAbandoned)
        changeAbandoned->store(true);
    if (change != Change::Switch)
        return;
    delete switchRequest;
    finishSwitch(false);
}

bool service::endSession() {
    if (quitting || (change == Change::None && !isConnected))
        return false;
    if (sessionEnding)
        return true;
    sessionEnding = true;
    sessionStopTried = false;
    sessionLeftHelper = false;
    if (change != Change::None) {
        static const QMap<Change, const char*> kWhat = {{Change::Elevation, "privilege request"},
                                                         {Change::Start, "connect"},
                                                         {Change::Stop, "disconnect"},
                                                         {Change::Switch, "node switch"}};
        qDebug().noquote() << "[Service] The session ends: the" << kWhat.value(change)
                           << "under way is given up";
        giveUpChange(); // its end goes on with the session's
    } else {
        continueSessionEnd();
    }
    return true;
}

void service::continueSessionEnd() {
    if (isConnected && !sessionStopTried) {
        qDebug().noquote() << "[Service] The session ends: the tunnel is stopped";
        sessionStopTried = true;
        change = Change::Stop;
        changeAbandoned = std::make_shared<std::atomic<bool>>(false);
        Q_EMIT connectionChangingChanged();
        stopEngine();
        // The helper's stop is given up after its grace, as a change the session end meets is given up;
        // the stop of this process's engine runs to its end.
        if (engineInHelper)
            QTimer::singleShot(kSessionStopGraceMs, this,
                               [abandoned = changeAbandoned] { abandoned->store(true); });
        return;
    }
    sessionEnding = false;
    Q_EMIT connectionChangeFinished(QString::fromLatin1(kSessionEnd),
                                    isConnected                                ? kFailed
                                    : std::exchange(sessionLeftHelper, false) ? kUnanswered
                                                                               : kOk);
}

void service::shutDown() {
    if (quitting)
        return;
    quitting = true;
    if (changeAbandoned)
        changeAbandoned->store(true);
    delete switchRequest;
    afterWork = nullptr;
    if (!worker) {
        change = Change::None;
        return;
    }
    // What runs there now stops waiting on the helper. After it (a start given up may still bring the
    // engine up): the engine of this process stops, the helper is let go, which stops its engine, and the
    // thread ends.
    worker->quit();
    const bool stopEngineHere = inProcessEngineMayRun;
    const EngineEntryPoints entryPoints = engine;
    QThread* thread = workerThread;
    const QDeadlineTimer quitEnds(kQuitLimitMs);
    helperLeftAtQuit = std::make_shared<HelperLeftAtQuit>();
    worker->post(0, [stopEngineHere, entryPoints, thread, quitEnds, left = helperLeftAtQuit] {
        if (stopEngineHere)
            entryPoints.stop();
        const int waitMs = int(std::max<qint64>(quitEnds.remainingTime() - kQuitLastWordMs, 1));
        left->waitedMs.store(waitMs);
        left->pid.store(Privilege::releaseElevatedEngine(waitMs, true));
        left->arrive();
        thread->quit();
        return QString();
    });
    if (!workerThread->wait(quitEnds))
        qWarning().noquote() << "[Service] The engine did not stop within" << kQuitLimitMs
                             << "ms; the app ends without waiting for it";
    // Whatever the engine still says goes to standard error, never into a log that is going away.
    EngineLoader::detachLogWriter();
    if (change != Change::None) {
        change = Change::None;
        Q_EMIT connectionChangingChanged();
    }
    if (isConnected) {
        isConnected = false;
        engineInHelper = false;
        Q_EMIT isConnectedChanged();
    }
}

// A helper that is gone took its engine and the tunnel with it: the window must not go on showing them.
void service::elevatedEngineLost(const QString& cause) {
    if (change != Change::None) {
        lostDuringChange = cause;
        return;
    }
    Q_EMIT hasPrivilegesChanged();
    if (!engineInHelper || Privilege::runsElevatedEngine())
        return;
    qWarning().noquote() << "[Service] The TUN engine ended on its own:" << cause;
    engineInHelper = false;
    if (!isConnected)
        return;
    applyDisconnectedState();
    Q_EMIT connectionLost(QStringLiteral("helper_stopped"));
}

void service::applyConnectedState(std::function<void()> pushed) {
    isConnected = true;
    Q_EMIT isConnectedChanged();
    if (proxyTags.isEmpty()) {
        qDebug().noquote() << "[Service][Connected]: "
                           << "proxy list is empty.";
        pushed();
    } else {
        chooseDefaultOutboundAfterConnect(pushed);
        qDebug().noquote() << "[Service][Connected]: "
                           << "default outbound:" << selectedProxy
                           << "auto:" << (autoRoute ? "true" : "false");
    }
    qDebug().noquote() << "[Service][Connected]: "
                       << "Connected";
}

void service::applyDisconnectedState() {
    ++connectionsEnded;
    outbounds = QJsonArray();
    selectedProxy.clear();
    isConnected = false;
    Q_EMIT isConnectedChanged();
    proxyTags.clear();
    Q_EMIT proxyTagsChanged();
    if (autoRoute) {
        autoRoute = false;
        Q_EMIT autoRouteChanged();
    }
    Q_EMIT selectedProxyChanged();
    qDebug().noquote() << "[Service][Disconnected]: Disconnected";
}

bool service::selectProxy(const QString& tag) {
    return chooseProxy(tag, false);
}

bool service::selectProxyAuto(const QString& tag) {
    return chooseProxy(tag, true);
}

// Not connected, the choice is remembered at once. Connected, the running engine switches: the route
// shows while its controller answers, is remembered only once it took it, and the route shown before
// comes back when it refused (or the switch was given up).
bool service::chooseProxy(const QString& tag, bool automatic) {
    if (!proxyTags.contains(tag))
        return false;
    if (!isConnected && (change != Change::None || sessionEnding || quitting)) {
        qWarning().noquote() << "[Service] A node choice is refused while a connection change is under way";
        return false;
    }
    SubscribeHandler* plans = SubscribeHandler::getInstance();
    const auto remember = [this, plans, tag, automatic] {
        if (automatic)
            plans->rememberAutoSelection(selectedSubscription);
        else
            plans->rememberTagSelection(selectedSubscription, tag);
    };
    if (!isConnected) {
        if (autoRoute != automatic) {
            autoRoute = automatic;
            Q_EMIT autoRouteChanged();
        }
        remember();
        if (selectedProxy != tag) {
            selectedProxy = tag;
            Q_EMIT selectedProxyChanged();
        }
        return true;
    }
    if (!beginChange(Change::Switch, "A node switch"))
        return false;
    proxyBeforeSwitch = selectedProxy;
    autoBeforeSwitch = autoRoute;
    if (autoRoute != automatic) {
        autoRoute = automatic;
        Q_EMIT autoRouteChanged();
    }
    QObject* request = new QObject(this);
    switchRequest = request;
    pushProxySelection(tag, request, [this, request, remember](bool switched) {
        if (request != switchRequest)
            return;
        request->deleteLater();
        switchRequest = nullptr;
        if (switched)
            remember();
        finishSwitch(switched);
    });
    return true;
}

void service::finishSwitch(bool switched) {
    if (!switched) {
        // The engine kept its node: show what it really uses.
        if (selectedProxy != proxyBeforeSwitch) {
            selectedProxy = proxyBeforeSwitch;
            Q_EMIT selectedProxyChanged();
        }
        if (autoRoute != autoBeforeSwitch) {
            autoRoute = autoBeforeSwitch;
            Q_EMIT autoRouteChanged();
        }
    }
    finishChange(switched ? kOk : changeAbandoned && changeAbandoned->load() ? kAbandoned : kFailed);
}

void service::chooseDefaultOutboundAfterConnect(const std::function<void()>& pushed) {
    if (proxyTags.isEmpty()) {
        pushed();
        return;
    }
    bool usedAuto = autoRoute;
    QString chosen;
    if (!selectedProxy.isEmpty() && proxyTags.contains(selectedProxy))
        chosen = selectedProxy;
    else
        chosen = SubscribeHandler::getInstance()->chooseDefaultTagForSubscription(selectedSubscription,
                                                                                  proxyTags, &usedAuto);
    if (chosen.isEmpty()) {
        pushed();
        return;
    }

    selectedProxy = chosen;
    Q_EMIT selectedProxyChanged();
    if (usedAuto != autoRoute) {
        autoRoute = usedAuto;
        Q_EMIT autoRouteChanged();
    }
    pushProxySelection(chosen, this, [pushed](bool) { pushed(); });
    QTimer::singleShot(600, this, [this, chosen, connection = connectionsEnded] {
        // Not when the user has switched meanwhile: that switch is what the engine must keep. The connect
        // may still wait for the first push's answer: this one then goes out after it.
        if (isConnected && connection == connectionsEnded && (change == Change::None || change == Change::Start) &&
            selectedProxy == chosen && proxyTags.contains(chosen))
            pushProxySelection(chosen, this);
    });
}

// Sent without waiting: `then` gets whether the controller took it, unless `context` is gone first. A
// selection asked for while another is unanswered goes out after it; one whose `context` is gone by then
// is not sent.
void service::pushProxySelection(const QString& tag, QObject* context, std::function<void(bool)> then) {
    const char* prefix = kSelectProxyLog;
    if (selectedProxy != tag) {
        selectedProxy = tag;
        Q_EMIT selectedProxyChanged();
    }
    const QUrl url(QStringLiteral("http://") + controllerAddress + QStringLiteral("/proxies/") + selectorTag,
                   QUrl::TolerantMode);
    if (!url.isValid()) {
        qDebug().noquote() << prefix << "Invalid URL constructed from clash_api:" << controllerAddress;
        if (then)
            QTimer::singleShot(0, context, [then] { then(false); });
        return;
    }
    queuedPushes.push_back({url, tag, context, std::move(then), connectionsEnded});
    if (!pushInFlight)
        sendNextProxyPush();
}

void service::sendNextProxyPush() {
    const char* prefix = kSelectProxyLog;
    while (!queuedPushes.empty()) {
        ProxyPush push = std::move(queuedPushes.front());
        queuedPushes.pop_front();
        if (!push.context)
            continue; // given up (a switch the session's end gave up): the engine keeps what it has
        if (push.connection != connectionsEnded || quitting) {
            // Its engine is gone: nothing took it.
            if (push.then)
                push.then(false);
            continue;
        }
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("name"), push.tag}}).toJson(QJsonDocument::Compact);
        qDebug().noquote() << prefix << push.url.toString();
        qDebug().noquote() << prefix << QString::fromUtf8(body);
        pushInFlight = true;
        // The answer comes to this object, so the next selection goes out even when `context` is gone.
        const auto done = [this, push](bool taken) {
            // Still in flight while `then` runs: a selection it asks for waits its turn.
            if (push.then && push.context)
                push.then(taken);
            pushInFlight = false;
            sendNextProxyPush();
        };
        NetworkHandler::getDirectInstance()
            ->request()
            .url(push.url)
            .body(body)
            .authToken(clashSecret)
            .timeout(kPushTimeoutMs)
            .putAsync(
                this,
                [prefix, tag = push.tag, done](const QByteArray&) {
                    qDebug().noquote() << prefix << "Proxy selected successfully:" << tag;
                    done(true);
                },
                [prefix, done](const NetworkError& error) {
                    qDebug().noquote() << prefix << "Failed to select proxy:" << error.message();
                    if (error.isConnectionError())
                        qDebug().noquote() << prefix << "Connection error - is sing-box running?";
                    done(false);
                });
        return;
    }
}

// The checks both privilege requests begin with: true when the process needs no elevation.
static bool alreadyPrivileged(const char* prefix) {
    if (Privilege::usesNativeVpnApi()) {
        qDebug().noquote() << prefix << "Platform uses native VPN API, no elevation needed";
        return true;
    }
    if (Privilege::hasElevatedPrivileges()) {
        qDebug().noquote() << prefix << "Already have elevated privileges";
        return true;
    }
    return false;
}

bool service::requestPrivileges() {
    const char* prefix = "[Service][RequestPrivileges]: ";
    if (alreadyPrivileged(prefix))
        return true;
    if (!Privilege::canRequestElevation()) {
        qWarning().noquote() << prefix << "Cannot request elevation on this platform";
        return false;
    }
    if (!beginChange(Change::Elevation, "A privilege request"))
        return false;
    qDebug().noquote() << prefix << "Requesting privilege elevation";
    const QString reason = elevationReason();
    requestElevation([reason] { return Privilege::requestElevation(reason); });
    return true;
}

bool service::requestPrivilegesWithPassword(const QString& password) {
    const char* prefix = "[Service][RequestPrivilegesWithPassword]: ";
    if (alreadyPrivileged(prefix))
        return true;
    if (!beginChange(Change::Elevation, "A privilege request"))
        return false;
    qDebug().noquote() << prefix << "Requesting privilege elevation with password";
    const QString reason = elevationReason();
    requestElevation([reason, password] { return Privilege::requestElevationWithPassword(reason, password); });
    return true;
}

// The prompt is open on the worker's thread; giving the change up takes it down.
void service::requestElevation(std::function<bool()> ask) {
    const auto abandoned = changeAbandoned;
    const std::shared_ptr<EarlyStart> early = prepareEarlyStart();
    runOnWorker(
        [abandoned, ask, early] {
            const bool granted = ask();
            // The helper is ready: the start goes out now, not after a round through the GUI thread's loop,
            // which may be drawing a frame.
            if (granted && early && !abandoned->load() && Privilege::runsElevatedEngine()) {
                early->content = QJsonDocument(early->build()).toJson(QJsonDocument::Compact);
                early->error = Privilege::startElevatedEngine(early->content);
                early->sent = true;
            }
            // Given up while the helper came up: it is let go.
            if (granted && abandoned->load())
                Privilege::releaseElevatedEngine(kHelperExitWaitMs);
            return granted ? QString() : kFailed;
        },
        [this, early](const QString& result) { elevationDone(result.isEmpty(), early); });
}

// The connection the page prepared before the elevation, in TUN mode, as its selectSubscription and
// startEngine will hand it to the helper; null when there is none to prepare.
std::shared_ptr<service::EarlyStart> service::prepareEarlyStart() const {
    if (isConnected)
        return nullptr;
    const QString plan = AppSettings::create().value(kPendingKey).toString();
    PlanChoice choice;
    if (plan.isEmpty() || choosePlan(plan, &choice))
        return nullptr;
    auto early = std::make_shared<EarlyStart>();
    early->plan = plan;
    early->choice = choice;
    early->address = controllerAddressFixed ? controllerAddress : freeControllerAddress();
    early->build = [choice, address = early->address, secret = clashSecret, selector = selectorTag] {
        return withControllerAddress(
            buildConfig(choice.outbounds, choice.tags, address, secret, selector, true, choice.chosen), address);
    };
    return early;
}

// The helper stays; its engine, started for a connect the page did not go on with, stops.
void service::stopEarlyStart() {
    worker->post(0, [] {
        Privilege::stopElevatedEngine();
        return QString();
    });
}

void service::elevationDone(bool granted, const std::shared_ptr<EarlyStart>& early) {
    if (changeAbandoned->load()) {
        if (!granted || !Privilege::hasElevatedPrivileges()) {
            finishChange(kAbandoned);
            return;
        }
        // Given up after the worker looked: the helper that came up is let go all the same.
        runOnWorker(
            [] {
                Privilege::releaseElevatedEngine(kHelperExitWaitMs);
                return QString();
            },
            [this](const QString&) { finishChange(kAbandoned); });
        return;
    }
    noteElevationResult(granted);
    if (granted)
        Q_EMIT hasPrivilegesChanged();
    if (granted && early && early->sent)
        earlyStart = early;
    finishChange(granted ? kOk : kFailed);
    // The listeners went on with another request, or with none: the engine is not left running unseen.
    if (std::exchange(earlyStart, nullptr))
        stopEarlyStart();
}

void service::noteElevationResult(bool granted) {
    // The window's text for each cause; a dismissed prompt needs none.
    static const QMap<ElevationFailure, QString> kKeys = {
        {ElevationFailure::HelperMissing, QStringLiteral("helper_missing")},
        {ElevationFailure::PkexecMissing, QStringLiteral("pkexec_missing")},
        {ElevationFailure::HelperAndPkexecMissing, QStringLiteral("helper_pkexec_missing")},
        {ElevationFailure::AuthAgentMissing, QStringLiteral("auth_agent_missing")},
        {ElevationFailure::HelperRunning, QStringLiteral("helper_running")},
        {ElevationFailure::HelperNotEnded, QStringLiteral("helper_not_ended")},
        {ElevationFailure::HelperLeft, QStringLiteral("helper_left")},
        {ElevationFailure::Failed, QStringLiteral("helper_failed")},
    };
    const QString key = granted ? QString() : kKeys.value(Privilege::lastElevationFailure());
    const QString remedy = key.isEmpty() ? QString() : Privilege::elevationRemedy();
    if (key == elevationFailure && remedy == elevationRemedy)
        return;
    elevationFailure = key;
    elevationRemedy = remedy;
    Q_EMIT elevationFailureChanged();
}

void service::preparePendingConnection(const QString& subUrl) {
    AppSettings::create().setValue(kPendingKey, subUrl);
}

bool service::hasPendingConnection() const {
    return !AppSettings::create().value(kPendingKey).toString().isEmpty();
}

void service::clearPendingConnection() {
    AppSettings::create().remove(kPendingKey);
}

bool service::resumePendingConnection() {
    const char* prefix = "[Service][ResumePendingConnection]: ";
    const QString url = AppSettings::create().value(kPendingKey).toString();
    AppSettings::create().remove(kPendingKey);
    if (url.isEmpty())
        return false;
    qDebug().noquote() << prefix << "Resuming pending connection for:" << withoutSecrets(url);
    if (!selectSubscription(url)) {
        qWarning().noquote() << prefix << "Failed to restore subscription";
        return false;
    }
    Q_EMIT pendingConnectionResumeStarted(url);
    return isConnected || toggleConnectionDesktop();
}

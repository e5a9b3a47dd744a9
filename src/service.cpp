#include "service.h"

#include "config.h"
#include "controllerSecret.h"
#include "decoder.h"
#include "engineloader.h"
#include "localWait.h"
#include "log.h"
#include "networkHandler.h"
#include "parser.h"
#include "privilege.h"
#include "subscribeHandler.h"
#include "subscription.h"
#include "utils.h"

#include <QDebug>
#include <QFile>
#include <QMap>
#include <QJsonDocument>
#include <QRandomGenerator64>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <mutex>
#include <stdexcept>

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
    QSaveFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly)) {
        qDebug() << "Failed to write config.json";
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(config).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        qDebug() << "Failed to write config.json";
        return false;
    }
    qDebug() << "Config updated successfully";
    return true;
}

// After a refused start: the configuration file without the damaged rule sets the engine named (see
// leaveOutDamagedRuleSets). True when a start may be tried again.
bool repairRuleSets(const QString& configFile, const QString& engineError) {
    if (!engineError.contains(QLatin1String("rule set ")))
        return false;
    QFile file(configFile);
    QJsonObject config =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    file.close();
    return !config.isEmpty() && leaveOutDamagedRuleSets(config, engineError) && writeConfig(configFile, config);
}

// The engine's texts: empty on success; a null result is a failure like any other text.
bool engineSucceeded(const char* result, const char* operation) {
    if (result && result[0] == '\0')
        return true;
    qWarning().noquote() << "[Service] Engine" << operation
                         << "failed:" << (result ? QString::fromUtf8(result) : QStringLiteral("no result"));
    return false;
}

} // namespace

service::service(QObject* parent)
    : QObject(parent)
    , controllerAddress(freeControllerAddress())
    , engine{&EngineLoader::start, &EngineLoader::stop} {
    // One thread that stays: every start and stop runs there, one after another.
    engineThread.setMaxThreadCount(1);
    engineThread.setExpiryTimeout(-1);
    QSettings settings = AppSettings::create();
    clashSecret = settings.value(kSecretKey).toString();
    // A secret edited by hand that the TUN helper would refuse is replaced, or TUN mode could never start.
    if (!isAcceptedControllerSecret(clashSecret)) {
        QByteArray bytes(32, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = static_cast<char>(QRandomGenerator64::system()->generate64() & 0xff);
        clashSecret = QString::fromLatin1(bytes.toHex());
        settings.setValue(kSecretKey, clashSecret);
        settings.sync();
    }

    // Queued: the helper's end may be noticed while a start or stop still waits on its pipe.
    connect(ElevatedEngineWatch::instance(), &ElevatedEngineWatch::lost, this, &service::elevatedEngineLost,
            Qt::QueuedConnection);

    try {
        configFile = ensureAppDataDir() + QStringLiteral("/config.json");
        qDebug().noquote() << "[Service][Constructor]: "
                           << "configFile set to " << configFile;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Service][Constructor]: " << e.what();
    }
}

// A start given up at quit still ends with its engine stopped, on the engine's thread.
service::~service() {
    engineThread.waitForDone();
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

QJsonObject service::currentConfig() const {
    return buildConfig(outbounds, proxyTags, controllerAddress, clashSecret, selectorTag, tunEnabled,
                       selectedProxy);
}

bool service::selectSubscription(const QString& name) {
    const auto warn = [&name](const char* text) {
        qWarning().noquote() << "[Service][SelectSubscription]: " << text << withoutSecrets(name);
    };
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    if (!store->hasSubscription(name)) {
        warn("Subscription config not loaded:");
        return false;
    }
    const Subscription stored = store->getSubscription(name);
    if (stored.outbounds.isEmpty() || stored.tags.isEmpty()) {
        warn("Subscription config has no outbounds:");
        return false;
    }
    SubscribeHandler* plans = SubscribeHandler::getInstance();
    const QStringList eligible = plans->eligibleTagsForSubscription(name, stored.tags);
    if (eligible.isEmpty()) {
        warn("Subscription has no tier-eligible tags:");
        return false;
    }
    bool usedAuto = false;
    const QString chosen = plans->chooseDefaultTagForSubscription(name, stored.tags, &usedAuto);
    if (chosen.isEmpty()) {
        warn("Subscription has no default outbound:");
        return false;
    }

    outbounds = stored.outbounds;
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

    const QJsonObject config = currentConfig();
    if (config.isEmpty()) {
        warn("Refusing to write empty config:");
        return false;
    }
    return writeConfig(configFile, config);
}

void service::setTunEnabled(bool enabled) {
    if (enabled == tunEnabled)
        return;
    if (enabled && !getHasPrivileges()) {
        qDebug() << "[Service] TUN mode requested but no privileges";
        return;
    }
    tunEnabled = enabled;
    Q_EMIT tunEnabledChanged();
    if (!proxyTags.isEmpty())
        writeConfig(configFile, currentConfig());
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

    const QJsonObject config =
        buildConfig(outbounds, proxyTags, controllerAddress, clashSecret, selectorTag, tunEnabled, QString());
    // Nothing usable: storing or writing "{}" would replace the plan's stored nodes and the engine's file.
    if (config.isEmpty()) {
        qDebug().noquote() << prefix << "Refusing to write empty config";
        return;
    }
    SubscriptionHandler::getInstance()->addSubJson(subUrl, config);
    writeConfig(configFile, config);
}

void service::ToggleConnection() {
    toggleConnectionDesktop();
}

void service::toggleConnectionDesktop() {
    if (!beginChange())
        return;
    if (!isConnected) {
        if (startEngine())
            applyConnectedState();
    } else if (stopEngine()) {
        applyDisconnectedState();
    }
    endChange();
}

// The window turns while the engine or the prompt is waited on: a second change (a click, a sign-out, a
// resume) is refused until the first is done, so there are never two starts.
bool service::beginChange() {
    if (changing) {
        qWarning().noquote() << "[Service] A connection change is already under way; the request is ignored";
        return false;
    }
    changing = true;
    Q_EMIT connectionChangingChanged();
    return true;
}

void service::endChange() {
    changing = false;
    Q_EMIT connectionChangingChanged();
    // A helper that ended during the change is looked at once the change has settled its own state.
    if (!lostDuringChange.isEmpty())
        elevatedEngineLost(std::exchange(lostDuringChange, QString()));
}

// Each start puts the controller on a port free at that moment, written into the configuration that
// the engine (or the TUN helper, which allows 1024-65535) reads and that the controller client follows.
bool service::startEngine() {
    setStartFailure({});
    QString error;
    for (int attempt = 1;; ++attempt) {
        if (!controllerAddressFixed)
            controllerAddress = freeControllerAddress();
        error = runEngine();
        if (error.isEmpty())
            return true;
        // A damaged rule set is left out, or written again when the program ships it; the connect goes on.
        if (repairRuleSets(configFile, error))
            continue;
        // Taken between the pick and the engine's listen: pick again.
        if (controllerAddressFixed || attempt == 3 || !error.contains(controllerAddress))
            break;
    }
    engineSucceeded(qPrintable(error), "start");
    // A cause the user can act on is named in the window.
    if (error.startsWith(QLatin1String(EngineLoader::kLoadFailurePrefix)))
        setStartFailure(QStringLiteral("engine_missing"));
    // The proxy's own port is fixed: when another program holds it, the window says so.
    else if (!tunEnabled && loopbackPortInUse(kMixedProxyPort))
        setStartFailure(QStringLiteral("proxy_port_in_use"));
    return false;
}

// In TUN mode the elevated helper runs the engine: it gets the file's content over its pipe, so nothing
// privileged reads the user's folder. Returns the engine's error text, empty on success.
QString service::runEngine() {
    QFile file(configFile);
    // A missing or unreadable file goes to the engine as it is, which says what is wrong with it.
    const QJsonObject config =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    file.close();
    if (!config.isEmpty() && !writeConfig(configFile, withControllerAddress(config, controllerAddress)))
        return QStringLiteral("write config");
    if (!tunEnabled || !Privilege::runsElevatedEngine())
        return callEngine(true);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("read config: ") + file.errorString();
    const QString error = Privilege::startElevatedEngine(file.readAll());
    engineInHelper = error.isEmpty();
    return error;
}

void service::setStartFailure(const QString& key) {
    if (key == startFailure)
        return;
    startFailure = key;
    Q_EMIT startFailureChanged();
}

// Runs the in-process engine's start or stop on the engine's thread and waits for it with the event loop
// turning. When the app quits meanwhile, a start that succeeds is stopped again there: the engine never
// runs without the window knowing.
QString service::callEngine(bool starting) {
    struct Call {
        std::mutex lock;
        bool finished = false;
        bool abandoned = false;
        QString result;
    };
    const auto call = std::make_shared<Call>();
    const EngineEntryPoints entryPoints = engine;
    const QByteArray path = configFile.toUtf8();
    engineThread.start([this, call, entryPoints, path, starting] {
        const char* text = starting ? entryPoints.start(path.constData()) : entryPoints.stop();
        const QString result = text ? QString::fromUtf8(text) : QStringLiteral("no result");
        bool stopAgain = false;
        {
            const std::lock_guard<std::mutex> guard(call->lock);
            call->finished = true;
            call->result = result;
            stopAgain = starting && result.isEmpty() && call->abandoned;
        }
        if (stopAgain)
            entryPoints.stop();
        // The service outlives this thread's work: its destructor waits for it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (engineWait)
                    engineWait->wake();
            },
            Qt::QueuedConnection);
    });
    LocalWait wait;
    engineWait = &wait;
    const LocalWait::Result result = wait.until([&call] {
        const std::lock_guard<std::mutex> guard(call->lock);
        return call->finished;
    });
    engineWait = nullptr;
    const std::lock_guard<std::mutex> guard(call->lock);
    if (result == LocalWait::Done)
        return call->result;
    call->abandoned = true;
    if (starting && call->finished && call->result.isEmpty())
        engineThread.start([entryPoints] { entryPoints.stop(); });
    qWarning().noquote() << "[Service] The app is quitting during the engine's"
                         << (starting ? "start" : "stop");
    return QStringLiteral("the app is quitting");
}

bool service::stopEngine() {
    if (!engineInHelper)
        return engineSucceeded(qPrintable(callEngine(false)), "stop");
    const QString error = Privilege::stopElevatedEngine();
    // A helper that is gone has stopped its engine with it.
    if (error.isEmpty() || !Privilege::runsElevatedEngine()) {
        engineInHelper = false;
        return true;
    }
    return engineSucceeded(qPrintable(error), "stop");
}

// A helper that is gone took its engine and the tunnel with it: the window must not go on showing them.
void service::elevatedEngineLost(const QString& cause) {
    if (changing) {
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

void service::applyConnectedState() {
    isConnected = true;
    Q_EMIT isConnectedChanged();
    if (proxyTags.isEmpty()) {
        qDebug().noquote() << "[Service][Connected]: "
                           << "proxy list is empty.";
    } else {
        chooseDefaultOutboundAfterConnect();
        qDebug().noquote() << "[Service][Connected]: "
                           << "default outbound:" << selectedProxy
                           << "auto:" << (autoRoute ? "true" : "false");
    }
    qDebug().noquote() << "[Service][Connected]: "
                       << "Connected";
}

void service::applyDisconnectedState() {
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

bool service::chooseProxy(const QString& tag, bool automatic) {
    if (!proxyTags.contains(tag))
        return false;
    const bool previousAuto = autoRoute;
    const QString previousProxy = selectedProxy;
    if (autoRoute != automatic) {
        autoRoute = automatic;
        Q_EMIT autoRouteChanged();
    }
    SubscribeHandler* plans = SubscribeHandler::getInstance();
    if (automatic)
        plans->rememberAutoSelection(selectedSubscription);
    else
        plans->rememberTagSelection(selectedSubscription, tag);

    if (!isConnected) {
        if (selectedProxy != tag) {
            selectedProxy = tag;
            Q_EMIT selectedProxyChanged();
        }
        return true;
    }
    if (pushProxySelection(tag))
        return true;

    // The engine kept its node: show and remember what it really uses.
    if (selectedProxy != previousProxy) {
        selectedProxy = previousProxy;
        Q_EMIT selectedProxyChanged();
    }
    if (autoRoute != previousAuto) {
        autoRoute = previousAuto;
        Q_EMIT autoRouteChanged();
    }
    if (previousAuto)
        plans->rememberAutoSelection(selectedSubscription);
    else if (!previousProxy.isEmpty())
        plans->rememberTagSelection(selectedSubscription, previousProxy);
    return false;
}

void service::chooseDefaultOutboundAfterConnect() {
    if (proxyTags.isEmpty())
        return;
    bool usedAuto = autoRoute;
    QString chosen;
    if (!selectedProxy.isEmpty() && proxyTags.contains(selectedProxy))
        chosen = selectedProxy;
    else
        chosen = SubscribeHandler::getInstance()->chooseDefaultTagForSubscription(selectedSubscription,
                                                                                  proxyTags, &usedAuto);
    if (chosen.isEmpty())
        return;

    selectedProxy = chosen;
    Q_EMIT selectedProxyChanged();
    if (usedAuto != autoRoute) {
        autoRoute = usedAuto;
        Q_EMIT autoRouteChanged();
    }
    if (isConnected && proxyTags.contains(chosen))
        pushProxySelection(chosen);
    QTimer::singleShot(600, this, [this, chosen] {
        if (isConnected && proxyTags.contains(chosen))
            pushProxySelection(chosen);
    });
}

bool service::pushProxySelection(const QString& tag) {
    const char* prefix = "[Service][SelectProxy]: ";
    if (!proxyTags.contains(tag))
        return false;
    if (selectedProxy != tag) {
        selectedProxy = tag;
        Q_EMIT selectedProxyChanged();
    }
    const QUrl url(QStringLiteral("http://") + controllerAddress + QStringLiteral("/proxies/") + selectorTag,
                   QUrl::TolerantMode);
    if (!url.isValid()) {
        qDebug().noquote() << prefix << "Invalid URL constructed from clash_api:" << controllerAddress;
        return false;
    }
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("name"), tag}}).toJson(QJsonDocument::Compact);
    qDebug().noquote() << prefix << url.toString();
    qDebug().noquote() << prefix << QString::fromUtf8(body);
    try {
        NetworkHandler::getDirectInstance()->request().url(url).body(body).authToken(clashSecret).put();
    } catch (const NetworkError& error) {
        qDebug().noquote() << prefix << "Failed to select proxy:" << error.message();
        if (error.isConnectionError())
            qDebug().noquote() << prefix << "Connection error - is sing-box running?";
        return false;
    }
    qDebug().noquote() << prefix << "Proxy selected successfully:" << tag;
    return true;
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
    if (!beginChange())
        return false;
    qDebug().noquote() << prefix << "Requesting privilege elevation";
    const bool granted = Privilege::requestElevation(elevationReason());
    noteElevationResult(granted);
    endChange();
    if (!granted)
        return false;
    Q_EMIT hasPrivilegesChanged();
    return true;
}

bool service::requestPrivilegesWithPassword(const QString& password) {
    const char* prefix = "[Service][RequestPrivilegesWithPassword]: ";
    if (alreadyPrivileged(prefix))
        return true;
    if (!beginChange())
        return false;
    qDebug().noquote() << prefix << "Requesting privilege elevation with password";
    const bool granted = Privilege::requestElevationWithPassword(elevationReason(), password);
    noteElevationResult(granted);
    endChange();
    if (!granted)
        return false;
    Q_EMIT hasPrivilegesChanged();
    return true;
}

void service::noteElevationResult(bool granted) {
    // The window's text for each cause; a dismissed prompt needs none.
    static const QMap<ElevationFailure, QString> kKeys = {
        {ElevationFailure::HelperMissing, QStringLiteral("helper_missing")},
        {ElevationFailure::PkexecMissing, QStringLiteral("pkexec_missing")},
        {ElevationFailure::HelperAndPkexecMissing, QStringLiteral("helper_pkexec_missing")},
        {ElevationFailure::AuthAgentMissing, QStringLiteral("auth_agent_missing")},
        {ElevationFailure::HelperRunning, QStringLiteral("helper_running")},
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
    QSettings settings = AppSettings::create();
    settings.setValue(kPendingKey, subUrl);
    settings.sync();
}

bool service::hasPendingConnection() const {
    return !AppSettings::create().value(kPendingKey).toString().isEmpty();
}

void service::clearPendingConnection() {
    QSettings settings = AppSettings::create();
    settings.remove(kPendingKey);
    settings.sync();
}

bool service::resumePendingConnection() {
    const char* prefix = "[Service][ResumePendingConnection]: ";
    QString url;
    {
        QSettings settings = AppSettings::create();
        url = settings.value(kPendingKey).toString();
        settings.remove(kPendingKey);
        settings.sync();
    }
    if (url.isEmpty())
        return false;
    qDebug().noquote() << prefix << "Resuming pending connection for:" << withoutSecrets(url);
    if (!selectSubscription(url)) {
        qWarning().noquote() << prefix << "Failed to restore subscription";
        return false;
    }
    Q_EMIT pendingConnectionResumeStarted(url);
    if (!isConnected)
        toggleConnectionDesktop();
    return isConnected;
}

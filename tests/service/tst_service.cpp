#include "config.h"
#include "databaseHandler.h"
#include "disksettled.h"
#include "engineloader.h"
#include "fakepanel.h"
#include "planRules.h"
#include "privatemounts.h"
#include "privilege.h"
#include "service.h"
#include "servicechange.h"
#include "signalrecorder.h"
#include "slowprompthelper.h"
#include "stallprobe.h"
#include "subscribeHandler.h"
#include "subscription.h"
#include "tunHelperClient.h"
#include "utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <signal.h>

// The connection service against the real engine and its controller on loopback (in the test's own
// network namespace), or against a scripted engine and controller where the test counts the calls.
using namespace PlanRules;

namespace {

const QStringList kTags = {"US-VIP-1", "JP-VIP-2", "HK-FREE-1", "SG-VIP-\"q\\3"};

// The connection worker and the disk writer, which write the data folder, start later and so share this
// namespace's mounts.
const QString privateMounts = PrivateMounts::enter();

class FakeBackend final : public PrivilegeBackend {
public:
    bool elevated = false;
    int launchResult = 0;
    QList<QStringList> launches;
    bool isElevated() const override { return elevated; }
    // The prompt stays open this long, unless the caller gives it up first (a dismissal, then).
    int promptMs = 0;
    bool promptGivenUp = false;
    int launchElevated(const QString&, const QStringList& arguments) override {
        launches.append(arguments);
        QElapsedTimer open;
        open.start();
        while (open.elapsed() < promptMs) {
            if ((promptGivenUp = Privilege::cancelled()))
                return kCancelled;
            QThread::msleep(5);
        }
        if (launchResult == 0)
            elevated = helperUp = true;
        return launchResult;
    }
    // The elevated helper's engine: what it was handed and what it answers.
    bool helperUp = false;
    QList<QByteArray> helperConfigs;
    int helperStops = 0;
    QString helperStartError;
    QString helperStopError;
    bool runsEngine() const override { return helperUp; }
    QString startEngine(const QByteArray& config) override {
        helperConfigs.append(config);
        return helperStartError;
    }
    QString stopEngine() override {
        ++helperStops;
        return helperStopError;
    }
};

// Scripted engine: what start and stop answer, how long they take, and how often they ran (on the
// engine's thread).
struct ScriptedEngine {
    static inline const char* startResult = "";
    static inline const char* stopResult = "";
    static inline std::atomic<int> starts = 0;
    static inline std::atomic<int> stops = 0;
    static inline std::atomic<int> delayMs = 0;
    static inline std::atomic<int> begun = 0;
    static inline std::atomic<int> stopsBegun = 0;
    // When set and it answers, its answer is the start's.
    static inline std::function<const char*()> onStart;
    static const char* start(const char*) {
        ++begun;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        if (const char* answer = onStart ? onStart() : nullptr)
            return ++starts, answer;
        return ++starts, startResult;
    }
    static const char* stop() {
        ++stopsBegun;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        return ++stops, stopResult;
    }
};

// Ends the event loop as the app's quit does (the tray's quit, the window closed to exit) as soon as
// `quitNow` holds: every loop of the thread ends, then the application's end-of-loop signal runs. `work`
// runs in the loop.
void runUntilQuit(const std::function<void()>& work, const std::function<bool()>& quitNow) {
    QTimer::singleShot(0, work);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&quitNow] {
        if (quitNow())
            QCoreApplication::exit(0);
    });
    poll.start(5);
    QCoreApplication::exec();
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString planUrl(const QString& token) {
    return subscriptionConfigUrlForToken(token);
}

void storePlan(const QString& token, const QString& name, const QStringList& tags) {
    QJsonArray outbounds;
    for (const QString& tag : tags)
        outbounds.append(QJsonObject{{"type", "vless"},
                                     {"tag", tag},
                                     {"server", "192.0.2.1"},
                                     {"server_port", 443},
                                     {"uuid", "00000000-0000-0000-0000-000000000001"}});
    QVERIFY(storedThrough([&](auto done) {
        return SubscriptionHandler::getInstance()->addSubJson(
            planUrl(token), QJsonObject{{"outbounds", outbounds}}, std::move(done));
    }));
    API::UserSubscribeItem item;
    item.token = token;
    item.subscribe.name = name;
    std::vector<API::UserSubscribeItem> plans = {item};
    SubscribeHandler::getInstance()->replaceSubscriptions(plans);
}

// The file once the writes asked for so far are made.
QJsonObject readConfig(const service& svc) {
    QTest::qWaitFor([&svc] { return !svc.configWriteQueuedForTesting(); }, 20000);
    QFile file(svc.getConfigFile());
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

QJsonObject selectorOf(const QJsonObject& config) {
    for (const QJsonValue& outbound : config.value("outbounds").toArray())
        if (outbound.toObject().value("type") == "selector")
            return outbound.toObject();
    return {};
}

// The port of the controller that the configuration names; 0 when it names none on 127.0.0.1.
quint16 controllerPort(const QJsonObject& config) {
    const QJsonObject controller = config.value("experimental").toObject().value("clash_api").toObject();
    const QString address = controller.value("external_controller").toString();
    static const QRegularExpression loopback(QRegularExpression::anchoredPattern("127\\.0\\.0\\.1:(\\d+)"));
    const QRegularExpressionMatch match = loopback.match(address);
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

// Holds 127.0.0.1:`port` for the test, as another local program would; true also when something else
// holds it already.
bool takePort(QTcpServer& squatter, quint16 port) {
    return squatter.listen(QHostAddress::LocalHost, port) ||
           squatter.serverError() == QAbstractSocket::AddressInUseError;
}

// A rule-set file (format version 1) around `body`, its decompressed rules.
QByteArray ruleSetFile(const QByteArray& body) {
    // zlib's framing: qCompress puts a length of its own first.
    return "SRS\x01" + qCompress(body).mid(4);
}

QByteArray uvarint(quint64 value) {
    QByteArray bytes;
    for (; value >= 0x80; value >>= 7)
        bytes.append(char((value & 0x7f) | 0x80));
    return bytes.append(char(value));
}

// What reaches the process's message handler, from any thread.
QMutex loggedMutex;
QStringList logged;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    const QMutexLocker lock(&loggedMutex);
    logged.append(message);
}

bool elevate(service& svc) {
    return runServiceChange(svc, [&svc] { return svc.requestPrivileges(); }) == QLatin1String("ok");
}

// Elevates `svc` through the build's helper behind `helper` and turns TUN mode on for `plan`; with
// `connected`, connects through it. Then stops the helper's process (as a helper stuck in its engine
// stands still) and, with `ask`, asks for the connect or the disconnect, until that request lies unread
// in the helper's pipe. `pid` gets the helper's process id.
void requestFromAStoppedHelper(service& svc, const SlowPromptHelper& helper, const QString& plan, bool connected,
                               qint64* pid, bool ask = true) {
    QVERIFY(elevate(svc));
    svc.setTunEnabled(true);
    QVERIFY(svc.selectSubscription(plan));
    if (connected)
        QCOMPARE(toggleConnection(svc), QString("ok"));
    const QList<qint64> running = processesNaming(helper.runtimeDir());
    QCOMPARE(running.size(), 1);
    *pid = running.first();
    QCOMPARE(::kill(pid_t(*pid), SIGSTOP), 0);
    QTRY_COMPARE_WITH_TIMEOUT(processState(*pid), 'T', waitMs(10000));
    if (!ask)
        return;
    QVERIFY(svc.ToggleConnection());
    QTRY_VERIFY_WITH_TIMEOUT(unreadInput(*pid) > 0, 10000);
}

// A helper let go is never killed: running again, it ends by itself (its input is closed).
void expectHelperEndsByItself(const SlowPromptHelper& helper, qint64 pid) {
    QCOMPARE(processState(pid), 'T');
    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(processesNaming(helper.runtimeDir()).isEmpty(), waitMs(20000));
}

// A helper that an earlier run of the app started on `helper`'s runtime folder: the build's helper, started
// by a shell in the app's place, and stopped (as a helper stuck in its engine stands still). With
// `appEnds`, that shell is killed, as an app that quit or died while the helper could not end: the helper
// goes on under another parent. Returns the helper's process id (0 on failure).
qint64 startEarlierRunsHelper(QProcess& app, const SlowPromptHelper& helper, bool appEnds) {
    // Its input is the app's pipe, as under pkexec (a shell gives a job it starts in the background none).
    const QString script = QStringLiteral("exec 3<&0; \"$0\" --runtime-dir \"$1\" <&3 3<&- & echo $!; wait");
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/tervo-tun-helper");
    app.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, program, helper.runtimeDir()});
    if (!app.waitForStarted(waitMs(10000)))
        return 0;
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    while (!(said.contains("ready\n") && said.count('\n') >= 2) && clock.elapsed() < waitMs(20000) &&
           app.state() == QProcess::Running) {
        app.waitForReadyRead(200);
        said += app.readAllStandardOutput();
    }
    qint64 pid = 0;
    for (const QByteArray& line : said.split('\n'))
        pid = std::max(pid, line.toLongLong());
    if (!said.contains("ready\n") || pid <= 0 || ::kill(pid_t(pid), SIGSTOP) != 0)
        return 0;
    QElapsedTimer stopping;
    stopping.start();
    while (processState(pid) != 'T' && stopping.elapsed() < waitMs(10000))
        QThread::msleep(10);
    if (appEnds) {
        app.kill();
        app.waitForFinished(waitMs(10000));
    }
    return processState(pid) == 'T' ? pid : 0;
}

QString rememberedChoice(const QString& url) {
    return AppSettings::create().value(selectionSettingsKey(url)).toString();
}

} // namespace

class TestService : public QObject {
    Q_OBJECT

    FakeBackend privileges;
    QNetworkAccessManager nam;

    // The selector's current member as the real engine's controller reports it.
    QString engineNode(const service& svc, quint16 port) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/proxies/proxy").arg(port)));
        request.setRawHeader("Authorization", "Bearer " + svc.getClashSecret().toUtf8());
        QNetworkReply* reply = nam.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(10000);
        reply->deleteLater();
        return QJsonDocument::fromJson(reply->readAll()).object().value("now").toString();
    }

    void useScriptedEngine(service& svc) {
        ScriptedEngine::startResult = "";
        ScriptedEngine::stopResult = "";
        ScriptedEngine::starts = 0;
        ScriptedEngine::stops = 0;
        ScriptedEngine::delayMs = 0;
        ScriptedEngine::begun = 0;
        ScriptedEngine::stopsBegun = 0;
        ScriptedEngine::onStart = nullptr;
        svc.setEngineForTesting({&ScriptedEngine::start, &ScriptedEngine::stop});
    }

private Q_SLOTS:
    void initTestCase() {
        QCoreApplication::setOrganizationName("tervo");
        QCoreApplication::setApplicationName("tervo");
        QVERIFY(loadPlanStore());
        Privilege::setBackendForTesting(&privileges);
    }

    void init() {
        privileges = FakeBackend();
        SettingsFile& settings = AppSettings::create();
        settings.remove("Service");
    }

    void cleanup() {
        EngineLoader::stop();
        Privilege::setBackendForTesting(&privileges);
    }

    void secretIsMadeOnceAndKept() {
        service first;
        QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(first.getClashSecret()).hasMatch());
        service second;
        QCOMPARE(second.getClashSecret(), first.getClashSecret());
        {
            SettingsFile& settings = AppSettings::create();
            settings.remove("Service/clashSecret");
        }
        service third;
        QVERIFY(third.getClashSecret() != first.getClashSecret());
        QCOMPARE(AppSettings::create().value("Service/clashSecret").toString(), third.getClashSecret());
    }

    // A stored secret the TUN helper would refuse (the file edited by hand) is replaced by a new one.
    void storedSecretIsKeptOnlyWhenTheHelperTakesIt_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("short") << "0123456789abcdef" << false;
        QTest::newRow("31 characters") << QString(31, 'a') << false;
        QTest::newRow("long, with other characters") << QString(40, 'a') + "-_+/=" << false;
        QTest::newRow("long, with a space") << QString(40, 'a') + " " << false;
        QTest::newRow("non-ASCII letters") << QString(40, QChar(0xe9)) << false;
        QTest::newRow("32 letters and digits") << "Abcdefghijklmnopqrstuvwxyz012345" << true;
    }
    void storedSecretIsKeptOnlyWhenTheHelperTakesIt() {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        {
            SettingsFile& settings = AppSettings::create();
            settings.setValue("Service/clashSecret", stored);
        }
        service svc;
        if (kept) {
            QCOMPARE(svc.getClashSecret(), stored);
        } else {
            QVERIFY2(QRegularExpression("^[0-9a-f]{64}$").match(svc.getClashSecret()).hasMatch(),
                     qPrintable(svc.getClashSecret()));
            QCOMPARE(AppSettings::create().value("Service/clashSecret").toString(), svc.getClashSecret());
        }
    }

    void selectSubscriptionWritesTheConfiguration() {
        storePlan("sel-vip", "Pro", kTags);
        service svc;
        SignalRecorder recorder(&svc);
        QVERIFY(svc.selectSubscription(planUrl("sel-vip")));
        QCOMPARE(svc.getSelectedSubscription(), planUrl("sel-vip"));
        QCOMPARE(svc.getProxyTags(), QStringList({"US-VIP-1", "JP-VIP-2", "SG-VIP-\"q\\3"}));
        QVERIFY(svc.getProxyTags().contains(svc.getSelectedProxy()));
        QCOMPARE(recorder.names().mid(0, 3),
                 QStringList({"proxyTagsChanged", "selectedSubscriptionChanged", "selectedProxyChanged"}));

        const QJsonObject config = readConfig(svc);
        // Every stored node, a selector over the eligible ones only, the chosen node preferred.
        QCOMPARE(config.value("outbounds").toArray().size(), kTags.size() + 2);
        const QJsonObject selector = selectorOf(config);
        QCOMPARE(selector.value("outbounds").toArray(), QJsonArray::fromStringList(svc.getProxyTags()));
        QCOMPARE(selector.value("default").toString(), svc.getSelectedProxy());
        const QJsonObject controller = config.value("experimental").toObject().value("clash_api").toObject();
        QCOMPARE(controller.value("secret").toString(), svc.getClashSecret());
        QVERIFY(controllerPort(config) >= 1024);
        QCOMPARE(config.value("inbounds").toArray().first().toObject().value("type").toString(),
                 QString("mixed"));
        QCOMPARE(QFile::permissions(svc.getConfigFile()) & 0x0077, QFileDevice::Permissions());

        // The same plan again: the lists are announced again, the node only when it changes.
        recorder.clear();
        QVERIFY(svc.selectSubscription(planUrl("sel-vip")));
        QCOMPARE(recorder.count("proxyTagsChanged"), 1);
        QCOMPARE(recorder.count("selectedSubscriptionChanged"), 1);
    }

    void selectSubscriptionRefusals_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("tags");
        QTest::newRow("not stored") << ""
                                    << "" << QStringList();
        QTest::newRow("nothing eligible for a free plan") << "ref-free"
                                                          << "Free" << QStringList{"US-VIP-1", "JP-2"};
    }
    void selectSubscriptionRefusals() {
        QFETCH(QString, token);
        QFETCH(QString, name);
        QFETCH(QStringList, tags);
        storePlan("ref-ok", "Pro", kTags);
        service svc;
        QVERIFY(svc.selectSubscription(planUrl("ref-ok")));
        const QJsonObject before = readConfig(svc);
        if (!token.isEmpty())
            storePlan(token, name, tags);
        SignalRecorder recorder(&svc);
        QVERIFY(!svc.selectSubscription(planUrl(token.isEmpty() ? "never-stored" : token)));
        QCOMPARE(recorder.count(), 0);
        QCOMPARE(svc.getSelectedSubscription(), planUrl("ref-ok"));
        QCOMPARE(readConfig(svc), before);
    }

    void tunModeNeedsPrivileges() {
        storePlan("tun", "Pro", kTags);
        service svc;
        QVERIFY(svc.selectSubscription(planUrl("tun")));
        SignalRecorder recorder(&svc);

        svc.setTunEnabled(true);
        QVERIFY(!svc.getTunEnabled());
        QCOMPARE(recorder.count(), 0);

        privileges.elevated = true;
        QVERIFY(svc.getHasPrivileges());
        svc.setTunEnabled(true);
        QCOMPARE(recorder.names(), QStringList{"tunEnabledChanged"});
        const QJsonObject tun = readConfig(svc).value("inbounds").toArray().first().toObject();
        QCOMPARE(tun.value("type").toString(), QString("tun"));

        svc.setTunEnabled(true);
        QCOMPARE(recorder.count(), 1);
        privileges.elevated = false;
        svc.setTunEnabled(false);
        QCOMPARE(readConfig(svc).value("inbounds").toArray().first().toObject().value("listen").toString(),
                 QString("127.0.0.1"));
    }

    // In TUN mode the helper runs the engine on the file's content; otherwise this process does.
    void tunEngineRunsInTheHelper() {
        storePlan("helper", "Pro", kTags);
        service svc;
        useScriptedEngine(svc);
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(freePort()));
        QVERIFY(svc.selectSubscription(planUrl("helper")));
        privileges.elevated = privileges.helperUp = true;

        // Not in TUN mode: the engine of this process, even with the helper up.
        toggleConnection(svc);
        QVERIFY(svc.isConnectedState());
        toggleConnection(svc);
        QCOMPARE(ScriptedEngine::starts.load(), 1);
        QCOMPARE(ScriptedEngine::stops.load(), 1);
        QVERIFY(privileges.helperConfigs.isEmpty());

        svc.setTunEnabled(true);
        QVERIFY(svc.selectSubscription(planUrl("helper")));
        privileges.helperStartError = QStringLiteral("configuration refused: config: key not allowed: x");
        toggleConnection(svc);
        QVERIFY(!svc.isConnectedState());
        privileges.helperStartError.clear();
        toggleConnection(svc);
        QVERIFY(svc.isConnectedState());
        QCOMPARE(ScriptedEngine::starts.load(), 1);
        QCOMPARE(privileges.helperConfigs.size(), 2);
        QFile file(svc.getConfigFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(privileges.helperConfigs.last(), file.readAll());
        const QJsonArray inbounds = QJsonDocument::fromJson(privileges.helperConfigs.last()).object()["inbounds"].toArray();
        QCOMPARE(inbounds.size(), 1);
        QCOMPARE(inbounds[0]["type"].toString(), QString("tun"));

        // A stop the running helper refuses keeps the connection; a helper that is gone took its engine
        // along.
        privileges.helperStopError = QStringLiteral("busy");
        toggleConnection(svc);
        QVERIFY(svc.isConnectedState());
        privileges.elevated = privileges.helperUp = false;
        toggleConnection(svc);
        QVERIFY(!svc.isConnectedState());
        QCOMPARE(privileges.helperStops, 2);
        QCOMPARE(ScriptedEngine::stops.load(), 1);
    }

    // A helper that ends on its own took the tunnel along: the service shows disconnected and says why,
    // once; news of a helper that still runs, or that ran no tunnel of this service, changes nothing.
    void helperEndWhileConnected_data() {
        QTest::addColumn<bool>("tunMode");
        QTest::addColumn<bool>("helperGone");
        QTest::addColumn<bool>("disconnects");
        QTest::newRow("helper gone") << true << true << true;
        QTest::newRow("helper still up") << true << false << false;
        QTest::newRow("engine of this process") << false << true << false;
    }

    void helperEndWhileConnected() {
        QFETCH(bool, tunMode);
        QFETCH(bool, helperGone);
        QFETCH(bool, disconnects);
        storePlan("lost", "Pro", kTags);
        service svc;
        useScriptedEngine(svc);
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(freePort()));
        privileges.elevated = privileges.helperUp = true;
        svc.setTunEnabled(tunMode);
        QVERIFY(svc.selectSubscription(planUrl("lost")));
        toggleConnection(svc);
        QVERIFY(svc.isConnectedState());
        QSignalSpy lost(&svc, &service::connectionLost);
        QSignalSpy privilegesChanged(&svc, &service::hasPrivilegesChanged);

        privileges.elevated = privileges.helperUp = !helperGone;
        Q_EMIT ElevatedEngineWatch::instance()->lost(QStringLiteral("the TUN helper exited with code 1"));
        QVERIFY(svc.isConnectedState()); // never inside the emitter's call
        QTRY_COMPARE_WITH_TIMEOUT(privilegesChanged.size(), 1, 10000);
        QCOMPARE(svc.isConnectedState(), !disconnects);
        QCOMPARE(lost.size(), disconnects ? 1 : 0);
        if (disconnects) {
            QCOMPARE(lost.first().first().toString(), QStringLiteral("helper_stopped"));
            QVERIFY(svc.getSelectedProxy().isEmpty());
            // A new helper connects again.
            privileges.elevated = privileges.helperUp = true;
            toggleConnection(svc);
            QVERIFY(svc.isConnectedState());
        }
        const int stopsBefore = privileges.helperStops + ScriptedEngine::stops;
        toggleConnection(svc);
        QVERIFY(!svc.isConnectedState());
        QCOMPARE(privileges.helperStops + ScriptedEngine::stops, stopsBefore + 1);
    }

    void connectsAndSwitchesThroughTheRealEngine() {
        storePlan("real", "Pro", kTags);
        const quint16 port = freePort();
        service svc;
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(port));
        QVERIFY(svc.selectSubscription(planUrl("real")));
        toggleConnection(svc);
        QVERIFY(svc.isConnectedState());
        QCOMPARE(engineNode(svc, port), svc.getSelectedProxy());

        // A tag holding a quote and a backslash reaches the engine unchanged.
        QCOMPARE(runServiceChange(svc, [&svc] { return svc.selectProxy("SG-VIP-\"q\\3"); }), QString("ok"));
        QCOMPARE(engineNode(svc, port), QString("SG-VIP-\"q\\3"));
        QCOMPARE(rememberedChoice(planUrl("real")), QString("[[cluster]]SG"));
        QCOMPARE(runServiceChange(svc, [&svc] { return svc.selectProxyAuto("US-VIP-1"); }), QString("ok"));
        QVERIFY(svc.getAutoRoute());
        QCOMPARE(engineNode(svc, port), QString("US-VIP-1"));
        QVERIFY(!svc.selectProxy("HK-FREE-1")); // not in the selector

        SignalRecorder recorder(&svc);
        toggleConnection(svc);
        QVERIFY(!svc.isConnectedState());
        QCOMPARE(recorder.names(),
                 QStringList({"connectionChangingChanged", "isConnectedChanged", "proxyTagsChanged",
                              "autoRouteChanged", "selectedProxyChanged", "connectionChangingChanged",
                              "connectionChangeFinished"}));
        QCOMPARE(svc.getSelectedSubscription(), planUrl("real"));
    }

    void damagedRuleSetIsLeftOutOrWrittenAgain_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("body");
        // One default rule whose address set claims far more ranges than it holds.
        const QByteArray addressSet =
            uvarint(1) + QByteArray("\x00\x06\x01\x00\x00\x00\x00\x3b\x9a\xca\x00\xff\x00", 13);
        QTest::newRow("extra, rule count 10^8") << "geoip-xx.srs" << uvarint(100000000);
        QTest::newRow("extra site set, address set of 10^9") << "geosite-xx.srs" << addressSet;
        QTest::newRow("bundled, rule count 10^10") << "geoip-cn.srs" << uvarint(10000000000);
    }

    // A damaged rule set in the data folder's rules/ would have the engine allocate far beyond its bytes:
    // one the program does not ship is left out of the configuration with a line in the log, one it
    // ships is written again, and the connect goes on.
    void damagedRuleSetIsLeftOutOrWrittenAgain() {
        QFETCH(QString, name);
        QFETCH(QByteArray, body);
        const QString rulesDir =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rules");
        const QString path = rulesDir + QLatin1Char('/') + name;
        const QString tag = QFileInfo(name).completeBaseName();
        QFile bundledCopy(QStringLiteral(":/rules/") + name);
        const bool bundled = bundledCopy.open(QIODevice::ReadOnly);
        const auto damage = [&] {
            QFile file(path);
            return QDir().mkpath(rulesDir) && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   file.write(ruleSetFile(body)) > 0;
        };
        storePlan("rules", "Pro", kTags);
        const quint16 port = freePort();
        service svc;
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(port));
        // An extra file is there when the configuration is written; a bundled one is damaged after.
        QVERIFY(bundled || damage());
        QVERIFY(svc.selectSubscription(planUrl("rules")));
        QVERIFY(QString::fromUtf8(QJsonDocument(readConfig(svc)).toJson()).contains(path));
        QVERIFY(!bundled || damage());

        {
            const QMutexLocker lock(&loggedMutex);
            logged.clear();
        }
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        QCOMPARE(toggleConnection(svc), QStringLiteral("ok"));
        qInstallMessageHandler(previous);
        QVERIFY(svc.isConnectedState());
        QCOMPARE(engineNode(svc, port), svc.getSelectedProxy());
        const QString written = QString::fromUtf8(QJsonDocument(readConfig(svc)).toJson());
        const QMutexLocker lock(&loggedMutex);
        const QString leftOut = logged.filter(QStringLiteral("left out")).join(QLatin1Char('\n'));
        if (bundled) {
            QVERIFY(written.contains(path));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == bundledCopy.readAll());
            QVERIFY2(leftOut.isEmpty(), qPrintable(leftOut));
        } else {
            // Neither the rule set nor any rule names it.
            QVERIFY2(!written.contains(QLatin1Char('"') + tag + QLatin1Char('"')), qPrintable(written));
            QVERIFY2(leftOut.contains(path) && leftOut.contains(QLatin1String("is more than")), qPrintable(leftOut));
            QVERIFY(QFile::remove(path));
        }
        QCOMPARE(toggleConnection(svc), QStringLiteral("ok"));
        QVERIFY(!svc.isConnectedState());
    }

    // Another program listening on the port the controller once always used blocks nothing: each start
    // puts the controller on a free port, and the configuration and the node switch follow it.
    void connectsWhileTheOldControllerPortIsTaken() {
        QTcpServer squatter;
        QVERIFY(takePort(squatter, 9090));
        storePlan("squat", "Pro", kTags);
        service svc;
        quint16 previous = 0;
        for (int start = 0; start < 2; ++start) {
            QVERIFY(svc.selectSubscription(planUrl("squat")));
            toggleConnection(svc);
            QVERIFY(svc.isConnectedState());
            const quint16 port = controllerPort(readConfig(svc));
            QVERIFY2(port >= 1024 && port != 9090, qPrintable(QString::number(port)));
            QVERIFY(port != previous);
            QCOMPARE(engineNode(svc, port), svc.getSelectedProxy());
            QCOMPARE(runServiceChange(svc, [&svc] { return svc.selectProxy("JP-VIP-2"); }), QString("ok"));
            QCOMPARE(engineNode(svc, port), QString("JP-VIP-2"));
            toggleConnection(svc);
            QVERIFY(!svc.isConnectedState());
            previous = port;
        }
    }

    // A start that fails while another program holds the proxy's fixed port names that cause; in TUN
    // mode, which does not use that port, or with the port free, there is none.
    void startFailureNamesTheTakenProxyPort_data() {
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("tun");
        QTest::addColumn<QString>("cause");
        QTest::newRow("proxy port taken") << true << false << "proxy_port_in_use";
        QTest::newRow("proxy port free") << false << false << "";
        QTest::newRow("TUN mode") << true << true << "";
    }
    void startFailureNamesTheTakenProxyPort() {
        QFETCH(bool, taken);
        QFETCH(bool, tun);
        QFETCH(QString, cause);
        QTcpServer squatter;
        if (taken)
            QVERIFY(takePort(squatter, kMixedProxyPort));
        else if (loopbackPortInUse(kMixedProxyPort))
            QSKIP("another program holds the proxy port");
        storePlan("mixed", "Pro", kTags);
        service svc;
        useScriptedEngine(svc);
        privileges.elevated = tun;
        svc.setTunEnabled(tun);
        QVERIFY(svc.selectSubscription(planUrl("mixed")));
        SignalRecorder recorder(&svc);
        ScriptedEngine::startResult = "start service: start inbound/mixed[mixed-in]: listen tcp 127.0.0.1:1080: "
                                      "bind: address already in use";
        toggleConnection(svc);
        QVERIFY(!svc.isConnectedState());
        QCOMPARE(svc.getStartFailure(), cause);
        QCOMPARE(recorder.count("startFailureChanged"), cause.isEmpty() ? 0 : 1);

        // The next start that succeeds clears it.
        ScriptedEngine::startResult = "";
        toggleConnection(svc);
        QVERIFY(svc.isConnectedState());
        QCOMPARE(svc.getStartFailure(), QString());
    }

    // A configuration that cannot be stored (a full or read-only disk) leaves the engine's file as it was, and
    // the connect is refused naming that cause rather than handing the engine an older or emptied file; once
    // there is room again, the next choice and connect go through.
    void unstoredConfigurationKeepsTheFileAndIsTold_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("full disk") << false;
        QTest::newRow("read-only disk") << true;
    }
    void unstoredConfigurationKeepsTheFileAndIsTold() {
        QFETCH(bool, readOnly);
        QTemporaryDir dataHome;
        const QString data = dataHome.filePath(QStringLiteral("data"));
        const QString noDisk = PrivateMounts::mountTmpfs(data);
        if (!noDisk.isEmpty())
            QSKIP(qPrintable(noDisk));
        const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_DATA_HOME", previousHome);
            PrivateMounts::unmount(data);
        });
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        storePlan("unstored", "Pro", kTags);
        service svc;
        useScriptedEngine(svc);
        QVERIFY(svc.getConfigFile().startsWith(data));
        QVERIFY(svc.selectSubscription(planUrl("unstored")));
        QVERIFY(!readConfig(svc).isEmpty());
        QFile file(svc.getConfigFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        QVERIFY(readOnly ? PrivateMounts::makeReadOnly(data) : PrivateMounts::fill(data));

        QVERIFY(svc.selectSubscription(planUrl("unstored")));
        QCOMPARE(toggleConnection(svc), QStringLiteral("failed"));
        QCOMPARE(ScriptedEngine::begun.load(), 0);
        QCOMPARE(svc.getStartFailure(), QStringLiteral("config_not_written"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();

        QVERIFY(readOnly ? PrivateMounts::makeWritable(data) : PrivateMounts::unfill(data));
        QVERIFY(svc.selectSubscription(planUrl("unstored")));
        QCOMPARE(toggleConnection(svc), QStringLiteral("ok"));
        QCOMPARE(svc.getStartFailure(), QString());
        QCOMPARE(toggleConnection(svc), QStringLiteral("ok"));
    }

    void refusedSwitchKeepsWhatTheEngineUses_data() {
        QTest::addColumn<bool>("controllerDown");
        QTest::newRow("wrong secret") << false;
        QTest::newRow("controller down") << true;
    }
    void refusedSwitchKeepsWhatTheEngineUses() {
        QFETCH(bool, controllerDown);
        storePlan("refused", "Pro", kTags);
        const quint16 port = freePort();
        service svc;
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(port));
        QVERIFY(svc.selectSubscription(planUrl("refused")));
        QVERIFY(svc.selectProxy("US-VIP-1"));
        if (controllerDown) {
            useScriptedEngine(svc); // "started", but nothing listens
        } else {
            // The engine runs with another secret than the service holds.
            QJsonObject config = readConfig(svc);
            QJsonObject experimental = config.value("experimental").toObject();
            experimental["clash_api"] =
                QJsonObject{{"external_controller", QStringLiteral("127.0.0.1:%1").arg(port)},
                            {"secret", "someone-else"}};
            config["experimental"] = experimental;
            QFile file(svc.getConfigFile());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QJsonDocument(config).toJson());
        }
        toggleConnection(svc);
        QVERIFY(svc.isConnectedState());
        QCOMPARE(svc.getSelectedProxy(), QString("US-VIP-1"));

        QCOMPARE(runServiceChange(svc, [&svc] { return svc.selectProxyAuto("JP-VIP-2"); }),
                 QString("failed"));
        QCOMPARE(svc.getSelectedProxy(), QString("US-VIP-1"));
        QVERIFY(!svc.getAutoRoute());
        QCOMPARE(rememberedChoice(planUrl("refused")), QString("[[cluster]]US"));
    }

    void nodeIsPushedAtOnceAndAgainAfter600ms_data() {
        QTest::addColumn<bool>("disconnectEarly");
        QTest::newRow("stays connected") << false;
        QTest::newRow("disconnected within 600 ms") << true;
    }
    void nodeIsPushedAtOnceAndAgainAfter600ms() {
        QFETCH(bool, disconnectEarly);
        FakePanel controller;
        QVERIFY(controller.listen());
        controller.setReply("PUT", "/proxies/proxy", FakePanelReply::raw({}, 204));
        storePlan("twice", "Pro", kTags);
        service svc;
        useScriptedEngine(svc);
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(controller.port()));
        QVERIFY(svc.selectSubscription(planUrl("twice")));
        const QString chosen = svc.getSelectedProxy();
        SignalRecorder recorder(&svc);
        toggleConnection(svc);
        // Sent without waiting for the answer: it arrives once the loop turns.
        QTRY_COMPARE_WITH_TIMEOUT(controller.requestCount("PUT", "/proxies/proxy"), 1, 10000);
        QCOMPARE(recorder.count("selectedProxyChanged"), 1);
        if (disconnectEarly) {
            toggleConnection(svc);
            QTest::qWait(900);
            QCOMPARE(controller.requestCount("PUT", "/proxies/proxy"), 1);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(controller.requestCount("PUT", "/proxies/proxy"), 2, 10000);
        }
        const FakePanelRequest push = controller.lastRequest();
        QCOMPARE(push.header("Authorization"), "Bearer " + svc.getClashSecret().toUtf8());
        QCOMPARE(push.json(), QJsonObject({{"name", chosen}}));
    }

    // The controller may take two open selections in either order (each has a connection of its own). The
    // push 600 ms after the connect goes out after the first one's answer, however late, and a switch asked
    // for while it is unanswered goes out only after it: the engine ends on the node the window shows.
    void switchWaitsForTheUnansweredPush() {
        const QString path = QStringLiteral("/proxies/proxy");
        FakePanel controller;
        QVERIFY(controller.listen());
        controller.setReply("PUT", path, FakePanelReply::raw({}, 204));
        storePlan("inflight", "Pro", kTags);
        service svc;
        useScriptedEngine(svc);
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(controller.port()));
        QVERIFY(svc.selectSubscription(planUrl("inflight")));
        QVERIFY(svc.selectProxy("US-VIP-1"));
        controller.holdNext("PUT", path);
        controller.holdNext("PUT", path);
        QVERIFY(svc.ToggleConnection());
        QTRY_COMPARE_WITH_TIMEOUT(controller.heldCount(), 1, waitMs(10000));
        controller.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(svc.isConnectedState() && !svc.isConnectionChanging(), waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(controller.heldCount(), 1, waitMs(10000));

        QSignalSpy finished(&svc, &service::connectionChangeFinished);
        QVERIFY(svc.selectProxy("JP-VIP-2"));
        // Sent at once, the switch would reach the controller within this look.
        QVERIFY2(!QTest::qWaitFor([&] { return controller.requestCount("PUT", path) > 2; }, 500),
                 "the switch went out while the push before it was unanswered");
        controller.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, waitMs(10000));
        QCOMPARE(finished.first().at(1).toString(), QString("ok"));
        QCOMPARE(controller.requestCount("PUT", path), 3);
        QCOMPARE(controller.lastRequest().json(), QJsonObject({{"name", "JP-VIP-2"}}));
        QCOMPARE(svc.getSelectedProxy(), QString("JP-VIP-2"));
    }

    void engineFailuresKeepTheState_data() {
        QTest::addColumn<bool>("nullResult");
        QTest::newRow("error text") << false;
        QTest::newRow("null") << true;
    }
    void engineFailuresKeepTheState() {
        QFETCH(bool, nullResult);
        storePlan("fail", "Pro", kTags);
        service svc;
        useScriptedEngine(svc);
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(freePort()));
        QVERIFY(svc.selectSubscription(planUrl("fail")));
        SignalRecorder recorder(&svc);
        const QStringList onlyTheChange = {"connectionChangingChanged", "connectionChangingChanged",
                                           "connectionChangeFinished"};
        ScriptedEngine::startResult = nullResult ? nullptr : "decode config: boom";
        toggleConnection(svc);
        QVERIFY(!svc.isConnectedState());
        QCOMPARE(recorder.names(), onlyTheChange);

        ScriptedEngine::startResult = "";
        toggleConnection(svc);
        QVERIFY(svc.isConnectedState());
        recorder.clear();
        ScriptedEngine::stopResult = nullResult ? nullptr : "busy";
        toggleConnection(svc);
        QVERIFY(svc.isConnectedState());
        QCOMPARE(recorder.names(), onlyTheChange);
        QVERIFY(!svc.getProxyTags().isEmpty());
    }

    // An engine that takes its time (a cache file held by another process) is waited for with the event
    // loop turning, both ways; meanwhile a second toggle or a privilege request starts nothing.
    void slowEngineLeavesTheLoopTurning() {
        storePlan("slow", "Pro", kTags);
        service svc;
        useScriptedEngine(svc);
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(freePort()));
        QVERIFY(svc.selectSubscription(planUrl("slow")));
        ScriptedEngine::delayMs = 1500;
        for (const bool connecting : {true, false}) {
            bool changingSeen = false;
            bool grantedMeanwhile = true;
            QTimer::singleShot(300, &svc, [&] {
                changingSeen = svc.isConnectionChanging();
                svc.ToggleConnection();
                grantedMeanwhile = svc.requestPrivileges();
            });
            StallProbe probe;
            QSignalSpy finished(&svc, &service::connectionChangeFinished);
            QVERIFY(svc.ToggleConnection());
            // Back with the engine's call (1.5 s) still under way, however slow the machine.
            QVERIFY2(ScriptedEngine::starts + ScriptedEngine::stops == (connecting ? 0 : 1),
                     "the toggle waited for the engine");
            QVERIFY(finished.wait(20000));
            QCOMPARE(finished.size(), 1);
            QVERIFY2(probe.worstLateMs() <= 100, qPrintable(probe.report()));
            QVERIFY(changingSeen);
            QVERIFY(!grantedMeanwhile);
            QVERIFY(privileges.launches.isEmpty());
            QVERIFY(!svc.isConnectionChanging());
            QCOMPARE(svc.isConnectedState(), connecting);
            QCOMPARE(ScriptedEngine::starts.load(), 1);
            QCOMPARE(ScriptedEngine::stops.load(), connecting ? 0 : 1);
        }
    }

    // config.json behind a disk that holds its reads (a FIFO here, fed by a thread of the test's once the
    // GUI thread's loop has turned meanwhile): the click is answered at once, the loop keeps turning while
    // the start's or the rule-set repair's read waits, and the engine then starts with what was read, its
    // controller moved to this start's address, in a file that is owner-only again.
    void connectBesideAHeldConfigFile_data() {
        QTest::addColumn<QString>("held");
        QTest::newRow("start in the helper") << "helper";
        QTest::newRow("start in this process") << "process";
        QTest::newRow("rule-set repair") << "repair";
    }
    void connectBesideAHeldConfigFile() {
        QFETCH(QString, held);
        const QString extra =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rules/geoip-xx.srs");
        storePlan("held", "Pro", kTags);
        service svc;
        useScriptedEngine(svc);
        const quint16 selectedPort = freePort();
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(selectedPort));
        if (held == "helper") {
            privileges.elevated = privileges.helperUp = true;
            svc.setTunEnabled(true);
        }
        if (held == "repair") {
            QFile file(extra);
            QVERIFY(QDir().mkpath(QFileInfo(extra).path()) && file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("SRS");
        }
        QVERIFY(svc.selectSubscription(planUrl("held")));
        const QJsonObject selected = readConfig(svc);
        QVERIFY(!selected.isEmpty());
        quint16 port = freePort();
        while (port == selectedPort)
            port = freePort();
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(port));

        const QByteArray path = QFile::encodeName(svc.getConfigFile());
        const auto hold = [path] { return QFile::remove(QFile::decodeName(path)) && ::mkfifo(path.constData(), 0600) == 0; };
        const auto unhold = qScopeGuard([path] {
            struct stat status {};
            if (::lstat(path.constData(), &status) == 0 && S_ISFIFO(status.st_mode))
                ::unlink(path.constData());
        });
        static QByteArray damaged;
        damaged = "rule set " + extra.toUtf8() + ": unexpected EOF";
        if (held == "repair") // the engine refuses the file, which is held from then on
            ScriptedEngine::onStart = [hold]() -> const char* {
                return ScriptedEngine::starts == 0 && hold() ? damaged.constData() : nullptr;
            };
        else
            QVERIFY(hold());

        std::atomic<int> turns = 0;
        QTimer loop;
        connect(&loop, &QTimer::timeout, &loop, [&turns] { ++turns; });
        loop.start(5);
        std::atomic<bool> fed = false;
        std::atomic<int> turnsWhileHeld = -1;
        const QByteArray content = QJsonDocument(selected).toJson(QJsonDocument::Compact);
        std::jthread feeder([&] {
            // A writer opens the FIFO only while a reader waits in it.
            const QDeadlineTimer limit(20000);
            int fd = -1;
            for (struct stat status {}; !limit.hasExpired(); std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
                fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode))
                    break;
                if (fd >= 0)
                    ::close(std::exchange(fd, -1));
            }
            if (fd < 0)
                return;
            // A frozen loop is let go after a while, so the test ends and says so.
            const int from = turns;
            const QDeadlineTimer hang(5000);
            while (turns < from + 20 && !hang.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            turnsWhileHeld = turns - from;
            fed = true;
            ::fcntl(fd, F_SETFL, 0);
            const bool whole = ::write(fd, content.constData(), size_t(content.size())) == content.size();
            ::close(fd);
            if (!whole)
                turnsWhileHeld = -1;
        });

        QSignalSpy finished(&svc, &service::connectionChangeFinished);
        const bool began = svc.ToggleConnection();
        const bool answeredAtOnce = !fed;
        if (began)
            QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 30000);
        feeder.join();
        QVERIFY(began);
        QVERIFY2(answeredAtOnce, "the click waited for config.json");
        QVERIFY2(turnsWhileHeld >= 20, qPrintable(QStringLiteral("the loop turned %1 times").arg(turnsWhileHeld.load())));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("ok"));
        QVERIFY(svc.isConnectedState());

        const QJsonObject written = readConfig(svc);
        QCOMPARE(controllerPort(written), port);
        QCOMPARE(written.value("outbounds"), selected.value("outbounds"));
        QCOMPARE(QFile::permissions(svc.getConfigFile()) & 0x0077, QFileDevice::Permissions());
        if (held == "helper") {
            QCOMPARE(privileges.helperConfigs.size(), 1);
            QCOMPARE(QJsonDocument::fromJson(privileges.helperConfigs.first()).object(), written);
            QCOMPARE(ScriptedEngine::starts.load(), 0);
        } else {
            QCOMPARE(ScriptedEngine::starts.load(), held == "repair" ? 2 : 1);
        }
        if (held == "repair") {
            QVERIFY(QJsonDocument(selected).toJson().contains(extra.toUtf8()));
            QVERIFY(!QJsonDocument(written).toJson().contains(extra.toUtf8()));
            QVERIFY(QFile::remove(extra));
        }
        QCOMPARE(toggleConnection(svc), QStringLiteral("ok"));
    }

    // The app quitting while the engine starts: the toggle returns at once, the service stays
    // disconnected, and the engine that comes up afterwards is stopped again.
    void quitDuringEngineStartLeavesNoEngine() {
        storePlan("quit", "Pro", kTags);
        service svc;
        useScriptedEngine(svc);
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(freePort()));
        QVERIFY(svc.selectSubscription(planUrl("quit")));
        ScriptedEngine::delayMs = 1500;
        int startsAtReturn = -1;
        runUntilQuit(
            [&] {
                svc.ToggleConnection();
                startsAtReturn = ScriptedEngine::starts;
            },
            [] { return ScriptedEngine::begun.load() > 0; });
        // Back with the engine's start (1.5 s) still under way.
        QCOMPARE(startsAtReturn, 0);
        QVERIFY(!svc.isConnectedState());
        QVERIFY(!svc.isConnectionChanging());
        QTRY_COMPARE_WITH_TIMEOUT(ScriptedEngine::stops.load(), 1, 10000);
        QCOMPARE(ScriptedEngine::starts.load(), 1);
    }

    // A missing engine library is named in the window, and a later connect loads it once it is back.
    void missingEngineLibraryIsToldAndRetried() {
        // A copy of the loader in a folder of its own, where the engine library is not (yet).
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString engineDir = qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/engine");
        const QString loaderName = QStringLiteral("libtervo_engine_loader.so");
        QVERIFY(QFile::copy(engineDir + u'/' + loaderName, folder.filePath(loaderName)));
        void* loader =
            dlopen(QFile::encodeName(folder.filePath(loaderName)).constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(loader, dlerror());
        EngineEntryPoints copy{};
        copy.start =
            reinterpret_cast<const char* (*)(const char*)>(dlsym(loader, "_ZN12EngineLoader5startEPKc"));
        copy.stop = reinterpret_cast<const char* (*)()>(dlsym(loader, "_ZN12EngineLoader4stopEv"));
        QVERIFY(copy.start && copy.stop);

        storePlan("missing", "Pro", kTags);
        service svc;
        svc.setEngineForTesting(copy);
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(freePort()));
        QVERIFY(svc.selectSubscription(planUrl("missing")));
        toggleConnection(svc);
        QVERIFY(!svc.isConnectedState());
        QCOMPARE(svc.getStartFailure(), QStringLiteral("engine_missing"));

        // Put back: the same library the other tests run (one engine runtime per process).
        for (const QFileInfo& library : QDir(engineDir).entryInfoList({QStringLiteral("*.so")}, QDir::Files))
            if (library.fileName() != loaderName)
                QVERIFY(QFile::link(library.absoluteFilePath(), folder.filePath(library.fileName())));
        QVERIFY(svc.selectSubscription(planUrl("missing")));
        toggleConnection(svc);
        QVERIFY(svc.isConnectedState());
        QCOMPARE(svc.getStartFailure(), QString());
        toggleConnection(svc);
        QVERIFY(!svc.isConnectedState());
    }

    // The same-user helper behind a launcher that keeps "the prompt" open for 5 s: the event loop turns
    // all along, a second request meanwhile starts nothing, and the end is a TUN connection through the
    // helper or the dismissed prompt.
    void tunConnectBehindASlowPrompt_data() {
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<bool>("granted");
        QTest::newRow("granted") << "sleep 5; exec \"$@\"" << true;
        QTest::newRow("dismissed") << "sleep 5; exit 126" << false;
    }
    void tunConnectBehindASlowPrompt() {
        QFETCH(QString, launcher);
        QFETCH(bool, granted);
        SlowPromptHelper helper(launcher);
        QVERIFY(helper.isValid());
        storePlan("prompt", "Pro", kTags);
        service svc;
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(freePort()));
        QVERIFY(svc.selectSubscription(planUrl("prompt")));

        bool changingSeen = false;
        bool grantedMeanwhile = true;
        QTimer::singleShot(1000, &svc, [&] {
            changingSeen = svc.isConnectionChanging();
            grantedMeanwhile = svc.requestPrivileges();
            svc.ToggleConnection();
        });
        StallProbe probe;
        QCOMPARE(elevate(svc), granted);
        QVERIFY2(probe.worstLateMs() <= 100, qPrintable(probe.report()));
        QVERIFY(changingSeen);
        QVERIFY(!grantedMeanwhile);
        QCOMPARE(helper.launcherPids().size(), 1);
        QVERIFY(!svc.isConnectedState());
        QCOMPARE(svc.getHasPrivileges(), granted);
        if (!granted) {
            QCOMPARE(Privilege::lastElevationFailure(), ElevationFailure::Cancelled);
            QCOMPARE(svc.getElevationFailure(), QString());
            return;
        }

        svc.setTunEnabled(true);
        QVERIFY(svc.selectSubscription(planUrl("prompt")));
        StallProbe startProbe;
        toggleConnection(svc);
        QVERIFY2(startProbe.worstLateMs() <= 100, qPrintable(startProbe.report()));
        QVERIFY(svc.isConnectedState());
        StallProbe stopProbe;
        toggleConnection(svc);
        QVERIFY2(stopProbe.worstLateMs() <= 100, qPrintable(stopProbe.report()));
        QVERIFY(!svc.isConnectedState());
        // The app's end takes the helper along.
        runUntilQuit([] {}, [] { return true; });
        QTRY_VERIFY_WITH_TIMEOUT(processesNaming(helper.runtimeDir()).isEmpty(), waitMs(10000));
        QVERIFY(!svc.getHasPrivileges());
    }

    // The app quitting while the prompt is open or while the helper starts its engine leaves neither the
    // launcher nor a helper running, and nothing connected.
    void quitDuringTunConnectLeavesNoHelper_data() {
        QTest::addColumn<bool>("duringPrompt");
        QTest::newRow("prompt open") << true;
        QTest::newRow("engine starting") << false;
    }
    void quitDuringTunConnectLeavesNoHelper() {
        QFETCH(bool, duringPrompt);
        SlowPromptHelper helper(duringPrompt ? QStringLiteral("sleep 5; exec \"$@\"")
                                             : QStringLiteral("exec \"$@\""));
        QVERIFY(helper.isValid());
        storePlan("quit-tun", "Pro", kTags);
        service svc;
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(freePort()));
        if (!duringPrompt) {
            QVERIFY(elevate(svc));
            svc.setTunEnabled(true);
        }
        QVERIFY(svc.selectSubscription(planUrl("quit-tun")));

        qint64 returnedAfter = -1;
        bool began = false;
        runUntilQuit(
            [&] {
                const OwnClock clock;
                began = duringPrompt ? svc.requestPrivileges() : svc.ToggleConnection();
                returnedAfter = clock.elapsedMs();
            },
            [&] {
                // The launcher waits; or the helper has taken the configuration and starts its engine.
                return duringPrompt ? !helper.launcherPids().isEmpty()
                                    : QFileInfo::exists(helper.runtimeDir() + QStringLiteral("/config.json"));
            });
        QVERIFY2(returnedAfter >= 0 && returnedAfter < 4000, qPrintable(QString::number(returnedAfter)));
        QVERIFY(began);
        QVERIFY(!svc.isConnectionChanging());
        QVERIFY(!svc.isConnectedState());
        QTRY_VERIFY_WITH_TIMEOUT(processesNaming(helper.runtimeDir()).isEmpty(), waitMs(10000));
        QCOMPARE(helper.launcherPids().size(), 1);
        QVERIFY(!svc.getHasPrivileges());
    }

    // A connect prepared before the prompt: the helper starts the plan's engine as soon as it is ready,
    // while the GUI thread's loop does not turn (a frame being drawn). The page's start for that plan then
    // takes it over without sending it again; a page that does not go on, a session end or the quit
    // before the answer is handled leave no engine running.
    void tunStartFollowsTheHelperWithoutTheGuiThread_data() {
        QTest::addColumn<QString>("then");
        QTest::newRow("page goes on") << "start";
        QTest::newRow("page does not go on") << "nothing";
        QTest::newRow("session end") << "end";
        QTest::newRow("quit") << "quit";
    }
    void tunStartFollowsTheHelperWithoutTheGuiThread() {
        QFETCH(QString, then);
        SlowPromptHelper helper(QStringLiteral("exec \"$@\""));
        QVERIFY(helper.isValid());
        storePlan("early", "Pro", kTags);
        service svc;
        const quint16 port = freePort();
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(port));
        const auto engineUp = [port] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(1000);
        };
        const QString handed = helper.runtimeDir() + QStringLiteral("/config.json");
        const auto handedInode = [&handed] {
            struct stat status {};
            return ::stat(QFile::encodeName(handed).constData(), &status) == 0 ? status.st_ino : ino_t(0);
        };
        QSignalSpy finished(&svc, &service::connectionChangeFinished);
        // The page goes on from the elevation's answer, inside it.
        if (then == "start")
            connect(&svc, &service::connectionChangeFinished, &svc, [&svc](const QString& change, const QString& result) {
                if (change != QLatin1String("elevation") || result != QLatin1String("ok"))
                    return;
                svc.clearPendingConnection();
                svc.setTunEnabled(true);
                QVERIFY(svc.selectSubscription(planUrl("early")));
                QVERIFY(svc.ToggleConnection());
            });

        svc.preparePendingConnection(planUrl("early"));
        QVERIFY(svc.requestPrivileges());
        // The GUI thread is held, its loop not turning, until the engine's controller answers.
        QElapsedTimer held;
        held.start();
        bool up = false;
        while (!(up = engineUp()) && held.elapsed() < 20000)
            QThread::msleep(10);
        QVERIFY2(up, "the engine's start waited for the GUI thread");
        QVERIFY(finished.isEmpty());
        const ino_t startedFrom = handedInode();
        QVERIFY(startedFrom != 0);

        if (then == "end") {
            QVERIFY(svc.endSession());
        } else if (then == "quit") {
            svc.shutDown();
            QVERIFY(!svc.isConnectionChanging());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
            QCOMPARE(finished.first().value(0).toString(), QString("elevation"));
            QCOMPARE(finished.first().value(1).toString(), QString("ok"));
        }
        if (then == "start") {
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
            QCOMPARE(finished.at(1).value(0).toString(), QString("start"));
            QCOMPARE(finished.at(1).value(1).toString(), QString("ok"));
            QVERIFY(svc.isConnectedState());
            QCOMPARE(engineNode(svc, port), svc.getSelectedProxy());
            QCOMPARE(handedInode(), startedFrom);
            QCOMPARE(toggleConnection(svc), QString("ok"));
            QVERIFY(!svc.isConnectedState());
            QTRY_VERIFY_WITH_TIMEOUT(!engineUp(), 10000);
            return;
        }
        if (then == "end") {
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
            QCOMPARE(finished.at(0).value(1).toString(), QString("abandoned"));
            QCOMPARE(finished.at(1).value(0).toString(), QString("end"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!engineUp(), 10000);
        QVERIFY(!svc.isConnectedState());
        QVERIFY(!svc.isConnectionChanging());
        if (then == "nothing") {
            // The helper stays for a later connect; its engine went.
            QVERIFY(svc.getHasPrivileges());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(processesNaming(helper.runtimeDir()).isEmpty(), waitMs(10000));
            QVERIFY(!svc.getHasPrivileges());
        }
    }

    // Every request that would change the connection, made while a change runs (here the engine's start,
    // which takes its time), is refused with its reason logged and changes nothing: no second start, no
    // prompt, the configuration the engine reads untouched, no remembered choice.
    void requestsDuringAChangeAreRefused_data() {
        QTest::addColumn<QString>("request");
        QTest::newRow("power button") << "toggle";
        QTest::newRow("node choice") << "node";
        QTest::newRow("automatic route") << "auto";
        QTest::newRow("TUN on") << "tun";
        QTest::newRow("plan selection") << "plan";
        QTest::newRow("privilege request") << "privileges";
        QTest::newRow("pending connection resumed") << "resume";
    }
    void requestsDuringAChangeAreRefused() {
        QFETCH(QString, request);
        storePlan("busy", "Pro", kTags);
        privileges.elevated = true;
        service svc;
        useScriptedEngine(svc);
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(freePort()));
        QVERIFY(svc.selectSubscription(planUrl("busy")));
        privileges.elevated = false;
        const QString remembered = rememberedChoice(planUrl("busy"));
        ScriptedEngine::delayMs = 1500;
        QSignalSpy finished(&svc, &service::connectionChangeFinished);
        QVERIFY(svc.ToggleConnection());
        QTRY_COMPARE_WITH_TIMEOUT(ScriptedEngine::begun.load(), 1, 10000);
        const QByteArray configBefore = QJsonDocument(readConfig(svc)).toJson();
        svc.preparePendingConnection(planUrl("busy"));
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& message) {
                if (type == QtWarningMsg)
                    warnings.append(message);
            });
        bool began = false;
        if (request == "toggle")
            began = svc.ToggleConnection();
        else if (request == "node")
            began = svc.selectProxy("JP-VIP-2");
        else if (request == "auto")
            began = svc.selectProxyAuto("JP-VIP-2");
        else if (request == "tun")
            svc.setTunEnabled(true);
        else if (request == "plan")
            began = svc.selectSubscription(planUrl("busy"));
        else if (request == "privileges")
            began = svc.requestPrivileges();
        else if (request == "resume")
            began = svc.resumePendingConnection();
        qInstallMessageHandler(previous);
        QVERIFY(!began);
        QVERIFY2(warnings.join('\n').contains("under way"), qPrintable(warnings.join('\n')));
        QVERIFY(svc.isConnectionChanging());
        QVERIFY(!svc.getTunEnabled());
        QCOMPARE(svc.getSelectedSubscription(), planUrl("busy"));
        QCOMPARE(QJsonDocument(readConfig(svc)).toJson(), configBefore);

        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toString(), QStringLiteral("start"));
        QVERIFY(svc.isConnectedState());
        QCOMPARE(ScriptedEngine::starts.load(), 1);
        QVERIFY(privileges.launches.isEmpty());
        QCOMPARE(rememberedChoice(planUrl("busy")), remembered);
        svc.clearPendingConnection();
        // The stop at the service's end answers at once.
        ScriptedEngine::delayMs = 0;
    }

    // The session ends (signed out, or refused by the panel) while a change runs, or while connected: the
    // change is given up (the engine's stop runs to its end; the stop of a helper that does not answer is
    // not waited for: the helper is let go, as is the one that does not answer the session's own stop
    // within its grace), the tunnel is stopped and the end is told once. No engine is left running, the
    // prompt is taken down, and a switch given up leaves no remembered choice behind. A helper let go
    // while it still runs is told as such, never as a stop, and the next elevation names it, not another
    // copy of the app, until it has ended. The log says what the end did.
    void sessionEndDuringAChange_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("given");
        // The changes told: the one given up (or run to its end), the tunnel's stop, the session's end.
        QTest::addColumn<int>("told");
        QTest::addColumn<QString>("ended");
        // How long the end may take (0: as long as the engine's call).
        QTest::addColumn<int>("limitMs");
        // What the log says the session's end did.
        QTest::addColumn<QStringList>("logged");
        const QString givenUp = QStringLiteral("[Service] The session ends: the %1 under way is given up");
        const QString stopped = QStringLiteral("[Service] The session ends: the tunnel is stopped");
        QTest::newRow("prompt open") << "prompt" << "abandoned" << 2 << "ok" << 1000
                                     << QStringList{givenUp.arg("privilege request")};
        QTest::newRow("engine starting") << "start" << "abandoned" << 2 << "ok" << 0
                                         << QStringList{givenUp.arg("connect")};
        QTest::newRow("engine stopping") << "stop" << "ok" << 2 << "ok" << 0
                                         << QStringList{givenUp.arg("disconnect")};
        QTest::newRow("node switch") << "switch" << "abandoned" << 3 << "ok" << 1000
                                     << QStringList{givenUp.arg("node switch"), stopped};
        QTest::newRow("helper stop unanswered") << "helper stop" << "unanswered" << 2 << "unanswered" << 2000
                                                << QStringList{givenUp.arg("disconnect")};
        // The session's own stop: its grace (2 s) and the helper's exit wait, not the 30 s reply limit.
        QTest::newRow("connected, helper does not answer")
            << "helper connected" << "unanswered" << 2 << "unanswered" << 8000 << QStringList{stopped};
    }
    void sessionEndDuringAChange() {
        QFETCH(QString, stage);
        QFETCH(QString, given);
        std::unique_ptr<SlowPromptHelper> helper;
        if (stage.startsWith(QLatin1String("helper"))) {
            helper = std::make_unique<SlowPromptHelper>(QStringLiteral("exec \"$@\""));
            QVERIFY(helper->isValid());
        }
        FakePanel controller;
        QVERIFY(controller.listen());
        controller.setReply("PUT", "/proxies/proxy", FakePanelReply::raw({}, 204));
        storePlan("ending", "Pro", kTags);
        service svc;
        useScriptedEngine(svc);
        svc.setControllerAddressForTesting(
            QStringLiteral("127.0.0.1:%1").arg(helper ? freePort() : controller.port()));
        QVERIFY(svc.selectSubscription(planUrl("ending")));
        if (stage == "stop" || stage == "switch")
            QCOMPARE(toggleConnection(svc), QString("ok"));
        const QString remembered = rememberedChoice(planUrl("ending"));
        QSignalSpy finished(&svc, &service::connectionChangeFinished);
        qint64 helperPid = 0;
        if (helper) {
            requestFromAStoppedHelper(svc, *helper, planUrl("ending"), true, &helperPid,
                                      stage == "helper stop");
            if (QTest::currentTestFailed())
                return;
            finished.clear();
        } else if (stage == "prompt") {
            privileges.promptMs = 20000;
            QVERIFY(svc.requestPrivileges());
            QTRY_COMPARE_WITH_TIMEOUT(privileges.launches.size(), 1, 10000);
        } else if (stage == "switch") {
            controller.setReply("PUT", "/proxies/proxy", FakePanelReply::raw({}, 204).withHold());
            QVERIFY(svc.selectProxy("JP-VIP-2"));
            QTRY_COMPARE_WITH_TIMEOUT(controller.heldCount(), 1, 10000);
        } else {
            ScriptedEngine::delayMs = 1500;
            QVERIFY(svc.ToggleConnection());
            QTRY_VERIFY_WITH_TIMEOUT(ScriptedEngine::begun.load() > 0 || ScriptedEngine::starts.load() > 0, 10000);
        }
        QCOMPARE(svc.isConnectionChanging(), stage != "helper connected");

        const OwnClock clock;
        QFETCH(int, told);
        QFETCH(QString, ended);
        QFETCH(int, limitMs);
        {
            const QMutexLocker lock(&loggedMutex);
            logged.clear();
        }
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        QVERIFY(svc.endSession());
        // The tunnel's stop shows as one until it is done.
        QVERIFY(svc.isConnectionChanging());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), told, 40000);
        const qint64 took = clock.elapsedMs();
        qInstallMessageHandler(previous);
        restore.dismiss();
        {
            const QMutexLocker lock(&loggedMutex);
            QTEST(logged.filter(QStringLiteral("[Service] The session ends")), "logged");
        }
        QCOMPARE(finished.at(0).at(1).toString(), given);
        QCOMPARE(finished.last(), (QVariantList{QStringLiteral("end"), ended}));
        // A prompt, a switch or a helper that does not answer is not waited for.
        if (limitMs > 0)
            QVERIFY2(took < limitMs, qPrintable(QString::number(took)));
        QVERIFY(!svc.isConnectedState());
        QVERIFY(!svc.isConnectionChanging());
        QCOMPARE(ScriptedEngine::stops.load(), ScriptedEngine::starts.load());
        QCOMPARE(rememberedChoice(planUrl("ending")), remembered);
        if (stage == "prompt") {
            QVERIFY(privileges.promptGivenUp);
            QVERIFY(!svc.getHasPrivileges());
        }
        if (helper) {
            QCOMPARE(svc.property("unansweredHelper").toLongLong(), helperPid);
            // The next connect's helper finds this one still holding its folder: it is named, with how to
            // end it.
            QVERIFY(!elevate(svc));
            QCOMPARE(svc.getElevationFailure(), QStringLiteral("helper_not_ended"));
            QCOMPARE(svc.getElevationRemedy(), QStringLiteral("sudo kill -KILL %1").arg(helperPid));
            expectHelperEndsByItself(*helper, helperPid);
            // Ended, it is named no more.
            QTRY_COMPARE_WITH_TIMEOUT(svc.property("unansweredHelper").toLongLong(), qint64(0),
                                      waitMs(10000));
            QVERIFY(!svc.getHasPrivileges());
            svc.setTunEnabled(false);
        }
        // Nothing else follows (the given-up switch's late answer included), and the next session connects
        // as usual: its start is the one change told after the end.
        controller.releaseHeld();
        QVERIFY(!svc.endSession());
        ScriptedEngine::delayMs = 0;
        QCOMPARE(toggleConnection(svc), QString("ok"));
        QVERIFY(svc.isConnectedState());
        // (After the elevation that found the helper let go.)
        QCOMPARE(finished.size(), told + (helper ? 2 : 1));
        QCOMPARE(finished.last().at(0).toString(), QStringLiteral("start"));
    }

    void helperOfAnEarlierRunIsNamed_data() {
        QTest::addColumn<bool>("appEnded");
        QTest::addColumn<QString>("failure");
        // What the terminal says of it (%1: its process id).
        QTest::addColumn<QString>("told");
        QTest::newRow("its app ended") << true << "helper_left"
                                       << "still holds its folder. To end it now: sudo kill -KILL %1";
        QTest::newRow("its app still runs") << false << "helper_running" << "already running (process %1; ";
    }

    // From a fresh start (this run let no helper go), the connect that finds the runtime folder held by a
    // helper an earlier run left, whose app ended, names that helper with the command that ends it, as
    // for one this run let go, in the window and in the terminal. A helper whose app still runs is
    // another copy's: "already running" stays, and the terminal names it.
    void helperOfAnEarlierRunIsNamed() {
        QFETCH(bool, appEnded);
        SlowPromptHelper helper(QStringLiteral("exec \"$@\""));
        QVERIFY(helper.isValid());
        // Those the cases before let go have ended.
        QTRY_COMPARE_WITH_TIMEOUT(TunHelperClient::letGoStillRunning(), 0, 10000);
        QProcess earlierApp;
        const qint64 pid = startEarlierRunsHelper(earlierApp, helper, appEnded);
        QVERIFY(pid > 0);
        service svc;
        {
            const QMutexLocker lock(&loggedMutex);
            logged.clear();
        }
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        const bool elevated = elevate(svc);
        qInstallMessageHandler(previous);
        QVERIFY(!elevated);
        QTEST(svc.getElevationFailure(), "failure");
        QCOMPARE(svc.getElevationRemedy(),
                 appEnded ? QStringLiteral("sudo kill -KILL %1").arg(pid) : QString());
        QFETCH(QString, told);
        {
            const QMutexLocker lock(&loggedMutex);
            QVERIFY2(!logged.filter(QStringLiteral("[Privilege] ")).filter(told.arg(pid)).isEmpty(),
                     qPrintable(logged.join('\n')));
        }
        earlierApp.closeWriteChannel();
        expectHelperEndsByItself(helper, pid);
    }

    // The quit at each stage of a change, and connected: the service's end is bounded (the app is gone
    // within a second, even with an engine or a TUN helper that does not answer), the running change is
    // given up, and the engine that runs or comes up is stopped. A helper that does not answer (here:
    // stopped) holds neither the quit nor the worker, which is free within the quit's limit; it is let
    // go, and ends by itself once it runs again.
    void quitAtEachStage_data() {
        QTest::addColumn<QString>("stage");
        // The engine's stops in all: the user's (when one runs) and the quit's.
        QTest::addColumn<int>("stops");
        QTest::newRow("prompt open") << "prompt" << 0;
        QTest::newRow("engine starting") << "start" << 1;
        QTest::newRow("engine stopping") << "stop" << 2;
        QTest::newRow("engine stop stalls") << "stall" << 2;
        QTest::newRow("node switch") << "switch" << 1;
        QTest::newRow("connected") << "connected" << 1;
        QTest::newRow("helper not ready") << "helper ready" << 0;
        QTest::newRow("helper start unanswered") << "helper start" << 0;
        QTest::newRow("helper stop unanswered") << "helper stop" << 0;
    }
    void quitAtEachStage() {
        QFETCH(QString, stage);
        QFETCH(int, stops);
        const bool helperStage = stage.startsWith(QLatin1String("helper"));
        // The build's helper; stopped before it says ready, or once it runs.
        std::unique_ptr<SlowPromptHelper> helper;
        if (helperStage) {
            helper = std::make_unique<SlowPromptHelper>(stage == "helper ready"
                                                            ? QStringLiteral("kill -STOP $$; exec \"$@\"")
                                                            : QStringLiteral("exec \"$@\""));
            QVERIFY(helper->isValid());
        }
        FakePanel controller;
        QVERIFY(controller.listen());
        controller.setReply("PUT", "/proxies/proxy", FakePanelReply::raw({}, 204));
        storePlan("quitting", "Pro", kTags);
        service svc;
        useScriptedEngine(svc);
        // The helper's engine serves its own controller.
        svc.setControllerAddressForTesting(
            QStringLiteral("127.0.0.1:%1").arg(helperStage ? freePort() : controller.port()));
        QVERIFY(svc.selectSubscription(planUrl("quitting")));
        if (!helperStage && stage != "prompt" && stage != "start")
            QCOMPARE(toggleConnection(svc), QString("ok"));
        qint64 helperPid = 0;
        if (stage == "helper ready") {
            QVERIFY(svc.requestPrivileges());
            QTRY_VERIFY_WITH_TIMEOUT(!helper->launcherPids().isEmpty(), 10000);
            helperPid = helper->launcherPids().first();
            QTRY_COMPARE_WITH_TIMEOUT(processState(helperPid), 'T', waitMs(10000));
        } else if (helperStage) {
            requestFromAStoppedHelper(svc, *helper, planUrl("quitting"), stage == "helper stop", &helperPid);
            if (QTest::currentTestFailed())
                return;
        } else if (stage == "prompt") {
            privileges.promptMs = 20000;
            QVERIFY(svc.requestPrivileges());
            QTRY_COMPARE_WITH_TIMEOUT(privileges.launches.size(), 1, 10000);
        } else if (stage == "switch") {
            controller.setReply("PUT", "/proxies/proxy", FakePanelReply::raw({}, 204).withHold());
            QVERIFY(svc.selectProxy("JP-VIP-2"));
            QTRY_COMPARE_WITH_TIMEOUT(controller.heldCount(), 1, 10000);
        } else if (stage != "connected") {
            ScriptedEngine::delayMs = stage == "stall" ? 4000 : 300;
            QVERIFY(svc.ToggleConnection());
            // The engine call the quit meets is under way.
            QTRY_VERIFY_WITH_TIMEOUT(stage == "start" ? ScriptedEngine::begun.load() > 0
                                                      : ScriptedEngine::stopsBegun.load() > 0,
                                     10000);
        }
        const int startsSent = ScriptedEngine::begun.load();
        {
            const QMutexLocker lock(&loggedMutex);
            logged.clear();
        }
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        const OwnClock clock;
        svc.shutDown();
        const qint64 took = clock.elapsedMs();
        qInstallMessageHandler(previous);
        QVERIFY2(took < 1000, qPrintable(QString::number(took)));
        if (helperStage) {
            const QMutexLocker lock(&loggedMutex);
            QVERIFY2(logged.filter(QStringLiteral("did not stop within")).isEmpty(),
                     qPrintable(logged.join('\n')));
        }
        QVERIFY(!svc.isConnectedState());
        QVERIFY(!svc.isConnectionChanging());
        // Nothing more begins.
        QVERIFY(!svc.ToggleConnection());
        QVERIFY(!svc.requestPrivileges() || svc.getHasPrivileges());
        // Every engine that was started is stopped (after a stalled stop has answered).
        QTRY_COMPARE_WITH_TIMEOUT(ScriptedEngine::stops.load(), stops, 10000);
        QCOMPARE(ScriptedEngine::begun.load(), startsSent);
        QCOMPARE(ScriptedEngine::starts.load(), startsSent);
        if (stage == "prompt")
            QVERIFY(privileges.promptGivenUp);
        if (helperStage) {
            expectHelperEndsByItself(*helper, helperPid);
            QVERIFY(!svc.getHasPrivileges());
        }
    }

    // The quit waits for the helper it lets go only as long as its bound allows. A helper still there then
    // is named as one to kill only if it is still there at the service's end: a healthy one that ends
    // meanwhile, as a slow one may on a loaded machine, is not.
    void quitNamesOnlyAHelperStillThereAtTheEnd_data() {
        QTest::addColumn<bool>("endsBeforeTheServiceDoes");
        QTest::newRow("ends after the wait") << true;
        QTest::newRow("still stopped") << false;
    }
    void quitNamesOnlyAHelperStillThereAtTheEnd() {
        QFETCH(bool, endsBeforeTheServiceDoes);
        // In the helper's place: says ready and, once its input closes, stands still until the test lets
        // it end; the quit's wait runs out whatever the machine's speed.
        SlowPromptHelper helper(QStringLiteral("echo ready; cat >/dev/null; kill -STOP $$; exit 0"));
        QVERIFY(helper.isValid());
        auto svc = std::make_unique<service>();
        useScriptedEngine(*svc);
        QVERIFY(svc->requestPrivileges());
        QTRY_VERIFY_WITH_TIMEOUT(svc->getHasPrivileges() && !svc->isConnectionChanging(), 10000);
        const qint64 pid = helper.launcherPids().value(0);
        QVERIFY(pid > 0);
        // Let go, it ends by itself once it runs again.
        const auto release = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
        {
            const QMutexLocker lock(&loggedMutex);
            logged.clear();
        }
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        svc->shutDown();
        QTRY_COMPARE_WITH_TIMEOUT(processState(pid), 'T', waitMs(10000));
        if (endsBeforeTheServiceDoes) {
            QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
            QTRY_VERIFY_WITH_TIMEOUT(processState(pid) == 0 || processState(pid) == 'Z', waitMs(10000));
        }
        svc.reset();
        const QMutexLocker lock(&loggedMutex);
        const QStringList advice = logged.filter(QStringLiteral("sudo kill"));
        if (endsBeforeTheServiceDoes) {
            QVERIFY2(advice.isEmpty(), qPrintable(logged.join('\n')));
            return;
        }
        QCOMPARE(advice.size(), 1);
        const QRegularExpression named(
            QStringLiteral("^\\[TunHelper\\] The helper \\(process %1\\) did not exit within \\d+ ms after "
                           "its pipe closed; it is left to end on its own\\. To end it now: "
                           "sudo kill -KILL %1$")
                .arg(pid));
        QVERIFY2(named.match(advice.first()).hasMatch(), qPrintable(advice.first()));
    }

    void pendingConnectionIsConsumedOnce() {
        storePlan("pending", "Pro", kTags);
        service svc;
        useScriptedEngine(svc);
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(freePort()));
        SignalRecorder recorder(&svc);

        svc.preparePendingConnection("https://elsewhere.example/x");
        svc.preparePendingConnection(planUrl("pending"));
        QCOMPARE(runServiceChange(svc, [&svc] { return svc.resumePendingConnection(); }), QString("ok"));
        QVERIFY(svc.isConnectedState());
        QCOMPARE(recorder.count("pendingConnectionResumeStarted"), 1);
        QCOMPARE(recorder.arguments("pendingConnectionResumeStarted").value(0).toString(),
                 planUrl("pending"));
        QVERIFY(!AppSettings::create().contains("Service/pendingConnectSubscription"));
        QVERIFY(!svc.resumePendingConnection());
        QCOMPARE(ScriptedEngine::starts.load(), 1);

        // Already connected: selected again, announced, no second start.
        svc.preparePendingConnection(planUrl("pending"));
        QVERIFY(svc.resumePendingConnection());
        QCOMPARE(ScriptedEngine::starts.load(), 1);
        QCOMPARE(recorder.count("pendingConnectionResumeStarted"), 2);

        for (const QString& stored : {QString(), planUrl("gone")}) {
            svc.preparePendingConnection(stored);
            QVERIFY(!svc.resumePendingConnection());
            QVERIFY(!AppSettings::create().contains("Service/pendingConnectSubscription"));
        }
        QCOMPARE(recorder.count("pendingConnectionResumeStarted"), 2);
    }

    void loadSubscriptionAppendsParsedLinks() {
        FakePanel panel;
        QVERIFY(panel.listen());
        const QByteArray legacy = QByteArray("aes-128-gcm:legacy-secret@Node.Example.COM:8388").toBase64();
        const QByteArray links =
            "vless://11111111-2222-3333-4444-555555555555@192.0.2.7:443?security=tls#DE-1\n"
            "trojan://secret@192.0.2.8:443#DE-2\n"
            "ss://YWVzLTEyOC1nY206cGFzcw@192.0.2.9:8388#FR-1\n"
            "ss://" +
            legacy +
            "#FR-2\n"
            "ss://" +
            QByteArray("aes-128-gcm:legacy-secret@Node.Example.COM").toBase64() + "#FR-3\n";
        panel.setReply("GET", "/sub", FakePanelReply::raw(links.toBase64()));
        service svc;
        SignalRecorder recorder(&svc);
        const QString url = panel.url("/sub?token=t").toString();
        static QStringList messages;
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { messages.append(message); });
        svc.LoadSubscription(url);
        qInstallMessageHandler(previous);
        QCOMPARE(recorder.count("proxyTagsChanged"), 3);
        QCOMPARE(svc.getProxyTags(), QStringList({"DE-1", "FR-1", "FR-2"}));
        settleDisk();
        QVERIFY(SubscriptionHandler::getInstance()->hasSubscription(url));
        QCOMPARE(selectorOf(readConfig(svc)).value("outbounds").toArray(),
                 QJsonArray({"DE-1", "FR-1", "FR-2"}));
        // Rejected links are named by scheme and tag only.
        const QString log = messages.join('\n');
        QVERIFY2(log.contains("Cannot handle url: trojan link, tag DE-2"), qPrintable(log));
        QVERIFY2(log.contains("Cannot handle url: ss link, tag FR-3"), qPrintable(log));
        for (const QString& secret : {QString("secret"), QString("192.0.2.8"), QString("Node.Example"),
                                      QString::fromLatin1(legacy.left(12))})
            QVERIFY2(!log.contains(secret, Qt::CaseInsensitive), qPrintable(secret));

        // A failed download changes nothing.
        panel.setReply("GET", "/sub", FakePanelReply::error(500, "down"));
        svc.LoadSubscription(url);
        QCOMPARE(svc.getProxyTags(), QStringList({"DE-1", "FR-1", "FR-2"}));
    }

    void loadSubscriptionWithoutUsableLinksKeepsStoredNodes() {
        FakePanel panel;
        QVERIFY(panel.listen());
        const QString url = panel.url("/sub?token=keep").toString();
        const QJsonObject node{
            {"type", "vless"}, {"tag", "DE-1"}, {"server", "192.0.2.1"}, {"server_port", 443}};
        QVERIFY(storedThrough([&](auto done) {
            return SubscriptionHandler::getInstance()->addSubJson(
                url, QJsonObject{{"outbounds", QJsonArray{node}}}, std::move(done));
        }));
        service svc;
        const QByteArray engineFile = R"({"outbounds":[]})";
        {
            QFile file(svc.getConfigFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(engineFile);
        }

        // Only links that no parser takes: there is no configuration to store or to write.
        panel.setReply("GET", "/sub",
                       FakePanelReply::raw(QByteArray("trojan://pw@192.0.2.8:443#T\n").toBase64()));
        svc.LoadSubscription(url);
        settleDisk();
        QCOMPARE(SubscriptionHandler::getInstance()->getSubscription(url).tags, QList<QString>{"DE-1"});
        QFile file(svc.getConfigFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), engineFile);
    }

    void requestPrivileges_data() {
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<int>("launchResult");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("launches");
        QTest::addColumn<int>("changedSignals");
        // The key the window turns into its text (a dismissed prompt needs none), and the command that
        // adds what is missing: the install is of this very build folder.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("remedy");
        const QString install =
            QStringLiteral("sudo cmake --install ") + qEnvironmentVariable("TERVO_BUILD_DIR");
        const QString pkexec = QStringLiteral("sudo apt-get install pkexec");
        QTest::newRow("already elevated") << true << 0 << true << 0 << 0 << ""
                                          << "";
        QTest::newRow("prompt granted") << false << 0 << true << 1 << 1 << ""
                                        << "";
        QTest::newRow("prompt dismissed")
            << false << int(PrivilegeBackend::kCancelled) << false << 1 << 0 << ""
            << "";
        QTest::newRow("launch failed") << false << 127 << false << 1 << 0 << "helper_failed"
                                       << "";
        QTest::newRow("helper not installed") << false << int(PrivilegeBackend::kHelperMissing) << false << 1
                                              << 0 << "helper_missing" << install;
        QTest::newRow("no pkexec") << false << int(PrivilegeBackend::kPkexecMissing) << false << 1 << 0
                                   << "pkexec_missing" << pkexec;
        QTest::newRow("neither helper nor pkexec")
            << false << int(PrivilegeBackend::kHelperAndPkexecMissing) << false << 1 << 0
            << "helper_pkexec_missing" << pkexec + QStringLiteral(" && ") + install;
        QTest::newRow("no polkit agent")
            << false << int(PrivilegeBackend::kAuthAgentMissing) << false << 1 << 0 << "auth_agent_missing"
            << QStringLiteral("sudo apt-get install lxpolkit; lxpolkit &");
        QTest::newRow("another helper running")
            << false << int(PrivilegeBackend::kHelperRunning) << false << 1 << 0 << "helper_running"
            << "";
    }
    void requestPrivileges() {
        QFETCH(bool, elevated);
        QFETCH(int, launchResult);
        privileges.elevated = elevated;
        privileges.launchResult = launchResult;
        service svc;
        QSignalSpy changed(&svc, &service::hasPrivilegesChanged);
        QTEST(elevate(svc), "result");
        QTEST(int(privileges.launches.size()), "launches");
        QTEST(int(changed.count()), "changedSignals");
        QTEST(svc.getElevationFailure(), "failure");
        QTEST(svc.getElevationRemedy(), "remedy");
        // A prompt dismissed afterwards leaves no earlier cause behind.
        privileges.elevated = false;
        privileges.launchResult = PrivilegeBackend::kCancelled;
        QVERIFY(!elevate(svc));
        QCOMPARE(svc.getElevationFailure(), QString());
        QCOMPARE(svc.getElevationRemedy(), QString());
        // The TUN helper is started bare: nothing of this process's command line reaches root.
        for (const QStringList& arguments : privileges.launches)
            QCOMPARE(arguments, QStringList{});
        QVERIFY(!svc.getUsesNativeVpnApi());
        QVERIFY(svc.getCanRequestPrivileges());
    }
};

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"

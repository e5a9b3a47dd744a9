// The built app as a person starts it: real back ends, the fake panel in place of the app's panel, the
// engine behind its controller, and a real X display. The test build's port switch moves the
// panel and the controller to ports free at run time, so a running demo panel or app never interferes.
#include "buildconfig.h"
#include "fakepanel.h"
#include "planRules.h"
#include "sanitizer.h"
#include "utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtGui/qguiapplication_platform.h>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

using namespace PlanRules;

namespace {

const QByteArray kEventLoop = "[Main] Entering event loop";
const QString kVersionPath = QUrl(QString::fromUtf8(BuildConfig::VersionFileUrl)).path();
const QString kInfoPath = QStringLiteral("/v1/public/user/info");
const QString kPendingKey = QStringLiteral("Service/pendingConnectSubscription");
const QString kPlanToken = QStringLiteral("e2e-plan-token");

struct App {
    std::unique_ptr<QProcess> process;
    QByteArray output;

    // Keeps the test's event loop running (the fake panel answers from it) while the app works; the
    // time-out is the plain build's, and only catches a hang: a launch that goes on to elevate, start the
    // helper's engine and connect takes 5-9 s beside 24 busy loops and three syncing writers, and more
    // with the rest of the suite's windows drawing beside it.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < waitMs(timeoutMs)) {
            QTest::qWait(50);
            output += process->readAll();
        }
        output += process->readAll();
        return done();
    }
    bool waitForText(const QByteArray& text, int timeoutMs = 60000) {
        return waitFor([&] { return output.contains(text); }, timeoutMs);
    }
    bool running() const { return process->state() == QProcess::Running; }
};

// The app's settings file as another process writes it: the app under test reads it when it starts.
QSettings settingsFile() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                     QCoreApplication::applicationName());
}

// What xwininfo says about the app's top-level window ("" when it has none or the tool is missing).
QString windowInfo() {
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), QString::fromLatin1("Tervo VPN")});
    if (!xwininfo.waitForFinished(waitMs(5000)) || xwininfo.exitCode() != 0)
        return {};
    return QString::fromUtf8(xwininfo.readAllStandardOutput());
}

bool windowViewable() {
    return windowInfo().contains(QStringLiteral("Map State: IsViewable"));
}

bool windowUnmapped() {
    return windowInfo().contains(QStringLiteral("Map State: IsUnMapped"));
}

// Minimises the app's window the way a window manager does (there is none on this display): unmap it
// and mark it iconic in WM_STATE, which the app reads as its window being minimised.
bool iconifyAppWindow() {
    static const QRegularExpression idPattern(QStringLiteral("Window id: (0x[0-9a-fA-F]+)"));
    bool ok = false;
    const xcb_window_t window = idPattern.match(windowInfo()).captured(1).toUInt(&ok, 16);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!ok || !x11)
        return false;
    xcb_connection_t* connection = x11->connection();
    const char name[] = "WM_STATE";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(name) - 1, name), nullptr);
    if (!atom)
        return false;
    const quint32 iconic[2] = {3, XCB_NONE}; // IconicState, no icon window
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom->atom, atom->atom, 32, 2, iconic);
    xcb_unmap_window(connection, window);
    xcb_flush(connection);
    free(atom);
    return true;
}

} // namespace

class TestE2EWiring : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void secondLaunchBringsFirstForward();
    void tunConnectRunsEngineInHelper();
    void helperKilledWhileConnectedShowsDisconnected();
    void refusedHelperConnectsNothing();
    void updateRequiredBlocksSessionAndResume();
    void badStoredFilesStillStart_data();
    void badStoredFilesStillStart();

private:
    App& launch(const QStringList& arguments = {}, const QString& helperRuntimeDir = {});
    void serveVersion(const QString& minimum);
    void seedStoredPlan();
    void seedSession();
    void screenshot(const QString& name);
    QJsonObject controllerGet(const QString& path, const QByteArray& secret, int* status, QString* why = nullptr);
    int sessionCallCount() const;

    QString m_program;
    QString m_dataDir;
    QString m_settingsPath;
    QString m_planUrl;
    // The controller's port: fixed for the app through the test build's switch, unless a case lets the
    // app pick its own (then read from the configuration).
    quint16 m_controllerPort = 0;
    quint16 m_fixedControllerPort = 0;
    bool m_fixControllerPort = true;
    FakePanel m_panel;
    QNetworkAccessManager m_nam;
    std::vector<std::unique_ptr<App>> m_apps;
};

void TestE2EWiring::initTestCase() {
    const QString buildDir = qEnvironmentVariable("TERVO_BUILD_DIR");
    QVERIFY2(!buildDir.isEmpty(), "TERVO_BUILD_DIR is not set");
    m_program = buildDir + QStringLiteral("/src/tervo");
    QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program));

    QVERIFY2(m_panel.listen(), qPrintable(m_panel.errorString()));
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    m_fixedControllerPort = probe.serverPort();
    probe.close();

    // The app inherits this process's temporary HOME and XDG folders, so these are its paths too.
    QCoreApplication::setOrganizationName(QString::fromLatin1("tervo"));
    QCoreApplication::setApplicationName(QString::fromLatin1("tervo"));
    m_dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    m_settingsPath = settingsFile().fileName();
    m_planUrl = subscriptionConfigUrlForToken(kPlanToken);
}

void TestE2EWiring::init() {
    m_controllerPort = m_fixedControllerPort;
    m_fixControllerPort = true;
    m_panel.clearRoutes();
    m_panel.clearRequests();
    QDir(m_dataDir).removeRecursively();
    QFile::remove(m_settingsPath);
    serveVersion(QStringLiteral("1.0.0"));
    m_panel.setReply("GET", kInfoPath, FakePanelReply::error(401, QStringLiteral("Unauthorized")));
}

void TestE2EWiring::cleanup() {
    for (auto& app : m_apps) {
        if (app->running()) {
            app->process->kill();
            // A killed process ends, and lets its sockets go, only when the call it is in returns: on a
            // busy machine or disk that takes seconds.
            app->process->waitForFinished(waitMs(60000));
        }
        if (QTest::currentTestFailed())
            qWarning().noquote() << "App output:\n" << app->output;
    }
    // What a killed app sent last may still wait in the panel's sockets: it arrives here, with its
    // connections closing, and not in the next case's request log.
    QCoreApplication::processEvents();
    const bool closed = QTest::qWaitFor([this] { return m_panel.connectionCount() == 0; }, waitMs(10000));
    if (QTest::currentTestFailed() || !closed) {
        for (const FakePanelRequest& request : m_panel.requests())
            qWarning().noquote() << "Panel saw:" << request.method << request.path;
    }
    m_apps.clear();
    QVERIFY2(closed,
             qPrintable(QStringLiteral("%1 panel connections still open").arg(m_panel.connectionCount())));
}

App& TestE2EWiring::launch(const QStringList& arguments, const QString& helperRuntimeDir) {
    auto app = std::make_unique<App>();
    app->process = std::make_unique<QProcess>();
    // In place of pkexec: the app runs the helper as this user, in this runtime folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TERVO_TEST_TUN_HELPER_RUNTIME_DIR"));
    if (!helperRuntimeDir.isEmpty())
        environment.insert(QStringLiteral("TERVO_TEST_TUN_HELPER_RUNTIME_DIR"), helperRuntimeDir);
    environment.insert(QStringLiteral("TERVO_TEST_PANEL_PORT"), QString::number(m_panel.port()));
    environment.remove(QStringLiteral("TERVO_TEST_CONTROLLER_PORT"));
    if (m_fixControllerPort)
        environment.insert(QStringLiteral("TERVO_TEST_CONTROLLER_PORT"), QString::number(m_controllerPort));
    app->process->setProcessEnvironment(environment);
    app->process->setProcessChannelMode(QProcess::MergedChannels);
    app->process->start(m_program, arguments);
    app->process->waitForStarted(waitMs(5000));
    m_apps.push_back(std::move(app));
    return *m_apps.back();
}

void TestE2EWiring::serveVersion(const QString& minimum) {
    const QJsonObject file{{"min_version", minimum}, {"update_url", "http://127.0.0.1/download"}};
    m_panel.setReply("GET", kVersionPath,
                     FakePanelReply::json(file).withHeader("Content-Type", "application/json"));
}

// A plan downloaded by an earlier run: its row in the database and its tier in the settings cache.
void TestE2EWiring::seedStoredPlan() {
    QVERIFY(QDir().mkpath(m_dataDir + QStringLiteral("/db")));
    QJsonArray outbounds;
    for (const char* tag : {"JP VIP 01", "JP VIP 02"})
        outbounds.append(QJsonObject{{"type", "vless"},
                                     {"tag", tag},
                                     {"server", "127.0.0.1"},
                                     {"server_port", 443},
                                     {"uuid", "00000000-0000-0000-0000-000000000001"}});
    const QString content = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"outbounds", outbounds}}).toJson(QJsonDocument::Compact));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
        db.setDatabaseName(m_dataDir + QStringLiteral("/db/app.db"));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(
            query.exec("CREATE TABLE subscriptions (id TEXT PRIMARY KEY, name TEXT UNIQUE, content TEXT)"));
        QVERIFY(query.exec("CREATE TABLE db_version (version REAL)"));
        QVERIFY(query.exec("INSERT INTO db_version (version) VALUES (1.0)"));
        QVERIFY(
            query.prepare("INSERT INTO subscriptions (id, name, content) VALUES ('seed', :name, :content)"));
        query.bindValue(QStringLiteral(":name"), m_planUrl);
        query.bindValue(QStringLiteral(":content"), content);
        QVERIFY(query.exec());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("seed"));

    QSettings settings = settingsFile();
    settings.setValue(subscriptionTierSettingsKey(m_planUrl), tierKey(SubscriptionTier::Vip));
    settings.setValue(kPendingKey, m_planUrl);
    settings.sync();
}

// A session kept by an earlier run (the file copy older builds wrote; no credential store runs here).
void TestE2EWiring::seedSession() {
    QSettings settings = settingsFile();
    settings.setValue(QStringLiteral("Auth/email"), QStringLiteral("user@example.com"));
    settings.setValue(QStringLiteral("Auth/token"), QStringLiteral("e2e-session-token"));
    settings.sync();
}

// The whole X screen, which holds the app's window; skipped where the screen cannot be grabbed.
void TestE2EWiring::screenshot(const QString& name) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QPixmap shot = screen->grabWindow(0);
    const QString dir = qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/screenshots");
    if (shot.isNull() || !QDir().mkpath(dir))
        return;
    shot.save(dir + QStringLiteral("/e2e-") + name + QStringLiteral(".png"));
}

// 0 in `status` when no answer came: `why` then says whether the engine refused, or the wait ran out.
// The wait is as long as the app's own: a busy disk can hold the engine's first answer for seconds.
QJsonObject TestE2EWiring::controllerGet(const QString& path, const QByteArray& secret, int* status, QString* why) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_controllerPort) + path));
    if (!secret.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + secret);
    std::unique_ptr<QNetworkReply> reply(m_nam.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(waitMs(20000));
    *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (why)
        *why = path + QStringLiteral(": ") +
               (reply->isFinished() ? reply->errorString() : QStringLiteral("no answer within the wait"));
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// Calls that only a started session makes (user information, plan list...).
int TestE2EWiring::sessionCallCount() const {
    int count = 0;
    for (const FakePanelRequest& request : m_panel.requests())
        count += request.path.startsWith(QLatin1String("/v1/public/")) ? 1 : 0;
    return count;
}

void TestE2EWiring::secondLaunchBringsFirstForward() {
    seedStoredPlan(); // a pending connection is resumed only by the elevated relaunch
    App& first = launch();
    QVERIFY2(first.waitForText(kEventLoop), first.output.constData());
    QVERIFY(first.waitFor(windowViewable));
    QVERIFY(first.waitFor([this] { return m_panel.requestCount("GET", kVersionPath) > 0; }));
    QTest::qWait(1000);
    screenshot(QStringLiteral("main"));

    QVERIFY(iconifyAppWindow());
    QVERIFY(first.waitFor(windowUnmapped));

    App& second = launch();
    QVERIFY(second.waitFor([&] { return !second.running(); }, 10000));
    QCOMPARE(second.process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process->exitCode(), 0);

    // The first process's guard handed the request to the tray object, whose signal the window answers.
    QVERIFY2(first.waitForText("[Main] Another instance asked to show the window"), first.output.constData());
    QVERIFY2(first.waitFor(windowViewable), qPrintable(windowInfo()));
    QVERIFY(first.running());
    QVERIFY(!first.output.contains("Resuming pending connection"));
    QCOMPARE(settingsFile().value(kPendingKey).toString(), m_planUrl);
}

// The whole TUN connect as on a desktop, with the helper run as this user in place of pkexec: started
// with "--tun-enabled" and a pending plan, the app starts the helper, resumes the plan in TUN mode and
// the helper's engine runs it; when the app goes away the helper stops the engine. Another program
// holds the port the controller once always used: the app picks a free one, which the configuration,
// the helper's checks and the controller's answers follow.
void TestE2EWiring::tunConnectRunsEngineInHelper() {
    seedStoredPlan();
    seedSession();
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString runtimeDir = scratch.filePath(QStringLiteral("helper-run"));
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 9090) ||
            squatter.serverError() == QAbstractSocket::AddressInUseError);
    m_fixControllerPort = false;

    App& app = launch({QStringLiteral("--tun-enabled")}, runtimeDir);
    QVERIFY2(app.waitForText("[Service][Connected]:  Connected"), app.output.constData());
    QVERIFY(app.output.contains("[Privilege] Elevation granted, the TUN helper is running"));
    QCOMPARE(app.output.count("Resuming pending connection"), 1);
    // The app's disk writer saves the file a moment after the resume took the key out.
    QTRY_VERIFY_WITH_TIMEOUT(!settingsFile().contains(kPendingKey), waitMs(20000));

    // The user's file carries the TUN inbound; the helper keeps its own owner-only copy.
    const auto inboundTypes = [](const QString& path) {
        QFile file(path);
        QStringList types;
        if (file.open(QIODevice::ReadOnly))
            for (const QJsonValue& inbound : QJsonDocument::fromJson(file.readAll()).object()["inbounds"].toArray())
                types << inbound.toObject()["type"].toString();
        return types;
    };
    QCOMPARE(inboundTypes(m_dataDir + QStringLiteral("/config.json")), QStringList{"tun"});
    const QString helperConfig = runtimeDir + QStringLiteral("/config.json");
    QCOMPARE(inboundTypes(helperConfig), QStringList{"tun"});
    QCOMPARE(QFileInfo(helperConfig).permissions() & 0x0077, QFileDevice::Permissions());
    const auto controllerAddress = [](const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        const QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
        return config["experimental"].toObject()["clash_api"].toObject()["external_controller"].toString();
    };
    const QString address = controllerAddress(helperConfig);
    QCOMPARE(controllerAddress(m_dataDir + QStringLiteral("/config.json")), address);
    QVERIFY2(address.startsWith(QLatin1String("127.0.0.1:")) && address != QLatin1String("127.0.0.1:9090"),
             qPrintable(address));
    m_controllerPort = quint16(address.mid(10).toUInt());

    // The helper's engine answers on the controller, behind the secret kept in the settings file.
    const QByteArray secret = settingsFile().value(QStringLiteral("Service/clashSecret")).toByteArray();
    QVERIFY(!secret.isEmpty());
    int status = 0;
    QString why;
    const QJsonObject configs = controllerGet(QStringLiteral("/configs"), secret, &status, &why);
    QVERIFY2(status == 200, qPrintable(why));
    QVERIFY(configs.contains("mode"));
    // The engine brought the TUN device up in the test's own network namespace.
    QVERIFY(QNetworkInterface::interfaceFromName(QStringLiteral("tun0")).isValid());
    controllerGet(QStringLiteral("/configs"), "wrong", &status);
    QCOMPARE(status, 401);
    const QJsonObject selector = controllerGet(QStringLiteral("/proxies/proxy"), secret, &status, &why);
    QVERIFY2(status == 200, qPrintable(why));
    QVERIFY(QStringList({"JP VIP 01", "JP VIP 02"}).contains(selector["now"].toString()));
    QVERIFY(app.running());
    screenshot(QStringLiteral("resumed"));

    // The app is gone without a word: its pipe closes, and the helper stops the engine and exits.
    app.process->kill();
    QVERIFY(app.process->waitForFinished(waitMs(10000)));
    QVERIFY(app.waitFor([this, &secret] {
        int code = 0;
        controllerGet(QStringLiteral("/configs"), secret, &code);
        return code == 0;
    }));
    QVERIFY(app.waitFor([&] { return !QFileInfo::exists(helperConfig); }));
}

// The helper killed while connected (a crash, an administrator's kill): the app notices its end at once,
// drops the connected state and tells the window why, and keeps running.
void TestE2EWiring::helperKilledWhileConnectedShowsDisconnected() {
    seedStoredPlan();
    seedSession();
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    App& app = launch({QStringLiteral("--tun-enabled")}, scratch.filePath(QStringLiteral("helper-run")));
    QVERIFY2(app.waitForText("[Service][Connected]:  Connected"), app.output.constData());

    // The helper runs as the app's child in place of pkexec.
    const QString proc = QStringLiteral("/proc/") + QString::number(app.process->processId());
    qint64 helperPid = 0;
    for (const QString& task : QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(proc + QStringLiteral("/task/") + task + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : children.readAll().simplified().split(' ')) {
            QFile command(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/cmdline"));
            if (command.open(QIODevice::ReadOnly) && command.readAll().contains("tervo-tun-helper"))
                helperPid = pid.toLongLong();
        }
    }
    QVERIFY(helperPid > 0);
    QCOMPARE(::kill(static_cast<pid_t>(helperPid), SIGKILL), 0);

    QVERIFY2(app.waitForText("[Service] The TUN engine ended on its own: the TUN helper was killed or crashed"),
             app.output.constData());
    QVERIFY2(app.waitForText("[Service][Disconnected]: Disconnected"), app.output.constData());
    screenshot(QStringLiteral("helper-lost"));
    QVERIFY(app.running());
}

// A helper that refuses to start (here: its runtime folder is a link) is a failed request: nothing
// connects and the pending plan is dropped.
void TestE2EWiring::refusedHelperConnectsNothing() {
    seedStoredPlan();
    seedSession();
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString runtimeDir = scratch.filePath(QStringLiteral("helper-run"));
    QVERIFY(QFile::link(scratch.path(), runtimeDir));

    App& app = launch({QStringLiteral("--tun-enabled")}, runtimeDir);
    QVERIFY2(app.waitForText("[Privilege] The elevation request failed"), app.output.constData());
    QVERIFY(app.waitFor([] { return !settingsFile().contains(kPendingKey); }));
    QVERIFY(!app.output.contains("Resuming pending connection"));
    QVERIFY(!app.output.contains("[Service][Connected]"));
    QVERIFY(app.running());
}

void TestE2EWiring::updateRequiredBlocksSessionAndResume() {
    seedStoredPlan();
    seedSession();
    serveVersion(QStringLiteral("9.0.0"));

    App& app = launch({QStringLiteral("--tun-enabled")});
    QVERIFY2(app.waitForText(kEventLoop), app.output.constData());
    QVERIFY(app.waitFor([this] { return m_panel.requestCount("GET", kVersionPath) > 0; }));
    // Long enough for a session start or a queued resume to show up had the gate let them through.
    QTest::qWait(2000);
    app.output += app.process->readAll();

    QCOMPARE(sessionCallCount(), 0);
    QVERIFY2(!app.output.contains("Resuming pending connection"), app.output.constData());
    QVERIFY(!app.output.contains("[Service][Connected]"));
    QCOMPARE(settingsFile().value(kPendingKey).toString(), m_planUrl);
    QVERIFY(!QFileInfo::exists(m_dataDir + QStringLiteral("/config.json")));
    QVERIFY(app.running());
    QVERIFY(windowViewable());
    screenshot(QStringLiteral("update-required"));
}

void TestE2EWiring::badStoredFilesStillStart_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("logLine");

    QTest::newRow("database is not SQLite")
        << "db/app.db" << QByteArray("This is not a database.\n\x00\xff", 27)
        << QByteArray("[Database] The database was damaged; kept it as");
    QTest::newRow("database truncated") << "db/app.db" << QByteArray("SQLite format 3\0\x10\x00", 19)
                                        << QByteArray("[Database] The database was damaged; kept it as");
    QTest::newRow("settings file is binary")
        << "settings" << QByteArray("\x00\x01\x02\xff\xfe[[[ =\n\x80\x81 ]]", 17)
        << QByteArray("[Settings] Settings file could not be read");
    QTest::newRow("settings values are garbage")
        << "settings"
        << QByteArray("[Tray]\ncloseBehavior=@ByteArray(\\xff\\0)\n"
                      "[Window]\nwidth=wide\nheight=-999999999999\n"
                      "[Service]\nclashSecret=\npendingConnectSubscription=@Variant(\\0\\0\\0\\x7f)\n"
                      "[Auth]\ntokenExpiresAt=soon\nloginType=42\n"
                      "[Language]\nlanguage=xx-YY\nlanguagePreferenceSaved=maybe\n")
        << QByteArray();
}

void TestE2EWiring::badStoredFilesStillStart() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, logLine);

    const QString path =
        file == QLatin1String("settings") ? m_settingsPath : m_dataDir + QLatin1Char('/') + file;
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(content);
    out.close();

    App& app = launch();
    QVERIFY2(app.waitForText(kEventLoop), app.output.constData());
    // The database is opened on the disk writer, which may answer after the event loop began.
    if (!logLine.isEmpty())
        QVERIFY2(app.waitForText(logLine), app.output.constData());
    QVERIFY(app.waitFor(windowViewable));
    QVERIFY(app.waitFor([this] { return m_panel.requestCount("GET", kVersionPath) > 0; }));
    QTest::qWait(1000);
    QVERIFY2(app.running(), app.output.constData());
    QVERIFY(windowViewable());
    // The window has a sensible size whatever the file said.
    const QString info = windowInfo();
    const auto dimension = [&info](const char* name) {
        const QRegularExpression re(QStringLiteral("%1: +(\\d+)").arg(QLatin1String(name)));
        return re.match(info).captured(1).toInt();
    };
    QVERIFY2(dimension("Width") >= 200 && dimension("Height") >= 200, qPrintable(info));
    // A damaged database is kept aside for the user, never deleted, and a fresh one takes its place.
    if (file != QLatin1String("settings")) {
        const QFileInfo original(path);
        const QStringList kept =
            original.dir().entryList({original.fileName() + QStringLiteral(".damaged-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QFile keptFile(original.dir().filePath(kept.first()));
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), content);
        QVERIFY(!app.output.contains("[Main] Database could not be opened"));
    }
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestE2EWiring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_wiring.moc"

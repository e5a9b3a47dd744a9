// A hostile panel against the flows that use the request layer: sign-in, session check, code check,
// plan fetch and version gate each end, fail plainly and send no secret to another origin.
#include "authHandler.h"
#include "credentialStore.h"
#include "databaseHandler.h"
#include "disksettled.h"
#include "fakepanel.h"
#include "memoryCredentialStore.h"
#include "hostileserver.h"
#include "networkHandler.h"
#include "panelrouting.h"
#include "panelseam.h"
#include "peakmemory.h"
#include "qmlNetworkGate.h"
#include "sanitizer.h"
#include "signalrecorder.h"
#include "streamserver.h"
#include "subscribeHandler.h"
#include "utils.h"
#include "versionChecker.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(FakePanelReply)

namespace {

const QString kLogin = QStringLiteral("/v1/auth/login");
const QString kPhoneLogin = QStringLiteral("/v1/auth/login/telephone");
const QString kCheckCode = QStringLiteral("/v1/common/check_verification_code");
const QString kUserInfo = QStringLiteral("/v1/public/user/info");
const QString kPlanList = QStringLiteral("/v1/public/user/subscribe");
const QString kConfig = QStringLiteral("/api/subscribe");
const QString kVersionFile = QStringLiteral("/tervo.json");

const QString kTimedOut = QStringLiteral("Connection timed out");
const QString kServerError = QStringLiteral("Server error, please try again later");
const QString kAuthExpired = QStringLiteral("Authentication expired, please log in again");
const QString kConfigFailed = QStringLiteral("Failed to fetch subscription config");

// The path each flow's hostile reply answers.
QString pathOf(const QString& flow) {
    if (flow == "login")
        return kLogin;
    if (flow == "phoneLogin")
        return kPhoneLogin;
    if (flow == "verifyCode")
        return kCheckCode;
    if (flow == "validateToken")
        return kUserInfo;
    if (flow == "planList")
        return kPlanList;
    if (flow == "planConfig")
        return kConfig;
    return kVersionFile;
}

FakePanelReply tokenReply(const QString& token) {
    return FakePanelReply::success(QJsonObject{{"token", token}});
}

// What a capped transfer may hold above its cap: Qt's own buffers and this test's server take a few
// megabytes; a body held twice while its buffer grows would take the cap again. The sanitizers keep what
// is freed aside for a while.
constexpr qint64 kMemorySlack = (kSanitized ? 64LL : 24LL) * 1024 * 1024;

FakePanelReply planListReply() {
    return FakePanelReply::success(QJsonObject{
        {"list", QJsonArray{QJsonObject{
                     {"token", "p1"}, {"status", 1}, {"subscribe", QJsonObject{{"name", "Pro"}}}}}}});
}

QByteArray nodesBody() {
    return QByteArray("vless://id@127.0.0.1:443?security=none#US-1").toBase64();
}

QByteArray versionFile() {
    return R"({"min_version":"1.0.0","update_url":"https://tervo.example"})";
}

// The flow's own success reply, served by the other origin.
FakePanelReply successFor(const QString& flow) {
    if (flow == "verifyCode")
        return FakePanelReply::success(QJsonObject{{"status", true}});
    if (flow == "validateToken")
        return FakePanelReply::success(QJsonObject{{"id", 1}, {"email", "user@example.com"}});
    if (flow == "planList")
        return planListReply();
    if (flow == "planConfig")
        return FakePanelReply::raw(nodesBody());
    if (flow == "version")
        return FakePanelReply::raw(versionFile(), 200, "application/json");
    return tokenReply(QStringLiteral("landed-token"));
}

// The default TLS configuration, restored when this ends.
class TlsDefaults {
public:
    TlsDefaults()
        : saved(QSslConfiguration::defaultConfiguration()) {}
    ~TlsDefaults() { QSslConfiguration::setDefaultConfiguration(saved); }
    TlsDefaults(const TlsDefaults&) = delete;
    TlsDefaults& operator=(const TlsDefaults&) = delete;

    // Trusts a test server's own certificate; with `offerH2`, every handshake offers HTTP/2 first.
    void trust(const QSslCertificate& certificate, bool offerH2) {
        QSslConfiguration trusting = saved;
        trusting.addCaCertificate(certificate);
        if (offerH2)
            trusting.setAllowedNextProtocols(
                {QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
        QSslConfiguration::setDefaultConfiguration(trusting);
    }

private:
    QSslConfiguration saved;
};

} // namespace

// Holds the calling thread up right after each request is sent, as a preempted thread would be.
class StallingManager : public BoundedAccessManager {
public:
    int stallMs = 0;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override {
        QNetworkReply* reply = BoundedAccessManager::createRequest(operation, request, outgoingData);
        if (stallMs > 0)
            QThread::msleep(static_cast<unsigned long>(stallMs));
        return reply;
    }
};

class HostileFlowsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakePanel> panel;
    std::unique_ptr<FakePanel> other;
    std::unique_ptr<PanelSeam> seam;
    std::unique_ptr<SubscribeHandler> plans;
    AuthHandler* auth = nullptr;

    void signIn() {
        panel->enqueueReply("POST", kLogin, tokenReply(QStringLiteral("session-1")));
        QVERIFY(auth->login(QStringLiteral("user@example.com"), QStringLiteral("pw")));
        QVERIFY(auth->isLoggedIn());
    }

    struct Result {
        bool succeeded = false;
        QString failure;
    };

    // Runs one flow to its end (each must end by itself) and says how it ended.
    Result runFlow(const QString& flow) {
        Result result;
        if (flow == "login" || flow == "phoneLogin" || flow == "verifyCode") {
            SignalRecorder recorder(auth);
            if (flow == "login")
                auth->login(QStringLiteral("user@example.com"), QStringLiteral("pw-secret"));
            else if (flow == "phoneLogin")
                auth->loginWithPhonePassword(QStringLiteral("13800138000"), QStringLiteral("pw-secret"));
            else
                auth->verifyCode(QStringLiteral("user@example.com"), QStringLiteral("424242"));
            const QByteArray failed = flow == "verifyCode" ? "codeVerificationFailed" : "loginFailed";
            result.succeeded = recorder.count(flow == "verifyCode" ? "codeVerified" : "loginSucceeded") == 1;
            result.failure = recorder.arguments(failed).value(0).toString();
        } else if (flow == "validateToken") {
            result.succeeded = auth->validateToken();
        } else if (flow == "planList" || flow == "planConfig") {
            SignalRecorder recorder(plans.get());
            plans->fetchNodes();
            if (!QTest::qWaitFor([&] { return !plans->isLoading(); }, 40000))
                return result;
            result.succeeded = recorder.count("nodesFetched") == 1;
            result.failure = recorder.arguments("fetchFailed").value(0).toString();
        } else {
            VersionChecker* gate = VersionChecker::getInstance();
            gate->checkMinimumSupportedVersion();
            if (!QTest::qWaitFor([&] { return gate->checked() && !gate->isChecking(); }, 40000))
                return result;
            result.succeeded = gate->canUseApp();
            result.failure = gate->errorMessage();
        }
        return result;
    }

private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        QVERIFY(loadPlanStore());
        auth = AuthHandler::getInstance();
    }

    void init() {
        AppSettings::create().clear();
        panel = std::make_unique<FakePanel>();
        other = std::make_unique<FakePanel>();
        QVERIFY(panel->listen());
        QVERIFY(other->listen());
        seam = std::make_unique<PanelSeam>(*panel);
        plans = std::make_unique<SubscribeHandler>(nullptr);
    }

    void cleanup() {
        NetworkRequest::setTimeoutCapForTesting(0);
        auth->logout();
        plans.reset();
        seam.reset();
        other.reset();
        panel.reset();
    }

    // An endless body from a fast server to a busy window costs at most the flow's cap and some slack
    // above what the process held before.
    void endlessBodyStaysBounded_data() {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<QString>("failure");
        QTest::newRow("sign-in") << "login" << ReplyLimit::PanelJson << kServerError;
        QTest::newRow("plan download") << "planConfig" << ReplyLimit::PlanConfiguration << kConfigFailed;
        QTest::newRow("version file") << "version" << ReplyLimit::VersionFile << kServerError;
    }

    void endlessBodyStaysBounded() {
        QFETCH(QString, flow);
        QFETCH(qint64, cap);
        QFETCH(QString, failure);
        if (flow == "planConfig")
            signIn();
        // Served from a thread of its own, as a real server is: it writes as fast as the socket takes,
        // whatever this thread is doing.
        auto* server = new FakePanel;
        QVERIFY(server->listen());
        if (flow == "planConfig")
            server->setReply("GET", kPlanList, planListReply());
        server->setReply("*", pathOf(flow), FakePanelReply::endless());
        QThread serverThread;
        server->moveToThread(&serverThread);
        connect(&serverThread, &QThread::finished, server, &QObject::deleteLater);
        serverThread.start();
        seam = std::make_unique<PanelSeam>(server->baseUrl());

        // The window is busy for a while just as the body streams in: this thread does not get to the reply.
        QTimer busy;
        busy.setSingleShot(true);
        busy.setInterval(20);
        connect(&busy, &QTimer::timeout, this, [] { QThread::msleep(1500); });

        PeakMemory memory;
        QVERIFY2(memory.before > 0, "no /proc/self/status");
        busy.start();
        const Result result = runFlow(flow);
        busy.stop();
        const qint64 peak = memory.stop();
        serverThread.quit();
        serverThread.wait();
        const qint64 slack = kMemorySlack;
        qInfo("%s: %lld MB before, %lld MB at the peak", qPrintable(flow), memory.before >> 20, peak >> 20);
        QVERIFY(!result.succeeded);
        QCOMPARE(result.failure, failure);
        QVERIFY2(peak - memory.before < cap + slack,
                 qPrintable(QStringLiteral("%1 MB above the start").arg((peak - memory.before) >> 20)));
    }

    // The calling thread is held up right after each request is sent, every time (as a preempted thread
    // is now and then), while the server streams an endless body at full speed on a connection kept alive
    // from the request before: the reading thread still holds no more than the read buffer, so the peak
    // stays within the cap and the read buffer, round after round. A web server that speaks HTTP/2 to
    // whoever offers it is answered in HTTP/1.1, whatever the default TLS configuration or the
    // environment allow.
    void capHoldsWhileTheCallerStalls_data() {
        QTest::addColumn<QString>("server");
        QTest::newRow("http/1.1") << "plain";
        QTest::newRow("tls, the server offering h2") << "tls";
        QTest::newRow("tls, the default configuration offering h2") << "tls, h2 offered";
        QTest::newRow("cleartext, the environment allowing h2c") << "cleartext, h2c allowed";
    }

    void capHoldsWhileTheCallerStalls() {
        QFETCH(QString, server);
        HostileServer plain;
        std::unique_ptr<StreamServer> web;
        std::function<QUrl(const QString&)> url;
        std::function<int()> lastRequestBefore;
        TlsDefaults tlsDefaults;
        NetworkHandler* handler = NetworkHandler::getDirectInstance();
        const auto restore = qScopeGuard([handler] {
            handler->setAccessManagerForTesting(nullptr);
            qunsetenv("QT_NETWORK_H2C_ALLOWED");
        });
        if (server == "plain") {
            QVERIFY(plain.listen());
            plain.setReply("/warm", {"Content-Type: text/plain\r\n", "ok", HostileServer::Tail::None});
            plain.setReply("/plan",
                           {"Content-Type: text/plain\r\n", "vless://", HostileServer::Tail::Chunked});
            url = [&plain](const QString& path) { return plain.url(path); };
            lastRequestBefore = [&plain] { return plain.requestsBefore().constLast(); };
        } else {
            const bool tls = server.startsWith("tls");
            web = std::make_unique<StreamServer>(tls ? StreamServer::Transport::Tls
                                                     : StreamServer::Transport::Cleartext);
            QVERIFY(web->start());
            if (tls) {
                tlsDefaults.trust(web->certificate(), server.endsWith("h2 offered"));
            } else {
                qputenv("QT_NETWORK_H2C_ALLOWED", "1");
            }
            url = [&web](const QString& path) { return web->url(path); };
            lastRequestBefore = [&web] { return web->requests().constLast().before; };
        }
        auto* manager = new StallingManager;
        handler->setAccessManagerForTesting(manager);
        const qint64 cap = 4 * 1024 * 1024;
        const qint64 readBuffer = 1024 * 1024;
        const qint64 slack = kMemorySlack;
        for (int round = 1; round <= 3; ++round) {
            manager->stallMs = 0;
            try {
                QCOMPARE(handler->request().url(url("/warm")).getRaw(), QByteArray("ok"));
            } catch (const NetworkError& error) {
                QFAIL(qPrintable(
                    QStringLiteral("round %1, the first request: %2").arg(round).arg(error.message())));
            }
            manager->stallMs = 1500;
            PeakMemory memory;
            QVERIFY2(memory.before > 0, "no /proc/self/status");
            QString failure;
            try {
                handler->request().url(url("/plan")).maxReplySize(cap).getRaw();
            } catch (const NetworkError& error) {
                failure = error.message();
            }
            const qint64 peak = memory.stop();
            qInfo("round %d: %lld MB before, %lld MB at the peak", round, memory.before >> 20, peak >> 20);
            QCOMPARE(failure, kServerError);
            // The endless body came on the connection the request before had opened.
            QCOMPARE(lastRequestBefore(), 1);
            QVERIFY2(peak - memory.before < cap + readBuffer + slack,
                     qPrintable(QStringLiteral("round %1: %2 MB above the start")
                                    .arg(round)
                                    .arg((peak - memory.before) >> 20)));
        }
        if (!web)
            return;
        // Asked for nothing but HTTP/1.1, and spoken to in it.
        for (const StreamServer::Request& request : web->requests())
            QVERIFY2(request.protocol == "HTTP/1.1" && request.upgrade.isEmpty(),
                     qPrintable(request.path + " in " + request.protocol + ", upgrade: " + request.upgrade));
        for (const QStringList& offered : web->offeredProtocols())
            QCOMPARE(offered, QStringList{"http/1.1"});
    }

    // Every transfer, also those that start later from the event loop (a request with a body, a
    // redirect's), holds no more unread body than the reply's read buffer: a reply nobody reads takes that
    // much from a server streaming without end, and then the server waits. The manager's watch set the
    // size in each, which it finds by Qt's private names: a Qt without them fails here. The panel seam of
    // the tests and of a test build's app holds its replies the same way.
    void readBufferHoldsForEveryTransfer_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("transfers");
        QTest::newRow("get") << "get" << 1;
        QTest::newRow("post with a body") << "post" << 1;
        QTest::newRow("redirected get") << "redirect" << 2;
        QTest::newRow("get through the panel seam") << "seam" << 1;
    }

    void readBufferHoldsForEveryTransfer() {
        QFETCH(QString, kind);
        QFETCH(int, transfers);
        const BoundedAccessManager::WatchedTransfers before = BoundedAccessManager::watchedTransfers();
        HostileServer server;
        QVERIFY(server.listen());
        server.setReply("/plan", {"Content-Type: text/plain\r\n", "vless://", HostileServer::Tail::Chunked});
        server.setReply("/hop", {"Location: /plan\r\n", {}, HostileServer::Tail::None, "302 Found"});
        const qint64 readBuffer = 1024 * 1024;
        std::unique_ptr<QNetworkAccessManager> manager;
        QNetworkRequest request(server.url(kind == "redirect" ? "/hop" : "/plan"));
        if (kind == "seam") {
            auto* seam = new PanelRoutingAccessManager(server.url("/"));
            seam->addOrigin(QUrl("https://panel.invalid"));
            manager.reset(seam);
            request.setUrl(QUrl("https://panel.invalid/plan"));
        } else {
            manager = std::make_unique<BoundedAccessManager>();
        }
        request.setAttribute(BoundedAccessManager::ReadBufferAttribute, readBuffer);
        std::unique_ptr<QNetworkReply> reply(kind == "post" ? manager->post(request, QByteArray("{}"))
                                                            : manager->get(request));
        const qint64 tooMuch = 64LL * 1024 * 1024;
        QTRY_VERIFY_WITH_TIMEOUT(reply->bytesAvailable() >= readBuffer / 2 || server.bytesSent() > tooMuch,
                                 20000);
        // What must not happen is more coming: the server is held up by the full buffers, its count
        // standing still, long before it reaches what an unbounded reader would take.
        qint64 lastSent = -1;
        QElapsedTimer still;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const qint64 sent = server.bytesSent();
                if (sent != lastSent) {
                    lastSent = sent;
                    still.start();
                }
                return sent > tooMuch || still.elapsed() >= 500;
            }(),
            20000);
        QVERIFY2(server.bytesSent() < tooMuch,
                 qPrintable(QStringLiteral("%1 MB sent").arg(server.bytesSent() >> 20)));
        QVERIFY2(reply->bytesAvailable() <= readBuffer, qPrintable(QString::number(reply->bytesAvailable())));
        reply->abort();
        const BoundedAccessManager::WatchedTransfers watched = BoundedAccessManager::watchedTransfers();
        QVERIFY2(watched.caught - before.caught == transfers,
                 "Qt's transfer object (QHttpThreadDelegate) was not caught as it started");
        QVERIFY2(watched.sized - before.sized == transfers,
                 "the transfer's HTTP reply (QHttpNetworkReply) or its readBufferSizeChanged(qint64) was not "
                 "found");
    }

    // Every manager that fetches for the app (the back ends', the window's, the tests' panel seam) asks a
    // web server for HTTP/1.1 alone, and is answered in it.
    void managersSpeakHttp1_data() {
        QTest::addColumn<QString>("manager");
        QTest::newRow("back ends") << "back ends";
        QTest::newRow("window") << "window";
        QTest::newRow("panel seam") << "seam";
    }

    void managersSpeakHttp1() {
        QFETCH(QString, manager);
        StreamServer server(StreamServer::Transport::Tls);
        QVERIFY(server.start());
        TlsDefaults tlsDefaults;
        tlsDefaults.trust(server.certificate(), false);
        std::unique_ptr<QNetworkAccessManager> fetching;
        QUrl url = server.url("/warm");
        if (manager == "window") {
            fetching.reset(QmlNetworkGate::instance()->create(nullptr));
            QmlNetworkGate::allow(url);
        } else if (manager == "seam") {
            auto* seam = new PanelRoutingAccessManager(server.url("/"));
            seam->addOrigin(QUrl("https://panel.invalid"));
            fetching.reset(seam);
            url = QUrl("https://panel.invalid/warm");
        } else {
            fetching = std::make_unique<BoundedAccessManager>();
        }
        std::unique_ptr<QNetworkReply> reply(fetching->get(QNetworkRequest(url)));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("ok"));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().constFirst().protocol, QString("HTTP/1.1"));
        QCOMPARE(server.offeredProtocols(), QList<QStringList>{{"http/1.1"}});
    }

    void hostileReplies_data() {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QString>("failure"); // empty: not checked

        // A body dripped at 10 bytes/s ends by the overall deadline, for every kind of flow.
        QTest::newRow("login, drip") << "login"
                                     << "drip" << false << kTimedOut;
        QTest::newRow("validateToken, drip") << "validateToken"
                                             << "drip" << false << "";
        QTest::newRow("verifyCode, drip") << "verifyCode"
                                          << "drip" << false << "";
        QTest::newRow("plan list, drip") << "planList"
                                         << "drip" << false << kTimedOut;
        QTest::newRow("plan configuration, drip") << "planConfig"
                                                  << "drip" << false << kConfigFailed;
        QTest::newRow("version gate, drip") << "version"
                                            << "drip" << false << kTimedOut;
        // Endless and oversize bodies end at the size limit of their kind.
        QTest::newRow("login, endless") << "login"
                                        << "endless" << false << kServerError;
        QTest::newRow("login, huge msg") << "login"
                                         << "huge msg" << false << kServerError;
        QTest::newRow("plan list, endless") << "planList"
                                            << "endless" << false << kServerError;
        QTest::newRow("plan configuration, endless") << "planConfig"
                                                     << "endless" << false << kConfigFailed;
        QTest::newRow("version gate, oversize") << "version"
                                                << "oversize" << false << kServerError;
        // HTML error pages are never shown.
        QTest::newRow("login, HTML 500") << "login"
                                         << "html 500" << false << kServerError;
        QTest::newRow("login, HTML 401") << "login"
                                         << "html 401" << false << "Invalid email or password";
        QTest::newRow("verifyCode, HTML 403") << "verifyCode"
                                              << "html 403" << false << kAuthExpired;
        QTest::newRow("plan list, HTML 500") << "planList"
                                             << "html 500" << false << kServerError;
        // A body that holds a password or code never goes to another origin; the rest may.
        QTest::newRow("login, 307 elsewhere") << "login"
                                              << "307 elsewhere" << false << "";
        QTest::newRow("login, 302 elsewhere") << "login"
                                              << "302 elsewhere" << false << "";
        QTest::newRow("phone login, 307 elsewhere") << "phoneLogin"
                                                    << "307 elsewhere" << false << "";
        QTest::newRow("verifyCode, 307 elsewhere") << "verifyCode"
                                                   << "307 elsewhere" << false << "";
        QTest::newRow("plan configuration, 302 elsewhere") << "planConfig"
                                                           << "302 elsewhere" << true << "";
        QTest::newRow("version file, 302 elsewhere") << "version"
                                                     << "302 elsewhere" << true << "";
    }

    void hostileReplies() {
        QFETCH(QString, flow);
        QFETCH(QString, behaviour);
        QFETCH(bool, succeeded);
        QFETCH(QString, failure);

        if (flow == "validateToken" || flow.startsWith("plan"))
            signIn();
        if (flow == "planConfig")
            panel->setReply("GET", kPlanList, planListReply());

        const QString path = pathOf(flow);
        const QByteArray page = "<html><body>\n<h1>Error</h1>\n</body></html>";
        FakePanelReply reply;
        if (behaviour == "drip")
            reply = FakePanelReply::drip(QByteArray(2000, ' '), 100);
        else if (behaviour == "endless")
            reply = FakePanelReply::endless();
        else if (behaviour == "huge msg")
            reply = FakePanelReply::oversize(64 * 1024 * 1024, R"({"msg":")", R"("})", false);
        else if (behaviour == "oversize")
            reply = FakePanelReply::oversize(ReplyLimit::VersionFile + 1);
        else if (behaviour.startsWith("html"))
            reply = FakePanelReply::raw(page, behaviour.mid(5).toInt(), "text/html");
        else if (behaviour.endsWith("elsewhere"))
            reply =
                FakePanelReply::redirect(behaviour.left(3).toInt(), other->url(path + "?hop=1").toEncoded());
        panel->setReply("*", path, reply);
        other->setReply("*", path, successFor(flow));
        panel->clearRequests();
        // A drip outlives the inactivity time-out; a shorter deadline than the production one shows it ends
        // the flow. Every other row runs with the production limits.
        if (behaviour == "drip")
            NetworkRequest::setTimeoutCapForTesting(5000);

        QElapsedTimer clock;
        clock.start();
        const Result result = runFlow(flow);
        QVERIFY2(clock.elapsed() < 40000, "the flow did not end");
        QVERIFY2(result.succeeded == succeeded, qPrintable(result.failure.left(300)));
        if (!failure.isEmpty())
            QCOMPARE(result.failure, failure);
        QVERIFY2(!result.failure.contains("<") && !result.failure.contains('\n') &&
                     result.failure.size() <= 201,
                 qPrintable(result.failure.left(300)));

        if (behaviour.endsWith("elsewhere")) {
            const bool secretBody = flow == "login" || flow == "phoneLogin" || flow == "verifyCode";
            QCOMPARE(other->requestCount(), secretBody ? 0 : 1);
            if (secretBody)
                QVERIFY(!auth->isLoggedIn());
        }
        // The session is free again: a later sign-in is not refused as "Another request is in progress".
        NetworkRequest::setTimeoutCapForTesting(0);
        if (flow == "login" || flow == "validateToken" || flow == "verifyCode") {
            auth->logout();
            panel->setReply("POST", kLogin, tokenReply(QStringLiteral("session-2")));
            QVERIFY(auth->login(QStringLiteral("user@example.com"), QStringLiteral("pw")));
            QVERIFY(auth->isLoggedIn());
        }
    }
};

QTEST_GUILESS_MAIN(HostileFlowsTest)
#include "tst_hostileflows.moc"

#include "diskWriter.h"
#include "fakepanel.h"
#include "networkHandler.h"
#include "panelReader.h"
#include "peakmemory.h"
#include "sanitizer.h"
#include "stallprobe.h"
#include "tempenvironment.h"
#include "threadcpu.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include <unistd.h>

Q_DECLARE_METATYPE(FakePanelReply)

// Runs one terminal operation of the request layer and reports what came back.
struct Outcome {
    bool success = false;
    QByteArray body; // raw body, or the JSON document re-encoded
    bool nullDocument = false;
    std::optional<NetworkError> error;
};

static Outcome run(NetworkRequest request, const QString& kind) {
    Outcome outcome;
    auto json = [&](const QJsonDocument& doc) {
        outcome.success = true;
        outcome.nullDocument = doc.isNull();
        outcome.body = doc.toJson(QJsonDocument::Compact);
    };
    auto raw = [&](const QByteArray& body) {
        outcome.success = true;
        outcome.body = body;
    };
    auto failed = [&](const NetworkError& error) { outcome.error = error; };
    bool done = false;
    try {
        if (kind == "get")
            json(request.get());
        else if (kind == "post")
            json(request.post());
        else if (kind == "put")
            outcome.success = request.put();
        else if (kind == "getRaw")
            raw(request.getRaw());
        else if (kind == "getAsync")
            request.getAsync(
                nullptr, [&](QJsonDocument doc) { json(doc), done = true; },
                [&](NetworkError error) { failed(error), done = true; });
        else if (kind == "postAsync")
            request.postAsync(
                nullptr, [&](QJsonDocument doc) { json(doc), done = true; },
                [&](NetworkError error) { failed(error), done = true; });
        else if (kind == "getRawAsync")
            request.getRawAsync(
                nullptr, [&](QByteArray body) { raw(body), done = true; },
                [&](NetworkError error) { failed(error), done = true; });
        else
            qFatal("unknown kind");
    } catch (const NetworkError& error) {
        failed(error);
    }
    if (kind.endsWith("Async")) {
        if (!QTest::qWaitFor([&] { return done; }, 40000))
            qWarning("no callback");
    }
    return outcome;
}

class TestNetworkRequest : public QObject {
    Q_OBJECT

private:
    FakePanel panel;
    NetworkRequest request(const QString& path) const {
        return NetworkHandler::getDirectInstance()->request().url(panel.url(path));
    }
    static QString logText() {
        DiskWriter::drain();
        QFile file(TempEnvironment::appDataDir() + "/log.txt");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The panel reader's threads, all of them started: a job on as many lanes, each held until all have
    // begun.
    static QList<pid_t> readerThreads() {
        struct Started {
            QMutex lock;
            QList<pid_t> threads;
            std::atomic<int> count = 0;
        };
        const auto started = std::make_shared<Started>();
        QObject callers[PanelReader::kThreads];
        for (QObject& caller : callers) {
            PanelReader::run<int>(
                &caller,
                [started] {
                    {
                        const QMutexLocker locked(&started->lock);
                        started->threads << ::gettid();
                    }
                    ++started->count;
                    while (started->count < PanelReader::kThreads)
                        QThread::yieldCurrentThread();
                    return 0;
                },
                {}, {});
        }
        QTest::qWaitFor([&] { return started->count == PanelReader::kThreads; }, 20000);
        const QMutexLocker locked(&started->lock);
        return started->threads;
    }

private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName("tervo");
        QCoreApplication::setApplicationName("tervo");
        QVERIFY(panel.listen());
    }

    void init() {
        panel.clearRoutes();
        panel.clearRequests();
    }

    void defaultsOfABareRequest() {
        const QNetworkRequest built =
            NetworkHandler::getDirectInstance()->request().url(panel.url("/a")).buildRequest(true);
        QCOMPARE(built.transferTimeout(), 30000);
        QVERIFY(!built.hasRawHeader("Authorization"));
        QCOMPARE(built.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
                 int(QNetworkRequest::NoLessSafeRedirectPolicy));
    }

    void methodContentTypeAndBody_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("sentBody");

        QTest::newRow("get") << "get" << QByteArray("GET") << QByteArray("application/json")
                             << QByteArray("{\"q\":1}");
        QTest::newRow("getAsync") << "getAsync" << QByteArray("GET") << QByteArray("application/json")
                                  << QByteArray("{\"q\":1}");
        QTest::newRow("post") << "post" << QByteArray("POST") << QByteArray("application/json")
                              << QByteArray("{\"q\":1}");
        QTest::newRow("postAsync") << "postAsync" << QByteArray("POST") << QByteArray("application/json")
                                   << QByteArray("{\"q\":1}");
        QTest::newRow("put") << "put" << QByteArray("PUT") << QByteArray("application/json")
                             << QByteArray("{\"q\":1}");
        // Raw GETs carry neither a content type nor the body.
        QTest::newRow("getRaw") << "getRaw" << QByteArray("GET") << QByteArray() << QByteArray();
        QTest::newRow("getRawAsync") << "getRawAsync" << QByteArray("GET") << QByteArray() << QByteArray();
    }

    void methodContentTypeAndBody() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, sentBody);
        panel.setReply("*", "/echo", FakePanelReply::success());

        const Outcome outcome = run(request("/echo").body("{\"q\":1}"), kind);
        QVERIFY(outcome.success);
        QCOMPARE(panel.requestCount(), 1);
        const FakePanelRequest seen = panel.lastRequest();
        QCOMPARE(seen.method, method);
        QCOMPARE(seen.hasHeader("Content-Type"), !contentType.isEmpty());
        QCOMPARE(seen.header("Content-Type"), contentType);
        QCOMPARE(seen.body, sentBody);
        QVERIFY(!seen.hasHeader("Authorization"));
    }

    void plainGetWithoutBody() {
        panel.setReply("GET", "/plain", FakePanelReply::success());
        QVERIFY(run(request("/plain"), "get").success);
        QCOMPARE(panel.lastRequest().body, QByteArray());
        QCOMPARE(panel.lastRequest().header("Content-Length"), QByteArray()); // a plain GET, no empty body
    }

    void headerPrecedence_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArrayList>(
            "headerValues"); // "Authorization" set through header() in this order
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("none") << QString() << QByteArrayList{} << QByteArray();
        QTest::newRow("bearer") << "tok" << QByteArrayList{} << QByteArray("Bearer tok");
        QTest::newRow("raw header") << QString() << QByteArrayList{"raw-token"} << QByteArray("raw-token");
        QTest::newRow("map replaces bearer")
            << "tok" << QByteArrayList{"raw-token"} << QByteArray("raw-token");
        QTest::newRow("later header wins")
            << QString() << QByteArrayList{"first", "second"} << QByteArray("second");
    }

    void headerPrecedence() {
        QFETCH(QString, token);
        QFETCH(QByteArrayList, headerValues);
        QFETCH(QByteArray, expected);
        panel.setReply("GET", "/h", FakePanelReply::success());

        NetworkRequest req = request("/h");
        if (!token.isEmpty())
            req.authToken(token);
        for (const QByteArray& value : headerValues)
            req.header("Authorization", value);
        req.headers({{"Accept", "text/one"}, {"Accept", "text/two"}});
        QVERIFY(run(req, "get").success);

        const FakePanelRequest seen = panel.lastRequest();
        QCOMPARE(seen.header("Authorization"), expected);
        int authorizationLines = 0;
        for (const auto& header : seen.headers)
            authorizationLines += header.first.compare("Authorization", Qt::CaseInsensitive) == 0;
        QCOMPARE(authorizationLines, expected.isEmpty() ? 0 : 1);
        QCOMPARE(seen.header("Accept"), QByteArray("text/two"));
    }

    // The JSON calls' document is the panel's envelope: a 2xx body that is no JSON object (a maintenance
    // page, nothing, a transfer cut short) is no answer, and fails without being an authorisation error.
    void successBodies_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("replyBody");
        QTest::addColumn<bool>("answered");

        QTest::newRow("get json") << "get" << QByteArray("{\"msg\":\"success\"}") << true;
        QTest::newRow("get html") << "get" << QByteArray("<html>hi</html>") << false;
        QTest::newRow("get empty") << "get" << QByteArray() << false;
        QTest::newRow("get array") << "get" << QByteArray("[1]") << false;
        QTest::newRow("getAsync html") << "getAsync" << QByteArray("<html>hi</html>") << false;
        QTest::newRow("postAsync empty") << "postAsync" << QByteArray() << false;
        QTest::newRow("post truncated json") << "post" << QByteArray("{\"msg\":") << false;
    }

    void successBodies() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, replyBody);
        QFETCH(bool, answered);
        panel.setReply("*", "/body", FakePanelReply::raw(replyBody, 200, "text/html"));

        const Outcome outcome = run(request("/body"), kind);
        QCOMPARE(outcome.success, answered);
        QCOMPARE(bool(outcome.error), !answered);
        if (outcome.error) {
            QVERIFY(!outcome.error->isAuthError());
            QCOMPARE(outcome.error->userMessage(), QStringLiteral("Server error, please try again later"));
        } else {
            QVERIFY(!outcome.nullDocument);
        }
    }

    void rawBodyIsReturnedAsReceived() {
        const QByteArray bytes("dm1lc3M6Ly8=\r\n\x00\xff", 16);
        panel.setReply("GET", "/raw", FakePanelReply::raw(bytes, 200, "application/octet-stream"));
        QCOMPARE(run(request("/raw"), "getRaw").body, bytes);
        QCOMPARE(run(request("/raw"), "getRawAsync").body, bytes);
    }

    void errorStatusNeverSucceeds_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"get", "post", "put", "getRaw", "getAsync", "postAsync", "getRawAsync"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    void errorStatusNeverSucceeds() {
        QFETCH(QString, kind);
        // No route: the fake answers 404 with the panel's error envelope.
        const Outcome outcome = run(request("/missing"), kind);
        QVERIFY(!outcome.success);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->httpStatusCode(), 404);
        QCOMPARE(outcome.error->message(), QString("Not Found"));
        QCOMPARE(outcome.error->userMessage(), QString("Not Found"));
    }

    void stalledTransferTimesOut() {
        panel.setReply("GET", "/slow", FakePanelReply::never());
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = run(request("/slow").timeout(300), "get");
        QVERIFY(outcome.error);
        QVERIFY(outcome.error->isTimeoutError());
        QCOMPARE(outcome.error->userMessage(), QString("Connection timed out"));
        QVERIFY2(clock.elapsed() < 5000, "the transfer timeout did not apply");

        const Outcome async = run(request("/slow").timeout(300), "getAsync");
        QVERIFY(async.error && async.error->isTimeoutError());
    }

    // A request that never left is a connection failure, and nothing was done however much it acts.
    void connectionFailures_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("noRoute");
        for (const char* kind : {"get", "post", "postAsync"}) {
            QTest::addRow("refused, %s", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("no route, %s", kind) << QString::fromLatin1(kind) << true;
        }
    }

    void connectionFailures() {
        QFETCH(QString, kind);
        QFETCH(bool, noRoute);
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();

        // TCP to a broadcast address: the kernel says "Network is unreachable" before any packet, as it
        // does with no route at all.
        const QUrl address(noRoute ? QStringLiteral("http://255.255.255.255:9/x")
                                   : QStringLiteral("http://127.0.0.1:%1/x").arg(port));
        NetworkRequest req = NetworkHandler::getDirectInstance()->request().url(address);
        if (kind.startsWith("post"))
            req.body("{\"order\":1}").sentOnce();
        const Outcome outcome = run(req, kind);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->httpStatusCode(), 0);
        QVERIFY(outcome.error->isConnectionError());
        QCOMPARE(outcome.error->userMessage(), QString("Unable to connect to server"));
        QVERIFY(!outcome.error->message().isEmpty());
        QVERIFY(!outcome.error->outcomeUnknown());
    }

    // A call that acts goes out once: a connection closed after it was sent (Qt sends an ordinary request
    // again then) fails it, a failure that leaves its outcome unknown; an answer comes through as ever. A
    // gateway's own 502 or 504 page says nothing of what the panel behind it did.
    void sentOnceIsNeverSentAgain_data() {
        QTest::addColumn<bool>("once");
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("unknown");
        const QByteArray page = "<html><body><h1>504 Gateway Time-out</h1></body></html>";
        QTest::newRow("answered") << true << FakePanelReply::success(QJsonObject{{"n", 7}}) << 1 << false;
        QTest::newRow("reset") << true << FakePanelReply::drop() << 1 << true;
        QTest::newRow("cut short") << true << FakePanelReply::success(QJsonObject{{"n", 7}}).withBodyCutAfter(9)
                                   << 1 << true;
        QTest::newRow("error status") << true << FakePanelReply::error(500, "boom") << 1 << false;
        QTest::newRow("reset, an ordinary post is sent again") << false << FakePanelReply::drop() << 2 << true;
        QTest::newRow("gateway's 504 page")
            << true << FakePanelReply::raw(page, 504, "text/html") << 1 << true;
        QTest::newRow("gateway's 502 page")
            << true << FakePanelReply::raw(page, 502, "text/html") << 1 << true;
        QTest::newRow("gateway's 502, no body") << true << FakePanelReply::raw("", 502, "") << 1 << true;
        QTest::newRow("502 with the panel's msg")
            << true << FakePanelReply::error(502, "Order is closed") << 1 << false;
        QTest::newRow("503 page") << true << FakePanelReply::raw(page, 503, "text/html") << 1 << false;
        QTest::newRow("500 page") << true << FakePanelReply::raw(page, 500, "text/html") << 1 << false;
        QTest::newRow("504 page, an ordinary post")
            << false << FakePanelReply::raw(page, 504, "text/html") << 1 << false;
    }

    void sentOnceIsNeverSentAgain() {
        QFETCH(bool, once);
        QFETCH(FakePanelReply, reply);
        QFETCH(int, requests);
        QFETCH(bool, unknown);
        panel.setReply("POST", "/pay", reply);
        panel.setReply("GET", "/before", FakePanelReply::success());
        for (const QString kind : {QStringLiteral("post"), QStringLiteral("postAsync")}) {
            // On a connection kept open from the call before, as the panel's calls go.
            QVERIFY(run(request("/before"), "get").success);
            panel.clearRequests();
            const Outcome outcome = run(request("/pay").body("{\"order\":1}").sentOnce(once), kind);
            QCOMPARE(panel.requestCount("POST", "/pay"), requests);
            QCOMPARE(panel.lastRequest().body, QByteArray("{\"order\":1}"));
            QCOMPARE(panel.lastRequest().header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(outcome.success, !outcome.error.has_value());
            QCOMPARE(outcome.error && outcome.error->outcomeUnknown(), unknown);
            if (outcome.success)
                QCOMPARE(outcome.body, QByteArray("{\"data\":{\"n\":7},\"msg\":\"success\"}"));
        }
    }

    // A 307 or 308 asks for a call that acts at another address, the first having done nothing: it goes
    // there once, with its body, where its redirect policy lets it, and never further. A 301 or 302 would
    // make it a GET: not followed, a failure. A 303 says it was done: its outcome is unknown.
    void sentOnceRedirects_data() {
        QTest::addColumn<int>("status");
        // Where it points: "landing", "other origin", "again" (a 307 to the landing), "closed" (a refusal),
        // "nowhere" (no address).
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("token");
        QTest::addColumn<int>("landed");
        QTest::addColumn<QString>("userMessage"); // empty: answered by the landing
        QTest::addColumn<bool>("unknown");
        const QString serverText = "Server error, please try again later";
        QTest::newRow("307") << 307 << "landing" << false << 1 << "" << false;
        QTest::newRow("308 with a token") << 308 << "landing" << true << 1 << "" << false;
        QTest::newRow("307 to another origin") << 307 << "other origin" << false << 1 << "" << false;
        QTest::newRow("307 with a token to another origin")
            << 307 << "other origin" << true << 0 << serverText << false;
        QTest::newRow("307 twice") << 307 << "again" << true << 0 << serverText << false;
        QTest::newRow("307 to an address that refuses")
            << 307 << "closed" << false << 0 << "Unable to connect to server" << false;
        QTest::newRow("307 without an address") << 307 << "nowhere" << false << 0 << serverText << false;
        QTest::newRow("301") << 301 << "landing" << false << 0 << serverText << false;
        QTest::newRow("302 with a token") << 302 << "landing" << true << 0 << serverText << false;
        QTest::newRow("303 with a token") << 303 << "landing" << true << 0 << serverText << true;
    }

    void sentOnceRedirects() {
        QFETCH(int, status);
        QFETCH(QString, location);
        QFETCH(bool, token);
        QFETCH(int, landed);
        QFETCH(QString, userMessage);
        QFETCH(bool, unknown);
        FakePanel other;
        QVERIFY(other.listen());
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QString closed = QStringLiteral("http://127.0.0.1:%1/landing").arg(probe.serverPort());
        probe.close();
        const QMap<QString, QString> targets{{"landing", "/landing"},
                                             {"other origin", other.url("/landing").toString()},
                                             {"again", "/again"},
                                             {"closed", closed},
                                             {"nowhere", ""}};
        const FakePanelReply answer = FakePanelReply::success(QJsonObject{{"n", 7}});
        panel.setReply("*", "/moved", FakePanelReply::redirect(status, targets[location].toUtf8()));
        panel.setReply("*", "/again", FakePanelReply::redirect(307, "/landing"));
        panel.setReply("*", "/landing", answer);
        other.setReply("*", "/landing", answer);
        FakePanel& landing = location == "other origin" ? other : panel;

        for (const char* kind : {"post", "postAsync"}) {
            panel.clearRequests();
            other.clearRequests();
            NetworkRequest req = request("/moved").body("{\"order\":1}").sentOnce();
            if (token)
                req.authToken("session-secret");
            const Outcome outcome = run(req, kind);
            QCOMPARE(panel.requestCount("*", "/moved"), 1);
            QCOMPARE(landing.requestCount("*", "/landing"), landed);
            for (const FakePanelRequest& seen : landing.requests("*", "/landing")) {
                QCOMPARE(seen.method, QByteArray("POST"));
                QCOMPARE(seen.body, QByteArray("{\"order\":1}"));
                QCOMPARE(seen.header("Authorization"),
                         token ? QByteArray("Bearer session-secret") : QByteArray());
            }
            if (location != "other origin")
                QCOMPARE(other.requestCount(), 0);
            QCOMPARE(outcome.success, userMessage.isEmpty());
            if (outcome.success) {
                QCOMPARE(outcome.body, QByteArray("{\"data\":{\"n\":7},\"msg\":\"success\"}"));
                continue;
            }
            QVERIFY(outcome.error);
            QCOMPARE(outcome.error->userMessage(), userMessage);
            QCOMPARE(outcome.error->outcomeUnknown(), unknown);
        }
    }

    void asyncOutlivesItsBuilder() {
        panel.setReply("GET", "/later", FakePanelReply::success(QJsonObject{{"n", 7}}).withDelay(50));
        QJsonDocument received;
        int calls = 0;
        {
            NetworkRequest req = request("/later");
            req.getAsync(
                this, [&](QJsonDocument doc) { received = doc, ++calls; }, [&](NetworkError) { ++calls; });
            QCOMPARE(calls, 0); // never inside the call that started it
        }
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, waitMs(10000));
        QCOMPARE(received.object().value("data").toObject().value("n").toInt(), 7);
    }

    void destroyedContextGetsNoCallback() {
        TempEnvironment env;
        panel.setReply("GET", "/held", FakePanelReply::success().withHold());
        auto* context = new QObject;
        bool called = false;
        request("/held").getAsync(
            context, [&](QJsonDocument) { called = true; }, [&](NetworkError) { called = true; });
        QVERIFY(panel.waitForRequestCount(1));
        delete context;
        panel.releaseHeld();
        QTest::qWait(200);
        QVERIFY(!called);
        QVERIFY(logText().contains("request url: "));
        QVERIFY(!logText().contains("request completed in "));
    }

    void logLinesHoldNoSecrets() {
        TempEnvironment env;
        panel.setReply("POST", "/api/subscribe", FakePanelReply::success());
        QUrl url = panel.url("/api/subscribe?token=plan-secret");
        url.setUserInfo("user:user-password");
        QVERIFY(run(NetworkHandler::getDirectInstance()
                        ->request()
                        .url(url)
                        .header("Authorization", "session-secret")
                        .body("{\"password\":\"body-secret\"}"),
                    "post")
                    .success);
        QCOMPARE(panel.lastRequest().queryItem("token"), QString("plan-secret")); // the query was sent

        const QStringList lines = logText().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        const QString shown = panel.url("/api/subscribe").toString();
        QVERIFY2(lines[0].endsWith("]: request url: " + shown), qPrintable(lines[0]));
        static const QRegularExpression completed("\\]: request completed in \\d+ms: (.*)$");
        const QRegularExpressionMatch match = completed.match(lines[1]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[1]));
        QCOMPARE(match.captured(1), shown);
        for (const char* secret : {"plan-secret", "user-password", "session-secret", "body-secret", "token="})
            QVERIFY2(!logText().contains(secret), secret);
    }

    void unwritableLogFolderKeepsRequestsWorking() {
        TempEnvironment env;
        // A file where the data directory's parent should be: the directory cannot be made.
        QFile blocker(env.dataHome() + "/tervo");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        panel.setReply("GET", "/ok", FakePanelReply::success());
        QVERIFY(run(request("/ok"), "get").success);
        QVERIFY(run(request("/ok"), "getAsync").success);
        QVERIFY(QFileInfo(env.dataHome() + "/tervo").isFile());
    }

    // Credentials in a header or in the body (a password, a code) never follow a redirect to another
    // origin; everything else (the plan body, the version file) does.
    void redirectsWithCredentialsStayInOrigin_data() {
        QTest::addColumn<QString>("credential"); // "", "header", "bearer" or "body"
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("crossOrigin");
        QTest::addColumn<bool>("followed");

        QTest::newRow("no credential, other origin") << ""
                                                     << "get" << 302 << true << true;
        QTest::newRow("plan body, other origin, 307") << ""
                                                      << "getRawAsync" << 307 << true << true;
        QTest::newRow("plain post, other origin, 307") << ""
                                                       << "post" << 307 << true << true;
        QTest::newRow("panel token, other origin") << "header"
                                                   << "get" << 302 << true << false;
        QTest::newRow("bearer, other origin") << "bearer"
                                              << "get" << 302 << true << false;
        QTest::newRow("panel token, same origin") << "header"
                                                  << "get" << 302 << false << true;
        QTest::newRow("secret body, other origin, 307") << "body"
                                                        << "post" << 307 << true << false;
        QTest::newRow("secret body, other origin, 302") << "body"
                                                        << "post" << 302 << true << false;
        QTest::newRow("secret body async, other origin, 307") << "body"
                                                              << "postAsync" << 307 << true << false;
        QTest::newRow("secret body, other origin, 308") << "body"
                                                        << "post" << 308 << true << false;
        QTest::newRow("secret body, same origin, 307") << "body"
                                                       << "post" << 307 << false << true;
    }

    void redirectsWithCredentialsStayInOrigin() {
        QFETCH(QString, credential);
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(bool, crossOrigin);
        QFETCH(bool, followed);
        FakePanel other;
        QVERIFY(other.listen());
        other.setReply("*", "/landing", FakePanelReply::success());
        panel.setReply("*", "/landing", FakePanelReply::success());
        const QUrl target = (crossOrigin ? other.url("/landing") : panel.url("/landing"));
        panel.setReply("*", "/moved", FakePanelReply::redirect(status, target.toEncoded()));

        NetworkRequest req = request("/moved").body(R"({"password":"body-secret"})");
        if (credential == "header")
            req.header("Authorization", "session-secret");
        else if (credential == "bearer")
            req.authToken("controller-secret");
        else if (credential == "body")
            req.secretBody();
        const Outcome outcome = run(req, kind);

        FakePanel& landing = crossOrigin ? other : panel;
        QCOMPARE(landing.requestCount("*", "/landing"), followed ? 1 : 0);
        // Qt 6.4 now and then ends a followed 307 POST with UnknownNetworkError after the landing's
        // 200 reply arrived (about one run in fifteen here); what matters is where the request went.
        const bool qtQuirk = followed && outcome.error && kind.startsWith(QLatin1String("post")) &&
                             outcome.error->errorCode() == QNetworkReply::UnknownNetworkError &&
                             outcome.error->httpStatusCode() == 200;
        if (!qtQuirk) {
            QCOMPARE(outcome.success, followed);
            QCOMPARE(bool(outcome.error), !followed);
        }
        if (!crossOrigin || !followed)
            QCOMPARE(other.requestCount(), 0);
    }

    // Hostile bodies end as failures in bounded time: a drip by the overall deadline, an endless or
    // oversize body by the reply size limit. The failure text is never the body.
    void hostileBodiesEndAsFailures_data() {
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("limit"); // 0: the default
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<QString>("userMessage");

        const QString timedOut = "Connection timed out";
        const QString serverText = "Server error, please try again later";
        // 1 byte every 100 ms: the inactivity time-out (1500 ms) never fires, the deadline does.
        const FakePanelReply drip = FakePanelReply::drip(QByteArray(600, ' '), 100);
        QTest::newRow("drip get") << drip << "get" << qint64(0) << true << timedOut;
        QTest::newRow("drip getAsync") << drip << "getAsync" << qint64(0) << true << timedOut;
        QTest::newRow("drip getRawAsync") << drip << "getRawAsync" << qint64(0) << true << timedOut;
        QTest::newRow("drip put") << drip << "put" << qint64(0) << true << timedOut;
        QTest::newRow("endless get") << FakePanelReply::endless() << "get" << qint64(0) << false
                                     << serverText;
        QTest::newRow("endless raw, plan configuration limit")
            << FakePanelReply::endless() << "getRaw" << ReplyLimit::PlanConfiguration << false << serverText;
        QTest::newRow("endless error body postAsync")
            << FakePanelReply::endless(500) << "postAsync" << qint64(0) << false << serverText;
        const qint64 gigabyte = 1024 * 1024 * 1024;
        QTest::newRow("oversize declared")
            << FakePanelReply::oversize(gigabyte) << "get" << qint64(0) << false << serverText;
        QTest::newRow("oversize msg undeclared")
            << FakePanelReply::oversize(gigabyte, R"({"msg":")", R"("})", false) << "postAsync" << qint64(0)
            << false << serverText;
        QTest::newRow("oversize 400 msg")
            << FakePanelReply::oversize(ReplyLimit::PanelJson, R"({"msg":")", R"("})").withStatus(400)
            << "post" << qint64(0) << false << serverText;
        QTest::newRow("version file over its limit")
            << FakePanelReply::oversize(ReplyLimit::VersionFile + 1) << "getRawAsync"
            << ReplyLimit::VersionFile << false << serverText;
    }

    void hostileBodiesEndAsFailures() {
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, kind);
        QFETCH(qint64, limit);
        QFETCH(bool, timedOut);
        QFETCH(QString, userMessage);
        panel.setReply("*", "/hostile", reply);
        const qint64 before = panel.streamedBytes();

        QElapsedTimer clock;
        clock.start();
        // A short deadline for the drips; the size limit must win on its own over the default one.
        NetworkRequest req = request("/hostile").timeout(timedOut ? 1500 : 30000);
        if (limit > 0)
            req.maxReplySize(limit);
        const Outcome outcome = run(req, kind);
        QVERIFY(!outcome.success);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->isTimeoutError(), timedOut);
        QCOMPARE(outcome.error->userMessage(), userMessage);
        // On a loaded machine a drip can stall past the inactivity time-out before the deadline cuts it;
        // both end it as a time-out, and only the deadline can end it before the drip runs out (60 s).
        if (!timedOut)
            QCOMPARE(outcome.error->message(), userMessage);
        QVERIFY2(clock.elapsed() < 30000, "the transfer was not cut off");
        // Cut off, not read to the end: what the panel got out is the limit plus what the socket buffers and
        // queued chunks hold, far below the gigabyte bodies of these rows.
        const qint64 effectiveLimit = limit > 0 ? limit : ReplyLimit::PanelJson;
        QVERIFY2(panel.streamedBytes() - before < effectiveLimit + 256 * 1024 * 1024,
                 qPrintable(QString::number(panel.streamedBytes() - before)));
    }

    void bodyJustUnderTheLimitArrives() {
        const qint64 limit = 256 * 1024;
        panel.setReply("GET", "/big", FakePanelReply::oversize(limit - 2, "[", "]"));
        const Outcome outcome = run(request("/big").maxReplySize(limit), "getRawAsync");
        QVERIFY(outcome.success);
        QCOMPARE(outcome.body.size(), limit);
    }

    // What a reply is read into is worked out on the panel reader: a read that takes a while keeps the
    // calling thread free, synchronous or not, and its result comes back on that thread.
    void readingRunsOnThePanelReader_data() {
        QTest::addColumn<bool>("synchronous");
        QTest::newRow("get") << true;
        QTest::newRow("getAsync") << false;
    }

    void readingRunsOnThePanelReader() {
        QFETCH(bool, synchronous);
        panel.setReply("GET", "/read", FakePanelReply::success(QJsonObject{{"n", 5}}));
        // The read lasts until the calling thread's loop has turned meanwhile (20 s at most): a read on that
        // thread, or that thread blocked on the reader, never sees it turn, however fast the machine.
        std::atomic<bool> reading{false};
        std::atomic<bool> callerTurned{false};
        bool turnedWhileReading = false;
        const auto slowRead = [&](const QByteArray& body) {
            reading = true;
            const QDeadlineTimer limit(20000);
            while (!callerTurned && !limit.hasExpired())
                QThread::msleep(5);
            turnedWhileReading = callerTurned;
            return std::make_pair(QThread::currentThread(), QJsonDocument::fromJson(body));
        };
        QTimer turn;
        connect(&turn, &QTimer::timeout, this, [&] { callerTurned = reading.load(); });
        turn.start(5);
        std::optional<std::pair<QThread*, QJsonDocument>> result;
        QThread* answeredOn = nullptr;
        if (synchronous) {
            result = request("/read").get(slowRead);
            answeredOn = QThread::currentThread();
        } else {
            request("/read").getAsync(
                this, slowRead,
                [&](std::pair<QThread*, QJsonDocument> read) {
                    result = read;
                    answeredOn = QThread::currentThread();
                },
                [](NetworkError) {});
            QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
        }
        QVERIFY(result->first != QThread::currentThread());
        QCOMPARE(answeredOn, QThread::currentThread());
        QCOMPARE(result->second.object().value("data").toObject().value("n").toInt(), 5);
        QVERIFY2(turnedWhileReading, "the calling thread's loop did not turn while the reply was read");
    }

    // A caller's reads in order: a later reply read quickly still comes after an earlier one read slowly, so
    // a handler never puts an older answer over a newer one.
    void readsComeBackInTheOrderTheRepliesEnded() {
        panel.setReply("GET", "/first", FakePanelReply::success(QJsonObject{{"n", 1}}));
        panel.setReply("GET", "/second", FakePanelReply::success(QJsonObject{{"n", 2}}).withDelay(100));
        QList<int> order;
        const auto read = [](const QByteArray& body) {
            const int n = QJsonDocument::fromJson(body).object().value("data").toObject().value("n").toInt();
            if (n == 1)
                QThread::msleep(600);
            return n;
        };
        const auto done = [&](int n) { order.append(n); };
        request("/first").getAsync(this, read, done, [](NetworkError) {});
        request("/second").getAsync(this, read, done, [](NetworkError) {});
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 20000);
        QCOMPARE(order, (QList<int>{1, 2}));
    }

    // A caller's long read (a popup list at its cap) keeps neither another caller's answer nor a synchronous
    // call waiting, and a caller's own answers still come in the order its replies ended. The long read is
    // held until released; a reader that queues the small one behind it would answer that only once the
    // fallback has released it.
    void smallReplyAnsweredWhileABigOneIsRead_data() {
        QTest::addColumn<bool>("synchronous");
        QTest::newRow("another caller") << false;
        QTest::newRow("a synchronous call") << true;
    }

    void smallReplyAnsweredWhileABigOneIsRead() {
        QFETCH(bool, synchronous);
        panel.setReply("GET", "/popups", FakePanelReply::success());
        panel.setReply("GET", "/small", FakePanelReply::success());
        struct Latch {
            QSemaphore open;
            std::atomic_bool entered = false;
            std::atomic_bool released = false;
            void release() {
                if (!released.exchange(true))
                    open.release();
            }
        };
        const auto latch = std::make_shared<Latch>();
        const auto releaseAtEnd = qScopeGuard([latch] { latch->release(); });
        QStringList answers;
        const auto answer = [&answers](const QString& text) { answers << text; };
        const auto named = [](const QString& text) { return [text](const QByteArray&) { return text; }; };
        QObject popups;
        QObject plans;
        QSignalSpy ended(NetworkHandler::getDirectInstance()->accessManager(),
                         &QNetworkAccessManager::finished);

        request("/popups").getAsync(
            &popups,
            [latch](const QByteArray&) {
                latch->entered = true;
                latch->open.acquire();
                return QStringLiteral("popups, long");
            },
            answer, {});
        QTRY_VERIFY_WITH_TIMEOUT(latch->entered, 20000);
        request("/popups").getAsync(&popups, named("popups, second"), answer, {});
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 20000);

        QTimer fallback;
        fallback.setSingleShot(true);
        fallback.callOnTimeout([latch] { latch->release(); });
        fallback.start(20000);
        if (synchronous) {
            answer(request("/small").get(named("small")));
        } else {
            request("/small").getAsync(&plans, named("small"), answer, {});
            QTRY_VERIFY_WITH_TIMEOUT(!answers.isEmpty(), 40000);
        }
        QVERIFY2(answers == QStringList{"small"} && !latch->released,
                 qPrintable("answered only once the long read was released: " + answers.join(", ")));

        latch->release();
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, 20000);
        QCOMPARE(answers, (QStringList{"small", "popups, long", "popups, second"}));
    }

    // Reads that end at once, asked for as fast as the caller can: each answer comes back once, and never
    // from within the call that asked. The caller and the reader's threads share one core, as on a loaded
    // machine, so a read often ends while its caller is still asking.
    void quickReadsComeBackOnceEach() {
        const QList<pid_t> readers = readerThreads();
        QCOMPARE(readers.size(), PanelReader::kThreads);
        const OneCore oneCore(QList<pid_t>{::gettid()} + readers);
        QObject context;
        qint64 asked = 0;
        qint64 answered = 0;
        qint64 answeredWhileAsking = 0;
        bool asking = false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 3000) {
            for (int i = 0; i < 2; ++i) {
                ++asked;
                asking = true;
                PanelReader::run<int>(
                    &context, [] { return 1; },
                    [&](int) {
                        ++answered;
                        answeredWhileAsking += asking;
                    },
                    {});
                asking = false;
            }
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(answered, asked, 20000);
        QCOMPARE(answeredWhileAsking, 0);
    }

    // A read holds its body and little more: the reply and what its guard took out of it are gone before
    // the read starts, for a synchronous call (every ticket call) as for the others. The call is made from
    // the event loop, as the window makes it; the body is large enough for the bound to stand clear of
    // what the sanitizer's allocator adds.
    void readHoldsLittleBeyondItsBody_data() {
        QTest::addColumn<bool>("synchronous");
        QTest::newRow("get") << true;
        QTest::newRow("getAsync") << false;
    }

    void readHoldsLittleBeyondItsBody() {
        QFETCH(bool, synchronous);
        const qint64 size = 96 * 1024 * 1024;
        panel.setReply("GET", "/large", FakePanelReply::oversize(size - 2, "[", "]"));
        std::atomic<qint64> whileReading = 0;
        const auto read = [this, &whileReading](const QByteArray& body) {
            // Once the calling thread has done what it had queued when the reply ended, what is left is
            // held for the whole read.
            QSemaphore turned;
            QMetaObject::invokeMethod(this, [&turned] { turned.release(); }, Qt::QueuedConnection);
            turned.acquire();
            whileReading = statusBytes("VmRSS");
            return body.size();
        };
        NetworkRequest large = request("/large").maxReplySize(2 * size);
        std::optional<qsizetype> got;
        PeakMemory memory;
        QVERIFY2(memory.before > 0, "no /proc/self/status");
        QEventLoop window;
        QTimer::singleShot(0, &window, [&] {
            if (!synchronous) {
                large.getAsync(
                    this, read, [&](qsizetype read) { got = read, window.quit(); },
                    [&](NetworkError) { window.quit(); });
                return;
            }
            try {
                got = large.get(read);
            } catch (const NetworkError&) {
            }
            window.quit();
        });
        QTimer giveUp;
        giveUp.callOnTimeout(&window, &QEventLoop::quit);
        giveUp.start(60000);
        window.exec();
        const qint64 peak = memory.stop();
        QVERIFY(got.has_value());
        QCOMPARE(*got, size);
        qInfo("%lld MB before, %lld MB above it while reading, %lld MB at the peak", memory.before >> 20,
              (whileReading - memory.before) >> 20, (peak - memory.before) >> 20);
        QVERIFY2(whileReading - memory.before < size + size / 2,
                 qPrintable(QStringLiteral("%1 MB while reading").arg((whileReading - memory.before) >> 20)));
    }

    // A read that fails fails the call as the request layer's own failures do; one whose context went
    // while it ran is dropped.
    void readFailuresAndGoneContexts() {
        panel.setReply("GET", "/bad", FakePanelReply::success());
        const auto refuse = [](const QByteArray&) -> int {
            throw NetworkError(QNetworkReply::UnknownContentError, QStringLiteral("Unreadable"), 200);
        };
        try {
            request("/bad").get(refuse);
            QFAIL("a failed read returned");
        } catch (const NetworkError& error) {
            QCOMPARE(error.message(), QStringLiteral("Unreadable"));
        }
        QString failure;
        request("/bad").getAsync(
            this, refuse, [](int) {}, [&](NetworkError error) { failure = error.message(); });
        QTRY_COMPARE_WITH_TIMEOUT(failure, QStringLiteral("Unreadable"), 20000);

        auto* context = new QObject;
        std::atomic_bool reading = false;
        std::atomic_bool read = false;
        bool called = false;
        request("/bad").getAsync(
            context,
            [&](const QByteArray&) {
                reading = true;
                QThread::msleep(300);
                read = true;
                return 0;
            },
            [&](int) { called = true; }, [&](NetworkError) { called = true; });
        QTRY_VERIFY_WITH_TIMEOUT(reading, 20000);
        delete context;
        QTRY_VERIFY_WITH_TIMEOUT(read, 20000);
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }

    void quitDuringSynchronousCall() {
        panel.setReply("PUT", "/never", FakePanelReply::never());
        QStringList outcomes;
        auto attempt = [&] {
            try {
                request("/never").body("{}").put();
                outcomes << "success";
            } catch (const NetworkError& error) {
                outcomes << (error.errorCode() == QNetworkReply::OperationCanceledError ? "cancelled"
                                                                                        : "other");
            }
        };
        QTimer::singleShot(0, this, [&] {
            attempt(); // waiting when the application quits
            attempt(); // started while the application is quitting
        });
        QTimer::singleShot(300, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        QCOMPARE(outcomes, (QStringList{"cancelled", "cancelled"}));
    }
};

QTEST_GUILESS_MAIN(TestNetworkRequest)
#include "tst_networkrequest.moc"

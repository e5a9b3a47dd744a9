/*
 * Checks how the engine starts, refuses, switches its selector and stops. Each test writes a JSON
 * configuration to a temporary file and hands its path to start(), where an empty answer means
 * success and other text is the reason for refusal. Requests then go over HTTP to the port that
 * init() picked and config() wrote into the file, so the port must be chosen before a
 * configuration is built. The engine runs inside the test process and outlives a single call, so
 * cleanup() stops it between tests. The same executable also serves as the child of one test,
 * chosen by an environment variable in main().
 */
#include "engine.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

// The engine stand-in, driven through its two entry points and its controller on loopback.
class TestEngine : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Picked anew by init() before each test and each data row; config() and send() both read it,
    // so they agree on where the controller listens.
    quint16 m_port = 0;
    QNetworkAccessManager m_nam;

    // Listening on port 0 lets the system choose. The probe closes when it goes out of scope,
    // which leaves the number free for the engine to bind. If listening fails, the result is 0,
    // which init() rejects.
    static quint16 freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // Builds one vless outbound per member, then the selector "proxy" over them, then "direct":
    // members a and b give the tags a, b, proxy, direct. The selector names no default, and the
    // tests expect the first member to be the current one after a start.
    QJsonObject config(const QStringList& members, const QString& secret = QStringLiteral("s3cret")) const {
        QJsonArray outbounds;
        for (const QString& tag : members)
            outbounds.append(QJsonObject{{"type", "vless"}, {"tag", tag}});
        outbounds.append(QJsonObject{
            {"type", "selector"}, {"tag", "proxy"}, {"outbounds", QJsonArray::fromStringList(members)}});
        outbounds.append(QJsonObject{{"type", "direct"}, {"tag", "direct"}});
        return QJsonObject{
            {"inbounds", QJsonArray{QJsonObject{{"type", "tun"}, {"tag", "tun-in"}}}},
            {"outbounds", outbounds},
            {"experimental",
             QJsonObject{{"clash_api",
                          QJsonObject{{"external_controller", QStringLiteral("127.0.0.1:%1").arg(m_port)},
                                      {"secret", secret}}}}}};
    }

    // Each call overwrites the same file, so only the latest configuration exists. The QFile
    // closes, and so flushes, when the function returns, before a caller can pass the path to
    // start().
    QString write(const QByteArray& content) {
        const QString path = m_dir.filePath(QStringLiteral("config.json"));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
        return path;
    }

    QString startWith(const QByteArray& content) { return QString::fromUtf8(start(write(content).toUtf8())); }

    struct Reply {
        int status;
        QJsonObject body;
    };

    // Sends one request and waits in a local event loop until it finishes. The finished signal
    // comes from the event loop, so connecting after the send does not miss it. Without an HTTP
    // answer the status is 0, and a body that is not a JSON object becomes an empty object.
    Reply send(const QByteArray& method, const QString& path, const QByteArray& auth,
               const QByteArray& body = {}) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
        // A null array means no Authorization header at all, which the "no auth" row relies on.
        if (!auth.isNull())
            request.setRawHeader("Authorization", auth);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = m_nam.sendCustomRequest(request, method, body);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        Reply result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     QJsonDocument::fromJson(reply->readAll()).object()};
        reply->deleteLater();
        return result;
    }

    QString now() { return send("GET", "/proxies/proxy", "Bearer s3cret").body.value("now").toString(); }

private Q_SLOTS:
    void init() {
        m_port = freePort();
        QVERIFY(m_port != 0);
    }
    // Runs after every test and row, including those where no start succeeded, so stop() must also
    // answer with an empty text when nothing is running.
    void cleanup() { QCOMPARE(QString::fromUtf8(stop()), QString()); }

    // The error column is a fragment to be found in the answer, not the whole text.
    void refusesBadConfiguration_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        QTest::newRow("not json") << QByteArray("{oops") << "decode config";
        QTest::newRow("array") << QByteArray("[]") << "not an object";
        QTest::newRow("no outbounds") << QByteArray("{}") << "outbounds";
        QTest::newRow("unknown member")
            << QByteArray("{\"outbounds\":[{\"type\":\"selector\",\"tag\":\"proxy\",\"outbounds\":[\"x\"]}]}")
            << "outbound not found: x";
        QTest::newRow("lists itself")
            << QByteArray(
                   "{\"outbounds\":[{\"type\":\"selector\",\"tag\":\"proxy\",\"outbounds\":[\"proxy\"]}]}")
            << "lists itself";
        QTest::newRow("bad controller") << QByteArray("{\"outbounds\":[],\"experimental\":{\"clash_api\":{"
                                                      "\"external_controller\":\"nowhere\"}}}")
                                        << "invalid external_controller";
    }
    void refusesBadConfiguration() {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        const QString result = startWith(content);
        QVERIFY2(result.contains(error), qPrintable(result));
        // A refused start leaves the engine stopped: a good configuration starts afterwards.
        QCOMPARE(startWith(QJsonDocument(config({"a"})).toJson()), QString());
    }

    void missingFileIsAnError() {
        QVERIFY(!QString::fromUtf8(start(m_dir.filePath("absent.json").toUtf8())).isEmpty());
    }

    // The last column is the member expected to be current after the request: b or the quoted tag
    // after a 204, and still a after each refusal.
    void controllerSwitchesTheSelector_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("auth");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("now");
        QTest::newRow("switch") << QByteArray("PUT") << "/proxies/proxy" << QByteArray("Bearer s3cret")
                                << QByteArray("{\"name\":\"b\"}") << 204 << "b";
        // The body on the wire is {"name":"q\"u\\o"}, which decodes to the tag q"u\o. The row
        // covers unescaping in the request and escaping in the reply that now() reads.
        QTest::newRow("quoted tag") << QByteArray("PUT") << "/proxies/proxy" << QByteArray("Bearer s3cret")
                                    << QByteArray("{\"name\":\"q\\\"u\\\\o\"}") << 204 << "q\"u\\o";
        QTest::newRow("wrong secret") << QByteArray("PUT") << "/proxies/proxy" << QByteArray("Bearer nope")
                                      << QByteArray("{\"name\":\"b\"}") << 401 << "a";
        QTest::newRow("no auth") << QByteArray("PUT") << "/proxies/proxy" << QByteArray()
                                 << QByteArray("{\"name\":\"b\"}") << 401 << "a";
        QTest::newRow("not a member") << QByteArray("PUT") << "/proxies/proxy" << QByteArray("Bearer s3cret")
                                      << QByteArray("{\"name\":\"zz\"}") << 400 << "a";
        QTest::newRow("bad body") << QByteArray("PUT") << "/proxies/proxy" << QByteArray("Bearer s3cret")
                                  << QByteArray("name=b") << 400 << "a";
        QTest::newRow("unknown selector")
            << QByteArray("PUT") << "/proxies/other" << QByteArray("Bearer s3cret")
            << QByteArray("{\"name\":\"b\"}") << 404 << "a";
    }
    void controllerSwitchesTheSelector() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, auth);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, now);
        QCOMPARE(startWith(QJsonDocument(config({"a", "b", "q\"u\\o"})).toJson()), QString());
        QCOMPARE(send(method, path, auth, body).status, status);
        // The fetched column hides the method of the same name, hence the explicit this. It asks
        // about "proxy" even in the row that addressed another selector.
        QCOMPARE(this->now(), now);
    }

    void readsSelectorAndInbounds() {
        QCOMPARE(startWith(QJsonDocument(config({"a", "b"})).toJson()), QString());
        const QJsonObject selector = send("GET", "/proxies/proxy", "Bearer s3cret").body;
        QCOMPARE(selector.value("all").toArray(), QJsonArray({"a", "b"}));
        // The inbound is reported by its type, "tun", not by its tag, "tun-in".
        QCOMPARE(send("GET", "/configs", "Bearer s3cret").body.value("inbounds").toArray(),
                 QJsonArray{"tun"});
    }

    void startTwiceIsRefused() {
        const QByteArray content = QJsonDocument(config({"a"})).toJson();
        QCOMPARE(startWith(content), QString());
        // The first engine keeps running after this refusal; cleanup() stops it.
        QCOMPARE(startWith(content), QStringLiteral("engine already running"));
    }

    void stopReleasesThePort() {
        QCOMPARE(startWith(QJsonDocument(config({"a"})).toJson()), QString());
        QCOMPARE(QString::fromUtf8(stop()), QString());
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, m_port));
        // The port has to be given up again, or the following start could not listen on it.
        server.close();
        QCOMPARE(startWith(QJsonDocument(config({"a"})).toJson()), QString());
    }

    void busyPortFailsTheStart() {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, m_port));
        QVERIFY(startWith(QJsonDocument(config({"a"})).toJson()).contains("listen"));
        squatter.close();
        // The same configuration starts once the port is free, so the failed attempt left nothing
        // running.
        QCOMPARE(startWith(QJsonDocument(config({"a"})).toJson()), QString());
    }

    // The app quits while connected without calling stop(): the process must still end normally.
    void processEndsWhileRunning() {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The parent starts no engine in this test, so the child can take the port written in this
        // configuration.
        env.insert(QStringLiteral("TERVO_ENGINE_EXIT_CONFIG"), write(QJsonDocument(config({"a"})).toJson()));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.readAllStandardOutput(), QByteArray("started\n"));
        // A crash while the process is torn down would show here, even though "started" was
        // already printed.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

// With the variable set, the process starts the engine, reports it and returns while the engine
// still runs; otherwise it runs the tests. A refused start returns 1 and prints nothing, so the
// parent's comparison of the output fails.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString exitConfig = qEnvironmentVariable("TERVO_ENGINE_EXIT_CONFIG");
    if (!exitConfig.isEmpty()) {
        if (*start(exitConfig.toUtf8().constData()) != '\0')
            return 1;
        std::fputs("started\n", stdout);
        // Standard output is a pipe to the parent and therefore buffered; flushing here delivers
        // the line however the process ends afterwards.
        std::fflush(stdout);
        return 0;
    }
    TestEngine test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_engine.moc"

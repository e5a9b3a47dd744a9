// The TUN helper as its own process, driven over its pipe the way the app drives it, in a runtime folder
// of the test's (it runs as this user here, as under the app's test seam).
#include "config.h"
#include "parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

using Mutation = std::function<void(QJsonObject&)>;

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One running helper and its pipe.
struct Helper {
    QProcess process;

    bool start(const QString& runtimeDir, const QProcessEnvironment& environment =
                                              QProcessEnvironment::systemEnvironment()) {
        process.setProcessEnvironment(environment);
        process.start(qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/src/tervo-tun-helper"),
                      {QStringLiteral("--runtime-dir"), runtimeDir});
        return process.waitForStarted(10000);
    }
    // The next line the helper writes, without its newline; empty when it ended first.
    QByteArray reply() {
        QElapsedTimer timer;
        timer.start();
        while (!process.canReadLine() && process.state() == QProcess::Running && timer.elapsed() < 20000)
            process.waitForReadyRead(200);
        return process.readLine().trimmed();
    }
    QByteArray send(const QByteArray& config) {
        process.write("start " + QByteArray::number(config.size()) + '\n' + config);
        return reply();
    }
    QByteArray stop() {
        process.write("stop\n");
        return reply();
    }
    ~Helper() {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            process.kill();
    }
};

} // namespace

class TestTunHelper : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;
    QString m_runtimeDir;
    quint16 m_port = 0;
    QNetworkAccessManager m_nam;

    // What the app writes in TUN mode for nodes of every kind its share links give.
    QJsonObject appConfig() const {
        QJsonArray outbounds;
        QList<QString> tags;
        for (const char* link :
             {"vless://00000000-0000-0000-0000-000000000001@192.0.2.1:443?security=reality&sni=example.com&"
              "fp=chrome&pbk=key&sid=ab&type=ws&path=%2Fws&host=example.com&flow=xtls-rprx-vision#JP-VIP-1",
              "ss://YWVzLTI1Ni1nY206cHc=@192.0.2.2:8388?plugin=obfs-local%3Bobfs%3Dhttp#US-VIP-2",
              "hysteria2://pw@192.0.2.3:443?sni=example.com&obfs=salamander&obfs-password=o#HK-VIP-3"}) {
            const QString text = QString::fromLatin1(link);
            QUrl url(text, QUrl::TolerantMode);
            if (!parseHandler(url, outbounds, tags, text.left(text.indexOf(QLatin1String("://")))))
                qWarning() << "share link not parsed:" << link;
        }
        return buildConfig(outbounds, tags, QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("s3cret"),
                           QStringLiteral("proxy"), true, tags.value(0));
    }

    int controllerStatus(const QString& path, const QByteArray& secret) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
        request.setRawHeader("Authorization", "Bearer " + secret);
        std::unique_ptr<QNetworkReply> reply(m_nam.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        finished.wait(10000);
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    QString storedConfigPath() const { return m_runtimeDir + QStringLiteral("/config.json"); }

private slots:
    void init() {
        QVERIFY(m_scratch.isValid());
        m_runtimeDir = m_scratch.filePath(
            QStringLiteral("run-%1-%2").arg(QTest::currentTestFunction(), QTest::currentDataTag()));
        m_port = freePort();
    }

    // Everything the app writes passes; the paths in it are replaced by the helper's own.
    void acceptsWhatTheAppWrites() {
        const QJsonObject config = appConfig();
        QCOMPARE(config["outbounds"].toArray().size(), 5);
        Helper helper;
        QVERIFY(helper.start(m_runtimeDir));
        QCOMPARE(helper.reply(), QByteArray("ready"));
        QCOMPARE(helper.send(QJsonDocument(config).toJson()), QByteArray("ok"));

        QCOMPARE(QFileInfo(m_runtimeDir).permissions() & 0x0077, QFileDevice::Permissions());
        QFile stored(storedConfigPath());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.permissions() & 0x0077, QFileDevice::Permissions());
        const QJsonObject written = QJsonDocument::fromJson(stored.readAll()).object();
        QCOMPARE(written["outbounds"], config["outbounds"]);
        QCOMPARE(written["experimental"]["cache_file"]["path"].toString(), m_runtimeDir + "/cache.db");
        const QJsonArray ruleSets = written["route"]["rule_set"].toArray();
        QVERIFY(!ruleSets.isEmpty());
        for (const QJsonValue& ruleSet : ruleSets)
            QVERIFY2(!ruleSet["path"].toString().startsWith(QDir::homePath()), qPrintable(ruleSet["path"].toString()));

        QCOMPARE(controllerStatus(QStringLiteral("/configs"), "s3cret"), 200);
        QCOMPARE(controllerStatus(QStringLiteral("/configs"), "wrong"), 401);
    }

    void refusesConfiguration_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<Mutation>("mutate");
        const auto edit = [](const char* name, Mutation mutation) {
            QTest::newRow(name) << QByteArray() << mutation;
        };
        const auto firstOutbound = [](QJsonObject& config, const std::function<void(QJsonObject&)>& change) {
            QJsonArray outbounds = config["outbounds"].toArray();
            QJsonObject node = outbounds[0].toObject();
            change(node);
            outbounds[0] = node;
            config["outbounds"] = outbounds;
        };
        edit("unknown top-level key", [](QJsonObject& c) { c["services"] = QJsonArray(); });
        edit("unknown outbound key", [firstOutbound](QJsonObject& c) {
            firstOutbound(c, [](QJsonObject& n) { n["detour_command"] = "sh"; });
        });
        edit("certificate path", [firstOutbound](QJsonObject& c) {
            firstOutbound(c, [](QJsonObject& n) {
                QJsonObject tls = n["tls"].toObject();
                tls["certificate_path"] = "/etc/shadow";
                n["tls"] = tls;
            });
        });
        edit("unknown outbound type", [firstOutbound](QJsonObject& c) {
            firstOutbound(c, [](QJsonObject& n) { n["type"] = "socks"; });
        });
        edit("port as text", [firstOutbound](QJsonObject& c) {
            firstOutbound(c, [](QJsonObject& n) { n["server_port"] = "443"; });
        });
        edit("plugin program path", [](QJsonObject& c) {
            QJsonArray outbounds = c["outbounds"].toArray();
            QJsonObject node = outbounds[1].toObject();
            node["plugin"] = "/tmp/plugin";
            outbounds[1] = node;
            c["outbounds"] = outbounds;
        });
        edit("mixed inbound", [](QJsonObject& c) { c["inbounds"] = QJsonArray{createMixedProxy()}; });
        edit("a second inbound", [](QJsonObject& c) { c["inbounds"] = QJsonArray{createTun(), createMixedProxy()}; });
        edit("inbounds not a list", [](QJsonObject& c) { c["inbounds"] = createTun(); });
        edit("controller on every address", [](QJsonObject& c) {
            c["experimental"] = QJsonObject{
                {"clash_api", QJsonObject{{"external_controller", "0.0.0.0:9090"}, {"secret", "s"}}}};
        });
        edit("unknown rule set", [](QJsonObject& c) {
            QJsonObject route = c["route"].toObject();
            route["rule_set"] = QJsonArray{QJsonObject{
                {"tag", "../../etc/passwd"}, {"type", "local"}, {"format", "binary"}, {"path", "/etc/passwd"}}};
            c["route"] = route;
        });
        edit("remote rule set", [](QJsonObject& c) {
            QJsonObject route = c["route"].toObject();
            route["rule_set"] = QJsonArray{QJsonObject{{"tag", "geoip-cn"}, {"type", "remote"}}};
            c["route"] = route;
        });
        edit("no controller", [](QJsonObject& c) { c.remove("experimental"); });
        QTest::newRow("not JSON") << QByteArray("inbounds: tun\n") << Mutation();
        QTest::newRow("JSON list") << QByteArray("[]") << Mutation();
    }

    // Refused before anything is stored or started; the helper stays and answers.
    void refusesConfiguration() {
        QFETCH(QByteArray, raw);
        QFETCH(Mutation, mutate);
        if (mutate) {
            QJsonObject config = appConfig();
            mutate(config);
            raw = QJsonDocument(config).toJson();
        }
        Helper helper;
        QVERIFY(helper.start(m_runtimeDir));
        QCOMPARE(helper.reply(), QByteArray("ready"));
        const QByteArray answer = helper.send(raw);
        QVERIFY2(answer.startsWith("error configuration refused"), answer.constData());
        QVERIFY(!QFileInfo::exists(storedConfigPath()));
        QCOMPARE(controllerStatus(QStringLiteral("/configs"), "s3cret"), 0);
        QCOMPARE(helper.stop(), QByteArray("ok"));
    }

    void refusesRuntimeFolder_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("startedByPkexec");
        QTest::newRow("link to a folder") << "link" << false;
        QTest::newRow("link to nowhere") << "dangling" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("chosen under pkexec") << "none" << true;
    }

    // The folder is never taken through a link, and only a helper the caller runs as itself may choose it.
    void refusesRuntimeFolder() {
        QFETCH(QString, kind);
        QFETCH(bool, startedByPkexec);
        const QString target = m_scratch.filePath(QStringLiteral("target-%1").arg(kind));
        if (kind == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(target));
            QVERIFY(QFile::link(target, m_runtimeDir));
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(target, m_runtimeDir));
        } else if (kind == QLatin1String("file")) {
            QFile file(m_runtimeDir);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (startedByPkexec)
            environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(1000));

        Helper helper;
        QVERIFY(helper.start(m_runtimeDir, environment));
        QVERIFY(helper.process.waitForFinished(10000));
        QVERIFY(helper.process.exitCode() != 0);
        QVERIFY(!helper.process.readAllStandardOutput().contains("ready"));
        // Nothing was made or changed through the link.
        if (kind == QLatin1String("link"))
            QVERIFY(QDir(target).isEmpty());
        else
            QVERIFY(!QFileInfo::exists(target));
        if (startedByPkexec)
            QVERIFY(!QFileInfo::exists(m_runtimeDir));
    }

    void ignoresEnvironment_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("message pattern") << "QT_MESSAGE_PATTERN" << "LEAKED %{message}";
        QTest::newRow("logging rules") << "QT_LOGGING_RULES" << "*.warning=false";
        QTest::newRow("config folder") << "XDG_CONFIG_HOME" << "<home>/.config";
        QTest::newRow("home folder") << "HOME" << "<home>";
    }

    // A refusal is logged the helper's own way, whatever the caller's environment says; the caller's
    // folders are not read (their logging file would silence it) and nothing is written there.
    void ignoresEnvironment() {
        QFETCH(QString, name);
        QFETCH(QString, value);
        const QString home = m_scratch.filePath(QStringLiteral("home-%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.config/QtProject")));
        QFile rules(home + QStringLiteral("/.config/QtProject/qtlogging.ini"));
        QVERIFY(rules.open(QIODevice::WriteOnly));
        rules.write("[Rules]\n*.warning=false\n");
        rules.close();
        const QStringList before = QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(name, QString(value).replace(QLatin1String("<home>"), home));
        Helper helper;
        QVERIFY(helper.start(m_runtimeDir, environment));
        QCOMPARE(helper.reply(), QByteArray("ready"));
        QVERIFY(helper.send("{}").startsWith("error configuration refused"));
        helper.process.closeWriteChannel();
        QVERIFY(helper.process.waitForFinished(10000));
        const QByteArray diagnostics = helper.process.readAllStandardError();
        QVERIFY2(diagnostics.contains("[TunHelper] Refused:"), diagnostics.constData());
        QVERIFY2(!diagnostics.contains("LEAKED"), diagnostics.constData());
        QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }

    void stopsEngine_data() {
        QTest::addColumn<bool>("closePipe");
        QTest::newRow("app says stop") << false;
        QTest::newRow("pipe closes (app gone)") << true;
    }

    void stopsEngine() {
        QFETCH(bool, closePipe);
        Helper helper;
        QVERIFY(helper.start(m_runtimeDir));
        QCOMPARE(helper.reply(), QByteArray("ready"));
        QCOMPARE(helper.send(QJsonDocument(appConfig()).toJson()), QByteArray("ok"));
        QCOMPARE(controllerStatus(QStringLiteral("/configs"), "s3cret"), 200);

        if (closePipe) {
            helper.process.closeWriteChannel();
            QVERIFY(helper.process.waitForFinished(10000));
            QCOMPARE(helper.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(helper.process.exitCode(), 0);
            QVERIFY(!QFileInfo::exists(storedConfigPath()));
        } else {
            QCOMPARE(helper.stop(), QByteArray("ok"));
            QCOMPARE(helper.process.state(), QProcess::Running);
        }
        // The controller's port is free again: the engine is really gone.
        QCOMPARE(controllerStatus(QStringLiteral("/configs"), "s3cret"), 0);
        QTcpServer port;
        QVERIFY(port.listen(QHostAddress::LocalHost, m_port));
    }
};

QTEST_GUILESS_MAIN(TestTunHelper)
#include "tst_tunhelper.moc"

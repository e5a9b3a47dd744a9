// Every kind of node the share links give, written by the app's own configuration code, started by the
// real engine: in proxy mode as the service runs it, in TUN mode after the helper's allow-list checked it
// (in the test's own network namespace, where the TUN device may come up).
#include "config.h"
#include "configcheck.h"
#include "engineloader.h"
#include "parser.h"
#include "sanitizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QtTest>

#include <semaphore>
#include <thread>

namespace {

QString b64(const char* text) {
    return QString::fromLatin1(QByteArray(text).toBase64());
}

// What reaches the process's message handler, from any thread.
QMutex loggedMutex;
QStringList logged;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    const QMutexLocker lock(&loggedMutex);
    logged.append(message);
}

QStringList loggedLines() {
    const QMutexLocker lock(&loggedMutex);
    return logged;
}

} // namespace

class TestProtocols : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;

    QString startedWith(const QJsonObject& config) {
        const QString path = m_scratch.filePath(QStringLiteral("config.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("cannot write ") + path;
        file.write(QJsonDocument(config).toJson());
        file.close();
        const QString result = QString::fromUtf8(EngineLoader::start(path.toUtf8().constData()));
        const QString stopped = QString::fromUtf8(EngineLoader::stop());
        return result.isEmpty() ? stopped : result;
    }

    // A proxy-mode configuration of one node whose cache file and geoip-cn rule set are the test's own.
    QString proxyConfig(const QString& name, const QString& cachePath, const QString& ruleSetPath) {
        QJsonArray outbounds;
        QList<QString> tags;
        if (!parseShareLink(QStringLiteral("hysteria2://pw@192.0.2.3:443?sni=a.example#N"), outbounds, tags))
            return {};
        QJsonObject config = buildConfig(outbounds, tags, {}, {}, "proxy", false, "N");
        QJsonObject experimental = config["experimental"].toObject();
        QJsonObject cache = experimental["cache_file"].toObject();
        cache["path"] = cachePath;
        experimental["cache_file"] = cache;
        config["experimental"] = experimental;
        QJsonObject route = config["route"].toObject();
        QJsonArray ruleSets;
        for (const QJsonValue& value : route["rule_set"].toArray()) {
            QJsonObject ruleSet = value.toObject();
            if (ruleSet["tag"] == QLatin1String("geoip-cn") && !ruleSetPath.isEmpty())
                ruleSet["path"] = ruleSetPath;
            ruleSets.append(ruleSet);
        }
        route["rule_set"] = ruleSets;
        config["route"] = route;
        const QString path = m_scratch.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(QJsonDocument(config).toJson());
        return path;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        QVERIFY(QDir(m_scratch.path()).mkpath(QStringLiteral("run")));
        for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
            QVERIFY2(interface.flags().testFlag(QNetworkInterface::IsLoopBack),
                     "run through tests/isolated.sh --netns");
        QCoreApplication::setOrganizationName("tervo");
        QCoreApplication::setApplicationName("tervo");
    }

    // The two entry points' contract: a text, empty on success, that stays as it was until the next call;
    // one engine at a time; a refused start leaves nothing running.
    void entryPointsKeepTheirContract() {
        const QByteArray missing = m_scratch.filePath(QStringLiteral("absent.json")).toUtf8();
        const char* refused = EngineLoader::start(missing.constData());
        QVERIFY(refused && QByteArray(refused).contains("absent.json"));
        const QByteArray refusedText = refused;

        QJsonArray outbounds;
        QList<QString> tags;
        QVERIFY(
            parseShareLink(QStringLiteral("hysteria2://pw@192.0.2.3:443?sni=a.example#N"), outbounds, tags));
        const QString path = m_scratch.filePath(QStringLiteral("contract.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(buildConfig(outbounds, tags, {}, {}, "proxy", false, "N")).toJson());
        file.close();
        // The refusal's text is still there: nothing called the library since.
        QCOMPARE(QByteArray(refused), refusedText);

        QCOMPARE(QByteArray(EngineLoader::start(path.toUtf8().constData())), QByteArray());
        QCOMPARE(QByteArray(EngineLoader::start(path.toUtf8().constData())),
                 QByteArray("engine already running"));
        QCOMPARE(QByteArray(EngineLoader::stop()), QByteArray());
        QCOMPARE(QByteArray(EngineLoader::stop()), QByteArray());
        QCOMPARE(QByteArray(EngineLoader::start(path.toUtf8().constData())), QByteArray());
        QCOMPARE(QByteArray(EngineLoader::stop()), QByteArray());
    }

    void damagedFileLeavesTheProcessRunning_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QByteArray>("rules");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("cache file cut short") << "cache" << QByteArray() << QByteArray();
        // Counts far beyond the file's bytes, as variable-length numbers: the engine's own reader would
        // ask for that much memory, which ends the process.
        QTest::newRow("rule set with an endless rule count")
            << "rule set" << QByteArray("\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 9)
            << QByteArray("rule count 9223372036854775807 is more than");
        QTest::newRow("rule count 10^8") << "rule set" << QByteArray("\x80\xc2\xd7\x2f", 4)
                                         << QByteArray("rule count 100000000 is more than");
        QTest::newRow("rule count 10^10") << "rule set" << QByteArray("\x80\xc8\xaf\xa0\x25", 5)
                                          << QByteArray("rule count 10000000000 is more than");
        // One default rule whose address set claims that many ranges (a fixed 8-byte count).
        QTest::newRow("address set of 10^9 ranges")
            << "rule set" << QByteArray("\x01\x00\x06\x01\x00\x00\x00\x00\x3b\x9a\xca\x00\xff\x00", 14)
            << QByteArray("address range count 1000000000 is more than");
        QTest::newRow("address set of 4*10^12 ranges")
            << "rule set" << QByteArray("\x01\x00\x06\x01\x00\x00\x03\xa3\x52\x94\x40\x00\xff\x00", 14)
            << QByteArray("address range count 4000000000000 is more than");
    }

    // A damaged file read at start: the start answers, and the process (the app, in proxy mode) lives on.
    // A cache cut short faults inside the engine and is kept aside for a fresh one; a rule set is refused,
    // named, before the engine reads it.
    void damagedFileLeavesTheProcessRunning() {
        QFETCH(QString, damage);
        QFETCH(QByteArray, rules);
        QFETCH(QByteArray, answer);
        const QString folder = m_scratch.filePath(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(folder));
        const QString cachePath = folder + QStringLiteral("/cache.db");
        QString ruleSetPath;
        if (damage == QLatin1String("rule set")) {
            // The magic, format version 1, then the compressed rules.
            ruleSetPath = folder + QStringLiteral("/geoip-cn.srs");
            QFile ruleSet(ruleSetPath);
            QVERIFY(ruleSet.open(QIODevice::WriteOnly));
            // zlib's framing around the rules: qCompress adds a length of its own first.
            ruleSet.write("SRS\x01" + qCompress(rules).mid(4));
        }
        const QString config =
            proxyConfig(QTest::currentDataTag() + QStringLiteral(".json"), cachePath, ruleSetPath);
        QVERIFY(!config.isEmpty());
        if (damage == QLatin1String("cache")) {
            QCOMPARE(QByteArray(EngineLoader::start(config.toUtf8().constData())), QByteArray());
            QCOMPARE(QByteArray(EngineLoader::stop()), QByteArray());
            QFile cache(cachePath);
            QVERIFY2(cache.size() > 12288, QByteArray::number(cache.size()).constData());
            QVERIFY(cache.resize(12288));
        }

        const QByteArray result = EngineLoader::start(config.toUtf8().constData());
        EngineLoader::stop();
        if (answer.isEmpty())
            QCOMPARE(result, answer);
        else
            QVERIFY2(result.contains("rule set " + ruleSetPath.toUtf8() + ": ") && result.contains(answer),
                     result.constData());
        if (damage == QLatin1String("cache")) {
            const QStringList kept = QDir(folder).entryList({QStringLiteral("cache.db.damaged-*")});
            QCOMPARE(kept.size(), 1);
            QCOMPARE(QFileInfo(folder + QLatin1Char('/') + kept[0]).size(), 12288);
        }
        // Nothing was left half running: a sound start follows.
        const QString sound =
            proxyConfig(QStringLiteral("sound.json"), folder + QStringLiteral("/sound.db"), {});
        QCOMPARE(QByteArray(EngineLoader::start(sound.toUtf8().constData())), QByteArray());
        QCOMPARE(QByteArray(EngineLoader::stop()), QByteArray());
    }

    // A thread's result text stays as it was while another thread calls the library (the sanitizer
    // build sees a text freed under its reader).
    void resultTextBelongsToItsThread() {
        const QByteArray missing = m_scratch.filePath(QStringLiteral("absent.json")).toUtf8();
        for (int round = 0; round < 20; ++round) {
            std::binary_semaphore answered(0);
            std::binary_semaphore otherCalled(0);
            QByteArray first;
            QByteArray later;
            std::thread starter([&] {
                const char* text = EngineLoader::start(missing.constData());
                first = text;
                answered.release();
                otherCalled.acquire();
                later = text;
            });
            answered.acquire();
            const QByteArray stopped = EngineLoader::stop();
            otherCalled.release();
            starter.join();
            QCOMPARE(stopped, QByteArray());
            QVERIFY2(first.contains("absent.json"), first.constData());
            QCOMPARE(later, first);
        }
    }

    // The in-process engine's lines reach the process's own log, plain, as the helper's do.
    void engineLinesReachTheLog() {
        const QString config =
            proxyConfig(QStringLiteral("log.json"), m_scratch.filePath(QStringLiteral("log.db")), {});
        QVERIFY(!config.isEmpty());
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        const QByteArray started = EngineLoader::start(config.toUtf8().constData());
        const QByteArray stopped = EngineLoader::stop();
        const auto startedLine = [] {
            for (const QString& line : loggedLines())
                if (line.startsWith(QLatin1String("[Engine] ")) &&
                    line.contains(QLatin1String("sing-box started")))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(startedLine(), 10000);
        qInstallMessageHandler(previous);
        QCOMPARE(started, QByteArray());
        QCOMPARE(stopped, QByteArray());
        for (const QString& line : loggedLines())
            QVERIFY2(!line.contains(QLatin1Char('\x1b')), qPrintable(line));
    }

    // Found through a relative search path, the loader still loads the engine beside it after the
    // process changed its working folder, never one a folder of the same name there holds.
    void loaderKeepsItsOwnFolder() {
        const QString buildDir = qEnvironmentVariable("TERVO_BUILD_DIR");
        const QString decoyDir = m_scratch.filePath(QStringLiteral("elsewhere/engine"));
        QVERIFY(QDir().mkpath(decoyDir));
        // A library without the engine's entry points, under the engine's name.
        QVERIFY(QFile::copy(buildDir + QStringLiteral("/engine/libtervo_engine_loader.so"),
                            decoyDir + QStringLiteral("/libtervo_engine.so")));
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("engine"));
        probe.setProcessEnvironment(environment);
        probe.setWorkingDirectory(buildDir);
        probe.start(QStringLiteral(TERVO_LOADER_PROBE), {m_scratch.filePath(QStringLiteral("elsewhere"))});
        QVERIFY(probe.waitForFinished(waitMs(60000)));
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(probe.readAllStandardOutput(), QByteArray("stop: []\n"));
    }

    void everyNodeKindStarts_data() {
        QTest::addColumn<QString>("link");
        const QString key = QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA");
        const QString vless = QStringLiteral("vless://5f0c7a52-3b8e-4d6a-9c1e-2a7b8d9e0f13@192.0.2.1:443?");
        QTest::newRow("vless plain tcp") << vless + "type=tcp&security=none#N";
        QTest::newRow("vless tls ws")
            << vless + "security=tls&sni=a.example&fp=chrome&type=ws&path=%2Fws&host=a.example#N";
        QTest::newRow("vless tls grpc") << vless + "security=tls&sni=a.example&type=grpc&serviceName=svc#N";
        QTest::newRow("vless tls http")
            << vless + "security=tls&sni=a.example&type=http&path=%2Fh&host=a.example#N";
        QTest::newRow("vless tls quic") << vless + "security=tls&sni=a.example&type=quic#N";
        QTest::newRow("vless tls httpupgrade")
            << vless + "security=tls&sni=a.example&type=httpupgrade&host=a.example#N";
        QTest::newRow("vless reality vision") << vless +
                                                     "security=reality&sni=a.example&fp=chrome&pbk=" + key +
                                                     "&sid=ab12&type=tcp&flow=xtls-rprx-vision#N";
        QTest::newRow("vless reality grpc, no sid")
            << vless + "security=reality&sni=a.example&fp=firefox&pbk=" + key +
                   "&type=grpc&serviceName=svc#N";
        QTest::newRow("vless tls tcp fast open") << vless + "security=tls&sni=a.example&type=tcp&tfo=1#N";
        QTest::newRow("ss aead") << "ss://" + b64("aes-256-gcm:pw") + "@192.0.2.2:8388#N";
        QTest::newRow("ss chacha20") << "ss://" + b64("chacha20-ietf-poly1305:pw") + "@192.0.2.2:8388#N";
        QTest::newRow("ss 2022") << "ss://" + b64("2022-blake3-aes-128-gcm:AAECAwQFBgcICQoLDA0ODw==") +
                                        "@192.0.2.2:8388#N";
        QTest::newRow("ss obfs-local")
            << "ss://" + b64("aes-256-gcm:pw") +
                   "@192.0.2.2:8388?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Da.example#N";
        QTest::newRow("ss v2ray-plugin") << "ss://" + b64("aes-256-gcm:pw") +
                                                "@192.0.2.2:443?plugin=v2ray-plugin%3Btls%3Bhost%3Da.example%"
                                                "3Bpath%3D%2Fws%3Bmode%3Dwebsocket#N";
        QTest::newRow("ss legacy form") << "ss://" + b64("aes-128-gcm:pw@192.0.2.2:8388") + "#N";
        QTest::newRow("hysteria2") << QStringLiteral("hysteria2://pw@192.0.2.3:443?sni=a.example#N");
        QTest::newRow("hysteria2 salamander, insecure") << QStringLiteral(
            "hy2://pw@192.0.2.3:443?sni=a.example&insecure=1&obfs=salamander&obfs-password=o#N");
    }

    void everyNodeKindStarts() {
        QFETCH(QString, link);
        QJsonArray outbounds;
        QList<QString> tags;
        QVERIFY(parseShareLink(link, outbounds, tags));
        const QString controller = QStringLiteral("127.0.0.1:19090");
        const QString secret(64, QLatin1Char('5'));

        const QJsonObject proxy =
            buildConfig(outbounds, tags, controller, secret, "proxy", false, tags.value(0));
        QCOMPARE(startedWith(proxy), QString());

        const QJsonObject tun =
            buildConfig(outbounds, tags, controller, secret, "proxy", true, tags.value(0));
        QString error;
        const std::optional<CheckedConfig> checked = checkTunConfig(
            QJsonDocument(tun).toJson(), m_scratch.filePath(QStringLiteral("run")),
            qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/generated/rules"), &error);
        QVERIFY2(checked, qPrintable(error));
        QCOMPARE(startedWith(checked->config), QString());
    }
};

QTEST_MAIN(TestProtocols)
#include "tst_protocols.moc"

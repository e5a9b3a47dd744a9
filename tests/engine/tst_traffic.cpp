// Real traffic through the real engine, in the test's own network namespace: loopback nodes (the engine
// as the server side, one process per node) send whatever reaches them to a small HTTP server of theirs
// that answers with the node's tag. The app's side is the configuration the service writes, run by the
// service in this process (proxy mode) or by the TUN helper (TUN mode).
#include "config.h"
#include "databaseHandler.h"
#include "disksettled.h"
#include "engineloader.h"
#include "loopbacknode.h"
#include "parser.h"
#include "service.h"
#include "servicechange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Reserved for tests: never a real host, and only nodes of the test's ever see the name.
const QUrl kTarget(QStringLiteral("http://carrier.test/which"));

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString buildDir() {
    return qEnvironmentVariable("TERVO_BUILD_DIR");
}

} // namespace

class TestTraffic : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;
    std::vector<std::unique_ptr<LoopbackNode>> m_nodes;
    QNetworkAccessManager m_nam;

    bool startNode(const QString& tag, const QJsonObject& inbound, const QString& link) {
        m_nodes.push_back(std::make_unique<LoopbackNode>(tag, inbound, link));
        return m_nodes.back()->start(m_scratch.path());
    }

    // The outbounds and tags the app makes of the nodes' share links.
    std::pair<QJsonArray, QList<QString>> parsedNodes() const {
        QJsonArray outbounds;
        QList<QString> tags;
        for (const auto& node : m_nodes)
            parseShareLink(node->link(), outbounds, tags);
        return {outbounds, tags};
    }

    // The body of a GET of the target, through `proxy`; empty on failure.
    QByteArray fetch(const QNetworkProxy& proxy) {
        m_nam.setProxy(proxy);
        QNetworkRequest request(kTarget);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setRawHeader("Connection", "close");
        request.setTransferTimeout(20000);
        std::unique_ptr<QNetworkReply> reply(m_nam.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(30000))
            return {};
        if (reply->error() != QNetworkReply::NoError)
            qWarning() << "fetch failed:" << reply->errorString();
        return reply->readAll();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        // Every test here starts the real engine: only in a network namespace holding nothing but
        // loopback, one the test wrapper made.
        for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
            QVERIFY2(interface.flags().testFlag(QNetworkInterface::IsLoopBack),
                     "run through tests/isolated.sh --netns");
        QCoreApplication::setOrganizationName("tervo");
        QCoreApplication::setApplicationName("tervo");
        QVERIFY(loadPlanStore());

        const quint16 ss = freePort();
        QVERIFY(startNode(
            QStringLiteral("US-VIP-1"),
            {{"type", "shadowsocks"}, {"listen_port", ss}, {"method", "aes-256-gcm"}, {"password", "pw"}},
            QStringLiteral("ss://%1@127.0.0.1:%2#US-VIP-1")
                .arg(QString::fromLatin1(QByteArray("aes-256-gcm:pw").toBase64()))
                .arg(ss)));
        const quint16 vless = freePort();
        const QString uuid = QStringLiteral("5f0c7a52-3b8e-4d6a-9c1e-2a7b8d9e0f13");
        QVERIFY(startNode(
            QStringLiteral("JP-VIP-2"),
            {{"type", "vless"}, {"listen_port", vless}, {"users", QJsonArray{QJsonObject{{"uuid", uuid}}}}},
            QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&security=none#JP-VIP-2").arg(uuid).arg(vless)));
        // hysteria2 runs over QUIC and always with TLS: a certificate made for this run.
        const QString certificate = m_scratch.filePath("node.crt");
        const QString key = m_scratch.filePath("node.key");
        QCOMPARE(
            QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                                          "/CN=node.test", "-keyout", key, "-out", certificate}),
            0);
        const quint16 hysteria = freePort();
        QVERIFY(startNode(
            QStringLiteral("SG-VIP-3"),
            {{"type", "hysteria2"},
             {"listen_port", hysteria},
             {"users", QJsonArray{QJsonObject{{"password", "pw"}}}},
             {"tls", QJsonObject{{"enabled", true}, {"certificate_path", certificate}, {"key_path", key}}}},
            QStringLiteral("hysteria2://pw@127.0.0.1:%1?sni=node.test&insecure=1#SG-VIP-3").arg(hysteria)));
    }

    void cleanupTestCase() {
        EngineLoader::stop();
        m_nodes.clear();
    }

    // Proxy mode: the service connects the plan made of the nodes' links; a request through the local
    // mixed inbound reaches the chosen node, and each switch through the controller moves the next
    // connection to the node picked.
    void proxyModeCarriesTrafficThroughTheChosenNode() {
        QCOMPARE(parsedNodes().second, QList<QString>({"US-VIP-1", "JP-VIP-2", "SG-VIP-3"}));
        QStringList links;
        for (const auto& node : m_nodes)
            links << node->link();
        const QString planUrl = storePlanOfLinks("traffic", links);
        QVERIFY(!planUrl.isEmpty());

        service svc;
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(freePort()));
        QVERIFY(svc.selectSubscription(planUrl));
        QCOMPARE(toggleConnection(svc), QStringLiteral("ok"));
        QVERIFY(svc.isConnectedState());

        const QNetworkProxy mixed(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1080);
        QCOMPARE(fetch(mixed), svc.getSelectedProxy().toUtf8());
        for (const char* tag : {"JP-VIP-2", "SG-VIP-3", "US-VIP-1", "SG-VIP-3"}) {
            QCOMPARE(runServiceChange(svc, [&svc, tag] { return svc.selectProxy(QString::fromLatin1(tag)); }),
                     QStringLiteral("ok"));
            QCOMPARE(fetch(mixed), QByteArray(tag));
        }
        // SOCKS5 on the same port, the name resolved by the node's side.
        QCOMPARE(fetch(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), 1080)),
                 QByteArray("SG-VIP-3"));

        QCOMPARE(toggleConnection(svc), QStringLiteral("ok"));
        QVERIFY(!svc.isConnectedState());
        QCOMPARE(fetch(mixed), QByteArray());
    }

    // TUN mode: the helper runs what the service writes for TUN mode; the TUN device comes up in this
    // namespace, and a plain request, its name resolved through the engine's DNS, reaches the node.
    void tunModeCarriesTrafficThroughTheNode() {
        const auto [outbounds, tags] = parsedNodes();
        const quint16 controller = freePort();
        const QJsonObject config = buildConfig(
            outbounds, tags, QStringLiteral("127.0.0.1:%1").arg(controller), QString(64, QLatin1Char('7')),
            QStringLiteral("proxy"), true, QStringLiteral("JP-VIP-2"));
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(buildDir() + QStringLiteral("/src/tervo-tun-helper"),
                     {QStringLiteral("--runtime-dir"), m_scratch.filePath("helper-run")});
        QVERIFY(helper.waitForStarted(waitMs(10000)));
        const auto reply = [&helper] {
            QElapsedTimer timer;
            timer.start();
            while (!helper.canReadLine() && helper.state() == QProcess::Running &&
                   timer.elapsed() < waitMs(30000))
                helper.waitForReadyRead(200);
            return helper.readLine().trimmed();
        };
        QCOMPARE(reply(), QByteArray("ready"));
        const QByteArray content = QJsonDocument(config).toJson();
        helper.write("start " + QByteArray::number(content.size()) + '\n' + content);
        QCOMPARE(reply(), QByteArray("ok"));
        QVERIFY(QNetworkInterface::interfaceFromName(QStringLiteral("tun0")).isValid());

        QCOMPARE(fetch(QNetworkProxy(QNetworkProxy::NoProxy)), QByteArray("JP-VIP-2"));

        helper.closeWriteChannel();
        QVERIFY(helper.waitForFinished(waitMs(10000)));
        QCOMPARE(helper.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QNetworkInterface::interfaceFromName(QStringLiteral("tun0")).isValid(),
                                 20000);
    }
};

QTEST_MAIN(TestTraffic)
#include "tst_traffic.moc"

// End to end against the demo panel process: the app's back ends sign in with the demo account and
// download both plans into the database, through the production URLs (the seam maps them onto the
// panel's test port), and connect the free plan through its working node, started as run.sh starts it.
// The processes must shrug off bad input and fail clearly on a taken port. This runs in a network
// namespace of its own: the engine's traffic here goes to loopback and to a namespace beside it only.
#include "loopbacknode.h"
#include "api.h"
#include "authHandler.h"
#include "credentialStore.h"
#include "databaseHandler.h"
#include "disksettled.h"
#include "memoryCredentialStore.h"
#include "networkError.h"
#include "networkHandler.h"
#include "panelseam.h"
#include "sanitizer.h"
#include "seed.h"
#include "service.h"
#include "servicechange.h"
#include "subscribeHandler.h"
#include "subscription.h"
#include "versionChecker.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString DemoEmail = DemoCredentials::Email;
const QString DemoTelephone = DemoCredentials::Telephone;
const QString DemoPassword = DemoCredentials::Password;

QString panelProgram() {
    return qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/tools/demo-panel/tervo-demo-panel");
}

// The working node as scripts/run.sh starts it, on `port`.
QStringList demoNodeCommand(quint16 port, const QString& configFile) {
    return {qEnvironmentVariable("TERVO_SOURCE_DIR") + QStringLiteral("/scripts/demo-node.sh"),
            qEnvironmentVariable("TERVO_BUILD_DIR"), QString::number(port), configFile};
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

qint64 jwtExpiry(const QString& token) {
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3)
        return 0;
    return qint64(
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
            .object()
            .value(QLatin1String("exp"))
            .toDouble());
}

QStringList storedNames() {
    return onDiskWriter([] {
        QStringList names;
        QSqlQuery query(QSqlDatabase::database());
        if (query.exec(QStringLiteral("SELECT name FROM subscriptions ORDER BY name")))
            while (query.next())
                names.append(query.value(0).toString());
        return names;
    });
}

// Another machine for the demo node to reach: a network namespace beside the test's, on the far side of
// a veth pair, at an address the app sends through its node (not a private one) and with the default
// route through it. Its listening socket is made there by a thread that alone moved in; it stays there.
class OutsideMachine {
public:
    static constexpr char Address[] = "192.0.2.80";
    static constexpr char ThisSide[] = "192.0.2.1";

    ~OutsideMachine() {
        if (m_linked)
            std::system("ip link del veth-a");
    }

    // A socket listening there, or -1.
    int listen() {
        std::promise<pid_t> moved;
        std::promise<bool> linked;
        std::promise<int> listening;
        std::thread mover([&moved, linked = linked.get_future(), &listening]() mutable {
            if (::unshare(CLONE_NEWNET) != 0) {
                moved.set_value(-1);
                listening.set_value(-1);
                return;
            }
            moved.set_value(::gettid());
            const bool up = linked.get() && run(QByteArray("ip addr add ") + Address + "/24 dev veth-b && " +
                                                "ip link set veth-b up && ip link set lo up");
            listening.set_value(up ? listeningSocket() : -1);
        });
        const pid_t thread = moved.get_future().get();
        m_linked = thread > 0 && run("ip link add veth-a type veth peer name veth-b netns " +
                                     QByteArray::number(thread));
        linked.set_value(m_linked);
        const int socket = listening.get_future().get();
        mover.join();
        if (socket < 0 || !run(QByteArray("ip addr add ") + ThisSide + "/24 dev veth-a && " +
                               "ip link set veth-a up && ip route add default via " + Address)) {
            if (socket >= 0)
                ::close(socket);
            return -1;
        }
        return socket;
    }

private:
    bool m_linked = false;

    static bool run(const QByteArray& command) { return std::system(command.constData()) == 0; }

    static int listeningSocket() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        if (fd < 0 || ::inet_pton(AF_INET, Address, &address.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 16) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }
};

} // namespace

class DemoEndToEnd : public QObject {
    Q_OBJECT

    QProcess panel;
    quint16 port = 0;
    quint16 nodePort = freePort();
    QTemporaryDir scratch;
    std::unique_ptr<PanelSeam> seam;

    QByteArray rawExchange(const QByteArray& bytes) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(waitMs(5000)))
            return {};
        socket.write(bytes);
        QByteArray received;
        while (socket.waitForReadyRead(2000))
            received += socket.readAll();
        return received;
    }

private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        QVERIFY(loadPlanStore());

        panel.start(panelProgram(), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--node-port"),
                                     QString::number(nodePort)});
        QVERIFY2(panel.waitForStarted(waitMs(10000)), qPrintable(panel.errorString()));
        static const QRegularExpression ready(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        QRegularExpressionMatch match;
        QTRY_VERIFY_WITH_TIMEOUT((match = ready.match(QString::fromUtf8(panel.peek(4096)))).hasMatch(),
                                 waitMs(10000));
        port = quint16(match.captured(1).toUInt());
        QVERIFY(port != 0);
        seam = std::make_unique<PanelSeam>(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    }

    void cleanupTestCase() {
        seam.reset();
        panel.terminate();
        if (!panel.waitForFinished(waitMs(5000)))
            panel.kill();
    }

    // The default build's version file lets this version in.
    void versionGateOpens() {
        VersionChecker* gate = VersionChecker::getInstance();
        gate->checkMinimumSupportedVersion();
        QTRY_VERIFY_WITH_TIMEOUT(!gate->isChecking(), waitMs(20000));
        QVERIFY2(gate->canUseApp(), qPrintable(gate->errorMessage()));
        QCOMPARE(gate->minimumVersion(), QStringLiteral("1.0.0"));
        QCOMPARE(QUrl(gate->updateUrl()).scheme(), QStringLiteral("https"));
    }

    void signInAndDownloadBothPlans_data() {
        QTest::addColumn<bool>("telephone");
        QTest::newRow("e-mail") << false;
        QTest::newRow("telephone") << true;
    }

    void signInAndDownloadBothPlans() {
        QFETCH(bool, telephone);
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QSignalSpy failed(auth, &AuthHandler::loginFailed);
        const bool signedIn = telephone ? auth->loginWithPhonePassword(DemoTelephone, DemoPassword)
                                        : auth->login(DemoEmail, DemoPassword);
        QVERIFY2(signedIn, failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
        QVERIFY(auth->isLoggedIn());
        QCOMPARE(auth->userEmail(), telephone ? "+86 " + DemoTelephone : DemoEmail);
        QVERIFY(jwtExpiry(auth->authToken()) > QDateTime::currentSecsSinceEpoch() + 3600);

        // The session check and the user's values come from the same panel.
        QVERIFY(auth->validateToken());
        QCOMPARE(auth->userBalance(), 125.0);
        QCOMPARE(auth->userReferCode(), QStringLiteral("DEMO2026"));

        // The plan object's fetch: plan list, then every plan's configuration into the store.
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QSignalSpy fetched(plans, &SubscribeHandler::nodesFetched);
        QSignalSpy fetchFailed(plans, &SubscribeHandler::fetchFailed);
        QVERIFY(plans->fetchNodes());
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty() || !fetchFailed.isEmpty(), waitMs(20000));
        QVERIFY2(fetchFailed.isEmpty(), qPrintable(fetchFailed.value(0).value(0).toString()));
        QCOMPARE(plans->subscriptionCount(), 2);
        QCOMPARE(plans->subscriptionTier(0), QStringLiteral("vip"));
        QCOMPARE(plans->subscriptionTier(1), QStringLiteral("free"));

        // Both bodies are rows of the database, under the production address, not the test port.
        const QStringList names = storedNames();
        const QStringList allCountries{"JP", "US", "HK", "SG", "DE", "GB"};
        const QList<QStringList> usableCountries{allCountries, {"US"}};
        for (int i = 0; i < 2; ++i) {
            const QString url = plans->getSubscriptionUrl(i);
            QVERIFY(url.startsWith(ApiEndpoints::BaseURL + QStringLiteral("/api/subscribe?token=")));
            QVERIFY2(names.contains(url), qPrintable(url.section(u'?', 0, 0)));

            // What the connection page shows: the picker's clusters, formed from the stored tags (locked
            // on the free plan), and the nodes each plan may connect through.
            QStringList clusters;
            for (const QVariant& entry : plans->getNodes(i)) {
                clusters.append(entry.toMap().value(QStringLiteral("name")).toString());
                QCOMPARE(entry.toMap().value(QStringLiteral("enabled")).toBool(), i == 0);
            }
            clusters.sort();
            QStringList expected = allCountries;
            expected.sort();
            QCOMPARE(clusters, expected);

            const QStringList tags = SubscriptionHandler::getInstance()->getSubscription(url).tags;
            QStringList usable;
            for (const QString& tag : plans->eligibleTagsForSubscription(url, tags))
                if (!usable.contains(tag.section(u'-', 0, 0)))
                    usable.append(tag.section(u'-', 0, 0));
            QCOMPARE(usable, usableCountries[i]);
            QVERIFY(plans->hasAvailableRouteForSubscription(i));
        }
    }

    void unknownPathGetsTheErrorEnvelope() {
        NetworkRequest request = NetworkHandler::getDirectInstance()->request();
        request.url(QUrl(ApiEndpoints::BaseURL + QStringLiteral("/v1/public/no-such-thing")));
        try {
            request.get();
            QFAIL("an unknown path must fail");
        } catch (const NetworkError& error) {
            QCOMPARE(error.httpStatusCode(), 404);
            QCOMPARE(error.message(), QStringLiteral("Not Found"));
        }
    }

    // Garbage on the wire gets an error reply and leaves the process serving.
    void survivesMalformedRequests() {
        QVERIFY(rawExchange("\xff\xfe\r\n\r\n").startsWith("HTTP/1.1 400"));
        QVERIFY(rawExchange("POST /v1/auth/login HTTP/1.1\r\nContent-Length: x\r\n\r\n")
                    .startsWith("HTTP/1.1 400"));
        QVERIFY(
            rawExchange("POST /v1/auth/login HTTP/1.1\r\nConnection: close\r\nContent-Length: 3\r\n\r\n{{{")
                .contains("Invalid email or password"));
        QCOMPARE(panel.state(), QProcess::Running);
        QVERIFY(AuthHandler::getInstance()->login(DemoEmail, DemoPassword));
    }

    // "Try it" in proxy mode: the free plan's automatic route is its working node, which run.sh starts
    // beside the panel; a request through the app's mixed inbound reaches another machine through it, and
    // fails once the node is gone (so the node, not a direct route, carried it). The node dials as the
    // app's user for whoever reaches that inbound: it reaches no address of this machine, neither the
    // app's controller by a name it resolves itself nor a server on this machine's other address.
    void freePlanCarriesTrafficThroughTheDemoNode() {
        QVERIFY(scratch.isValid());
        // Before the node, which takes the default route's interface as it starts.
        OutsideMachine outside;
        const QByteArray reached("reached through the demo node");
        Carrier destination(reached);
        QVERIFY(destination.setSocketDescriptor(outside.listen()));
        QProcess node;
        node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        node.start(QStringLiteral("bash"), demoNodeCommand(nodePort, scratch.filePath("node.json")));
        QVERIFY2(node.waitForStarted(waitMs(10000)), qPrintable(node.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(node.peek(16).startsWith("started") || node.state() != QProcess::Running,
                                 waitMs(60000));
        QCOMPARE(node.state(), QProcess::Running);

        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QVERIFY(auth->login(DemoEmail, DemoPassword));
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QSignalSpy fetched(plans, &SubscribeHandler::nodesFetched);
        QVERIFY(plans->fetchNodes());
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), waitMs(20000));
        QCOMPARE(plans->subscriptionTier(1), QStringLiteral("free"));

        Carrier local("reached on this machine");
        QVERIFY(local.listen(QHostAddress::AnyIPv4, 0));
        const quint16 controllerPort = freePort();
        service connection;
        connection.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(controllerPort));
        QVERIFY(connection.selectSubscription(plans->getSubscriptionUrl(1)));
        QCOMPARE(connection.getSelectedProxy(), QString::fromLatin1(DemoNodeServer::Tag));
        QVERIFY(!connection.getTunEnabled());
        QCOMPARE(toggleConnection(connection), QStringLiteral("ok"));
        QVERIFY(connection.isConnectedState());

        // Names and public addresses go through the node; the app routes private addresses past it.
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1080));
        const auto get = [&nam](const QString& host, quint16 at, const QString& path = QStringLiteral("/")) {
            QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2%3").arg(host).arg(at).arg(path)));
            request.setTransferTimeout(waitMs(20000));
            std::unique_ptr<QNetworkReply> reply(nam.get(request));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            finished.wait(waitMs(30000));
            return reply->readAll();
        };
        const QString outsideAddress = QString::fromLatin1(OutsideMachine::Address);
        QCOMPARE(get(outsideAddress, destination.serverPort()), reached);
        QCOMPARE(get(QStringLiteral("localhost"), controllerPort, QStringLiteral("/version")), QByteArray());
        QCOMPARE(get(QStringLiteral("localhost"), local.serverPort()), QByteArray());
        QCOMPARE(get(QString::fromLatin1(OutsideMachine::ThisSide), local.serverPort()), QByteArray());

        node.terminate();
        QVERIFY(node.waitForFinished(waitMs(10000)));
        QCOMPARE(get(outsideAddress, destination.serverPort()), QByteArray());

        QCOMPARE(toggleConnection(connection), QStringLiteral("ok"));
        QVERIFY(!connection.isConnectedState());
    }

    // run.sh relies on this: a taken port ends the panel or the node at once with a message that names it
    // and the setting that moves it.
    void takenPortFailsClearly_data() {
        QTest::addColumn<bool>("node");
        QTest::addColumn<QString>("setting");
        QTest::newRow("panel") << false << "-DTERVO_DEMO_PANEL_PORT=<port>";
        QTest::newRow("node") << true << "-DTERVO_DEMO_NODE_PORT=<port>";
    }

    void takenPortFailsClearly() {
        QFETCH(bool, node);
        QFETCH(QString, setting);
        QVERIFY(scratch.isValid());
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        QProcess second;
        if (node)
            second.start(QStringLiteral("bash"), demoNodeCommand(holder.serverPort(), scratch.filePath("taken.json")));
        else
            second.start(panelProgram(), {QStringLiteral("--port"), QString::number(holder.serverPort())});
        QVERIFY(second.waitForFinished(waitMs(10000)));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        const QString message = QString::fromUtf8(second.readAllStandardError());
        QVERIFY2(message.contains(QStringLiteral("127.0.0.1:%1").arg(holder.serverPort())), qPrintable(message));
        QVERIFY2(message.contains(setting), qPrintable(message));
    }
};

QTEST_MAIN(DemoEndToEnd)
#include "tst_demo_e2e.moc"

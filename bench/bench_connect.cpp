// Connect time in proxy mode against the demo panel's working node, and the resident size with the engine
// running. Run it through bench/connect.sh: in a network namespace of its own, with a temporary HOME.
// The demo panel and the node run as processes, as scripts/run.sh starts them; the app's back ends run
// here. One round is what a click on the power button does for the free plan (the plan's selection, then
// the engine's start), until a request through the mixed inbound has come back from a loopback HTTP
// server through the node; then the engine stops again.
#include "answeringserver.h"
#include "authHandler.h"
#include "credentialStore.h"
#include "databaseHandler.h"
#include "memoryCredentialStore.h"
#include "panelseam.h"
#include "seed.h"
#include "service.h"
#include "subscribeHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <memory>

namespace {

QTextStream out(stdout);

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    static const QRegularExpression line(QStringLiteral("^VmRSS:\\s+(\\d+) kB"), QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toDouble() / 1024;
}

// Waits, handling events, until `done` holds or `ms` have passed.
template <typename Condition>
bool waitFor(Condition done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

bool fail(const QString& text) {
    QTextStream(stderr) << "bench_connect: " << text << Qt::endl;
    return false;
}

bool run(const QString& buildDir, const QString& sourceDir, int rounds) {
    const quint16 nodePort = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }();
    QTemporaryDir scratch;
    QProcess panel;
    panel.start(buildDir + QStringLiteral("/tools/demo-panel/tervo-demo-panel"),
                {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--node-port"),
                 QString::number(nodePort), QStringLiteral("--quiet")});
    static const QRegularExpression ready(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch match;
    if (!waitFor([&] { return (match = ready.match(QString::fromUtf8(panel.peek(4096)))).hasMatch(); }, 20000))
        return fail(QStringLiteral("the demo panel did not start"));
    const PanelSeam seam(QUrl(QStringLiteral("http://127.0.0.1:") + match.captured(1)));

    QProcess node;
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(QStringLiteral("bash"), {sourceDir + QStringLiteral("/scripts/demo-node.sh"), buildDir,
                                        QString::number(nodePort), scratch.filePath(QStringLiteral("node.json"))});
    if (!waitFor([&] { return node.peek(16).startsWith("started"); }, 60000))
        return fail(QStringLiteral("the demo node did not start"));

    AnsweringServer destination("ok");
    if (!destination.listenOnLoopback())
        return fail(QStringLiteral("no loopback port for the HTTP server"));

    if (!AuthHandler::getInstance()->login(DemoCredentials::Email, DemoCredentials::Password))
        return fail(QStringLiteral("sign-in failed"));
    SubscribeHandler* plans = SubscribeHandler::getInstance();
    if (!plans->fetchNodes() || !waitFor([plans] { return !plans->isLoading(); }, 30000))
        return fail(QStringLiteral("the plan fetch did not end"));
    QString freePlan;
    for (int i = 0; i < plans->subscriptionCount(); ++i)
        if (plans->subscriptionTier(i) == QLatin1String("free"))
            freePlan = plans->getSubscriptionUrl(i);
    if (freePlan.isEmpty())
        return fail(QStringLiteral("no free plan"));

    service connection;
    connection.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(nodePort + 1));
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1080));
    const QUrl target(QStringLiteral("http://localhost:%1/").arg(destination.serverPort()));
    const auto fetched = [&nam, &target] {
        QNetworkRequest request(target);
        request.setTransferTimeout(5000);
        std::unique_ptr<QNetworkReply> reply(nam.get(request));
        waitFor([&reply] { return reply->isFinished(); }, 10000);
        return reply->error() == QNetworkReply::NoError && reply->readAll() == QByteArrayView("ok");
    };

    const double before = residentMiB();
    QList<double> times;
    double running = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        if (!connection.selectSubscription(freePlan))
            return fail(QStringLiteral("the free plan was not selected"));
        connection.ToggleConnection();
        if (!connection.isConnectedState())
            return fail(QStringLiteral("the engine did not start"));
        while (!fetched())
            if (timer.elapsed() > 30000)
                return fail(QStringLiteral("no traffic through the node"));
        times.append(double(timer.nsecsElapsed()) / 1e6);
        running = std::max(running, residentMiB());
        connection.ToggleConnection();
        if (connection.isConnectedState())
            return fail(QStringLiteral("the engine did not stop"));
    }
    node.terminate();
    node.waitForFinished(10000);
    panel.terminate();
    panel.waitForFinished(10000);

    out << "first connect (loads the engine library): " << Qt::fixed << qSetRealNumberPrecision(1) << times.first()
        << " ms" << Qt::endl;
    QList<double> later = times.mid(1);
    std::sort(later.begin(), later.end());
    if (!later.isEmpty())
        out << "later connects (" << later.size() << "): median " << later[later.size() / 2] << " ms, min "
            << later.first() << ", max " << later.last() << Qt::endl;
    out << "resident: " << before << " MiB signed in, before the first connect; " << running
        << " MiB at most with the engine running; " << residentMiB() << " MiB after the last disconnect"
        << Qt::endl;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
    QCoreApplication::setApplicationName(QStringLiteral("tervo"));
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        QTextStream(stderr) << "usage: tervo_bench_connect BUILD_DIR SOURCE_DIR [ROUNDS]" << Qt::endl;
        return 2;
    }
    CredentialStore::install(std::make_unique<MemoryCredentialStore>());
    if (!DatabaseHandler::getInstance()->initializeDatabase())
        return 1;
    return run(args[1], args[2], args.size() > 3 ? std::max(2, args[3].toInt()) : 11) ? 0 : 1;
}

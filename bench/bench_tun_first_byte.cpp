// TUN mode, from the request to the first byte a client gets back through the device: the connection
// service's first TUN connect in a fresh process (the helper's launch through the launcher seam, then the
// connect, as the power button asks for them) and a second one in the same process, against the plain
// engine program (build/engine/tervo-node) started on the configuration the service wrote. Pairs alternate,
// each side in a process of its own; the loopback node and its carrier live in this driver, so both sides
// meet the same node. Runs only in a network namespace holding nothing but loopback:
// TERVO_BUILD_DIR=build tests/isolated.sh --netns build/bench/tervo_bench_tun_first_byte [pairs]
#include "databaseHandler.h"
#include "firstbyte.h"
#include "loopbacknode.h"
#include "service.h"
#include "seed.h"
#include "servicechange.h"
#include "slowprompthelper.h"
#include "tunInbound.h"
#include "utils.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <net/if.h>

namespace {

bool tunGone() {
    return if_nametoindex(kTunInterfaceName) == 0;
}

// One side of a pair, in this process: prints "cold <ms>" and "warm <ms>", or "plain <ms>".
int runApp(const QString& link) {
    if (!DatabaseHandler::getInstance()->initializeDatabase())
        return 1;
    const QString planUrl = storePlanOfLinks(QStringLiteral("bench"), {link});
    // The same-user helper of the build, started through a launcher in pkexec's place that asks nothing.
    SlowPromptHelper helper(QStringLiteral("exec \"$@\""));
    if (!helper.isValid())
        return 1;
    service svc;
    svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:19091"));
    // The page's order for a first TUN click: the elevation, then TUN on, the plan, the connect.
    const auto connect = [&] {
        if (!svc.getHasPrivileges() && runServiceChange(svc, [&] { return svc.requestPrivileges(); }) != "ok")
            return false;
        svc.setTunEnabled(true);
        return svc.selectSubscription(planUrl) && svc.ToggleConnection();
    };
    // When the helper answered "ready", for the cold connect.
    firstbyte::Clock::time_point ready;
    const firstbyte::Clock::time_point clicked = firstbyte::Clock::now();
    const double cold = firstbyte::measure([&] {
        const bool elevated =
            runServiceChange(svc, [&] { return svc.requestPrivileges(); }) == "ok" && svc.getHasPrivileges();
        ready = firstbyte::Clock::now();
        return elevated && connect();
    });
    runServiceChange(svc, [] { return true; }); // the start's own end, if it is still reporting
    QFile::remove(firstbyte::configCopy());
    QFile::copy(ensureAppDataDir() + QStringLiteral("/config.json"), firstbyte::configCopy());
    if (toggleConnection(svc) != "ok")
        return 1;
    const double warm = firstbyte::measure(connect);
    runServiceChange(svc, [] { return true; });
    toggleConnection(svc);
    std::printf("cold %.1f\nwarm %.1f\nready %.1f\n", cold, warm,
                std::chrono::duration<double, std::milli>(ready - clicked).count());
    return cold < 0 || warm < 0;
}

int runPlain() {
    QProcess engine;
    engine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    engine.setStandardOutputFile(QProcess::nullDevice());
    const double ms = firstbyte::measure([&] {
        engine.start(qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/engine/tervo-node"),
                     {QStringLiteral("-c"), firstbyte::configCopy()});
        return true;
    });
    engine.terminate();
    engine.waitForFinished(20000);
    std::printf("plain %.1f\n", ms);
    return ms < 0;
}

struct Figures {
    QList<double> values;
    double median() const {
        QList<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted.isEmpty() ? 0 : sorted[sorted.size() / 2];
    }
    QString text() const {
        if (values.isEmpty())
            return QStringLiteral("-");
        return QStringLiteral("median %1 ms (%2-%3)")
            .arg(median(), 0, 'f', 0)
            .arg(*std::min_element(values.begin(), values.end()), 0, 'f', 0)
            .arg(*std::max_element(values.begin(), values.end()), 0, 'f', 0);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("tervo");
    QCoreApplication::setApplicationName("tervo");
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
        if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack) && interface.name() != kTunInterfaceName) {
            std::fprintf(stderr, "run through tests/isolated.sh --netns\n");
            return 2;
        }
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("--service"))
        return runApp(arguments.value(1));
    if (arguments.value(0) == QLatin1String("--plain"))
        return runPlain();

    // The demo panel's working node (the free plan's automatic route), so the window's demo account and
    // the service side connect through the same node.
    QTemporaryDir scratch;
    const QByteArray secret = QByteArray(DemoNodeServer::Method) + ':' + DemoNodeServer::Password;
    const QString link = QStringLiteral("ss://%1@127.0.0.1:%2#%3")
                             .arg(QString::fromLatin1(secret.toBase64()))
                             .arg(TERVO_DEMO_NODE_PORT)
                             .arg(QLatin1String(DemoNodeServer::Tag));
    LoopbackNode node(QString::fromLatin1(DemoNodeServer::Tag),
                      {{"type", "shadowsocks"},
                       {"listen_port", TERVO_DEMO_NODE_PORT},
                       {"method", DemoNodeServer::Method},
                       {"password", DemoNodeServer::Password}},
                      link);
    if (!node.start(scratch.path()))
        return 1;
    qputenv("TERVO_BENCH_CONFIG_COPY", scratch.filePath(QStringLiteral("config.json")).toLocal8Bit());
    const bool window = arguments.contains(QLatin1String("--window"));
    // Waits with this event loop turning, so the node's carrier answers while a side runs.
    const auto runSide = [&](const QString& program, const QStringList& sideArguments) {
        while (!tunGone())
            QThread::msleep(20);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QEventLoop loop;
        QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
        child.start(program, sideArguments);
        loop.exec();
        QHash<QString, double> figures;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            bool number = false;
            const double value = parts.value(1).toDouble(&number);
            if (parts.size() == 2 && number)
                figures.insert(QString::fromLatin1(parts[0]), value);
            else if (!line.isEmpty())
                std::fprintf(stderr, "%s\n", line.constData()); // the window side's test log
        }
        return figures;
    };
    const QString self = QCoreApplication::applicationFilePath();
    const QString appProgram =
        window ? QCoreApplication::applicationDirPath() + QStringLiteral("/tervo_bench_tun_window") : self;
    const QStringList appArguments =
        window ? QStringList{QStringLiteral("firstByte")} : QStringList{QStringLiteral("--service"), link};
    const int pairs = std::max(1, arguments.value(0).toInt());
    Figures cold, warm, plain, ready;
    for (int pair = 0; pair < pairs; ++pair) {
        const QHash<QString, double> appSide = runSide(appProgram, appArguments);
        const QHash<QString, double> plainSide = runSide(self, {QStringLiteral("--plain")});
        if (appSide.value("cold", -1) < 0 || appSide.value("warm", -1) < 0 || plainSide.value("plain", -1) < 0) {
            std::fprintf(stderr, "pair %d failed\n", pair + 1);
            return 1;
        }
        cold.values.append(appSide["cold"]);
        warm.values.append(appSide["warm"]);
        plain.values.append(plainSide["plain"]);
        if (appSide.contains("ready"))
            ready.values.append(appSide["ready"]);
        std::printf("pair %d: %s cold %.1f ms (helper ready after %.1f ms), warm %.1f ms; plain engine %.1f ms\n",
                    pair + 1, window ? "window" : "service", appSide["cold"], appSide.value("ready", -1),
                    appSide["warm"], plainSide["plain"]);
        std::fflush(stdout);
    }
    const char* side = window ? "window" : "service";
    std::printf("%s, first TUN connect (cold): %s\n", side, qPrintable(cold.text()));
    std::printf("%s, helper ready (cold):      %s\n", side, qPrintable(ready.text()));
    std::printf("%s, second connect (warm):    %s\n", side, qPrintable(warm.text()));
    std::printf("plain engine program:              %s\n", qPrintable(plain.text()));
    std::printf("ratio of medians: cold %.2fx, warm %.2fx\n", cold.median() / plain.median(),
                warm.median() / plain.median());
    return 0;
}

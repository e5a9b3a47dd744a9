// TUN mode, from the request to the first byte a client gets back through the device, against the plain
// engine program (build/engine/tervo-node) started on the configuration the app side connected with. The
// app side is the connection service (its first TUN connect in a fresh process: the helper's launch through
// the launcher seam, then the connect, as the power button asks for them; then a second one in the same
// process) or, with --window, the real window (tervo_bench_tun_window). Pairs alternate, each side in a
// process of its own; the node and its carrier live in this driver, so both sides meet the same node. Runs
// only in a network namespace holding nothing but loopback (and, for the window, an X server):
// TERVO_BUILD_DIR=build tests/isolated.sh --netns [--xvfb] build/bench/tervo_bench_tun_first_byte [pairs] [--window]
#include "disksettled.h"
#include "firstbyte.h"
#include "loopbacknode.h"
#include "service.h"
#include "seed.h"
#include "servicechange.h"
#include "slowprompthelper.h"
#include "tunInbound.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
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

// One side of a pair, in this process: prints "cold", "warm" and "ready" in ms, or "plain".
int runApp(const QString& link) {
    if (!loadPlanStore())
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
    // The page's order for the first click: the plan prepared, the elevation, and inside its answer TUN
    // on, the plan, the connect.
    const double cold = firstbyte::measure([&] {
        svc.preparePendingConnection(planUrl);
        QObject::connect(
            &svc, &service::connectionChangeFinished, &svc,
            [&](const QString& change, const QString& result) {
                ready = firstbyte::Clock::now();
                if (change != QLatin1String(service::kElevation) || result != QLatin1String("ok") ||
                    !svc.getHasPrivileges())
                    return;
                svc.clearPendingConnection();
                svc.setTunEnabled(true);
                if (svc.selectSubscription(planUrl))
                    svc.ToggleConnection();
            },
            Qt::SingleShotConnection);
        return svc.requestPrivileges();
    });
    // The first byte may come before this thread handled the elevation's answer: the page's start is
    // then still to be asked for and to report.
    QDeadlineTimer settled(20000);
    while ((svc.isConnectionChanging() || !svc.isConnectedState()) && !settled.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
    // A paid plan's name for the service side's plan, which takes no free node.
    const QString link = QStringLiteral("ss://%1@127.0.0.1:%2#US-VIP-1")
                             .arg(QString::fromLatin1(secret.toBase64()))
                             .arg(TERVO_DEMO_NODE_PORT);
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
    // What each side reports, in this order; the app side's steps of its cold connect are milliseconds
    // since the click as well.
    const QList<QPair<QString, QString>> names{
        {QStringLiteral("cold"), QStringLiteral("first TUN connect (cold)")},
        {QStringLiteral("elevating"), QStringLiteral("  the elevation asked for")},
        {QStringLiteral("launched"), QStringLiteral("  the helper's launcher began")},
        {QStringLiteral("handled"), QStringLiteral("  the click's handling returned")},
        {QStringLiteral("ready"), QStringLiteral("  the helper's answer handled")},
        {QStringLiteral("asked"), QStringLiteral("  the engine's start asked for")},
        {QStringLiteral("warm"), QStringLiteral("second connect (warm)")},
        {QStringLiteral("plain"), QStringLiteral("plain engine program")}};
    QHash<QString, Figures> figures;
    int failedPairs = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        QHash<QString, double> both = runSide(appProgram, appArguments);
        both.insert(runSide(self, {QStringLiteral("--plain")}));
        if (both.value("cold", -1) < 0 || both.value("warm", -1) < 0 || both.value("plain", -1) < 0) {
            std::fprintf(stderr, "pair %d failed\n", pair + 1);
            if (++failedPairs > 2)
                return 1;
            --pair;
            continue;
        }
        QStringList line;
        for (const auto& [key, name] : names)
            if (both.contains(key)) {
                figures[key].values.append(both[key]);
                line.append(QStringLiteral("%1 %2").arg(key).arg(both[key], 0, 'f', 1));
            }
        std::printf("pair %d: %s ms\n", pair + 1, qPrintable(line.join(QStringLiteral(", "))));
        std::fflush(stdout);
    }
    std::printf("%s side, medians and ranges:\n", window ? "window" : "service");
    for (const auto& [key, name] : names)
        if (figures.contains(key))
            std::printf("%-32s %s\n", qPrintable(name), qPrintable(figures[key].text()));
    std::printf("pairs run again after a failure: %d\n", failedPairs);
    const double plain = figures["plain"].median();
    std::printf("ratio of medians to the plain engine program: cold %.2fx, warm %.2fx\n",
                figures["cold"].median() / plain, figures["warm"].median() / plain);
    return 0;
}

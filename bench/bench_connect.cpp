// Connect time in proxy mode, from the click (the service's toggle) to the first answer through the local
// mixed inbound, and the process's RSS before and with the engine running; then the longest stall of the
// event loop (a 16 ms timer's worst lateness) during a proxy-mode connect and stop, during the TUN
// helper's launch behind a launcher that keeps "the prompt" open for 5 s, and during TUN-mode connects and
// stops through that same-user helper. Runs only in a network namespace holding nothing but loopback:
// TERVO_BUILD_DIR=build tests/isolated.sh --netns <this program>.
#include "disksettled.h"
#include "loopbacknode.h"
#include "privilege.h"
#include "service.h"
#include "servicechange.h"
#include "stallprobe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

namespace {

// Share of one core this process used over `seconds` of doing nothing but its event loop.
double idleCpuPercent(int seconds) {
    // getrusage covers the threads of the whole process, so work done off the event loop counts
    // too, and several busy threads can push the result above 100.
    rusage start{};
    getrusage(RUSAGE_SELF, &start);
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    rusage end{};
    getrusage(RUSAGE_SELF, &end);
    const auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    const double used =
        micros(end.ru_utime) - micros(start.ru_utime) + micros(end.ru_stime) - micros(start.ru_stime);
    // Both sides are in microseconds: 50,000 used over 5,000,000 elapsed gives 1 %. The divisor is
    // the measured time rather than `seconds`, because the quit timer may fire late.
    return used / (timer.nsecsElapsed() / 1e3) * 100;
}

// Gives 0 when the status file can't be opened or has no VmRSS line, so a printed 0.0 means no
// reading.
double rssMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // For "VmRSS:   51200 kB", mid(6) drops the label, trimming leaves the number first, and 51200
    // / 1024 gives 50.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// One blocking GET through the proxy set on `nam`. An error gives an empty array, which never
// equals the node's tag, so main can simply ask again.
QByteArray fetch(QNetworkAccessManager& nam) {
    QNetworkRequest request(QUrl(QStringLiteral("http://carrier.test/")));
    // Asks for the connection to be closed after the answer, so that a later round doesn't lean on
    // one opened earlier.
    request.setRawHeader("Connection", "close");
    // Shorter than the 15 s wait below, so a stalled transfer is aborted and emits finished before
    // the wait gives up.
    request.setTransferTimeout(10000);
    QNetworkReply* reply = nam.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(15000);
    // This only queues the deletion. The reply is still valid on the next line, since no event
    // loop runs in between.
    reply->deleteLater();
    return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("tervo");
    QCoreApplication::setApplicationName("tervo");
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
        if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack)) {
            std::fprintf(stderr, "run through tests/isolated.sh --netns\n");
            return 2;
        }
    QTemporaryDir scratch;
    // The inbound's port, method and password must match the link, whose user part is the base64
    // of "method:password". The tag is also the body that the fetch loop waits for.
    LoopbackNode node(
        QStringLiteral("US-VIP-1"),
        {{"type", "shadowsocks"}, {"listen_port", 18388}, {"method", "aes-256-gcm"}, {"password", "pw"}},
        QStringLiteral("ss://%1@127.0.0.1:18388#US-VIP-1")
            .arg(QString::fromLatin1(QByteArray("aes-256-gcm:pw").toBase64())));
    if (!loadPlanStore() || !node.start(scratch.path()))
        return 1;
    const QString planUrl = storePlanOfLinks("bench", {node.link()});

    service svc;
    svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:19091"));
    if (!svc.selectSubscription(planUrl))
        return 1;
    QNetworkAccessManager nam;
    // With an HTTP proxy the host name goes to the proxy unresolved, so carrier.test needs no DNS
    // lookup in this process.
    nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1080));

    const double before = rssMiB();
    double running = 0;
    QList<double> times;
    qint64 proxyStartStall = 0;
    qint64 proxyStopStall = 0;
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        {
            // The block ends this probe before the fetches start. The round's timer keeps running,
            // so the connect time covers both the toggle and the fetches.
            StallProbe probe;
            toggleConnection(svc);
            proxyStartStall = std::max(proxyStartStall, probe.rawWorstLateMs());
        }
        // Failed fetches are repeated and their time counts towards the result. The 30 s limit is
        // checked only between fetches, so a round may last somewhat longer before it gives up.
        while (fetch(nam) != "US-VIP-1")
            if (timer.elapsed() > 30000)
                return 1;
        times.append(timer.nsecsElapsed() / 1e6);
        // Sampled after the first answer and before the stop, while the engine is still up; the
        // highest round is kept.
        running = std::max(running, rssMiB());
        StallProbe probe;
        toggleConnection(svc);
        proxyStopStall = std::max(proxyStopStall, probe.rawWorstLateMs());
    }
    // Each round ended with a stop, so this toggle connects and the one after the first idle
    // measurement stops again.
    toggleConnection(svc);
    const double connectedIdle = idleCpuPercent(5);
    toggleConnection(svc);
    const double stoppedIdle = idleCpuPercent(5);

    // TUN mode: the build's same-user helper (looked for beside this program) behind a launcher in
    // pkexec's place that waits 5 s, as a user reading the password prompt does.
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/tervo-tun-helper");
    if (!QFileInfo::exists(helper))
        QFile::link(qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/src/tervo-tun-helper"),
                    helper);
    QFile launcher(scratch.filePath(QStringLiteral("launcher")));
    // exec replaces the shell with the command it was given, and the quoted "$@" keeps each
    // argument whole.
    if (!launcher.open(QIODevice::WriteOnly) || launcher.write("#!/bin/sh\nsleep 5\nexec \"$@\"\n") < 0)
        return 1;
    // Closing flushes the script, and Linux refuses to execute a file that is still open for
    // writing.
    launcher.close();
    launcher.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("TERVO_TEST_TUN_HELPER_RUNTIME_DIR", scratch.filePath(QStringLiteral("run")).toLocal8Bit());
    qputenv("TERVO_TEST_TUN_HELPER_LAUNCHER", launcher.fileName().toLocal8Bit());
    QElapsedTimer promptTimer;
    promptTimer.start();
    qint64 launchStall = 0;
    {
        StallProbe probe;
        // The prompt's wait is not itself a stall: the probe counts only how late its timer fires,
        // so an event loop that keeps turning for the whole 5 s scores low.
        if (runServiceChange(svc, [&svc] { return svc.requestPrivileges(); }) != QLatin1String("ok")) {
            std::fprintf(stderr, "the TUN helper did not start\n");
            return 1;
        }
        launchStall = probe.rawWorstLateMs();
    }
    // Includes the launcher's sleep, so 5200 ms would leave about 200 ms for the launch itself.
    const double launchMs = promptTimer.nsecsElapsed() / 1e6;
    svc.setTunEnabled(true);
    qint64 tunStartStall = 0;
    qint64 tunStopStall = 0;
    QList<double> tunTimes;
    for (int round = 0; round < rounds; ++round) {
        if (!svc.selectSubscription(planUrl))
            return 1;
        QElapsedTimer timer;
        timer.start();
        {
            StallProbe probe;
            toggleConnection(svc);
            tunStartStall = std::max(tunStartStall, probe.rawWorstLateMs());
        }
        // Ends when the toggle returns, not at a first answer as in proxy mode, so the two connect
        // medians aren't comparable.
        tunTimes.append(timer.nsecsElapsed() / 1e6);
        // A failed connect ends the run, so its time never reaches the printed figures.
        if (!svc.isConnectedState()) {
            std::fprintf(stderr, "the TUN-mode connect failed\n");
            return 1;
        }
        StallProbe probe;
        toggleConnection(svc);
        tunStopStall = std::max(tunStopStall, probe.rawWorstLateMs());
    }
    std::sort(tunTimes.begin(), tunTimes.end());

    // Sorting puts the minimum first and the maximum last. Index size / 2 is the upper middle
    // value for an even count: the sixth of 10.
    std::sort(times.begin(), times.end());
    std::printf("connect to first answer: median %.1f ms (min %.1f, max %.1f, %d rounds)\n",
                times[times.size() / 2], times.first(), times.last(), rounds);
    std::printf("RSS: %.1f MiB before the first connect, %.1f MiB at most with the engine running\n", before,
                running);
    std::printf("CPU doing nothing for 5 s: %.2f %% of a core connected, %.2f %% after the engine stopped\n",
                connectedIdle, stoppedIdle);
    std::printf("longest event-loop stall: proxy connect %lld ms, proxy stop %lld ms (%d rounds)\n",
                static_cast<long long>(proxyStartStall), static_cast<long long>(proxyStopStall), rounds);
    std::printf(
        "longest event-loop stall: helper launch behind the 5 s prompt %lld ms (launch took %.0f ms)\n",
        static_cast<long long>(launchStall), launchMs);
    std::printf(
        "longest event-loop stall: TUN connect %lld ms, TUN stop %lld ms (%d rounds; connect median %.0f ms, "
        "%.0f-%.0f)\n",
        static_cast<long long>(tunStartStall), static_cast<long long>(tunStopStall), rounds,
        tunTimes[tunTimes.size() / 2], tunTimes.first(), tunTimes.last());
    return 0;
}

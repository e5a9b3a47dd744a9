// Connect time in proxy mode, from the click (the service's toggle) to the first answer through the local
// mixed inbound, and the process's RSS before and with the engine running. Runs only in a network
// namespace holding nothing but loopback: TERVO_BUILD_DIR=build tests/isolated.sh --netns <this program>.
#include "databaseHandler.h"
#include "loopbacknode.h"
#include "service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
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
    return used / (timer.nsecsElapsed() / 1e3) * 100;
}

double rssMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

QByteArray fetch(QNetworkAccessManager& nam) {
    QNetworkRequest request(QUrl(QStringLiteral("http://carrier.test/")));
    request.setRawHeader("Connection", "close");
    request.setTransferTimeout(10000);
    QNetworkReply* reply = nam.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(15000);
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
    LoopbackNode node(
        QStringLiteral("US-VIP-1"),
        {{"type", "shadowsocks"}, {"listen_port", 18388}, {"method", "aes-256-gcm"}, {"password", "pw"}},
        QStringLiteral("ss://%1@127.0.0.1:18388#US-VIP-1")
            .arg(QString::fromLatin1(QByteArray("aes-256-gcm:pw").toBase64())));
    if (!DatabaseHandler::getInstance()->initializeDatabase() || !node.start(scratch.path()))
        return 1;
    const QString planUrl = storePlanOfLinks("bench", {node.link()});

    service svc;
    svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:19091"));
    if (!svc.selectSubscription(planUrl))
        return 1;
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1080));

    const double before = rssMiB();
    double running = 0;
    QList<double> times;
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        svc.ToggleConnection();
        while (fetch(nam) != "US-VIP-1")
            if (timer.elapsed() > 30000)
                return 1;
        times.append(timer.nsecsElapsed() / 1e6);
        running = std::max(running, rssMiB());
        svc.ToggleConnection();
    }
    svc.ToggleConnection();
    const double connectedIdle = idleCpuPercent(5);
    svc.ToggleConnection();
    const double stoppedIdle = idleCpuPercent(5);
    std::sort(times.begin(), times.end());
    std::printf("connect to first answer: median %.1f ms (min %.1f, max %.1f, %d rounds)\n",
                times[times.size() / 2], times.first(), times.last(), rounds);
    std::printf("RSS: %.1f MiB before the first connect, %.1f MiB at most with the engine running\n", before,
                running);
    std::printf("CPU doing nothing for 5 s: %.2f %% of a core connected, %.2f %% after the engine stopped\n",
                connectedIdle, stoppedIdle);
    return 0;
}

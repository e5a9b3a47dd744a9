// Decode, parse and build a subscription body of many links; the store variant also writes
// the row. Runs in a temporary HOME so the rule sets and the database land there.
#include "benchhome.h"
#include "config.h"
#include "decoder.h"
#include "diskWriter.h"
#include "parser.h"
#include "subscription.h"

#include <QCoreApplication>
#include <QStringView>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

// What the disk writer was given has run, and its answers have come back.
void settle() {
    // The order matters: draining first lets the writer finish and post its answers, which
    // sendPostedEvents then delivers on this thread.
    DiskWriter::drain();
    QCoreApplication::sendPostedEvents();
}

// Link kinds rotate by i % 3, and the whole text is base64-encoded. The lines end in CRLF, so a
// reader that splits at '\n' still has to trim the '\r'.
QByteArray makeBody(int links) {
    QByteArray text;
    const QByteArray ssCredentials = QByteArray("aes-256-gcm:secret-password").toBase64();
    for (int i = 0; i < links; ++i) {
        const QByteArray n = QByteArray::number(i);
        switch (i % 3) {
        case 0:
            text += "vless://11111111-2222-3333-4444-" + n.rightJustified(12, '0') + "@node" + n +
                    ".example.com:443?security=reality&sni=www.example.org&fp=chrome&pbk=KEY&sid=ab&type=grpc"
                    "&serviceName=svc#HK-VIP-" +
                    n + "\r\n";
            break;
        case 1:
            text += "hy2://password-" + n + "@node" + n +
                    ".example.com:8443?sni=node.example.com&obfs=salamander"
                    "&obfs-password=ob#JP-FREE-" +
                    n + "\r\n";
            break;
        default:
            // The index is spread over the last two octets: link 1001 gets 10.0.3.233. Addresses
            // repeat after 65,536 links, but the number in the name keeps the links distinct.
            text += "ss://" + ssCredentials + "@10.0." + QByteArray::number(i / 256 % 256) + "." +
                    QByteArray::number(i % 256) + ":8388#US-" + n + "\r\n";
        }
    }
    return text.toBase64();
}

void decodeParseBuild(benchmark::State& state) {
    const QByteArray body = makeBody(static_cast<int>(state.range(0)));
    // Converted outside the loop, so the copy isn't timed.
    const std::string input(body.constData(), static_cast<size_t>(body.size()));
    for (auto _ : state) {
        const std::string decoded = base64_decode(input);
        const QString text = QString::fromUtf8(decoded.data(), static_cast<qsizetype>(decoded.size()));
        QJsonArray outbounds;
        QList<QString> tags;
        // The pieces are views into `text`, which must outlive this loop; only the trimmed line is
        // copied, for QUrl.
        for (const QStringView line : QStringView(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringView trimmed = line.trimmed();
            const qsizetype separator = trimmed.indexOf(QLatin1String("://"));
            if (separator < 0)
                continue;
            QUrl url(trimmed.toString(), QUrl::TolerantMode);
            parseHandler(url, outbounds, tags, trimmed.left(separator).toString());
        }
        // value(0) tolerates an empty tag list, where indexing would not.
        const QJsonObject config =
            buildConfig(outbounds, tags, "127.0.0.1:9090", "secret", "proxy", true, tags.value(0));
        // Keeps the compiler from discarding a result that nothing else reads.
        benchmark::DoNotOptimize(config);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Read, stored in the database on the disk writer and taken into the store: each round waits for its answer.
void storeBody(benchmark::State& state) {
    const QByteArray body = makeBody(static_cast<int>(state.range(0)));
    // The size is part of the token, so each size has its own subscription, and later rounds of
    // that size store to the same URL again.
    const QUrl url("https://panel.example/api/subscribe?token=bench" + QString::number(state.range(0)));
    for (auto _ : state) {
        bool stored = false;
        // The callback writes to a local of this round, so settle() has to deliver the answer
        // before the round ends.
        if (!SubscriptionHandler::getInstance()->addSubContent(url, body, [&stored](bool ok) { stored = ok; }))
            state.SkipWithError("nothing to store");
        settle();
        if (!stored)
            state.SkipWithError("store failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(decodeParseBuild)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(storeBody)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Declared before the application, so the directory is removed only after the application is
    // destroyed.
    QTemporaryDir home;
    if (!useTemporaryHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    SubscriptionHandler::getInstance()->loadFromDatabase();
    // Loading also answers through the disk writer, so isLoaded() is checked only after this.
    settle();
    if (!SubscriptionHandler::getInstance()->isLoaded())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

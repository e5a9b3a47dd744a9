// A plan-list fetch against the fake panel: the list of N plans, then each plan's configuration of 100
// nodes downloaded, parsed and stored. Runs in a temporary HOME so the database lands there.
#include "authHandler.h"
#include "benchhome.h"
#include "credentialStore.h"
#include "disksettled.h"
#include "fakepanel.h"
#include "memoryCredentialStore.h"
#include "panelseam.h"
#include "subscribeHandler.h"
#include "subscription.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kNodesPerPlan = 100;
// Benchmark functions receive only their state, so the panel reaches them through this pointer.
// main owns the object and sets the pointer before the benchmarks run.
FakePanel* panel = nullptr;

// The token is part of each host name, so no two plans share a link: node 7 of plan3 is
// node7.plan3.example.com, with a UUID ending in 000000000007.
QByteArray planBody(const QString& token) {
    QByteArray text;
    for (int i = 0; i < kNodesPerPlan; ++i) {
        const QByteArray n = QByteArray::number(i);
        text += "vless://11111111-2222-3333-4444-" + n.rightJustified(12, '0') + "@node" + n + "." +
                token.toUtf8() +
                ".example.com:443?security=reality&sni=www.example.org&fp=chrome&pbk=KEY"
                "&sid=ab&type=grpc&serviceName=svc#HK-" +
                n + "\n";
    }
    return text.toBase64();
}

void servePlans(int plans) {
    QJsonArray list;
    for (int i = 0; i < plans; ++i)
        list.append(QJsonObject{{"token", QStringLiteral("plan%1").arg(i)},
                                {"status", 1},
                                {"subscribe", QJsonObject{{"name", "Pro"}}}});
    panel->setReply("GET", "/v1/public/user/subscribe", FakePanelReply::success(QJsonObject{{"list", list}}));
    // Bodies are built anew for each request from its token, so building them is part of the
    // measured time.
    panel->setHandler("GET", "/api/subscribe", [](const FakePanelRequest& request) {
        return FakePanelReply::raw(planBody(request.queryItem(QStringLiteral("token"))));
    });
}

void planListFetch(benchmark::State& state) {
    servePlans(static_cast<int>(state.range(0)));
    SubscribeHandler handler(nullptr);
    for (auto _ : state) {
        // SkipWithError only marks the run as failed; the break is what leaves the loop.
        if (!handler.fetchNodes()) {
            state.SkipWithError("fetch refused");
            break;
        }
        // The fetch finishes through events, so they must be processed here. WaitForMoreEvents
        // sleeps between them instead of spinning.
        while (handler.isLoading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // A partial list counts as a failure: 9 stored plans out of 10 would otherwise pass for a
        // fast fetch.
        if (!handler.hasFetchedNodes() ||
            static_cast<qint64>(handler.subscriptions().size()) != state.range(0)) {
            state.SkipWithError("fetch failed");
            break;
        }
    }
    // An item is a plan, not a node, so the rate reads as plans per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

// Real time, because CPU time would leave out the waits for replies.
BENCHMARK(planListFetch)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    const BenchApplication app(argc, argv);
    if (!app.ready())
        return 1;
    // Installed before the login below, so that the session goes to memory.
    CredentialStore::install(std::make_unique<MemoryCredentialStore>());
    if (!loadPlanStore())
        return 1;

    FakePanel fake;
    if (!fake.listen())
        return 1;
    panel = &fake;
    PanelSeam seam(fake);
    fake.enqueueReply("POST", "/v1/auth/login", FakePanelReply::success(QJsonObject{{"token", "bench"}}));
    if (!AuthHandler::getInstance()->login(QStringLiteral("bench@example.com"), QStringLiteral("pw")))
        return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

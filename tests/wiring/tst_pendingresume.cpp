// The resume of the pending connection in a process started with "--tun-enabled": once, and only when
// the version gate allows.
#include "databaseHandler.h"
#include "disksettled.h"
#include "fakepanel.h"
#include "panelseam.h"
#include "pendingResume.h"
#include "planRules.h"
#include "privilege.h"
#include "service.h"
#include "subscription.h"
#include "utils.h"
#include "versionChecker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <atomic>

namespace {

class ElevatedBackend final : public PrivilegeBackend {
public:
    bool isElevated() const override { return true; }
    int launchElevated(const QString&, const QStringList&) override { return 1; }
};

// No helper yet: the prompt for it is counted and dismissed.
class DismissingBackend final : public PrivilegeBackend {
public:
    std::atomic<int> prompts = 0; // counted on the connection worker
    bool isElevated() const override { return false; }
    int launchElevated(const QString&, const QStringList&) override { return ++prompts, kCancelled; }
};

struct CountingEngine {
    static inline int starts = 0;
    static const char* start(const char*) { return ++starts, ""; }
    static const char* stop() { return ""; }
};

const QString kPendingKey = QStringLiteral("Service/pendingConnectSubscription");

} // namespace

class TestPendingResume : public QObject {
    Q_OBJECT

    FakePanel panel;
    std::unique_ptr<PanelSeam> seam;
    ElevatedBackend elevated;
    const QString versionPath = QUrl(QString::fromUtf8(BuildConfig::VersionFileUrl)).path();

    void serveMinimum(const char* version) {
        panel.setReply("GET", versionPath,
                       FakePanelReply::json(QJsonObject{{"min_version", version},
                                                        {"update_url", "http://127.0.0.1/download"}}));
    }
    void runCheck() {
        VersionChecker* gate = VersionChecker::getInstance();
        gate->checkMinimumSupportedVersion();
        QTRY_VERIFY_WITH_TIMEOUT(!gate->isChecking(), 20000);
        QCoreApplication::sendPostedEvents(); // the resume handler is connected queued
    }
    static QString pending() { return AppSettings::create().value(kPendingKey).toString(); }

private slots:
    void initTestCase() {
        QVERIFY(panel.listen());
        seam = std::make_unique<PanelSeam>(panel);
        Privilege::setBackendForTesting(&elevated);
        QVERIFY(loadPlanStore());
    }
    void cleanupTestCase() { Privilege::setBackendForTesting(nullptr); }

    void resumesOnceWhenTheGateFirstAllows() {
        const QString plan = PlanRules::subscriptionConfigUrlForToken(QStringLiteral("resume-token"));
        QJsonArray outbounds;
        for (const char* tag : {"JP VIP 01", "US VIP 02"})
            outbounds.append(
                QJsonObject{{"type", "vless"}, {"tag", tag}, {"server", "127.0.0.1"}, {"server_port", 443}});
        QVERIFY(storedThrough([&](auto done) {
            return SubscriptionHandler::getInstance()->addSubJson(plan, QJsonObject{{"outbounds", outbounds}},
                                                                  std::move(done));
        }));
        AppSettings::create().setValue(PlanRules::subscriptionTierSettingsKey(plan),
                                       PlanRules::tierKey(PlanRules::SubscriptionTier::Vip));

        service svc;
        svc.setEngineForTesting({&CountingEngine::start, &CountingEngine::stop});
        svc.setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(panel.port()));
        QSignalSpy resumed(&svc, &service::pendingConnectionResumeStarted);
        armPendingConnectionResume(&svc);
        svc.preparePendingConnection(plan);

        // Told while the gate does not allow use yet: nothing happens, and the pending plan stays.
        Q_EMIT VersionChecker::getInstance()->canUseAppChanged();
        QCoreApplication::sendPostedEvents();
        serveMinimum("9.0.0");
        runCheck();
        QVERIFY(!VersionChecker::getInstance()->canUseApp());
        QCOMPARE(resumed.count(), 0);
        QCOMPARE(pending(), plan);
        QVERIFY(!svc.getTunEnabled());

        // The first time it allows use: TUN mode on, the plan connected, the pending key consumed.
        serveMinimum("1.0.0");
        runCheck();
        QVERIFY(VersionChecker::getInstance()->canUseApp());
        QTRY_COMPARE_WITH_TIMEOUT(resumed.count(), 1, 10000);
        QCOMPARE(resumed.at(0).at(0).toString(), plan);
        QVERIFY(svc.getTunEnabled());
        // The resumed connect runs on the connection worker: it reports connected when that is done.
        QTRY_VERIFY_WITH_TIMEOUT(svc.isConnectedState(), 10000);
        QCOMPARE(CountingEngine::starts, 1);
        QVERIFY(pending().isEmpty());

        // Never again in this process, even when the gate reports use again and a plan is pending.
        svc.preparePendingConnection(plan);
        runCheck();
        Q_EMIT VersionChecker::getInstance()->canUseAppChanged();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(resumed.count(), 1);
        QCOMPARE(CountingEngine::starts, 1);
        QCOMPARE(pending(), plan);
    }

    // Without the helper the resume asks for it first, and only when a plan is pending; a dismissed
    // prompt drops the plan and connects nothing.
    void asksForTheHelperOnlyWhenAPlanIsPending() {
        QVERIFY(VersionChecker::getInstance()->canUseApp());
        DismissingBackend dismissing;
        Privilege::setBackendForTesting(&dismissing);
        const QString plan = PlanRules::subscriptionConfigUrlForToken(QStringLiteral("resume-token"));

        service idle;
        armPendingConnectionResume(&idle);
        idle.clearPendingConnection();
        Q_EMIT VersionChecker::getInstance()->canUseAppChanged();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(dismissing.prompts.load(), 0);

        service svc;
        svc.setEngineForTesting({&CountingEngine::start, &CountingEngine::stop});
        QSignalSpy resumed(&svc, &service::pendingConnectionResumeStarted);
        armPendingConnectionResume(&svc);
        svc.preparePendingConnection(plan);
        Q_EMIT VersionChecker::getInstance()->canUseAppChanged();
        QTRY_COMPARE_WITH_TIMEOUT(dismissing.prompts.load(), 1, 10000);
        // The prompt's answer comes back from the worker a moment after it closed.
        QTRY_VERIFY_WITH_TIMEOUT(!svc.isConnectionChanging() && pending().isEmpty(), 10000);
        QCOMPARE(dismissing.prompts.load(), 1);
        QCOMPARE(resumed.count(), 0);
        QVERIFY(!svc.getTunEnabled());
        QVERIFY(!svc.isConnectedState());
        Privilege::setBackendForTesting(&elevated);
    }
};

QTEST_GUILESS_MAIN(TestPendingResume)
#include "tst_pendingresume.moc"

#pragma once

// Shared set-up of the store tests: a fake panel behind the request layer, a signed-in account and a
// fresh store object whose signals are recorded.
#include "authHandler.h"
#include "buildconfig.h"
#include "credentialStore.h"
#include "fakepanel.h"
#include "memoryCredentialStore.h"
#include "networkHandler.h"
#include "panelseam.h"
#include "readersettled.h"
#include "signalrecorder.h"
#include "storeHandler.h"
#include "utils.h"
#include "versionChecker.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace StorePaths {
inline const QString SiteConfig = QStringLiteral("/v1/common/site/config");
inline const QString Catalogue = QStringLiteral("/v1/public/subscribe/list");
inline const QString PaymentMethods = QStringLiteral("/v1/public/portal/payment-method");
inline const QString Pre = QStringLiteral("/v1/public/order/pre");
inline const QString Purchase = QStringLiteral("/v1/public/order/purchase");
inline const QString Renewal = QStringLiteral("/v1/public/order/renewal");
inline const QString Reset = QStringLiteral("/v1/public/order/reset");
inline const QString Detail = QStringLiteral("/v1/public/order/detail");
inline const QString UserPlans = QStringLiteral("/v1/public/user/subscribe");
inline const QString Checkout = QStringLiteral("/v1/public/portal/order/checkout");
inline const QString Login = QStringLiteral("/v1/auth/login");
inline const QString Version = QUrl(QString::fromUtf8(BuildConfig::VersionFileUrl)).path();
} // namespace StorePaths

inline const QString kSession = QStringLiteral("session-1");
inline const QString kRenewed = QStringLiteral("session-2");
inline const QString kEmail = QStringLiteral("user@example.com");
inline const QString kNotLoggedIn = QStringLiteral("Not logged in");
inline const QString kAuthExpired = QStringLiteral("Authentication expired, please log in again");

inline QJsonObject catalogPlan(int id, const QString& name, int unitPrice = 1000) {
    return QJsonObject{{"id", id}, {"name", name}, {"unit_price", unitPrice}, {"unit_time", "Month"}};
}

inline QJsonObject paymentMethod(int id, const QString& name, const QString& platform) {
    return QJsonObject{{"id", id}, {"name", name}, {"platform", platform}};
}

inline FakePanelReply listReply(const QJsonArray& list) {
    return FakePanelReply::success(QJsonObject{{"list", list}});
}

inline FakePanelReply siteReply(const QString& symbol) {
    return FakePanelReply::success(QJsonObject{{"currency", QJsonObject{{"currency_symbol", symbol}}}});
}

struct StoreFixture {
    std::unique_ptr<FakePanel> panel;
    std::unique_ptr<PanelSeam> seam;
    std::unique_ptr<StoreHandler> store;
    std::unique_ptr<SignalRecorder> recorder;
    AuthHandler* auth = nullptr;
    qint64 clockMs = 1'800'000'000'000LL;

    static void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
    }

    // Call with QVERIFY(f.init()).
    bool init() {
        AppSettings::create().clear();
        auth = AuthHandler::getInstance();
        panel = std::make_unique<FakePanel>();
        if (!panel->listen())
            return false;
        seam = std::make_unique<PanelSeam>(*panel);
        store = std::make_unique<StoreHandler>();
        store->setClockForTesting([this] { return clockMs; });
        if (!signIn(kSession, kEmail))
            return false;
        panel->clearRequests();
        recorder = std::make_unique<SignalRecorder>(store.get());
        // The failed states of the payment methods and the catalogue have tests of their own.
        recorder->leaveOut("paymentMethodsFailedChanged");
        recorder->leaveOut("subscriptionsFailedChanged");
        return true;
    }

    void cleanup() {
        recorder.reset();
        auth->logout();
        store.reset();
        seam.reset();
        panel.reset();
    }

    bool signIn(const QString& token, const QString& email) {
        panel->enqueueReply("POST", StorePaths::Login,
                            FakePanelReply::success(QJsonObject{{"token", token}}));
        return auth->login(email, QStringLiteral("pw")) && auth->authToken() == token;
    }

    // Serves the version file with this official-site address and runs the version check.
    bool setOfficialSite(const QString& address) {
        panel->setReply("GET", StorePaths::Version,
                        FakePanelReply::json(QJsonObject{{"min_version", "1.0.0"}, {"update_url", address}}));
        VersionChecker* checker = VersionChecker::getInstance();
        checker->checkMinimumSupportedVersion();
        return QTest::qWaitFor([checker] { return !checker->isChecking(); }, 10000) &&
               checker->updateUrl() == address.trimmed();
    }

    // Serves all three store parts with simple data.
    void serveStoreData(const QString& symbol = QStringLiteral("¥")) {
        panel->setReply("GET", StorePaths::SiteConfig, siteReply(symbol));
        panel->setReply("GET", StorePaths::Catalogue,
                        listReply({catalogPlan(1, "Basic"), catalogPlan(2, "VIP")}));
        // Two balance methods: the last one counts, whatever the case of its platform.
        panel->setReply(
            "GET", StorePaths::PaymentMethods,
            listReply({paymentMethod(4, "Alipay", "alipay"), paymentMethod(5, "Balance", "balance"),
                       paymentMethod(9, "Balance", "BALANCE")}));
    }

    // Loads the store data through a batch and waits for its end.
    bool loadAll() {
        const int before = recorder->count("storeDataChanged");
        return store->ensureStoreData() && recorder->waitFor("storeDataChanged", before + 1, 10000);
    }

    // A round trip through the panel after earlier replies were released: they have arrived by then, and
    // once the store's turn on the panel reader comes round, the store has handled them.
    void barrier() {
        panel->setReply("GET", QStringLiteral("/barrier"), FakePanelReply::success());
        try {
            NetworkHandler::getDirectInstance()->request().url(panel->url(QStringLiteral("/barrier"))).get();
        } catch (...) {
        }
        QVERIFY(panelReaderSettled(store.get()));
    }
};

// The window side of tervo_bench_tun_first_byte --window: the real window against the demo panel, signed
// in to a new demo account that claims the free plan; its power button clicked for the first TUN connect of the process
// (the same-user helper started through a launcher in pkexec's place that asks nothing), then clicked off
// and on again; prints "cold", "ready" (the helper's answer) and "warm" in milliseconds since each click.
#include "appwindow.h"
#include "authHandler.h"
#include "credentialStore.h"
#include "firstbyte.h"
#include "memoryCredentialStore.h"
#include "seed.h"
#include "service.h"
#include "slowprompthelper.h"
#include "subscribeHandler.h"
#include "utils.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <cstdio>

class TunWindowBench : public QObject {
    Q_OBJECT

    AppWindow app{QStringLiteral("bench-tun-window")};

    QQuickItem* freePlanCard() const {
        QQuickItem* list = app.item(QStringLiteral("subscriptionCardsList"));
        for (int i = 0; list && i < list->property("count").toInt(); ++i) {
            QQuickItem* card = AppWindow::listItem(list, i);
            if (card && card->property("nodeSummary").toString() == QLatin1String("Free Route"))
                return card;
        }
        return nullptr;
    }

    bool settled(QQuickItem* card) const {
        return !app.connection->isConnectionChanging() && !card->property("connectInProgress").toBool();
    }

private slots:
    void initTestCase() {
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        app.startPanel();
        app.open();
        app.expectGatePassed();
    }
    void cleanupTestCase() { app.shutDown(); }

    void firstByte() {
        SlowPromptHelper helper(QStringLiteral("exec \"$@\""));
        QVERIFY(helper.isValid());
        // A new account claims the free plan, whose automatic route is the demo panel's working node.
        QVERIFY(AuthHandler::getInstance()->login(DemoCredentials::NewAccountEmail, DemoCredentials::Password));
        app.expectPopupAnnouncement(true);
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !app.item(QStringLiteral("subscriptionsLoadingOverlay"))->property("active").toBool(), 10000);
        app.click(app.item(QStringLiteral("freeTimeButton")));
        QTRY_VERIFY_WITH_TIMEOUT(freePlanCard() && freePlanCard()->isVisible(), 20000);
        QQuickItem* card = freePlanCard();
        QTRY_VERIFY_WITH_TIMEOUT(settled(card), 10000);
        QQuickItem* power = app.child(card, QStringLiteral("powerMouseArea"));
        QVERIFY(power);
        QVERIFY(!app.connection->getHasPrivileges());

        firstbyte::Clock::time_point ready;
        QObject::connect(app.connection, &service::hasPrivilegesChanged, this,
                         [&ready] { ready = firstbyte::Clock::now(); });
        const firstbyte::Clock::time_point clicked = firstbyte::Clock::now();
        const double cold = firstbyte::measure([&] {
            app.click(power);
            return true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(app.connection->isConnectedState() && settled(card), 20000);
        QFile::remove(firstbyte::configCopy());
        QVERIFY(QFile::copy(ensureAppDataDir() + QStringLiteral("/config.json"), firstbyte::configCopy()));

        app.click(power);
        QTRY_VERIFY_WITH_TIMEOUT(!app.connection->isConnectedState() && settled(card), 20000);
        const double warm = firstbyte::measure([&] {
            app.click(power);
            return true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(app.connection->isConnectedState() && settled(card), 20000);
        app.click(power);
        QTRY_VERIFY_WITH_TIMEOUT(!app.connection->isConnectedState() && settled(card), 20000);
        std::printf("cold %.1f\nwarm %.1f\nready %.1f\n", cold, warm,
                    std::chrono::duration<double, std::milli>(ready - clicked).count());
        std::fflush(stdout);
    }
};

QTEST_MAIN(TunWindowBench)
#include "bench_tun_window.moc"

// The window side of tervo_bench_tun_first_byte --window: the real window against the demo panel, signed in
// to a new demo account that claims the free plan; its power button clicked for the first TUN connect of the
// process (the same-user helper started through a launcher in pkexec's place that asks nothing), then
// clicked off and on again. Prints "cold" and "warm" in milliseconds since each click, and the steps of the
// cold one, also since the click: the page asked for the elevation ("elevating"), the launcher began
// ("launched"), the click's handling returned with the events it brought ("handled"), the helper's answer
// was handled ("ready"), the page asked for the engine's start ("asked").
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

#include <atomic>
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
        QTRY_COMPARE_WITH_TIMEOUT(app.item(QStringLiteral("claimFlash"))->property("title").toString(),
                                  QStringLiteral("Free plan claimed"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(plans->subscriptionCount(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(freePlanCard() && freePlanCard()->isVisible(), 20000);
        QQuickItem* card = freePlanCard();
        QTRY_VERIFY_WITH_TIMEOUT(settled(card), 10000);
        QQuickItem* power = app.child(card, QStringLiteral("powerMouseArea"));
        QVERIFY(power);
        QVERIFY(!app.connection->getHasPrivileges());

        // When the helper answered, when the page then asked for the engine's start, and how many frames
        // the window swapped between the two.
        firstbyte::Clock::time_point ready, asked;
        std::atomic<int> frames = 0;
        int framesAtReady = 0, framesAtAsked = 0;
        QList<firstbyte::Clock::time_point> swaps;
        QObject::connect(
            app.window, &QQuickWindow::frameSwapped, this,
            [&] {
                ++frames;
                if (asked == firstbyte::Clock::time_point())
                    swaps.append(firstbyte::Clock::now());
            },
            Qt::DirectConnection);
        QObject::connect(app.connection, &service::hasPrivilegesChanged, this, [&] {
            ready = firstbyte::Clock::now();
            framesAtReady = frames;
        });
        firstbyte::Clock::time_point elevating;
        QObject::connect(app.connection, &service::connectionChangingChanged, this, [&] {
            if (elevating == firstbyte::Clock::time_point())
                elevating = firstbyte::Clock::now();
            if (ready != firstbyte::Clock::time_point() && asked == firstbyte::Clock::time_point() &&
                app.connection->isConnectionChanging()) {
                asked = firstbyte::Clock::now();
                framesAtAsked = frames;
            }
        });
        const firstbyte::Clock::time_point clicked = firstbyte::Clock::now();
        const qint64 clickedWall = QDateTime::currentMSecsSinceEpoch();
        // The click asks for the elevation before it returns; a click that did not (a layer over the
        // button) is reported, and the driver runs the pair again.
        firstbyte::Clock::time_point handled;
        const double cold = firstbyte::measure([&] {
            app.click(power);
            handled = firstbyte::Clock::now();
            return app.connection->isConnectionChanging();
        });
        QVERIFY2(cold >= 0, "the click did not start a connection change");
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
        const auto since = [clicked](firstbyte::Clock::time_point then) {
            return std::chrono::duration<double, std::milli>(then - clicked).count();
        };
        QStringList swapTimes;
        for (const firstbyte::Clock::time_point& swap : swaps)
            if (swap >= clicked)
                swapTimes.append(QString::number(since(swap), 'f', 1));
        std::printf("frames swapped up to the start (ms): %s\n", qPrintable(swapTimes.join(QLatin1Char(' '))));
        // The launcher notes its start in a file: when the helper's process began, by the file's time.
        std::printf("launched %lld\n",
                    QFileInfo(helper.launchesFile()).lastModified().toMSecsSinceEpoch() - clickedWall);
        std::printf("cold %.1f\nwarm %.1f\nelevating %.1f\nhandled %.1f\nready %.1f\nasked %.1f\n", cold, warm,
                    since(elevating), since(handled), since(ready), since(asked));
        std::printf("frames swapped between the helper's answer and the start: %d\n", framesAtAsked - framesAtReady);
        std::fflush(stdout);
    }
};

QTEST_MAIN(TunWindowBench)
#include "bench_tun_window.moc"

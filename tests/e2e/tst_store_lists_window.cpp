// The real window against the demo panel in this process, whose store lists are as long as the panel's
// reply cap lets them be: the window answers throughout, its memory stays within a fixed bound, the store
// shows the first plans and payment methods up to their limits and says that it cut the rest.
#include "appwindow.h"
#include "authHandler.h"
#include "demoannouncements.h"
#include "demopanel.h"
#include "hostilepictures.h"
#include "networkHandler.h"
#include "panelLimits.h"
#include "panelreplies.h"
#include "pictures.h"
#include "seed.h"
#include "storeHandler.h"
#include "windowcost.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// A reply keeps the GUI thread working without a turn of its event loop less than this long (at most
// 900 ms of CPU: the store makes the rows of its 50 plans at once, 300 to 420 ms), and costs less than this
// much memory above what the window held before it (at most 200 MB).
constexpr qint64 kCpuBoundMs = 901;
constexpr qint64 kPeakBoundMb = 201;
// The store shows its rows of ten thousand plans within this factor of the GUI thread's CPU time it takes
// for ten (at least 300 ms, so what this thread's panel and the app's reader pay for the 7.4 MB counts as
// what it is).
constexpr double kOpenFactor = 6;
constexpr qint64 kOpenFloorMs = 300;
// Each plan offers one, three and twelve months: three rows of the store.
constexpr int kRowsPerPlan = 3;

// A catalogue plan as a panel lists it, about 740 bytes of JSON.
QJsonObject plan(int id) {
    return QJsonObject{
        {"id", id},
        {"name", QStringLiteral("Plan %1").arg(id)},
        {"language", "zh-CN"},
        {"description", QStringLiteral("Every country, 200 GiB a month, 3 devices. ").repeated(7)},
        {"unit_price", 1990},
        {"unit_time", "Month"},
        {"discount", QJsonArray{QJsonObject{{"quantity", 3}, {"discount", 95}},
                                QJsonObject{{"quantity", 12}, {"discount", 85}}}},
        {"replacement", 500},
        {"inventory", -1},
        {"traffic", 214748364800LL},
        {"speed_limit", 0},
        {"device_limit", 3},
        {"quota", 0},
        {"nodes", QJsonArray{1, 2, 3}},
        {"node_tags", QJsonArray{"HK", "JP"}},
        {"show", true},
        {"sell", true},
        {"sort", id},
        {"reset_cycle", 1},
        {"renewal_reset", true},
        {"created_at", 1767225600},
        {"updated_at", 1767225600}};
}

// A payment method with its names by language, as the panel stores them.
QJsonObject method(int id, int nameLength, const QString& icon = QString()) {
    const QString english = QStringLiteral("Card %1 ").arg(id).leftJustified(nameLength, u'x');
    const QJsonObject names{{"en-US", english}, {"zh-CN", QStringLiteral("银行卡 %1").arg(id)}};
    return QJsonObject{{"id", id},
                       {"name", QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact))},
                       {"platform", "stripe"},
                       {"icon", icon},
                       {"fee_mode", 0}};
}

QByteArray listBody(const QJsonArray& list) {
    const QJsonObject reply{{"msg", "success"},
                            {"data", QJsonObject{{"list", list}, {"total", list.size()}}}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QByteArray planList(int firstId, int count) {
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(plan(firstId + i));
    return listBody(list);
}

QByteArray methodList(int firstId, int count, int nameLength) {
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(method(firstId + i, nameLength));
    return listBody(list);
}

// A plan's price for the periods asked, whatever the plan.
FakePanelReply price(const FakePanelRequest& request) {
    const int cents = 1990 * request.json().value("quantity").toInt();
    return FakePanelReply::success(QJsonObject{{"price", cents},
                                               {"amount", cents},
                                               {"discount", 0},
                                               {"coupon", ""},
                                               {"coupon_discount", 0},
                                               {"fee_amount", 0}});
}

// A 4000 x 4000 PNG of about 6.9 MB, under the picture cap: its upper rows noise, which PNG cannot
// shrink, the rest black.
QByteArray largeIcon() {
    constexpr int side = 4000;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::black);
    QRandomGenerator random(7);
    for (int y = 0; y < 570; ++y)
        random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), side);
    return HostilePictures::encoded(image, "png");
}

// Icon fetches the window may have under way at once, and what it may hold above its start meanwhile: a
// few icons with their replies, and this test's panel writing them.
constexpr int kIconsAtOnce = 3;
constexpr qint64 kIconsPeakBoundMb = 80;
constexpr int kImageReady = 1;
constexpr int kImageError = 3;

QString megabytes(qsizetype bytes) {
    return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

} // namespace

class StoreListsWindow : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("store-lists-")};
    qint64 tenPlansOpenCpuMs = -1;
    // Every case's records are new ones, so the window is seen to show this case's lists.
    int nextId = 1000;

    // The store's lists come from these bodies from now on, built before anything is measured: the panel
    // runs on this thread.
    void serve(const QByteArray& plans, const QByteArray& methods) {
        serveJson(demo.server(), pathOf(ApiEndpoints::Subscribe::List), plans);
        serveJson(demo.server(), pathOf(ApiEndpoints::Portal::PaymentMethod), methods);
    }

    // `view` scrolled to its end, in the light and the dark theme, then back to its start.
    void screenshotEnd(QQuickItem* view, const QString& name) {
        view->setProperty("contentY", view->property("contentHeight").toDouble() - view->height());
        for (const bool dark : {false, true}) {
            app.evaluate(view, QStringLiteral("Theme.darkMode = %1").arg(dark));
            app.screenshot(name + (dark ? QStringLiteral("-dark") : QString()));
        }
        app.evaluate(view, QStringLiteral("Theme.darkMode = false"));
        view->setProperty("contentY", 0);
    }

    // Every plan has its price, as a panel prices each row of its catalogue.
    void priceEveryPlan() { demo.server().setHandler("POST", pathOf(ApiEndpoints::Order::Pre), price); }

private slots:
    void initTestCase() {
        // No popup announcement over the store.
        installDemoAnnouncements(demo.server(), QJsonArray(), [](const FakePanelRequest&) { return true; });
        serve(planList(nextId, 10), methodList(nextId, 4, 10));
        priceEveryPlan();
        nextId += 10;
        app.openWith(demo.server());
        QVERIFY(AuthHandler::getInstance()->login(DemoCredentials::Email, DemoCredentials::Password));
        app.expectSignedInMainView();
        app.openStore();
    }

    void cleanupTestCase() { app.shutDown(); }

    // Also after a failed case (when QTRY_* would no longer wait): the next case starts with the sheet shut.
    void cleanup() {
        QObject* sheet = app.window->findChild<QObject*>(QStringLiteral("purchaseDrawer"));
        QMetaObject::invokeMethod(sheet, "close");
        QVERIFY(QTest::qWaitFor([sheet] { return !sheet->property("visible").toBool(); }, waitMs(10000)));
    }

    // Each reply as long as the tester's, within the 8 MiB cap: the store's refresh brings it, the page
    // shows it with the prices of its rows, and the checkout sheet with its payment methods opens over it.
    void longListsKeepTheWindowAnswering_data() {
        QTest::addColumn<int>("plans");
        QTest::addColumn<int>("methods");
        QTest::addColumn<int>("nameLength");
        QTest::newRow("10 plans") << 10 << 4 << 10;
        QTest::newRow("2,000 plans") << 2000 << 4 << 10;
        QTest::newRow("10,000 plans") << 10000 << 4 << 10;
        QTest::newRow("10,000 payment methods") << 10 << 10000 << 10;
        QTest::newRow("10,000 payment methods, 500-character names") << 10 << 10000 << 500;
    }

    void longListsKeepTheWindowAnswering() {
        QFETCH(int, plans);
        QFETCH(int, methods);
        QFETCH(int, nameLength);
        const int firstPlanId = nextId;
        const int firstMethodId = nextId + plans;
        nextId += plans + methods;
        const QByteArray planBody = planList(firstPlanId, plans);
        const QByteArray methodBody = methodList(firstMethodId, methods, nameLength);
        serve(planBody, methodBody);

        StoreHandler* store = StoreHandler::getInstance();
        QQuickItem* page = app.item(QStringLiteral("storePage"));
        QObject* planRows = app.child(page, QStringLiteral("planRepeater"));
        QObject* sheet = app.window->findChild<QObject*>(QStringLiteral("purchaseDrawer"));
        QVERIFY(planRows && sheet);
        auto* sheetContent = sheet->property("contentItem").value<QQuickItem*>();
        QObject* methodRows = app.child(sheetContent, QStringLiteral("paymentRows"));
        QVERIFY(methodRows);
        // As many rows as the store keeps records, from the records of this reply (read one by one, so
        // the check itself costs the window nothing); then the last row priced. The GUI thread's CPU time
        // until the rows show is the check; the clock's time a figure.
        QElapsedTimer opening;
        qint64 openingCpuMs = 0;
        qint64 openMs = -1;
        qint64 openCpuMs = -1;
        const auto shows = [&] {
            const int rows = planRows->property("count").toInt();
            const int kept = rows / kRowsPerPlan;
            const int methodCount = methodRows->property("count").toInt();
            if (openMs < 0 && !store->isLoading() && rows > 0 && rows % kRowsPerPlan == 0 &&
                store->getSubscription(0).value("id").toInt() == firstPlanId &&
                !store->getSubscription(kept - 1).isEmpty() && store->getSubscription(kept).isEmpty() &&
                methodCount > 0 && store->getPaymentMethod(0).value("id").toInt() == firstMethodId &&
                !store->getPaymentMethod(methodCount - 1).isEmpty() &&
                store->getPaymentMethod(methodCount).isEmpty()) {
                openMs = opening.elapsed();
                openCpuMs = threadCpuMs() - openingCpuMs;
            }
            return openMs >= 0 &&
                   !store->getOrderPreview(firstPlanId + kept - 1, 12, firstMethodId).isEmpty();
        };

        opening.start();
        openingCpuMs = threadCpuMs();
        const WindowCost refresh = measureWindowCost(
            app.window, [page] { QMetaObject::invokeMethod(page, "manualRefreshStoreData"); }, shows);
        const qint64 pricedMs = opening.elapsed();
        const QString lists = QStringLiteral("%1 plans (%2), %3 methods (%4)")
                                  .arg(plans)
                                  .arg(megabytes(planBody.size()))
                                  .arg(methods)
                                  .arg(megabytes(methodBody.size()));
        qInfo().noquote() << QStringLiteral("%1: rows in %2 ms (%3 ms of CPU), priced in %4 ms")
                                 .arg(lists)
                                 .arg(openMs)
                                 .arg(openCpuMs)
                                 .arg(pricedMs);
        expectWithinBounds(refresh, lists + QStringLiteral(", refresh"), kCpuBoundMs, kPeakBoundMb);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!page->property("showingPageLoading").toBool(), waitMs(10000));

        // The checkout sheet over the list, its payment rows made.
        QQuickItem* firstRow = app.planRowFor(page, firstPlanId);
        QVERIFY(firstRow);
        const WindowCost checkout = measureWindowCost(
            app.window, [this, firstRow] { app.click(firstRow); },
            [sheet] { return sheet->property("opened").toBool(); });
        expectWithinBounds(checkout, lists + QStringLiteral(", checkout"), kCpuBoundMs, kPeakBoundMb);
        if (QTest::currentTestFailed())
            return;
        const bool methodsCut = methods > PanelLimit::PaymentMethods;
        QQuickItem* methodsCutNote = app.child(sheetContent, QStringLiteral("paymentMethodsCutNote"));
        QVERIFY(methodsCutNote);
        QCOMPARE(methodsCutNote->isVisible(), methodsCut);
        if (methodsCut)
            screenshotEnd(app.child(sheetContent, QStringLiteral("checkoutScroll")),
                          QStringLiteral("checkout-%1-methods-%2").arg(methods).arg(nameLength));
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), waitMs(10000));

        // The first plans and methods up to their limits, and a line under each list cut.
        const int keptPlans = std::min(plans, PanelLimit::StorePlans);
        QCOMPARE(planRows->property("count").toInt(), keptPlans * kRowsPerPlan);
        QCOMPARE(methodRows->property("count").toInt(), std::min(methods, PanelLimit::PaymentMethods));
        QQuickItem* plansCutNote = app.child(page, QStringLiteral("plansCutNote"));
        QVERIFY(plansCutNote);
        QCOMPARE(plansCutNote->isVisible(), plans > PanelLimit::StorePlans);
        if (plans > PanelLimit::StorePlans)
            screenshotEnd(app.child(page, QStringLiteral("storeScroll")),
                          QStringLiteral("plans-%1").arg(plans));

        if (plans == 10 && methods < PanelLimit::PaymentMethods)
            tenPlansOpenCpuMs = openCpuMs;
        if (plans == 10000 && tenPlansOpenCpuMs >= 0 && !kSanitized)
            QVERIFY2(openCpuMs <= kOpenFactor * std::max(tenPlansOpenCpuMs, kOpenFloorMs),
                     qPrintable(QStringLiteral("10,000 plans in %1 ms of CPU, 10 in %2 ms")
                                    .arg(openCpuMs)
                                    .arg(tenPlansOpenCpuMs)));
    }

    // Payment methods up to their limit, each with a 4000 x 4000 PNG icon of 6.9 MB: the store's refresh
    // makes the open checkout sheet's rows, and their icons are fetched a few at a time (the panel holds each
    // reply until the test lets it go, and counts those asked for and not yet answered), each asked once
    // and shown; what is held of an icon goes once it is decoded, so the window's memory stays within a
    // bound well under what the icons weigh together.
    void largeIconsFetchedAFewAtATime() {
        const QByteArray icon = largeIcon();
        QVERIFY2(icon.size() > 6500000 && icon.size() < ReplyLimit::Picture, qPrintable(megabytes(icon.size())));
        const int count = PanelLimit::PaymentMethods;
        const int firstMethodId = nextId;
        const int firstPlanId = nextId + count;
        nextId += count + 10;
        FakePanel& panel = demo.server();
        QJsonArray methods;
        QStringList iconPaths;
        for (int i = 0; i < count; ++i) {
            iconPaths.append(QStringLiteral("/icons/%1.png").arg(firstMethodId + i));
            panel.setReply("GET", iconPaths.last(), FakePanelReply::raw(icon, 200, "image/png").withHold());
            methods.append(method(firstMethodId + i, 10, panel.url(iconPaths.last()).toString()));
        }
        serve(planList(firstPlanId, 10), listBody(methods));
        const auto iconRequests = [&] {
            int asked = 0;
            for (const QString& path : iconPaths)
                asked += panel.requestCount("GET", path);
            return asked;
        };
        // This request and the held ones are the icons asked for and not yet answered.
        int mostAtOnce = 0;
        const QMetaObject::Connection counting = connect(&panel, &FakePanel::requestReceived, this, [&] {
            mostAtOnce = std::max(mostAtOnce, panel.heldCount() + 1);
        });

        QQuickItem* page = app.item(QStringLiteral("storePage"));
        QObject* sheet = app.window->findChild<QObject*>(QStringLiteral("purchaseDrawer"));
        QVERIFY(page && sheet);
        // The sheet asks for its icons while it shows.
        QMetaObject::invokeMethod(sheet, "open");
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 10000);
        auto* sheetContent = sheet->property("contentItem").value<QQuickItem*>();
        QList<QQuickItem*> icons;
        // Every row's icon answered, loaded or failed; the held replies let go one a turn meanwhile.
        const auto answered = [&] {
            panel.releaseHeld(1);
            if (icons.isEmpty()) {
                if (StoreHandler::getInstance()->getPaymentMethod(0).value("id").toInt() != firstMethodId)
                    return false;
                for (int i = 0; i < count; ++i) {
                    QQuickItem* row = app.child(sheetContent, QStringLiteral("paymentRow%1").arg(i));
                    icons.append(row ? app.child(row, QStringLiteral("paymentIcon")) : nullptr);
                }
                if (icons.contains(nullptr)) {
                    icons.clear();
                    return false;
                }
            }
            return std::all_of(icons.begin(), icons.end(), [](QQuickItem* item) {
                const int status = item->property("status").toInt();
                return status == kImageReady || status == kImageError;
            });
        };
        PeakMemory memory;
        const int stalledBefore = PictureProvider::stalled();
        QMetaObject::invokeMethod(page, "manualRefreshStoreData");
        const bool done = QTest::qWaitFor(answered, 120000);
        const qint64 peakMb = (memory.stop() - memory.before) >> 20;
        disconnect(counting);
        panel.releaseHeld();
        const auto shown = std::count_if(icons.begin(), icons.end(), [](QQuickItem* item) {
            return item->property("status").toInt() == kImageReady;
        });
        const int stalls = PictureProvider::stalled() - stalledBefore;
        const QString report = QStringLiteral("%1 icons of %2, %3 shown: %4 asked for at most at once, %5 given "
                                              "up as stalled, peak %6 MB above the start")
                                   .arg(count)
                                   .arg(megabytes(icon.size()))
                                   .arg(shown)
                                   .arg(mostAtOnce)
                                   .arg(stalls)
                                   .arg(peakMb);
        qInfo().noquote() << report;
        QVERIFY2(done, qPrintable(report));
        // Each icon once, and once more for each fetch given up as stalled: a held reply outlasts the stall
        // limit when the machine is slow to let it go, and the fetch then rightly yields its turn.
        QCOMPARE(iconRequests(), count + stalls);
        QCOMPARE(int(shown), count);
        QVERIFY2(mostAtOnce <= kIconsAtOnce, qPrintable(report));
        // Not under AddressSanitizer, whose shadow memory and red zones count as resident.
#if !defined(__SANITIZE_ADDRESS__)
        QVERIFY2(peakMb < kIconsPeakBoundMb, qPrintable(report));
#endif
    }
};

QTEST_MAIN(StoreListsWindow)
#include "tst_store_lists_window.moc"

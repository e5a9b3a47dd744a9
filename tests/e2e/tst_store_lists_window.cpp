// The real window against the demo panel in this process, whose store lists are as long as the panel's
// reply cap lets them be: the window answers throughout, its memory stays within a fixed bound, the store
// shows the first plans and payment methods up to their limits and says that it cut the rest.
#include "appwindow.h"
#include "authHandler.h"
#include "demoannouncements.h"
#include "demopanel.h"
#include "panelLimits.h"
#include "panelreplies.h"
#include "seed.h"
#include "storeHandler.h"
#include "windowcost.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// A reply keeps the GUI thread from its events less than this long (at most 500 ms), and costs less than
// this much memory above what the window held before it (at most 200 MB).
constexpr qint64 kWaitBoundMs = 501;
constexpr qint64 kPeakBoundMb = 201;
// The store shows its rows of ten thousand plans within this factor of the time it takes for ten (at
// least 300 ms, so the time the 7.4 MB take on the wire and the panel reader counts as what it is).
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
QJsonObject method(int id, int nameLength) {
    const QString english = QStringLiteral("Card %1 ").arg(id).leftJustified(nameLength, u'x');
    const QJsonObject names{{"en-US", english}, {"zh-CN", QStringLiteral("银行卡 %1").arg(id)}};
    return QJsonObject{{"id", id},
                       {"name", QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact))},
                       {"platform", "stripe"},
                       {"icon", ""},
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

QString megabytes(qsizetype bytes) {
    return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

} // namespace

class StoreListsWindow : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("store-lists-")};
    qint64 tenPlansOpenMs = -1;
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

    void cleanup() {
        QObject* sheet = app.window->findChild<QObject*>(QStringLiteral("purchaseDrawer"));
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), 10000);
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
        // the check itself costs the window nothing); then the last row priced.
        QElapsedTimer opening;
        qint64 openMs = -1;
        const auto shows = [&] {
            const int rows = planRows->property("count").toInt();
            const int kept = rows / kRowsPerPlan;
            const int methodCount = methodRows->property("count").toInt();
            if (openMs < 0 && !store->isLoading() && rows > 0 && rows % kRowsPerPlan == 0 &&
                store->getSubscription(0).value("id").toInt() == firstPlanId &&
                !store->getSubscription(kept - 1).isEmpty() && store->getSubscription(kept).isEmpty() &&
                methodCount > 0 && store->getPaymentMethod(0).value("id").toInt() == firstMethodId &&
                !store->getPaymentMethod(methodCount - 1).isEmpty() &&
                store->getPaymentMethod(methodCount).isEmpty())
                openMs = opening.elapsed();
            return openMs >= 0 &&
                   !store->getOrderPreview(firstPlanId + kept - 1, 12, firstMethodId).isEmpty();
        };

        opening.start();
        const WindowCost refresh = measureWindowCost(
            app.window, [page] { QMetaObject::invokeMethod(page, "manualRefreshStoreData"); }, shows);
        const qint64 pricedMs = opening.elapsed();
        const QString lists = QStringLiteral("%1 plans (%2), %3 methods (%4)")
                                  .arg(plans)
                                  .arg(megabytes(planBody.size()))
                                  .arg(methods)
                                  .arg(megabytes(methodBody.size()));
        qInfo().noquote()
            << QStringLiteral("%1: rows in %2 ms, priced in %3 ms").arg(lists).arg(openMs).arg(pricedMs);
        expectWithinBounds(refresh, lists + QStringLiteral(", refresh"), kWaitBoundMs, kPeakBoundMb);
        if (!refresh.shown)
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!page->property("showingPageLoading").toBool(), 10000);

        // The checkout sheet over the list, its payment rows made.
        QQuickItem* firstRow = app.planRowFor(page, firstPlanId);
        QVERIFY(firstRow);
        const WindowCost checkout = measureWindowCost(
            app.window, [this, firstRow] { app.click(firstRow); },
            [sheet] { return sheet->property("opened").toBool(); });
        expectWithinBounds(checkout, lists + QStringLiteral(", checkout"), kWaitBoundMs, kPeakBoundMb);
        if (!checkout.shown)
            return;
        const bool methodsCut = methods > PanelLimit::PaymentMethods;
        QQuickItem* methodsCutNote = app.child(sheetContent, QStringLiteral("paymentMethodsCutNote"));
        QVERIFY(methodsCutNote);
        QCOMPARE(methodsCutNote->isVisible(), methodsCut);
        if (methodsCut)
            screenshotEnd(app.child(sheetContent, QStringLiteral("checkoutScroll")),
                          QStringLiteral("checkout-%1-methods-%2").arg(methods).arg(nameLength));
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), 10000);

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
            tenPlansOpenMs = openMs;
        if (plans == 10000 && tenPlansOpenMs >= 0)
            QVERIFY2(
                openMs <= kOpenFactor * std::max(tenPlansOpenMs, kOpenFloorMs),
                qPrintable(
                    QStringLiteral("10,000 plans in %1 ms, 10 in %2 ms").arg(openMs).arg(tenPlansOpenMs)));
    }
};

QTEST_MAIN(StoreListsWindow)
#include "tst_store_lists_window.moc"

// What the pages read of the catalogue and the payment methods: plan and method maps, display names in
// the interface language (as the translation singleton stores it, else the system locale), icon addresses.
#include "qmlNetworkGate.h"
#include "storefixture.h"

#include <QSettings>

using namespace StorePaths;

namespace {

// Derived from the configured endpoint, so the expected addresses follow a change of BaseURL.
const QString kAssetBase = QStringLiteral("https://admin.") + QUrl(ApiEndpoints::BaseURL).host();

// A null string means the key is absent, which differs from a key holding the empty text. The
// whole group is removed first so that a value stored for one row does not reach the next.
void storeLanguage(const QString& language, const QString& saved) {
    SettingsFile& settings = AppSettings::create();
    settings.remove(QStringLiteral("Language"));
    if (!language.isNull())
        settings.setValue(QStringLiteral("Language/language"), language);
    if (!saved.isNull())
        settings.setValue(QStringLiteral("Language/languagePreferenceSaved"), saved);
}

} // namespace

// One fixture serves all tests. init() and cleanup() run around each data row as well as each
// plain test, so a row starts from a fresh set-up.
class StoreViewsTest : public QObject {
    Q_OBJECT

    StoreFixture f;

    // The reply has to be in place before the fetch asks for it. A failing QVERIFY returns from
    // this helper only: the test is marked as failed, but the calling function runs on.
    void loadMethods(const QJsonArray& methods) {
        f.panel->setReply("GET", PaymentMethods, listReply(methods));
        QVERIFY(f.store->fetchPaymentMethods(true));
    }

private slots:
    void initTestCase() { StoreFixture::initTestCase(); }
    // When this check fails, Qt Test skips the test function it was run for.
    void init() { QVERIFY(f.init()); }
    void cleanup() { f.cleanup(); }

    // This process runs under a Taiwanese system locale (see main).
    void paymentMethodNamesFollowTheLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("chinese");
        // Null strings leave both keys out, so the choice falls to the system locale and the
        // Chinese names are expected.
        QTest::newRow("nothing stored: system locale") << QString() << QString() << true;
        QTest::newRow("english chosen") << "en"
                                        << "true" << false;
        // The stored language counts only together with a saved marker of "true". Without it, or
        // with "false" as in the next row, "en" is passed over and the locale decides.
        QTest::newRow("english without the marker") << "en" << QString() << true;
        QTest::newRow("english, marker false") << "en"
                                               << "false" << true;
        // Traditional Chinese also takes the name given under "zh-CN".
        QTest::newRow("traditional chinese chosen") << "zh-Hant"
                                                    << "true" << true;
        QTest::newRow("simplified without the marker") << "zh" << QString() << true;
        // A code the interface does not know is treated like no choice, even with the marker set.
        QTest::newRow("unknown code") << "fr"
                                      << "true" << true;
    }
    void paymentMethodNamesFollowTheLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, saved);
        QFETCH(bool, chinese);
        storeLanguage(language, saved);
        // The third name has neither language and falls back to another: "de" gives "Karte", since
        // QJsonObject keeps its keys sorted and "de" comes before "ja". "{}" and "[1]" offer no
        // names by language and are shown as they are, while an "en-US" that is no text gives an
        // empty name.
        loadMethods({paymentMethod(1, "Alipay", "alipay"),
                     paymentMethod(2, R"({"zh-CN":"微信支付","en-US":"WeChat Pay"})", "wechat"),
                     paymentMethod(3, R"({"ja":"x","de":"Karte"})", "card"), paymentMethod(4, "{}", "other"),
                     paymentMethod(5, R"({"en-US":5})", "other"), paymentMethod(6, "[1]", "other"),
                     paymentMethod(7, R"({"zh-CN":"余额"})", "Balance")});
        // Seven methods give six names: the last has the platform "Balance", which is recognised
        // whatever its case and gets no row.
        const QStringList expected{
            "Alipay", chinese ? QStringLiteral("微信支付") : QStringLiteral("WeChat Pay"), "Karte", "{}", "",
            "[1]"};
        QCOMPARE(f.store->paymentMethodNames(), expected);
        // The list and the lookup by index must agree, because both number the rows after the
        // balance method has been left out.
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(f.store->paymentMethodName(i), expected.at(i));
        // The map keeps the name as the panel sent it.
        QCOMPARE(f.store->getPaymentMethod(1).value("name").toString(),
                 QStringLiteral(R"({"zh-CN":"微信支付","en-US":"WeChat Pay"})"));
    }

    // The panel sends plan prices in hundredths and the maps carry whole units: 1990 becomes 19.9
    // and 500 becomes 5.0. A method's fee_amount is handed on undivided, so 200 stays 200.
    void mapsCarryInterfaceUnits() {
        QJsonObject plan = catalogPlan(12, "VIP", 1990);
        plan.insert("replacement", 500);
        plan.insert("traffic", "107374182400");
        plan.insert("device_limit", 3);
        plan.insert("reset_cycle", 1);
        plan.insert("renewal_reset", true);
        plan.insert("discount", QJsonArray{QJsonObject{{"quantity", 3}, {"discount", 95}}});
        plan.insert("sort", 4);
        f.panel->setReply("GET", Catalogue, listReply({plan, catalogPlan(13, "Free", 0)}));
        QVERIFY(f.store->fetchSubscriptions(true));
        QCOMPARE(f.store->subscriptionNames(), QStringList({"VIP", "Free"}));

        const QVariantMap vip = f.store->getSubscription(0);
        // The exact size pins the set of keys, so a member added to the map or lost from it fails
        // here even when no line below names it.
        QCOMPARE(vip.size(), 12);
        QCOMPARE(vip.value("id").toInt(), 12);
        QCOMPARE(vip.value("unit_price").toDouble(), 19.9);
        QCOMPARE(vip.value("replacement").toDouble(), 5.0);
        // Sent as text and larger than 32 bits can hold, so it has to stay a 64-bit value all the
        // way into the map.
        QCOMPARE(vip.value("traffic").toLongLong(), 107374182400LL);
        QCOMPARE(vip.value("device_limit").toInt(), 3);
        QCOMPARE(vip.value("unit_time").toString(), QStringLiteral("Month"));
        QVERIFY(vip.value("renewal_reset").toBool());
        const QVariantList discounts = vip.value("discount").toList();
        QCOMPARE(discounts.size(), 1);
        QCOMPARE(discounts[0].toMap().value("quantity").toInt(), 3);
        QCOMPARE(discounts[0].toMap().value("discount").toDouble(), 95.0);
        QVERIFY(f.store->getSubscription(1).value("discount").toList().isEmpty());
        // The panel's sort value was sent above but does not belong in the map.
        QVERIFY(!vip.contains("sort"));

        QJsonObject method = paymentMethod(4, "Card", "stripe");
        method.insert("fee_amount", 200);
        method.insert("fee_percent", 2.5);
        loadMethods({method});
        const QVariantMap card = f.store->getPaymentMethod(0);
        QCOMPARE(card.size(), 7);
        QCOMPARE(card.value("fee_amount").toDouble(), 200.0);
        QCOMPARE(card.value("fee_percent").toDouble(), 2.5);
        QCOMPARE(card.value("icon_url").toString(), QString());

        // One index below the range and the first one past it: two plans were loaded, then one
        // method. Both ends give an empty map, not an error.
        for (int index : {-1, 2})
            QVERIFY(f.store->getSubscription(index).isEmpty());
        for (int index : {-1, 1})
            QVERIFY(f.store->getPaymentMethod(index).isEmpty());
    }

    // The store keeps the first plans and methods up to their limits and says it cut the rest; a balance
    // method among them is the balance, no row.
    void listsKeptUpToTheirLimits() {
        QJsonArray plans;
        for (int i = 1; i <= PanelLimit::StorePlans; ++i)
            plans.append(catalogPlan(i, QStringLiteral("Plan %1").arg(i)));
        // The balance method comes first and uses up one place of the limit, which leaves one row
        // fewer than the limit.
        QJsonArray methods{paymentMethod(1, "Balance", "balance")};
        for (int i = 2; i <= PanelLimit::PaymentMethods; ++i)
            methods.append(paymentMethod(i, QStringLiteral("Card %1").arg(i), "stripe"));
        // The lists are captured by reference, so the second call sends them with what was
        // appended in between.
        const auto load = [&] {
            f.panel->setReply("GET", Catalogue, listReply(plans));
            f.panel->setReply("GET", PaymentMethods, listReply(methods));
            return f.store->fetchSubscriptions(true) && f.store->fetchPaymentMethods(true);
        };
        QVERIFY(load());
        QCOMPARE(f.store->subscriptionCount(), PanelLimit::StorePlans);
        QCOMPARE(f.store->paymentMethodCount(), PanelLimit::PaymentMethods - 1);
        // Exactly as many as the limit is still a complete list.
        QVERIFY(!f.store->subscriptionsCut());
        QVERIFY(!f.store->paymentMethodsCut());

        plans.append(catalogPlan(1000, "Past the limit"));
        methods.append(paymentMethod(1000, "Past the limit", "stripe"));
        QVERIFY(load());
        QCOMPARE(f.store->subscriptionCount(), PanelLimit::StorePlans);
        // The ids count from 1, so the last row has the limit as its id. The added plan with id
        // 1000 must not take that place.
        QCOMPARE(f.store->getSubscription(PanelLimit::StorePlans - 1).value("id").toInt(),
                 PanelLimit::StorePlans);
        // The count stays one below the limit: the list is cut first and the balance is taken out
        // afterwards, so the extra method does not move up into the free place.
        QCOMPARE(f.store->paymentMethodCount(), PanelLimit::PaymentMethods - 1);
        QCOMPARE(f.store->paymentMethodName(0), QStringLiteral("Card 2"));
        QVERIFY(f.store->hasBalancePaymentMethod());
        QVERIFY(f.store->subscriptionsCut());
        QVERIFY(f.store->paymentMethodsCut());

        // Gone with the account.
        f.auth->logout();
        QCOMPARE(f.store->subscriptionCount(), 0);
        QCOMPARE(f.store->paymentMethodCount(), 0);
        QVERIFY(!f.store->subscriptionsCut());
        QVERIFY(!f.store->paymentMethodsCut());
    }

    void iconAddresses_data() {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("expected");
        // Spaces around the address, slashes at its end, the query and the fragment all have to go
        // before a path is joined to it; base is what remains.
        const QString site = QStringLiteral(" https://www.example.com/site//?q=1#top ");
        const QString base = QStringLiteral("https://www.example.com/site");
        const QString apiHost = QUrl(ApiEndpoints::BaseURL).host();
        QTest::newRow("blank") << site << "   "
                               << "";
        // An address without a scheme gets https, and needs no site for it, as the last row shows.
        QTest::newRow("scheme-relative") << site << "//cdn.example.net/a.png"
                                         << "https://cdn.example.net/a.png";
        QTest::newRow("own scheme") << site << " https://x.example/a.png "
                                    << "https://x.example/a.png";
        QTest::newRow("asset folder") << site << "assets/pay.png" << kAssetBase + "/assets/pay.png";
        QTest::newRow("site label") << site << "Example/pay.png" << kAssetBase + "/pay.png";
        QTest::newRow("asset host") << site << "admin." + apiHost + "/x.png"
                                    << "https://admin." + apiHost + "/x.png";
        // Of the rooted paths, those under /assets go to the asset host, and others are joined to
        // the site with its own path, here /site.
        QTest::newRow("rooted asset folder") << site << "/assets/x.png" << kAssetBase + "/assets/x.png";
        QTest::newRow("rooted path") << site << "/img/x.png" << base + "/img/x.png";
        // A first part that is a known host is taken as the host, so only the scheme is added and
        // /site does not come in.
        QTest::newRow("site host") << site << "www.example.com/img/x.png"
                                   << "https://www.example.com/img/x.png";
        QTest::newRow("panel host") << site << apiHost + "/x.png"
                                    << "https://" + apiHost + "/x.png";
        QTest::newRow("relative path") << site << "img/x.png" << base + "/img/x.png";
        // Without a site there is nothing to join this path to, so no address is given. The asset
        // folder two rows below still works, because its host does not depend on the site.
        QTest::newRow("no site, rooted") << ""
                                         << "/img/x.png"
                                         << "";
        QTest::newRow("no site, relative") << ""
                                           << "img/x.png"
                                           << "";
        QTest::newRow("no site, asset folder") << ""
                                               << "/assets/x.png" << kAssetBase + "/assets/x.png";
        // Neither file: nor ftp: addresses are passed on; the result is empty, not a guess at
        // another address.
        QTest::newRow("local file") << site << "file:///etc/passwd"
                                    << "";
        QTest::newRow("other scheme") << site << "ftp://cdn.example.net/a.png"
                                      << "";
        QTest::newRow("no site, scheme-relative") << ""
                                                  << "//cdn.example.net/a.png"
                                                  << "https://cdn.example.net/a.png";
    }
    // Each row is checked twice: the address worked out for it, and the network gate's answer.
    // Where an address is given the gate must allow it, and where none is given the gate must
    // refuse the raw icon text too.
    void iconAddresses() {
        QFETCH(QString, site);
        QFETCH(QString, icon);
        QFETCH(QString, expected);
        QVERIFY(f.setOfficialSite(site));
        QJsonObject method = paymentMethod(4, "Alipay", "alipay");
        method.insert("icon", icon);
        loadMethods({method});
        QCOMPARE(f.store->getPaymentMethod(0).value("icon_url").toString(), expected);
        // The icon text stays in the map exactly as sent, spaces included, beside the address made
        // from it.
        QCOMPARE(f.store->getPaymentMethod(0).value("icon").toString(), icon);
        // The window's engine may fetch the icon it is handed.
        if (!expected.isEmpty())
            QVERIFY(QmlNetworkGate::allows(QUrl(expected)));
        else
            QVERIFY(!QmlNetworkGate::allows(QUrl(icon.trimmed())));
    }
};

// Written out in place of a QTest main macro, because the environment must be set before the
// application object exists. The rows that fall back to the system locale expect Chinese names and
// depend on it.
int main(int argc, char** argv) {
    // The system locale is read once, before the tests run.
    qputenv("LC_ALL", "zh_TW.UTF-8");
    QCoreApplication app(argc, argv);
    StoreViewsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_storeviews.moc"

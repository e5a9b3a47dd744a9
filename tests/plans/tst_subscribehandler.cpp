/*
 * Checks how SubscribeHandler turns a list of plans into what the UI reads: plan maps, tiers,
 * cluster entries and node picks. A typical test stores node tags under a plan's URL, hands the
 * plan to replaceSubscriptions, then queries the handler by list index or by URL. The plan URL
 * ties the parts together, since stored nodes, the cached tier and the remembered choice are all
 * looked up through it. Settings and the handler are renewed before each run, but stored nodes are
 * not, so tests keep apart by using their own tokens.
 */
#include "authHandler.h"
#include "databaseHandler.h"
#include "disksettled.h"
#include "panelLimits.h"
#include "planRules.h"
#include "subscribeHandler.h"
#include "subscription.h"
#include "utils.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace PlanRules;
using API::UserSubscribeItem;

namespace {

// Paid plan fixture: two plain US nodes, two VIP nodes in JP, a free node in HK and a plain SG node.
const QStringList kPaidTags = {"US-1", "US-2", "JP-VIP-1", "JP-VIP-2", "HK-FREE-1", "SG-1"};

// Only the token and the name are filled in; every other field keeps its default. The name matters
// beyond display, because the tests expect the tier to follow from it: "Free" gives free, "Pro"
// gives vip and "Trial" gives vip_trial.
UserSubscribeItem makePlan(const QString& token, const QString& name) {
    UserSubscribeItem item;
    item.token = token;
    item.subscribe.name = name;
    return item;
}

// Goes through the same derivation the tests expect of the handler, so nodes stored under
// urlOf("a") are found for a plan whose token is "a".
QString urlOf(const QString& token) {
    return subscriptionConfigUrlForToken(token);
}

// Writes a minimal config in which only the tags differ from one outbound to the next. QVERIFY
// needs a function returning void, so this helper cannot hand back a result and reports a failed
// store itself.
void storeTags(const QString& url, const QStringList& tags) {
    QJsonArray outbounds;
    for (const QString& tag : tags)
        outbounds.append(QJsonObject{{"type", "vless"}, {"tag", tag}, {"server", "127.0.0.1"}});
    QVERIFY(storedThrough([&](auto done) {
        return SubscriptionHandler::getInstance()->addSubJson(url, QJsonObject{{"outbounds", outbounds}},
                                                              std::move(done));
    }));
}

// Reads the settings directly rather than through the handler, so a test can tell what was really
// written. A key that was never set comes back as an invalid QVariant, which the write tests rely
// on.
QVariant setting(const QString& key) {
    return AppSettings::create().value(key);
}

void setSetting(const QString& key, const QVariant& value) {
    SettingsFile& settings = AppSettings::create();
    settings.setValue(key, value);
}

// Every result of many draws; a uniform draw over up to six tags shows each one well within 400 tries.
QStringList outcomes(const std::function<QString()>& draw) {
    QSet<QString> seen;
    for (int i = 0; i < 400; ++i)
        seen.insert(draw());
    // QSet has no defined order, so the result is sorted. Expected lists must therefore be in
    // ascending order and free of duplicates, such as JP-VIP-1 before JP-VIP-2.
    QStringList sorted(seen.begin(), seen.end());
    sorted.sort();
    return sorted;
}

QStringList sortedList(QStringList list) {
    list.sort();
    return list;
}

// Packs the picker entries into one comparable string and keeps their order, so a wrong order
// fails as well as a wrong count. Two JP nodes, one of them VIP, in a disabled cluster read as
// "JP:2vx".
QString entrySummary(const QVariantList& entries) {
    QStringList parts;
    for (const QVariant& value : entries) {
        const QVariantMap entry = value.toMap();
        // The "x" is written when enabled is false, and also when the key is absent, since an
        // invalid QVariant converts to false. An enabled cluster without VIP nodes is just name
        // and count, such as "US:2".
        parts.append(QStringLiteral("%1:%2%3%4")
                         .arg(entry.value("name").toString())
                         .arg(entry.value("count").toInt())
                         .arg(entry.value("hasVip").toBool() ? "v" : "")
                         .arg(entry.value("enabled").toBool() ? "" : "x"));
    }
    return parts.join(u' ');
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs each test with the slot of the
// same name ending in _data. It calls initTestCase once, and init before every test function and
// again before every data row.
class SubscribeHandlerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void planMap_data();
    void planMap();
    void planMapOutsideTheList();
    void tierQueries();
    void tierForUrlFallsBackToCache();
    void clusterPicker_data();
    void clusterPicker();
    void nodesPastTheLimit();
    void clusterOfTag_data();
    void clusterOfTag();
    void signInChangeDropsPlans();

    void defaultNode_data();
    void defaultNode();
    void rememberedReads_data();
    void rememberedReads();
    void rememberingWrites();
    void randomDraws();
    void drawsNeedAUsablePlan();

private:
    // Built with a null parent, so this pointer is the only owner and replacing it destroys the
    // previous handler.
    std::unique_ptr<SubscribeHandler> handler;
};

void SubscribeHandlerTest::initTestCase() {
    // The names come before anything opens settings or the store, because Qt derives its default
    // settings and data locations from them.
    QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
    QCoreApplication::setApplicationName(QStringLiteral("tervo"));
    // A failure here makes Qt Test skip every test in the class, which is right as they all depend
    // on the store.
    QVERIFY(loadPlanStore());
}

void SubscribeHandlerTest::init() {
    // Clearing first means the new handler starts without remembered choices or cached tiers from
    // an earlier row. The node store is left alone, so a reused token would still find its old
    // nodes.
    AppSettings::create().clear();
    handler = std::make_unique<SubscribeHandler>(nullptr);
}

void SubscribeHandlerTest::planMap_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("traffic");
    QTest::addColumn<qint64>("download");
    QTest::addColumn<qint64>("upload");
    QTest::addColumn<qint64>("expire");
    QTest::addColumn<qint64>("replacement");
    QTest::addColumn<bool>("remaining");
    QTest::addColumn<double>("expireMs");
    QTest::addColumn<double>("replacementUnits");
    QTest::addColumn<bool>("canReset");
    QTest::addColumn<QString>("tier");

    // Zero traffic means no limit, so 10000 bytes used still leaves traffic remaining. The expiry
    // is in seconds and is multiplied by 1000 to give 1.7e12, while the replacement price is
    // divided by 100, turning 1250 into 12.5.
    QTest::newRow("unlimited traffic, seconds") << "Pro" << 0LL << 5000LL << 5000LL << 1'700'000'000LL
                                                << 1250LL << true << 1.7e12 << 12.5 << true << "vip";
    // Download and upload count together: 600 + 400 reaches the limit of 1000 exactly, and that
    // already counts as used up. An expiry of 0 stays 0 instead of becoming a date.
    QTest::newRow("used up, no expiry")
        << "Pro" << 1000LL << 600LL << 400LL << 0LL << 0LL << false << 0.0 << 0.0 << false << "vip";
    // An expiry already in milliseconds must not be scaled a second time, so 1.7e12 goes through
    // as it is. The price is the same 1250 as in the first row, yet the free tier makes a reset
    // unavailable.
    QTest::newRow("milliseconds unchanged, free cannot reset")
        << "Free" << 1000LL << 1LL << 0LL << 1'700'000'000'000LL << 1250LL << true << 1.7e12 << 12.5 << false
        << "free";
    QTest::newRow("trial cannot reset")
        << "Trial" << 0LL << 0LL << 0LL << 0LL << 800LL << true << 0.0 << 8.0 << false << "vip_trial";
}

void SubscribeHandlerTest::planMap() {
    QFETCH(QString, name);
    QFETCH(qint64, traffic);
    QFETCH(qint64, download);
    QFETCH(qint64, upload);
    QFETCH(qint64, expire);
    QFETCH(qint64, replacement);

    // The row name goes into the token, with spaces turned into underscores, so every row stores
    // its nodes under its own URL.
    UserSubscribeItem item =
        makePlan(QStringLiteral("map-%1").arg(QTest::currentDataTag()).replace(' ', '_'), name);
    item.id = 7;
    item.subscribe_id = 3;
    item.traffic = traffic;
    item.download = download;
    item.upload = upload;
    item.expire_time = expire;
    item.reset_time = 1'700'000'001;
    item.created_at = 1'600'000'000;
    item.subscribe.replacement = replacement;
    item.subscribe.device_limit = 2;
    item.subscribe.reset_cycle = 1;
    item.subscribe.renewal_reset = true;
    const QString url = urlOf(item.token);
    storeTags(url, {"DE-1", "JP-VIP-1", "US-1", "XX-1", "HK-1", "US-2"});
    handler->replaceSubscriptions({item});

    const QVariantMap map = handler->getSubscription(0);
    // Compares the complete set of keys, so adding, dropping or renaming one fails here even if no
    // value check below mentions it.
    QCOMPARE(sortedList(map.keys()),
             sortedList({"id", "name", "token", "traffic", "download", "upload", "has_remaining_traffic",
                         "expire_time", "reset_time", "replacement", "device_limit", "reset_cycle",
                         "renewal_reset", "can_reset_traffic", "node_count", "nodes_cut", "created_at",
                         "subscribe_id", "tier", "url"}));
    QCOMPARE(map.value("id"), QVariant(7));
    QCOMPARE(map.value("name"), QVariant(name));
    QCOMPARE(map.value("token"), QVariant(item.token));
    QCOMPARE(map.value("traffic"), QVariant(double(traffic)));
    QCOMPARE(map.value("download"), QVariant(double(download)));
    QCOMPARE(map.value("upload"), QVariant(double(upload)));
    // QTEST compares with the column of that name in the current data row, which is why these
    // expected values are not fetched above.
    QTEST(map.value("has_remaining_traffic").toBool(), "remaining");
    QTEST(map.value("expire_time").toDouble(), "expireMs");
    QCOMPARE(map.value("reset_time"), QVariant(1.700000001e12));
    QTEST(map.value("replacement").toDouble(), "replacementUnits");
    QCOMPARE(map.value("device_limit"), QVariant(2));
    QCOMPARE(map.value("reset_cycle"), QVariant(1));
    QCOMPARE(map.value("renewal_reset"), QVariant(true));
    QTEST(map.value("can_reset_traffic").toBool(), "canReset");
    // Six tags are stored but the count is 5, because clusters are counted rather than nodes: US-1
    // and US-2 share one. The free row expects 5 too, although none of these nodes is open to a
    // free plan.
    QCOMPARE(map.value("node_count"), QVariant(5));
    QCOMPARE(map.value("nodes_cut"), QVariant(false));
    QCOMPARE(map.value("created_at"), QVariant(1.6e12));
    QCOMPARE(map.value("subscribe_id"), QVariant(3));
    QTEST(map.value("tier").toString(), "tier");
    QCOMPARE(map.value("url"), QVariant(url));
}

void SubscribeHandlerTest::planMapOutsideTheList() {
    // No nodes are stored for this token, and the plan must still give a full map with a count of
    // zero. Only an index outside the list gives an empty map.
    handler->replaceSubscriptions({makePlan("never-stored", "Pro")});
    QCOMPARE(handler->getSubscription(0).value("node_count"), QVariant(0));
    QVERIFY(handler->getSubscription(-1).isEmpty());
    QVERIFY(handler->getSubscription(1).isEmpty());
    QCOMPARE(handler->getSubscriptionUrl(1), QString());
}

void SubscribeHandlerTest::tierQueries() {
    QSignalSpy changed(handler.get(), &SubscribeHandler::subscriptionsChanged);
    // Without plans the tier is an empty string, and that must not pass for free. Callers asking
    // currentTierIsFree get false both for a paid plan and for no plan.
    QCOMPARE(handler->currentTier(), QString());
    QCOMPARE(handler->currentTierIsFree(), false);

    handler->replaceSubscriptions({makePlan("t-free", "Free"), makePlan("t-vip", "Pro")});
    QCOMPARE(changed.size(), 1);
    QCOMPARE(handler->subscriptionCount(), 2);
    // Nothing here selects a plan, so the current tier is that of the first one in the list.
    QCOMPARE(handler->currentTier(), QStringLiteral("free"));
    QVERIFY(handler->currentTierIsFree());
    QCOMPARE(handler->subscriptionTier(1), QStringLiteral("vip"));
    QVERIFY(!handler->subscriptionTierIsFree(1));
    QCOMPARE(handler->subscriptionTier(-1), QString());
    QCOMPARE(handler->subscriptionTier(2), QString());
    QVERIFY(!handler->subscriptionTierIsFree(2));
    QCOMPARE(handler->subscriptionTierForUrl(urlOf("t-vip")), QStringLiteral("vip"));
    QCOMPARE(handler->subscriptionTierForUrl(QString()), QString());
    QCOMPARE(handler->subscriptionIndexForUrl(urlOf("t-vip")), 1);
    QCOMPARE(handler->subscriptionIndexForUrl(urlOf("unknown")), -1);
    QCOMPARE(handler->subscriptionIndexForUrl(QString()), -1);
}

void SubscribeHandlerTest::tierForUrlFallsBackToCache() {
    const QString cachedFree = urlOf("cached-free");
    const QString cachedCaps = urlOf("cached-caps");
    // The tier is seeded straight into the settings, as if known from earlier, without any plan in
    // the list.
    setSetting(subscriptionTierSettingsKey(cachedFree), "free");
    setSetting(subscriptionTierSettingsKey(cachedCaps), "VIP");
    const QStringList tags = {"US-1", "US-FREE-2"};

    // A listed plan's own tier beats the cache.
    handler->replaceSubscriptions({makePlan("cached-free", "Pro")});
    QCOMPARE(handler->subscriptionTierForUrl(cachedFree), QStringLiteral("vip"));
    handler->replaceSubscriptions({});

    // Still free after the plan was listed as Pro, so listing a plan must not overwrite the cached
    // tier.
    QCOMPARE(handler->subscriptionTierForUrl(cachedFree), QStringLiteral("free"));
    QCOMPARE(handler->eligibleTagsForSubscription(cachedFree, tags), QStringList{"US-FREE-2"});
    // The cached text is returned as stored, but tiers are matched case-sensitively. "VIP" is
    // therefore not a known tier and makes no tag eligible, just like a URL with no cached tier.
    QCOMPARE(handler->subscriptionTierForUrl(cachedCaps), QStringLiteral("VIP"));
    QCOMPARE(handler->eligibleTagsForSubscription(cachedCaps, tags), QStringList());
    QCOMPARE(handler->subscriptionTierForUrl(urlOf("unknown")), QString());
    QCOMPARE(handler->eligibleTagsForSubscription(urlOf("unknown"), tags), QStringList());
    QCOMPARE(handler->eligibleTagsForSubscription(QString(), tags), QStringList());
}

void SubscribeHandlerTest::clusterPicker_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("entries");

    // The expected order is neither the stored one (DE, JP, US, XX, HK) nor alphabetical, so the
    // picker does its own ordering. US-1 and US-2 merge into US:2, and only JP carries the VIP
    // mark.
    QTest::newRow("paid") << "Pro" << QStringList{"DE-1", "JP-VIP-1", "US-1", "XX-1", "HK-1", "US-2"}
                          << "JP:1v US:2 HK:1 DE:1 XX:1";
    // A free plan is shown what it could get by paying: JP-1 and JP-VIP-2 form one disabled entry.
    // Its own free node in US is not listed.
    QTest::newRow("free shows paid clusters disabled")
        << "Free" << QStringList{"US-FREE-1", "JP-1", "JP-VIP-2"} << "JP:2vx";
    QTest::newRow("paid hides free nodes") << "Pro" << QStringList{"US-FREE-1", "SG-1"} << "SG:1";
    QTest::newRow("nothing stored") << "Pro" << QStringList{} << "";
}

void SubscribeHandlerTest::clusterPicker() {
    QFETCH(QString, name);
    QFETCH(QStringList, tags);
    QFETCH(QString, entries);
    const QString token = QStringLiteral("picker-%1").arg(QTest::currentDataTag()).replace(' ', '_');
    // The row without tags skips the store altogether, so it covers a URL with no stored config
    // rather than a config with an empty list.
    if (!tags.isEmpty())
        storeTags(urlOf(token), tags);
    handler->replaceSubscriptions({makePlan(token, name)});
    QCOMPARE(entrySummary(handler->getNodes(0)), entries);
    QVERIFY(handler->getNodes(1).isEmpty());
    QVERIFY(handler->getNodes(-1).isEmpty());
}

// A plan stored with more nodes than the store keeps: its map says so, and the picker lists the clusters
// of the first ones.
void SubscribeHandlerTest::nodesPastTheLimit() {
    QStringList tags;
    // The bound is inclusive, so the list is exactly one tag longer than the limit. Each tag has
    // its own prefix, which makes the number of clusters equal to the number of nodes kept.
    for (int i = 0; i <= PanelLimit::PlanNodes; ++i)
        tags.append(QStringLiteral("C%1-VIP").arg(i));
    storeTags(urlOf("many"), tags);
    // Exactly at the limit: nothing is dropped, so nodes_cut must stay false for this plan.
    storeTags(urlOf("few"), tags.mid(0, PanelLimit::PlanNodes));
    handler->replaceSubscriptions({makePlan("many", "Pro"), makePlan("few", "Pro")});

    QCOMPARE(handler->getSubscription(0).value("nodes_cut"), QVariant(true));
    QCOMPARE(handler->getSubscription(0).value("node_count"), QVariant(PanelLimit::PlanNodes));
    const QVariantList clusters = handler->getNodes(0);
    QCOMPARE(clusters.size(), PanelLimit::PlanNodes);
    // Numbering starts at 0, so the last cluster kept is limit minus one. This shows that the
    // extra node is dropped from the end.
    QCOMPARE(clusters.last().toMap().value("name").toString(),
             QStringLiteral("C%1").arg(PanelLimit::PlanNodes - 1));
    QCOMPARE(handler->getSubscription(1).value("nodes_cut"), QVariant(false));
}

void SubscribeHandlerTest::clusterOfTag_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("cluster");

    QTest::newRow("paid, plain tag") << "Pro"
                                     << "US-2"
                                     << "US";
    // The tag is stored, but a paid plan does not use free nodes, so it has no cluster for this
    // plan. The free plan rows below show the reverse.
    QTest::newRow("paid, free tag") << "Pro"
                                    << "HK-FREE-1"
                                    << "";
    QTest::newRow("paid, tag not stored") << "Pro"
                                          << "US-9"
                                          << "";
    QTest::newRow("free, free tag") << "Free"
                                    << "HK-FREE-1"
                                    << "HK";
    QTest::newRow("free, paid tag") << "Free"
                                    << "JP-VIP-1"
                                    << "";
    QTest::newRow("empty tag") << "Pro"
                               << ""
                               << "";
}

void SubscribeHandlerTest::clusterOfTag() {
    QFETCH(QString, name);
    QFETCH(QString, tag);
    QFETCH(QString, cluster);
    storeTags(urlOf("cluster-of-tag"), kPaidTags);
    handler->replaceSubscriptions({makePlan("cluster-of-tag", name)});
    QCOMPARE(handler->clusterForTag(0, tag), cluster);
    QCOMPARE(handler->clusterForTag(1, tag), QString());
}

void SubscribeHandlerTest::signInChangeDropsPlans() {
    QSignalSpy changed(handler.get(), &SubscribeHandler::subscriptionsChanged);
    QSignalSpy loading(handler.get(), &SubscribeHandler::isLoadingChanged);

    // Nothing listed and nothing fetched: a sign-out is silent.
    emit AuthHandler::getInstance()->isLoggedInChanged();
    QCOMPARE(changed.size(), 0);
    QCOMPARE(loading.size(), 0);

    handler->replaceSubscriptions({makePlan("a", "Pro")});
    QCOMPARE(changed.size(), 1);
    const QString url = urlOf("a");
    // Raises the revision from 0 to 1 and writes the automatic choice, giving the checks after the
    // sign-out something to find.
    handler->rememberAutoSelection(url);
    emit AuthHandler::getInstance()->isLoggedInChanged();
    QCOMPARE(changed.size(), 2);
    QCOMPARE(loading.size(), 0);
    QCOMPARE(handler->subscriptionCount(), 0);
    QVERIFY(!handler->hasFetchedNodes());
    // Remembered choices and the revision survive the sign-out.
    QCOMPARE(handler->rememberedSelectionRevision(), 1);
    QCOMPARE(setting(selectionSettingsKey(url)).toString(), AutoSelectionValue);
}

void SubscribeHandlerTest::defaultNode_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<bool>("usedAuto");

    const QStringList vip = {"JP-VIP-1", "JP-VIP-2"};
    const QStringList noVip = {"US-1", "DE-1", "DE-2"};
    // The automatic choice on a paid plan draws from VIP nodes only; the plain US and SG nodes
    // never appear.
    QTest::newRow("paid, nothing remembered") << "Pro" << kPaidTags << "" << vip << true;
    QTest::newRow("paid, auto remembered") << "Pro" << kPaidTags << "[[auto]]" << vip << true;
    QTest::newRow("paid, cluster remembered")
        << "Pro" << kPaidTags << "[[cluster]]US" << QStringList{"US-1", "US-2"} << false;
    QTest::newRow("paid, cluster gone") << "Pro" << kPaidTags << "[[cluster]]DE" << vip << true;
    QTest::newRow("paid, only free nodes in cluster") << "Pro" << kPaidTags << "[[cluster]]HK" << vip << true;
    QTest::newRow("paid, listed bare tag") << "Pro" << kPaidTags << "SG-1" << QStringList{"SG-1"} << false;
    // A remembered tag that is gone falls back to the automatic draw, not to a neighbour: SG-9
    // leads to the JP VIP nodes although SG-1 exists.
    QTest::newRow("paid, unlisted bare tag") << "Pro" << kPaidTags << "SG-9" << vip << true;
    QTest::newRow("paid, free bare tag") << "Pro" << kPaidTags << "HK-FREE-1" << vip << true;
    QTest::newRow("trial behaves as paid")
        << "Trial" << kPaidTags << "[[cluster]]SG" << QStringList{"SG-1"} << false;
    // HK-FREE-1 would also come out if the remembered cluster were honoured, so the true usedAuto
    // flag is what proves it was ignored.
    QTest::newRow("free ignores remembered cluster")
        << "Free" << kPaidTags << "[[cluster]]HK" << QStringList{"HK-FREE-1"} << true;
    QTest::newRow("free ignores remembered tag")
        << "Free" << kPaidTags << "HK-FREE-1" << QStringList{"HK-FREE-1"} << true;
    // The automatic draw does not fall back to plain nodes. Without VIP nodes it returns an empty
    // tag, yet still reports that the automatic path was taken.
    QTest::newRow("paid without vip nodes") << "Pro" << noVip << "" << QStringList{""} << true;
    QTest::newRow("paid without vip nodes, cluster remembered")
        << "Pro" << noVip << "[[cluster]]DE" << QStringList{"DE-1", "DE-2"} << false;
    // With no eligible tag at all the flag is false, unlike the paid row without VIP nodes, where
    // eligible tags exist but none is VIP.
    QTest::newRow("nothing eligible") << "Free" << noVip << "" << QStringList{""} << false;
    QTest::newRow("one tag") << "Pro" << QStringList{"JP-VIP-1"} << "" << QStringList{"JP-VIP-1"} << true;
}

void SubscribeHandlerTest::defaultNode() {
    QFETCH(QString, name);
    QFETCH(QStringList, tags);
    QFETCH(QString, remembered);
    QFETCH(QStringList, results);
    QFETCH(bool, usedAuto);

    const QString token = QStringLiteral("default-%1").arg(QTest::currentDataTag()).replace(' ', '_');
    const QString url = urlOf(token);
    storeTags(url, tags);
    handler->replaceSubscriptions({makePlan(token, name)});
    if (!remembered.isEmpty())
        setSetting(selectionSettingsKey(url), remembered);

    const QStringList drawn = outcomes([&] {
        // Starts as the opposite of the expected value, so a call that leaves the flag untouched
        // is caught.
        bool flag = !usedAuto;
        const QString tag = handler->chooseDefaultTagForSubscription(url, tags, &flag);
        // A wrong flag becomes an extra outcome, so the comparison below fails and names the tag
        // it happened with.
        if (flag != usedAuto)
            return QStringLiteral("<wrong flag for %1>").arg(tag);
        return tag;
    });
    QCOMPARE(drawn, results);
    // Route availability must agree with the draw, including the remembered choice: the same US
    // and DE nodes give no route by default, but do once cluster DE is remembered. A null QString
    // equals an empty one, so contains finds the "" rows.
    QCOMPARE(handler->hasAvailableRouteForSubscription(0), !results.contains(QString()));
    QCOMPARE(handler->chooseDefaultTagForSubscription(url, tags, nullptr).isEmpty(),
             results == QStringList{""});
}

void SubscribeHandlerTest::rememberedReads_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("current");
    QTest::addColumn<QVariant>("legacy");
    QTest::addColumn<bool>("onAuto");
    QTest::addColumn<QString>("cluster");

    // An invalid QVariant means the key is not written at all, which differs from the valid but
    // empty string in the last row.
    const QVariant none;
    QTest::newRow("nothing") << "Pro" << none << none << true << "";
    QTest::newRow("auto") << "Pro" << QVariant("[[auto]]") << none << true << "";
    QTest::newRow("cluster") << "Pro" << QVariant("[[cluster]]US") << none << false << "US";
    QTest::newRow("cluster with hyphen in name")
        << "Pro" << QVariant("[[cluster]]US-") << none << false << "";
    // Reading reports the stored choice more literally than the draw does: a vanished cluster is
    // empty but still not automatic, whereas chooseDefaultTagForSubscription falls back and sets
    // usedAuto.
    QTest::newRow("cluster gone") << "Pro" << QVariant("[[cluster]]DE") << none << false << "";
    // A bare tag is reduced to its cluster, so JP-VIP-9 yields JP as long as JP still has nodes
    // the plan may use.
    QTest::newRow("bare tag no longer listed") << "Pro" << QVariant("JP-VIP-9") << none << false << "JP";
    QTest::newRow("bare free tag") << "Pro" << QVariant("HK-FREE-1") << none << false << "";
    QTest::newRow("free plan") << "Free" << QVariant("[[cluster]]HK") << none << true << "";
    QTest::newRow("legacy only") << "Pro" << none << QVariant("[[cluster]]US") << false << "US";
    QTest::newRow("new key wins") << "Pro" << QVariant("[[auto]]") << QVariant("[[cluster]]US") << true << "";
    QTest::newRow("empty new key falls through")
        << "Pro" << QVariant("") << QVariant("[[cluster]]JP") << false << "JP";
}

void SubscribeHandlerTest::rememberedReads() {
    QFETCH(QString, name);
    QFETCH(QVariant, current);
    QFETCH(QVariant, legacy);
    QFETCH(bool, onAuto);
    QFETCH(QString, cluster);

    // Four UTF-8 bytes past a multiple of three, so the padded legacy key differs from the current one.
    const QString token = QStringLiteral("reads-x");
    const QString url = urlOf(token);
    QVERIFY(url.toUtf8().size() % 3 != 0);
    // If both keys were equal, the legacy value written second would replace the current one, and
    // the rows about precedence would prove nothing.
    QVERIFY(legacySelectionSettingsKey(url) != selectionSettingsKey(url));
    storeTags(url, kPaidTags);
    handler->replaceSubscriptions({makePlan(token, name)});
    if (current.isValid())
        setSetting(selectionSettingsKey(url), current);
    if (legacy.isValid())
        setSetting(legacySelectionSettingsKey(url), legacy);

    QCOMPARE(handler->rememberedAutoForSubscription(url), onAuto);
    QCOMPARE(handler->rememberedClusterForSubscription(url), cluster);
    // Reading never migrates or writes.
    QCOMPARE(setting(selectionSettingsKey(url)), current);
}

void SubscribeHandlerTest::rememberingWrites() {
    storeTags(urlOf("w-paid"), kPaidTags);
    storeTags(urlOf("w-free"), kPaidTags);
    handler->replaceSubscriptions({makePlan("w-paid", "Pro"), makePlan("w-free", "Free")});
    const QString paid = urlOf("w-paid");
    const QString free = urlOf("w-free");
    QSignalSpy revision(handler.get(), &SubscribeHandler::rememberedSelectionChanged);

    // Ignored: a free plan's hand-picked node, a tag the tier excludes, a tag without cluster, no URL.
    handler->rememberTagSelection(free, "HK-FREE-1");
    handler->rememberTagSelection(paid, "HK-FREE-1");
    handler->rememberTagSelection(paid, "-JP-1");
    handler->rememberTagSelection(QString(), "US-1");
    handler->rememberAutoSelection(QString());
    QCOMPARE(revision.size(), 0);
    QCOMPARE(handler->rememberedSelectionRevision(), 0);
    QVERIFY(!setting(selectionSettingsKey(free)).isValid());
    QVERIFY(!setting(selectionSettingsKey(paid)).isValid());
    QVERIFY(handler->rememberedAutoForSubscription(QString()));
    QCOMPARE(handler->rememberedClusterForSubscription(QString()), QString());
    // Starts as true so that the call has to write false itself. With no URL the remembered choice
    // reads as automatic, yet the draw reports that it did not use it.
    bool usedAuto = true;
    QCOMPARE(handler->chooseDefaultTagForSubscription(QString(), kPaidTags, &usedAuto), QString());
    QVERIFY(!usedAuto);

    // The cluster is remembered, not the node; the tag need not be listed, only eligible.
    handler->rememberTagSelection(paid, "US-7");
    QCOMPARE(setting(selectionSettingsKey(paid)).toString(), QStringLiteral("[[cluster]]US"));
    QCOMPARE(handler->rememberedClusterForSubscription(paid), QStringLiteral("US"));
    QVERIFY(!handler->rememberedAutoForSubscription(paid));

    // A free plan may remember the automatic choice even though its hand-picked nodes are ignored.
    handler->rememberAutoSelection(free);
    QCOMPARE(setting(selectionSettingsKey(free)).toString(), AutoSelectionValue);
    handler->rememberAutoSelection(paid);
    QCOMPARE(setting(selectionSettingsKey(paid)).toString(), AutoSelectionValue);
    QVERIFY(handler->rememberedAutoForSubscription(paid));
    // One signal and one revision step for each accepted write: the US cluster, then automatic for
    // the free plan and for the paid one. The five ignored calls added nothing.
    QCOMPARE(revision.size(), 3);
    QCOMPARE(handler->rememberedSelectionRevision(), 3);
}

void SubscribeHandlerTest::randomDraws() {
    storeTags(urlOf("r-paid"), kPaidTags);
    storeTags(urlOf("r-free"), kPaidTags);
    handler->replaceSubscriptions({makePlan("r-paid", "Pro"), makePlan("r-free", "Free")});

    // The expected list is in parentheses because the macro would otherwise split its arguments at
    // the comma inside the braces.
    QCOMPARE(outcomes([&] { return handler->randomTagForSubscription(0); }),
             (QStringList{"JP-VIP-1", "JP-VIP-2"}));
    QCOMPARE(outcomes([&] { return handler->randomTagForCluster(0, "US"); }), (QStringList{"US-1", "US-2"}));
    // HK exists in the store but holds only a free node, so a paid plan gets nothing from it. The
    // next check shows that cluster names are case-sensitive.
    QCOMPARE(handler->randomTagForCluster(0, "HK"), QString());
    QCOMPARE(handler->randomTagForCluster(0, "us"), QString());
    QCOMPARE(outcomes([&] { return handler->randomTagForSubscription(1); }), QStringList{"HK-FREE-1"});
    // A free plan cannot draw by cluster, not even from HK, where its own free node is. It gets
    // that node only through randomTagForSubscription.
    QCOMPARE(handler->randomTagForCluster(1, "HK"), QString());
    QCOMPARE(handler->randomTagForCluster(1, "US"), QString());
}

void SubscribeHandlerTest::drawsNeedAUsablePlan() {
    UserSubscribeItem usedUp = makePlan("u-used", "Pro");
    // The download alone reaches the limit of 10, so no traffic remains. Usable nodes are stored
    // all the same, which leaves the spent traffic as the reason for the empty draws.
    usedUp.traffic = 10;
    usedUp.download = 10;
    storeTags(urlOf("u-used"), kPaidTags);
    handler->replaceSubscriptions({usedUp});

    QCOMPARE(handler->randomTagForSubscription(0), QString());
    QCOMPARE(handler->randomTagForCluster(0, "US"), QString());
    QVERIFY(!handler->hasAvailableRouteForSubscription(0));
    // Indexes outside the one-entry list, on either side, end in the same empty result as a
    // used-up plan.
    QCOMPARE(handler->randomTagForSubscription(1), QString());
    QCOMPARE(handler->randomTagForCluster(-1, "US"), QString());
    QVERIFY(!handler->hasAvailableRouteForSubscription(1));
}

// Creates a QCoreApplication instead of a GUI application, so the tests run without a display. The
// moc include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(SubscribeHandlerTest)
#include "tst_subscribehandler.moc"

/*
 * Pins down the rules that turn a panel's plans and node tags into what the user sees: which plans
 * are usable or shown, their order and tier, the settings keys per panel URL, the grouping of tags
 * into clusters, and the names, flags and regions of countries. Most tests come in pairs: the
 * _data method fills a table and its twin runs once per row. Plans are built by plan(), which
 * gives a usable paid plan, and rows then change single fields. Lists are compared in compact
 * form, through idsOf for plans and entrySummary for clusters. Expiry times are taken relative to
 * the clock when the rows are built.
 */
#include "planRules.h"

#include <QDateTime>
#include <QImage>
#include <QSet>
#include <QTest>

#include <algorithm>

using namespace PlanRules;
using API::UserSubscribeItem;

// QTest columns carry their values through Qt's meta-type system, which is what these declarations
// serve; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(PlanRules::SubscriptionTier)
Q_DECLARE_METATYPE(std::vector<API::UserSubscribeItem>)

namespace {

// Expiry rows lie a full hour from now, so the time that passes between building a row and
// checking it cannot flip the result.
const qint64 kHour = 3600;

qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

// The token is what makes the plan usable; traffic and expiry stay 0, meaning no cap and no end.
// The name "Pro" holds none of the free or trial words, so the tier is Vip.
UserSubscribeItem plan(int id, const QString& name = QStringLiteral("Pro")) {
    UserSubscribeItem item;
    item.id = id;
    item.token = QStringLiteral("tok%1").arg(id);
    item.subscribe.name = name;
    return item;
}

QList<int> idsOf(const std::vector<UserSubscribeItem>& items) {
    QList<int> ids;
    for (const UserSubscribeItem& item : items)
        ids.append(item.id);
    return ids;
}

// Writes each entry as name:count, then "v" if it has a VIP tag and "x" if it is not enabled, so
// one VIP tag under JP reads "JP:1v". No expected text in clusterEntries_data has the "x" mark, so
// the entries there must all be enabled.
QString entrySummary(const QVariantList& entries) {
    QStringList parts;
    for (const QVariant& value : entries) {
        const QVariantMap entry = value.toMap();
        parts.append(QStringLiteral("%1:%2%3%4")
                         .arg(entry.value("name").toString())
                         .arg(entry.value("count").toInt())
                         .arg(entry.value("hasVip").toBool() ? QStringLiteral("v") : QString())
                         .arg(entry.value("enabled").toBool() ? QString() : QStringLiteral("x")));
    }
    return parts.join(u' ');
}

} // namespace

class PlanRulesTest : public QObject {
    Q_OBJECT

private slots:
    void usability_data();
    void usability();
    void displayedPlans_data();
    void displayedPlans();
    void order_data();
    void order();
    void orderIgnoresReplyOrderOfDistinctPlans();
    void tierOfPlan_data();
    void tierOfPlan();
    void tierTexts_data();
    void tierTexts();
    void settingsKeys_data();
    void settingsKeys();
    void randomTagDrawsEveryTagAndNothingElse();
    void clusterOfTag_data();
    void clusterOfTag();
    void tagsForTier_data();
    void tagsForTier();
    void clusterEntries_data();
    void clusterEntries();
    void sortComputesEachKeyOnce_data();
    void sortComputesEachKeyOnce();
    void labelToCode_data();
    void labelToCode();
    void displayNames_data();
    void displayNames();
    void everyCountryHasNamesAndFlag();
};

void PlanRulesTest::usability_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("traffic");
    QTest::addColumn<qint64>("download");
    QTest::addColumn<qint64>("upload");
    QTest::addColumn<qint64>("expire");
    QTest::addColumn<bool>("usable");

    const QString t = QStringLiteral("tok");
    QTest::newRow("plain") << t << 0 << 0LL << 0LL << 0LL << 0LL << true;
    // Status 1 is accepted in the next row, so the missing token alone decides here.
    QTest::newRow("no token") << QString() << 1 << 0LL << 0LL << 0LL << 0LL << false;
    QTest::newRow("status 1") << t << 1 << 0LL << 0LL << 0LL << 0LL << true;
    QTest::newRow("status 2") << t << 2 << 0LL << 0LL << 0LL << 0LL << true;
    // Statuses 0, 1 and 2 pass; 3 and -1 stand for values just outside that range.
    QTest::newRow("status 3") << t << 3 << 0LL << 0LL << 0LL << 0LL << false;
    QTest::newRow("status -1") << t << -1 << 0LL << 0LL << 0LL << 0LL << false;
    // Download and upload count together: 60 + 40 reaches the allowance of 100 and ends the plan,
    // while 60 + 39 in the next row still leaves one byte.
    QTest::newRow("used equals allowance") << t << 0 << 100LL << 60LL << 40LL << 0LL << false;
    QTest::newRow("one byte left") << t << 0 << 100LL << 60LL << 39LL << 0LL << true;
    QTest::newRow("negative upload counts 0") << t << 0 << 100LL << 60LL << -40LL << 0LL << true;
    // An allowance of 0 or below means no cap, so the usage is not compared at all.
    QTest::newRow("unlimited traffic") << t << 0 << 0LL << 999LL << 999LL << 0LL << true;
    QTest::newRow("negative allowance is unlimited") << t << 0 << -1LL << 5LL << 5LL << 0LL << true;
    // Expiry values below 100,000,000,000 are read as seconds, so this one lies thousands of years
    // ahead.
    QTest::newRow("largest seconds value") << t << 0 << 0LL << 0LL << 0LL << 99'999'999'999LL << true;
    // One more and the value is read as milliseconds: 100,000,000 seconds after 1970 falls in
    // 1973, so the plan has expired.
    QTest::newRow("smallest milliseconds value") << t << 0 << 0LL << 0LL << 0LL << 100'000'000'000LL << false;
    // A negative expiry means no expiry, like 0, and not a date before 1970.
    QTest::newRow("negative expiry") << t << 0 << 0LL << 0LL << 0LL << -5LL << true;
    QTest::newRow("expires in an hour (s)") << t << 0 << 0LL << 0LL << 0LL << nowSeconds() + kHour << true;
    QTest::newRow("expired an hour ago (s)") << t << 0 << 0LL << 0LL << 0LL << nowSeconds() - kHour << false;
    QTest::newRow("expires in an hour (ms)")
        << t << 0 << 0LL << 0LL << 0LL << (nowSeconds() + kHour) * 1000 << true;
}

void PlanRulesTest::usability() {
    QFETCH(QString, token);
    QFETCH(int, status);
    QFETCH(qint64, traffic);
    QFETCH(qint64, download);
    QFETCH(qint64, upload);
    QFETCH(qint64, expire);
    QFETCH(bool, usable);

    // Starts from an empty item instead of plan(), because the token is one of the columns under
    // test.
    UserSubscribeItem item;
    item.token = token;
    item.status = status;
    item.traffic = traffic;
    item.download = download;
    item.upload = upload;
    item.expire_time = expire;
    QCOMPARE(isUsableSubscription(item), usable);
}

void PlanRulesTest::displayedPlans_data() {
    QTest::addColumn<std::vector<UserSubscribeItem>>("reply");
    QTest::addColumn<QList<int>>("shown");

    // A paid plan whose traffic is used up and can be bought back; its token is irrelevant to the fallback.
    UserSubscribeItem usedUp = plan(1);
    usedUp.token.clear();
    // Download equals the allowance, so nothing is left, and the replacement price of 500 below is
    // what makes the plan worth offering for a reset.
    usedUp.traffic = 100;
    usedUp.download = 100;
    usedUp.subscribe.replacement = 500;
    usedUp.expire_time = nowSeconds() + kHour;

    // The usable plan is a free one on purpose: even that is enough to push the used-up paid plan
    // out of the list.
    UserSubscribeItem usable = plan(2, QStringLiteral("Free claim"));

    // Each variant copies usedUp and changes one field, so its row isolates a single condition of
    // the fallback. The copies keep id 1, but their rows expect an empty list.
    UserSubscribeItem trial = usedUp;
    trial.is_try_out = true;
    UserSubscribeItem free = usedUp;
    free.subscribe.name = QStringLiteral("FREE");
    UserSubscribeItem noResetPrice = usedUp;
    noResetPrice.subscribe.replacement = 0;
    UserSubscribeItem expired = usedUp;
    expired.expire_time = nowSeconds() - kHour;
    // This plan has a reset price but no traffic cap. It is unusable for lack of a token, which a
    // traffic reset would not cure, so the fallback must leave it out.
    UserSubscribeItem unlimitedButNoToken = plan(3);
    unlimitedButNoToken.token.clear();
    unlimitedButNoToken.subscribe.replacement = 500;

    QTest::newRow("used-up paid plan when nothing is usable") << std::vector{usedUp} << QList<int>{1};
    // The fallback applies just when no plan is usable; usable and used-up plans are not mixed.
    QTest::newRow("dropped once a plan is usable") << std::vector{usedUp, usable} << QList<int>{2};
    QTest::newRow("trial is not offered") << std::vector{trial} << QList<int>{};
    QTest::newRow("free is not offered") << std::vector{free} << QList<int>{};
    QTest::newRow("no reset price") << std::vector{noResetPrice} << QList<int>{};
    QTest::newRow("expired") << std::vector{expired} << QList<int>{};
    QTest::newRow("unusable for another reason") << std::vector{unlimitedButNoToken} << QList<int>{};
    QTest::newRow("empty reply") << std::vector<UserSubscribeItem>{} << QList<int>{};
}

void PlanRulesTest::displayedPlans() {
    QFETCH(std::vector<UserSubscribeItem>, reply);
    QFETCH(QList<int>, shown);
    // Compares the ids in sequence, so a wrong order would fail as well as a wrong selection.
    QCOMPARE(idsOf(displayedSubscriptions(reply)), shown);
}

void PlanRulesTest::order_data() {
    QTest::addColumn<std::vector<UserSubscribeItem>>("reply");
    QTest::addColumn<QList<int>>("sorted");

    const qint64 inAYear = nowSeconds() + 365 * 24 * kHour;

    UserSubscribeItem endless = plan(1);
    UserSubscribeItem yearly = plan(2);
    yearly.expire_time = inAYear;
    // No expiry is stored as 0 but ranks as the latest possible end; compared as a plain number it
    // would come last.
    QTest::newRow("no expiry first") << std::vector{yearly, endless} << QList<int>{1, 2};

    UserSubscribeItem laterTrial = plan(3);
    laterTrial.is_try_out = true;
    // The trial ends later than the yearly plan and still follows it, so tier is decided before
    // expiry. Twice this value is still far below 100,000,000,000, so it is read as seconds.
    laterTrial.expire_time = inAYear * 2;
    QTest::newRow("trial follows vip") << std::vector{laterTrial, yearly} << QList<int>{2, 3};

    UserSubscribeItem free = plan(4, QStringLiteral("Free"));
    // The free plan has no expiry, which would put it ahead of the trial if tier did not come
    // first.
    QTest::newRow("free last") << std::vector{free, laterTrial, endless} << QList<int>{1, 3, 4};

    UserSubscribeItem soon = plan(5);
    soon.expire_time = (nowSeconds() + kHour) * 1000; // milliseconds compare after normalising
    // As raw numbers the millisecond value is about a thousand times larger than the yearly one
    // and would win; in seconds it is one hour against one year.
    QTest::newRow("later expiry first") << std::vector{soon, yearly} << QList<int>{2, 5};

    UserSubscribeItem status0 = plan(10);
    UserSubscribeItem status1 = plan(11);
    status1.status = 1;
    UserSubscribeItem status2 = plan(12);
    status2.status = 2;
    // Plans 10 and 11 differ in status alone, and 1 goes ahead of 0.
    QTest::newRow("status 1 first") << std::vector{status0, status1} << QList<int>{11, 10};
    // Statuses 0 and 2 rank the same. With equal remaining keys the sort must be stable, which
    // this row and its swapped twin show together.
    QTest::newRow("status 0 and 2 keep reply order") << std::vector{status2, status0} << QList<int>{12, 10};
    QTest::newRow("status 0 and 2 keep reply order, swapped")
        << std::vector{status0, status2} << QList<int>{10, 12};

    // Statuses other than 1 do not end the comparison: the later keys still decide.
    UserSubscribeItem ordered2 = status2;
    ordered2.id = 13;
    // Plan 13 has an order id and plan 10 has 0, so 13 goes ahead although it came later in the
    // reply. Plan 11 still leads by its status 1, before order ids are looked at.
    ordered2.order_id = 7;
    QTest::newRow("status 0 vs 2 falls through to order")
        << std::vector{status0, ordered2, status1} << QList<int>{11, 13, 10};

    UserSubscribeItem older = plan(20);
    older.created_at = 1'600'000'000;
    UserSubscribeItem newerMs = plan(21);
    // In milliseconds this is 1,700,000,000 seconds, later than plan 20's 1,600,000,000. A missing
    // date counts as the oldest.
    newerMs.created_at = 1'700'000'000'000;
    UserSubscribeItem noDate = plan(22);
    QTest::newRow("later creation first, then no date")
        << std::vector{noDate, older, newerMs} << QList<int>{21, 20, 22};
}

void PlanRulesTest::order() {
    QFETCH(std::vector<UserSubscribeItem>, reply);
    QFETCH(QList<int>, sorted);
    // The sort works in place; QFETCH gave this run its own copy, so the row's data stays as it
    // was.
    sortUsableSubscriptions(reply);
    QCOMPARE(idsOf(reply), sorted);
}

void PlanRulesTest::orderIgnoresReplyOrderOfDistinctPlans() {
    // Plans that differ in some key must come out in one order whatever the reply order; an ordering
    // that is not a strict weak ordering fails this for statuses 0, 1 and 2 mixed with paid orders.
    std::vector<UserSubscribeItem> plans;
    const int statuses[] = {0, 1, 2, 0, 2, 1};
    for (int i = 0; i < 6; ++i) {
        UserSubscribeItem item = plan(i);
        item.status = statuses[i];
        // Plans 0, 2 and 4 get an order id; 1, 3 and 5 have none.
        item.order_id = i % 2 ? 0 : 9;
        // A different creation time for each plan rules out ties, so exactly one order is right.
        item.created_at = 1'600'000'000 + i;
        plans.push_back(item);
    }
    std::vector<UserSubscribeItem> reference = plans;
    sortUsableSubscriptions(reference);
    // Status 1 comes first, with the later creation ahead: 5, 1. Then come the plans with an order
    // id, again later first: 4, 2, 0. Plan 3, with status 0 and no order id, is last.
    QCOMPARE(idsOf(reference), (QList<int>{5, 1, 4, 2, 0, 3}));

    // next_permutation stops once it has passed the highest arrangement, so it must start from
    // ascending ids to reach all 720 orders of six plans. Both calls need the same comparison.
    std::sort(plans.begin(), plans.end(), [](auto& a, auto& b) { return a.id < b.id; });
    do {
        // Sorts a copy, because sorting plans itself would put the permutation sequence back to
        // the same place each time.
        std::vector<UserSubscribeItem> shuffled = plans;
        sortUsableSubscriptions(shuffled);
        QCOMPARE(idsOf(shuffled), idsOf(reference));
    } while (std::next_permutation(plans.begin(), plans.end(), [](auto& a, auto& b) { return a.id < b.id; }));
}

void PlanRulesTest::tierOfPlan_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("tryOut");
    QTest::addColumn<SubscriptionTier>("tier");

    QTest::newRow("capitals with blanks")
        << QStringLiteral("  MONTHLY FREE  ") << false << SubscriptionTier::Free;
    // The word is matched anywhere in the name, so "Freedom" counts as free too.
    QTest::newRow("part of a word") << QStringLiteral("Freedom") << false << SubscriptionTier::Free;
    QTest::newRow("free claim") << QStringLiteral("Free Claim") << false << SubscriptionTier::Free;
    QTest::newRow("simplified free") << QStringLiteral("新人免费套餐") << false << SubscriptionTier::Free;
    QTest::newRow("traditional free") << QStringLiteral("免費方案") << false << SubscriptionTier::Free;
    // Free words are checked ahead of the gift, register and trial words, so a name with both is
    // Free.
    QTest::newRow("gift and free") << QStringLiteral("Gift free") << false << SubscriptionTier::Free;
    // The is_try_out flag is stronger than the name, even one that says free.
    QTest::newRow("trial flag beats name") << QStringLiteral("Free") << true << SubscriptionTier::VipTrial;
    QTest::newRow("register gift") << QStringLiteral("Register Gift") << false << SubscriptionTier::VipTrial;
    QTest::newRow("trial") << QStringLiteral("7-day TRIAL") << false << SubscriptionTier::VipTrial;
    QTest::newRow("simplified trial") << QStringLiteral("试用") << false << SubscriptionTier::VipTrial;
    QTest::newRow("traditional trial") << QStringLiteral("試用") << false << SubscriptionTier::VipTrial;
    QTest::newRow("simplified register") << QStringLiteral("注册礼包") << false << SubscriptionTier::VipTrial;
    QTest::newRow("traditional register")
        << QStringLiteral("註冊禮包") << false << SubscriptionTier::VipTrial;
    QTest::newRow("paid") << QStringLiteral("Premium") << false << SubscriptionTier::Vip;
    // A name without any of the known words, including an empty one, falls through to the paid
    // tier.
    QTest::newRow("empty name") << QString() << false << SubscriptionTier::Vip;
}

void PlanRulesTest::tierOfPlan() {
    QFETCH(QString, name);
    QFETCH(bool, tryOut);
    QFETCH(SubscriptionTier, tier);
    UserSubscribeItem item = plan(1, name);
    item.is_try_out = tryOut;
    QCOMPARE(subscriptionTierForItem(item), tier);
}

void PlanRulesTest::tierTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<SubscriptionTier>("tier");
    QTest::addColumn<QString>("roundTrip");

    QTest::newRow("free") << QStringLiteral("free") << SubscriptionTier::Free << QStringLiteral("free");
    QTest::newRow("vip_trial") << QStringLiteral("vip_trial") << SubscriptionTier::VipTrial
                               << QStringLiteral("vip_trial");
    QTest::newRow("vip") << QStringLiteral("vip") << SubscriptionTier::Vip << QStringLiteral("vip");
    // Stored keys are matched exactly, unlike plan names: neither capitals nor surrounding blanks
    // are forgiven, and anything unknown becomes None.
    QTest::newRow("capitals") << QStringLiteral("VIP") << SubscriptionTier::None << QString();
    QTest::newRow("blank around") << QStringLiteral(" free") << SubscriptionTier::None << QString();
    QTest::newRow("empty") << QString() << SubscriptionTier::None << QString();
}

void PlanRulesTest::tierTexts() {
    QFETCH(QString, text);
    QFETCH(SubscriptionTier, tier);
    QFETCH(QString, roundTrip);
    QCOMPARE(tierFromKey(text), tier);
    // Takes the row's expected tier rather than the parsed one, so a failure in one direction does
    // not blur the other. None is written as an empty text.
    QCOMPARE(tierKey(tier), roundTrip);
}

void PlanRulesTest::settingsKeys_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("encoded");
    QTest::addColumn<QString>("legacyEncoded");

    // Two bytes encode to three characters plus one "=". The current key drops the padding and the
    // legacy key keeps it, which is the difference between the two forms.
    QTest::newRow("padding dropped") << QStringLiteral("ab") << QStringLiteral("YWI")
                                     << QStringLiteral("YWI=");
    // Three bytes fill four characters exactly, so for such lengths the legacy and current keys
    // are the same.
    QTest::newRow("nothing to pad") << QStringLiteral("abc") << QStringLiteral("YWJj")
                                    << QStringLiteral("YWJj");
    QTest::newRow("url-safe plus") << QStringLiteral("~~~") << QStringLiteral("fn5-")
                                   << QStringLiteral("fn5-");
    // Plain Base64 would give "Pz8/" here, and QSettings takes a slash as a group separator, so
    // the URL-safe alphabet keeps the key in one piece.
    QTest::newRow("url-safe slash") << QStringLiteral("???") << QStringLiteral("Pz8_")
                                    << QStringLiteral("Pz8_");
    // "é" is two UTF-8 bytes, so the key is not the Latin-1 encoding.
    QTest::newRow("utf-8") << QStringLiteral("é") << QStringLiteral("w6k") << QStringLiteral("w6k=");
}

void PlanRulesTest::settingsKeys() {
    QFETCH(QString, url);
    QFETCH(QString, encoded);
    QFETCH(QString, legacyEncoded);
    // The selection and the tier use the same encoded URL under different prefixes, so one panel's
    // two settings do not collide.
    QCOMPARE(selectionSettingsKey(url), "Service/LastSelection/" + encoded);
    QCOMPARE(legacySelectionSettingsKey(url), "Service/LastSelection/" + legacyEncoded);
    QCOMPARE(subscriptionTierSettingsKey(url), "Service/SubscriptionTier/" + encoded);
    // Without a URL the key is empty, not the bare prefix, which would otherwise be shared by
    // every caller that has no URL.
    QCOMPARE(selectionSettingsKey({}), QString());
    QCOMPARE(legacySelectionSettingsKey({}), QString());
    QCOMPARE(subscriptionTierSettingsKey({}), QString());
}

void PlanRulesTest::randomTagDrawsEveryTagAndNothingElse() {
    // An empty list gives an empty text, and a list of one gives its single element.
    QCOMPARE(pickRandomTag({}), QString());
    QCOMPARE(pickRandomTag({QStringLiteral("only")}), QStringLiteral("only"));

    // Five tags: the masked draw rejects 5..7, so this also covers the redraw path.
    const QStringList tags = {"a", "b", "c", "d", "e"};
    QSet<QString> seen;
    // With an even draw, the chance that a given tag is missing after 2000 rounds is 0.8 to the
    // power of 2000, far too small to make the test flicker.
    for (int i = 0; i < 2000; ++i) {
        const QString tag = pickRandomTag(tags);
        QVERIFY2(tags.contains(tag), qPrintable(tag));
        seen.insert(tag);
    }
    // Each drawn tag was checked to be in the list, so equal sizes mean that all five came up.
    QCOMPARE(seen.size(), tags.size());
}

void PlanRulesTest::clusterOfTag_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("cluster");
    QTest::addColumn<bool>("free");
    QTest::addColumn<bool>("vip");

    // The cluster is the text before the first hyphen, so the city and number do not become part
    // of it.
    QTest::newRow("code and city") << QStringLiteral("JP-Tokyo-01") << QStringLiteral("JP") << false << false;
    // Blanks are trimmed from both ends after the cut, turning " US " into "US".
    QTest::newRow("blanks before hyphen")
        << QStringLiteral(" US -1") << QStringLiteral("US") << false << false;
    QTest::newRow("no hyphen") << QStringLiteral("Singapore 01") << QStringLiteral("Singapore 01") << false
                               << false;
    // Nothing stands before the hyphen, so the cluster is empty; the row does not fall back to the
    // whole tag as the one without a hyphen does.
    QTest::newRow("leading hyphen") << QStringLiteral("-JP") << QString() << false << false;
    QTest::newRow("empty") << QString() << QString() << false << false;
    QTest::newRow("lower-case free") << QStringLiteral("US-free-1") << QStringLiteral("US") << true << false;
    // Markers are found inside words and in any letter case, so "Svip" counts as VIP.
    QTest::newRow("vip inside a word") << QStringLiteral("HK-Svip") << QStringLiteral("HK") << false << true;
    // The two markers are tested independently; a tag may carry both, and filterTagsForTier has to
    // settle which one wins.
    QTest::newRow("both markers") << QStringLiteral("日本-VIP-FREE") << QStringLiteral("日本") << true
                                  << true;
}

void PlanRulesTest::clusterOfTag() {
    QFETCH(QString, tag);
    QFETCH(QString, cluster);
    QFETCH(bool, free);
    QFETCH(bool, vip);
    QCOMPARE(clusterFromTag(tag), cluster);
    QCOMPARE(isFreeTag(tag), free);
    QCOMPARE(isVipTag(tag), vip);
}

void PlanRulesTest::tagsForTier_data() {
    QTest::addColumn<SubscriptionTier>("tier");
    QTest::addColumn<QStringList>("eligible");
    QTest::addColumn<QStringList>("automatic");

    // Fixture: US-1, US-FREE-1, JP-VIP-1, JP-VIP-Free
    QTest::newRow("free") << SubscriptionTier::Free << QStringList{"US-FREE-1", "JP-VIP-Free"}
                          << QStringList{"US-FREE-1", "JP-VIP-Free"};
    // Paid and trial plans may use any tag without the free marker, including the unmarked US-1,
    // while the automatic choice keeps to VIP tags. JP-VIP-Free is left out because the free
    // marker outweighs the VIP one.
    QTest::newRow("trial") << SubscriptionTier::VipTrial << QStringList{"US-1", "JP-VIP-1"}
                           << QStringList{"JP-VIP-1"};
    QTest::newRow("vip") << SubscriptionTier::Vip << QStringList{"US-1", "JP-VIP-1"}
                         << QStringList{"JP-VIP-1"};
    // Without a known tier no tag is offered, not even the unmarked one.
    QTest::newRow("no tier") << SubscriptionTier::None << QStringList{} << QStringList{};
}

void PlanRulesTest::tagsForTier() {
    QFETCH(SubscriptionTier, tier);
    QFETCH(QStringList, eligible);
    QFETCH(QStringList, automatic);
    const QStringList tags = {"US-1", "US-FREE-1", "JP-VIP-1", "JP-VIP-Free"};
    QCOMPARE(filterTagsForTier(tags, tier), eligible);
    QCOMPARE(autoTagsForTier(tags, tier), automatic);
}

void PlanRulesTest::clusterEntries_data() {
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("grouped");
    QTest::addColumn<QString>("displayed");

    // Grouping keeps the order in which clusters first appear and counts US twice. Display order
    // puts the VIP cluster JP first, then goes by region rank: US 0, HK 1, DE 2, and XX 3 as an
    // unknown code.
    QTest::newRow("vip first, then regions")
        << QStringList{"DE-1", "JP-VIP-1", "US-1", "XX-1", "HK-1", "US-2"} << "DE:1 JP:1v US:2 XX:1 HK:1"
        << "JP:1v US:2 HK:1 DE:1 XX:1";
    // Grouping compares names exactly, so "us" and "US" stay apart. Both have the rank of the
    // Americas, so they keep their order and move ahead of GB.
    QTest::newRow("letter case makes two clusters, same rank")
        << QStringList{"us-1", "GB-1", "US-1"} << "us:1 GB:1 US:1"
        << "us:1 US:1 GB:1";
    // The second tag has no VIP marker, yet it must not clear the flag set by the first.
    QTest::newRow("vip stays once seen") << QStringList{"SG-VIP", "SG-2"} << "SG:2v"
                                         << "SG:2v";
    // Chinese labels are resolved to codes before ranking, which gives 0 for 美国, 1 for 香港 and 2
    // for 德国. The English word "Japan" is no known label, so it ranks 3 and goes last.
    QTest::newRow("chinese labels rank by code")
        << QStringList{"德国-1", "Japan-1", "美国-1", "香港-1"} << "德国:1 Japan:1 美国:1 香港:1"
        << "美国:1 香港:1 德国:1 Japan:1";
    // Tags that begin with a hyphen share one cluster with an empty name; they are counted, not
    // dropped.
    QTest::newRow("empty cluster name") << QStringList{"-a", "-b"} << ":2"
                                        << ":2";
    QTest::newRow("no tags") << QStringList{} << ""
                             << "";
}

void PlanRulesTest::clusterEntries() {
    QFETCH(QStringList, tags);
    QFETCH(QString, grouped);
    QFETCH(QString, displayed);
    const QVariantList entries = groupTagsByCluster(tags);
    QCOMPARE(entrySummary(entries), grouped);
    // Sorts the grouped entries from above, so it depends on the keys that groupTagsByCluster
    // writes.
    QCOMPARE(entrySummary(sortClustersForDisplay(entries)), displayed);
    // A QVariantMap returns its keys in ascending order, hence the alphabetical list; an added,
    // missing or renamed key fails here.
    for (const QVariant& entry : entries)
        QCOMPARE(entry.toMap().keys(), (QStringList{"count", "enabled", "hasVip", "name"}));
}

// The display sort reads each entry's key (its region, from its label) once, not at every comparison.
void PlanRulesTest::sortComputesEachKeyOnce_data() {
    QTest::addColumn<QList<int>>("values");

    QList<int> reversed;
    // Long enough that a sort asking for keys at every comparison would call the function many
    // times more than 5000.
    for (int i = 5000; i > 0; --i)
        reversed.append(i);
    QTest::newRow("none") << QList<int>{};
    QTest::newRow("one") << QList<int>{7};
    // The key is the value divided by 10, so 12, 10, 19 and 14 all tie at 1. The expected result
    // is 2, 12, 10, 19, 14, 31, 35, with ties in their input order.
    QTest::newRow("ties keep their order") << QList<int>{31, 12, 35, 10, 19, 2, 14};
    QTest::newRow("5000 reversed") << reversed;
}

void PlanRulesTest::sortComputesEachKeyOnce() {
    QFETCH(QList<int>, values);
    QList<int> expected = values;
    // The reference computes its keys inside the comparison and is stable, so it fixes both the
    // order and the handling of ties.
    std::stable_sort(expected.begin(), expected.end(), [](int a, int b) { return a / 10 < b / 10; });

    int keys = 0;
    // The counter is captured by reference so that calls made inside sortByKey remain visible
    // after it returns.
    sortByKey(values, [&keys](int value) {
        ++keys;
        return value / 10;
    });
    QCOMPARE(values, expected);
    // Exactly one call per value, and none for an empty list.
    QCOMPARE(keys, int(values.size()));
}

void PlanRulesTest::labelToCode_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("rank");

    // Codes come back in lower case. The rank is 0 for the Americas, 1 for Asia, 2 for Europe and
    // 3 for everything else.
    QTest::newRow("upper") << QStringLiteral("JP") << QStringLiteral("jp") << 1;
    QTest::newRow("lower with blanks") << QStringLiteral(" jp ") << QStringLiteral("jp") << 1;
    // Any two ASCII letters pass as a code even when the country table lacks them; the rank then
    // falls back to 3.
    QTest::newRow("not in the table") << QStringLiteral("XX") << QStringLiteral("xx") << 3;
    // "UK" is taken as a code of its own and is not mapped to "gb", so it gets the rank of an
    // unknown code instead of Europe's.
    QTest::newRow("UK") << QStringLiteral("UK") << QStringLiteral("uk") << 3;
    QTest::newRow("chinese") << QStringLiteral("日本") << QStringLiteral("jp") << 1;
    // Several Chinese spellings may lead to one code, here the short and the long name.
    QTest::newRow("saudi short") << QStringLiteral("沙特") << QStringLiteral("sa") << 1;
    QTest::newRow("saudi long") << QStringLiteral("沙特阿拉伯") << QStringLiteral("sa") << 1;
    QTest::newRow("indonesia short") << QStringLiteral(" 印尼") << QStringLiteral("id") << 1;
    QTest::newRow("indonesia long") << QStringLiteral("印度尼西亚") << QStringLiteral("id") << 1;
    QTest::newRow("america") << QStringLiteral("墨西哥") << QStringLiteral("mx") << 0;
    QTest::newRow("europe") << QStringLiteral("乌克兰") << QStringLiteral("ua") << 2;
    QTest::newRow("elsewhere") << QStringLiteral("澳大利亚") << QStringLiteral("au") << 3;
    // The label table knows simplified spellings; this traditional one gives neither a code nor a
    // region.
    QTest::newRow("traditional spelling unknown") << QStringLiteral("美國") << QString() << 3;
    QTest::newRow("english name") << QStringLiteral("Japan") << QString() << 3;
    // Both characters must be ASCII letters; a digit, or the "Ä" in the next row, rules the label
    // out.
    QTest::newRow("letter and digit") << QStringLiteral("J1") << QString() << 3;
    QTest::newRow("non-ascii letters") << QStringLiteral("ÄB") << QString() << 3;
    QTest::newRow("empty") << QString() << QString() << 3;
}

void PlanRulesTest::labelToCode() {
    QFETCH(QString, label);
    QFETCH(QString, code);
    QFETCH(int, rank);
    QCOMPARE(isoCodeForLabel(label), code);
    QCOMPARE(countryRegionRank(label), rank);
    // The path follows from the code alone, so "XX" also expects one, qrc:/flags/xx.png. A label
    // without a code gives an empty path.
    QCOMPARE(clusterFlagIconPath(label), code.isEmpty() ? QString() : "qrc:/flags/" + code + ".png");
}

void PlanRulesTest::displayNames_data() {
    QTest::addColumn<QString>("cluster");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("name");

    QTest::newRow("en") << QStringLiteral("JP") << QStringLiteral("en") << QStringLiteral("Japan");
    QTest::newRow("zh") << QStringLiteral("JP") << QStringLiteral("zh") << QStringLiteral("日本");
    // There is a single Chinese name per country, so the traditional variant of the language shows
    // the simplified one.
    QTest::newRow("zh-Hant shows simplified")
        << QStringLiteral("JP") << QStringLiteral("zh-Hant") << QStringLiteral("日本");
    QTest::newRow("blanks, lower case")
        << QStringLiteral(" jp ") << QStringLiteral("en") << QStringLiteral("Japan");
    QTest::newRow("chinese label in english")
        << QStringLiteral("日本") << QStringLiteral("en") << QStringLiteral("Japan");
    // The label is first resolved to its code, so the name shown is the table's full one and not
    // the short text that came in.
    QTest::newRow("short saudi label")
        << QStringLiteral("沙特") << QStringLiteral("zh") << QStringLiteral("沙特阿拉伯");
    // Languages other than Chinese, an empty one included, get the English name.
    QTest::newRow("fr falls back to english")
        << QStringLiteral("DE") << QStringLiteral("fr") << QStringLiteral("Germany");
    QTest::newRow("empty language") << QStringLiteral("AE") << QString() << QStringLiteral("UAE");
    // The language is compared with its letter case, so "ZH" is not recognised as Chinese.
    QTest::newRow("ZH in capitals") << QStringLiteral("DE") << QStringLiteral("ZH")
                                    << QStringLiteral("Germany");
    // Starting with "zh" is not enough; "zh" must be the whole language or, as in "zh-Hant", be
    // followed by a hyphen.
    QTest::newRow("zhx is not chinese")
        << QStringLiteral("DE") << QStringLiteral("zhx") << QStringLiteral("Germany");
    // "UK" passes as a code but has no names in the table, so the cluster's own text is shown.
    QTest::newRow("UK keeps its text")
        << QStringLiteral("UK") << QStringLiteral("zh") << QStringLiteral("UK");
    // Trimming serves the lookup; when that finds nothing, the original text comes back with its
    // blank.
    QTest::newRow("unknown code kept untrimmed")
        << QStringLiteral(" XX") << QStringLiteral("en") << QStringLiteral(" XX");
    QTest::newRow("english name kept")
        << QStringLiteral("Japan") << QStringLiteral("zh") << QStringLiteral("Japan");
    QTest::newRow("empty") << QString() << QStringLiteral("en") << QString();
}

void PlanRulesTest::displayNames() {
    QFETCH(QString, cluster);
    QFETCH(QString, language);
    QFETCH(QString, name);
    QCOMPARE(clusterDisplayName(cluster, language), name);
}

void PlanRulesTest::everyCountryHasNamesAndFlag() {
    // The country table: every code has both names, its Chinese name leads back to it, and its flag
    // is in the resources at the picker's size (plus uk.png for the panel's "UK").
    const QStringList codes =
        QStringLiteral("US CA MX BR AR CL GB DE FR IT ES PT NL BE CH AT SE NO DK FI IS IE PL "
                       "CZ HU GR RO UA RU TR IL AE SA ZA EG JP KR KP CN HK MO TW SG MY TH "
                       "VN ID PH KH LA MM IN PK BD AU NZ")
            .split(u' ');
    // Guards the list itself: a blank lost where two of the string pieces join would fuse two
    // codes and lower the count.
    QCOMPARE(codes.size(), 56);
    for (const QString& code : codes) {
        // The English lookup gets the lower-case code and the Chinese one the upper-case code, as
        // in the list.
        const QString english = englishForIsoCode(code.toLower());
        const QString chinese = chineseForIsoCode(code);
        QVERIFY2(!english.isEmpty(), qPrintable(code));
        QVERIFY2(!chinese.isEmpty(), qPrintable(code));
        // This function returns the code in upper case, unlike isoCodeForLabel, so it is compared
        // with the list's spelling directly.
        QCOMPARE(isoCodeForChineseLabel(chinese), code);
        // QImage reads resources through the ":/" form of the path; clusterFlagIconPath gives the
        // "qrc:/" URL form of the same place. A missing file leaves the image null.
        const QImage flag(QStringLiteral(":/flags/%1.png").arg(code.toLower()));
        QVERIFY2(!flag.isNull(), qPrintable(code));
        QCOMPARE(flag.size(), QSize(96, 72));
    }
    // Compares the pictures themselves. Two null images would also be equal, but the loop has
    // already shown that gb.png loads, so uk.png must exist too.
    QCOMPARE(QImage(QStringLiteral(":/flags/uk.png")), QImage(QStringLiteral(":/flags/gb.png")));
    // The extra flag does not make "UK" a table entry: it has no English name, which is why
    // clusterDisplayName keeps its text.
    QCOMPARE(englishForIsoCode(QStringLiteral("UK")), QString());
}

// No GUI application is needed, since QImage, unlike QPixmap, works without one.
QTEST_GUILESS_MAIN(PlanRulesTest)
#include "tst_planrules.moc"

/*
 * Decides which of a user's subscriptions are shown and in what order, which tags a plan may use,
 * and how clusters of tags are named, flagged and sorted. displayedSubscriptions() filters and
 * sorts the plans by tier, expiry and traffic; the same tiers then choose tags in
 * filterTagsForTier() and autoTagsForTier(). groupTagsByCluster() turns tags into maps that
 * sortClustersForDisplay() reads back by the same keys. Cluster labels reach their flag, name and
 * region through isoCodeForLabel(). The only state kept here is lookup tables, built on first use
 * and constant afterwards.
 */
#include "planRules.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QRandomGenerator64>
#include <QUrl>
#include <QUrlQuery>
#include <QVariantMap>

#include <algorithm>
#include <bit>

namespace PlanRules {

namespace {

// One row feeds the lookups in both directions. Codes are upper case, and the name lookups
// upper-case their argument to match; the Chinese names are read as UTF-8.
struct Country {
    const char* code;
    const char* english;
    const char* chinese;
};

// clang-format off
constexpr Country kCountries[] = {
    {"US", "United States", "美国"},       {"CA", "Canada", "加拿大"},        {"MX", "Mexico", "墨西哥"},
    {"BR", "Brazil", "巴西"},              {"AR", "Argentina", "阿根廷"},     {"CL", "Chile", "智利"},
    {"GB", "United Kingdom", "英国"},      {"DE", "Germany", "德国"},         {"FR", "France", "法国"},
    {"IT", "Italy", "意大利"},             {"ES", "Spain", "西班牙"},         {"PT", "Portugal", "葡萄牙"},
    {"NL", "Netherlands", "荷兰"},         {"BE", "Belgium", "比利时"},       {"CH", "Switzerland", "瑞士"},
    {"AT", "Austria", "奥地利"},           {"SE", "Sweden", "瑞典"},          {"NO", "Norway", "挪威"},
    {"DK", "Denmark", "丹麦"},             {"FI", "Finland", "芬兰"},         {"IS", "Iceland", "冰岛"},
    {"IE", "Ireland", "爱尔兰"},           {"PL", "Poland", "波兰"},          {"CZ", "Czechia", "捷克"},
    {"HU", "Hungary", "匈牙利"},           {"GR", "Greece", "希腊"},          {"RO", "Romania", "罗马尼亚"},
    {"UA", "Ukraine", "乌克兰"},           {"RU", "Russia", "俄罗斯"},        {"TR", "Turkey", "土耳其"},
    {"IL", "Israel", "以色列"},            {"AE", "UAE", "阿联酋"},           {"SA", "Saudi Arabia", "沙特阿拉伯"},
    {"ZA", "South Africa", "南非"},        {"EG", "Egypt", "埃及"},           {"JP", "Japan", "日本"},
    {"KR", "South Korea", "韩国"},         {"KP", "North Korea", "朝鲜"},     {"CN", "China", "中国"},
    {"HK", "Hong Kong", "香港"},           {"MO", "Macao", "澳门"},           {"TW", "Taiwan", "台湾"},
    {"SG", "Singapore", "新加坡"},         {"MY", "Malaysia", "马来西亚"},    {"TH", "Thailand", "泰国"},
    {"VN", "Vietnam", "越南"},             {"ID", "Indonesia", "印度尼西亚"}, {"PH", "Philippines", "菲律宾"},
    {"KH", "Cambodia", "柬埔寨"},          {"LA", "Laos", "老挝"},            {"MM", "Myanmar", "缅甸"},
    {"IN", "India", "印度"},               {"PK", "Pakistan", "巴基斯坦"},    {"BD", "Bangladesh", "孟加拉国"},
    {"AU", "Australia", "澳大利亚"},       {"NZ", "New Zealand", "新西兰"},
};
// clang-format on

QString encodedUrl(const QString& url, bool omitTrailingEquals) {
    // The URL-safe alphabet has - and _ in place of + and /, so the encoded part of a settings key
    // contains no slash. Padding depends on the length: 4 bytes give 6 characters, followed by ==
    // when it is kept.
    QByteArray::Base64Options options = QByteArray::Base64UrlEncoding;
    if (omitTrailingEquals)
        options |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(url.toUtf8().toBase64(options));
}

// The enum's numeric values are the ranking, so reordering its enumerators changes which plan goes
// first.
int tierRank(SubscriptionTier tier) {
    return static_cast<int>(tier);
}

bool hasExpiry(qint64 expireTime) {
    return expireTime > 0;
}

// A plan without an expiry (zero or negative) does not expire. The expiry moment itself already
// counts as expired.
bool isExpired(const API::UserSubscribeItem& item, qint64 nowMs) {
    return hasExpiry(item.expire_time) && nowMs >= normalizePanelTime(item.expire_time);
}

// Compares one criterion at a time and moves on only when both sides are equal: higher tier, no
// expiry before any expiry, later expiry, status 1, a real order, then newest creation. A new
// criterion must also treat the two sides symmetrically, or std::stable_sort loses the strict weak
// ordering it relies on.
bool goesBefore(const API::UserSubscribeItem& a, const API::UserSubscribeItem& b) {
    const int tierA = tierRank(subscriptionTierForItem(a));
    const int tierB = tierRank(subscriptionTierForItem(b));
    if (tierA != tierB)
        return tierA > tierB;

    const bool expiryA = hasExpiry(a.expire_time);
    const bool expiryB = hasExpiry(b.expire_time);
    if (expiryA != expiryB)
        return !expiryA;
    if (expiryA) {
        // Normalized first, because one plan may carry seconds and the other milliseconds; the raw
        // numbers would not compare.
        const qint64 expireA = normalizePanelTime(a.expire_time);
        const qint64 expireB = normalizePanelTime(b.expire_time);
        if (expireA != expireB)
            return expireA > expireB;
    }

    // Only status 1 ranks; any other pair of statuses falls through, so the ordering stays a strict
    // weak ordering (stopping on "neither first" would make 0, 2 and 1 intransitive).
    const bool activeA = a.status == 1;
    const bool activeB = b.status == 1;
    if (activeA != activeB)
        return activeA;

    const bool orderedA = a.order_id > 0;
    const bool orderedB = b.order_id > 0;
    if (orderedA != orderedB)
        return orderedA;

    return normalizePanelTime(a.created_at) > normalizePanelTime(b.created_at);
}

// The search is case-sensitive, so a caller that wants any case passes lower-cased text along with
// lower-case words.
bool containsAny(const QString& text, std::initializer_list<const char16_t*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char16_t* word) {
        return text.indexOf(QString::fromUtf16(word), 0, Qt::CaseSensitive) >= 0;
    });
}

bool isAsciiLetter(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

QVariantMap clusterEntry(const QString& name, int count, bool hasVip) {
    return {{QStringLiteral("name"), name},
            {QStringLiteral("count"), count},
            {QStringLiteral("hasVip"), hasVip},
            {QStringLiteral("enabled"), true}};
}

} // namespace

// Values from 1 to 99,999,999,999 are taken as seconds and become milliseconds: 1,700,000,000
// gives 1,700,000,000,000. Larger values are taken as milliseconds already, so a second pass over
// such a result changes nothing. Zero and negative values pass through, which keeps "no expiry"
// recognisable.
qint64 normalizePanelTime(qint64 value) {
    if (value >= 1 && value <= 99'999'999'999LL)
        return value * 1000;
    return value;
}

// A negative counter counts as zero, so it cannot hide traffic used in the other direction.
qint64 usedTraffic(const API::UserSubscribeItem& item) {
    return std::max<qint64>(item.download, 0) + std::max<qint64>(item.upload, 0);
}

// An allowance of zero or less means no limit. Otherwise reaching it is enough: 60 down and 40 up
// exhaust an allowance of 100.
bool trafficExhausted(const API::UserSubscribeItem& item) {
    return item.traffic > 0 && usedTraffic(item) >= item.traffic;
}

bool isUsableSubscription(const API::UserSubscribeItem& item) {
    if (item.token.isEmpty())
        return false;
    if (item.status < 0 || item.status > 2)
        return false;
    if (trafficExhausted(item))
        return false;
    return !isExpired(item, QDateTime::currentMSecsSinceEpoch());
}

// The sort is stable, so plans that tie on every criterion keep the order they came in.
void sortUsableSubscriptions(std::vector<API::UserSubscribeItem>& items) {
    std::stable_sort(items.begin(), items.end(), goesBefore);
}

// The fallback list is returned only when no plan is usable. It holds unexpired VIP plans that ran
// out of traffic and have a positive replacement value, so such a plan still shows instead of an
// empty list. One usable plan of any tier is enough to leave them all out.
std::vector<API::UserSubscribeItem> displayedSubscriptions(const std::vector<API::UserSubscribeItem>& items) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<API::UserSubscribeItem> usable;
    std::vector<API::UserSubscribeItem> fallback;
    for (const API::UserSubscribeItem& item : items) {
        if (isUsableSubscription(item))
            usable.push_back(item);
        else if (!isExpired(item, now) && trafficExhausted(item) &&
                 subscriptionTierForItem(item) == SubscriptionTier::Vip && item.subscribe.replacement > 0)
            fallback.push_back(item);
    }
    sortUsableSubscriptions(usable);
    sortUsableSubscriptions(fallback);
    return usable.empty() ? fallback : usable;
}

// The order of the tests matters. The try-out flag outranks the name, and the free words are
// tested before the trial words, so "Free Trial" is Free while "Trial 7 days" is VipTrial. A name
// with none of the words is taken as Vip.
SubscriptionTier subscriptionTierForItem(const API::UserSubscribeItem& item) {
    if (item.is_try_out)
        return SubscriptionTier::VipTrial;
    const QString name = item.subscribe.name.trimmed();
    const QString lower = name.toLower();
    if (containsAny(lower, {u"free claim", u"free"}) || containsAny(name, {u"免费", u"免費"}))
        return SubscriptionTier::Free;
    if (containsAny(lower, {u"register gift", u"gift", u"trial"}) ||
        containsAny(name, {u"试用", u"試用", u"注册", u"註冊"}))
        return SubscriptionTier::VipTrial;
    return SubscriptionTier::Vip;
}

// Reverses tierKey(). Matching is exact, and an empty or unknown key gives None, the tier for
// which tierKey() returns an empty string.
SubscriptionTier tierFromKey(const QString& key) {
    if (key == QLatin1String("free"))
        return SubscriptionTier::Free;
    if (key == QLatin1String("vip_trial"))
        return SubscriptionTier::VipTrial;
    if (key == QLatin1String("vip"))
        return SubscriptionTier::Vip;
    return SubscriptionTier::None;
}

QString tierKey(SubscriptionTier tier) {
    switch (tier) {
    case SubscriptionTier::Free:
        return QStringLiteral("free");
    case SubscriptionTier::VipTrial:
        return QStringLiteral("vip_trial");
    case SubscriptionTier::Vip:
        return QStringLiteral("vip");
    case SubscriptionTier::None:
        break;
    }
    return {};
}

QString subscriptionConfigUrlForToken(const QString& token) {
    if (token.isEmpty())
        return {};
    QUrl url(ApiEndpoints::Subscribe::Config);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), token);
    url.setQuery(query);
    return url.toString();
}

// The key is derived from the exact text of the URL, so any change in how that URL is written
// leads to a different key. An empty URL gives an empty key, not the bare prefix.
QString subscriptionTierSettingsKey(const QString& subscriptionUrl) {
    if (subscriptionUrl.isEmpty())
        return {};
    return TierKeyPrefix + encodedUrl(subscriptionUrl, true);
}

QString selectionSettingsKey(const QString& subscriptionUrl) {
    if (subscriptionUrl.isEmpty())
        return {};
    return SelectionKeyPrefix + encodedUrl(subscriptionUrl, true);
}

// Differs from selectionSettingsKey() only in keeping the base64 padding. When the URL's UTF-8
// length is a multiple of 3 there is no padding, and both functions return the same key.
QString legacySelectionSettingsKey(const QString& subscriptionUrl) {
    if (subscriptionUrl.isEmpty())
        return {};
    return SelectionKeyPrefix + encodedUrl(subscriptionUrl, false);
}

QString pickRandomTag(const QStringList& tags) {
    if (tags.isEmpty())
        return {};
    // Mask to the width of the bound and redraw when out of range, so every tag is equally likely.
    const auto count = static_cast<quint64>(tags.size());
    // For 5 tags, bit_width(4) is 3 and the mask is 7, so draws of 5, 6 and 7 are repeated. A
    // single tag gives a mask of 0 and index 0 at once. The 64-bit case below is separate because
    // shifting by the full width is undefined.
    const int bits = std::bit_width(count - 1);
    const quint64 mask = bits >= 64 ? ~quint64(0) : (quint64(1) << bits) - 1;
    quint64 index = 0;
    do {
        index = QRandomGenerator64::global()->generate64() & mask;
    } while (index >= count);
    return tags.at(static_cast<qsizetype>(index));
}

// The cluster is the text before the first dash: "US-01-VIP" gives "US". A tag without a dash is
// its own cluster.
QString clusterFromTag(const QString& tag) {
    const qsizetype dash = tag.indexOf(u'-');
    return (dash >= 0 ? tag.left(dash) : tag).trimmed();
}

bool isFreeTag(const QString& tag) {
    return tag.contains(QLatin1String("FREE"), Qt::CaseInsensitive);
}

bool isVipTag(const QString& tag) {
    return tag.contains(QLatin1String("VIP"), Qt::CaseInsensitive);
}

// Trial and paid plans get every tag not marked FREE, including tags with no mark at all. None
// gets an empty list.
QStringList filterTagsForTier(const QStringList& tags, SubscriptionTier tier) {
    QStringList result;
    switch (tier) {
    case SubscriptionTier::Free:
        std::copy_if(tags.begin(), tags.end(), std::back_inserter(result), isFreeTag);
        break;
    case SubscriptionTier::VipTrial:
    case SubscriptionTier::Vip:
        std::copy_if(tags.begin(), tags.end(), std::back_inserter(result),
                     [](const QString& tag) { return !isFreeTag(tag); });
        break;
    case SubscriptionTier::None:
        break;
    }
    return result;
}

// Stricter than filterTagsForTier() for trial and paid plans: a tag must be marked VIP, so
// unmarked ones drop out. A tag carrying both marks counts as free. The result can be empty even
// where filterTagsForTier() finds tags.
QStringList autoTagsForTier(const QStringList& tags, SubscriptionTier tier) {
    if (tier == SubscriptionTier::Free)
        return filterTagsForTier(tags, tier);
    QStringList result;
    if (tier == SubscriptionTier::VipTrial || tier == SubscriptionTier::Vip)
        std::copy_if(tags.begin(), tags.end(), std::back_inserter(result),
                     [](const QString& tag) { return isVipTag(tag) && !isFreeTag(tag); });
    return result;
}

QStringList tagsInCluster(const QStringList& tags, const QString& cluster) {
    QStringList result;
    std::copy_if(tags.begin(), tags.end(), std::back_inserter(result),
                 [&](const QString& tag) { return clusterFromTag(tag) == cluster; });
    return result;
}

// Clusters come out in the order their first tag appears. One VIP tag is enough to mark the whole
// cluster.
QVariantList groupTagsByCluster(const QStringList& tags) {
    struct Cluster {
        QString name;
        int count = 0;
        bool hasVip = false;
    };
    std::vector<Cluster> clusters;
    // Holds indexes, not pointers, since the vector may move its elements as it grows.
    QHash<QString, size_t> positions;
    for (const QString& tag : tags) {
        QString name = clusterFromTag(tag);
        auto found = positions.constFind(name);
        if (found == positions.cend()) {
            // The size before push_back is the index the new cluster will get. The name is copied
            // into the hash first because the next line moves it away.
            found = positions.insert(name, clusters.size());
            clusters.push_back({std::move(name), 0, false});
        }
        Cluster& cluster = clusters[*found];
        ++cluster.count;
        cluster.hasVip = cluster.hasVip || isVipTag(tag);
    }
    QVariantList result;
    result.reserve(static_cast<qsizetype>(clusters.size()));
    for (const Cluster& cluster : clusters)
        result.append(clusterEntry(cluster.name, cluster.count, cluster.hasVip));
    return result;
}

// The key puts VIP clusters first, as false sorts before true, and the region decides only within
// each half: a VIP cluster in Japan (false, 1) precedes a plain one in the US (true, 0).
QVariantList sortClustersForDisplay(QVariantList entries) {
    sortByKey(entries, [](const QVariant& entry) {
        const QVariantMap map = entry.toMap();
        return std::pair(!map.value(QStringLiteral("hasVip")).toBool(),
                         countryRegionRank(map.value(QStringLiteral("name")).toString()));
    });
    return entries;
}

// Lower ranks come first: North America 0, Asia 1, Europe 2, everything else 3. Unknown labels
// share rank 3 with known countries in none of the lists, such as Brazil or Australia.
int countryRegionRank(const QString& label) {
    static const QStringList northAmerica = QStringLiteral("US CA MX").split(u' ');
    static const QStringList asia =
        QStringLiteral("CN HK MO TW JP KR KP SG MY TH VN ID PH KH LA MM IN PK BD IL AE SA TR").split(u' ');
    static const QStringList europe =
        QStringLiteral("GB DE FR IT ES PT NL BE CH AT SE NO DK FI IS IE PL CZ HU GR RO UA RU").split(u' ');
    const QString code = isoCodeForLabel(label).toUpper();
    if (code.isEmpty())
        return 3;
    if (northAmerica.contains(code))
        return 0;
    if (asia.contains(code))
        return 1;
    if (europe.contains(code))
        return 2;
    return 3;
}

QString isoCodeForChineseLabel(const QString& label) {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> byLabel;
        for (const Country& country : kCountries)
            byLabel.insert(QString::fromUtf8(country.chinese), QString::fromLatin1(country.code));
        // Short forms in addition to the full names in the table, where the lookup needs the whole
        // label to match.
        byLabel.insert(QStringLiteral("沙特"), QStringLiteral("SA"));
        byLabel.insert(QStringLiteral("印尼"), QStringLiteral("ID"));
        return byLabel;
    }();
    return table.value(label.trimmed());
}

// Two ASCII letters are accepted as a code without a look in the table, so "XX" gives "xx". The
// letter test matters because many Chinese names are two characters long too: "美国" fails it and is
// looked up, giving "us". Anything else gives an empty string.
QString isoCodeForLabel(const QString& label) {
    const QString trimmed = label.trimmed();
    if (trimmed.size() == 2 && isAsciiLetter(trimmed.at(0)) && isAsciiLetter(trimmed.at(1)))
        return trimmed.toLower();
    return isoCodeForChineseLabel(trimmed).toLower();
}

// Accepts the code in either case, so the lower-case result of isoCodeForLabel() can be passed
// directly. An unknown code gives an empty string.
QString englishForIsoCode(const QString& code) {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> byCode;
        for (const Country& country : kCountries)
            byCode.insert(QString::fromLatin1(country.code), QString::fromUtf8(country.english));
        return byCode;
    }();
    return table.value(code.trimmed().toUpper());
}

QString chineseForIsoCode(const QString& code) {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> byCode;
        for (const Country& country : kCountries)
            byCode.insert(QString::fromLatin1(country.code), QString::fromUtf8(country.chinese));
        return byCode;
    }();
    return table.value(code.trimmed().toUpper());
}

// The file name uses the lower-case code: "JP" gives qrc:/flags/jp.png. A two-letter label outside
// the country table still produces a path.
QString clusterFlagIconPath(const QString& cluster) {
    const QString code = isoCodeForLabel(cluster);
    if (code.isEmpty())
        return {};
    return QStringLiteral("qrc:/flags/") + code + QStringLiteral(".png");
}

QString clusterDisplayName(const QString& cluster, const QString& language) {
    const QString code = isoCodeForLabel(cluster).toUpper();
    if (code.isEmpty())
        return cluster;
    const bool chinese = language == QLatin1String("zh") || language.startsWith(QLatin1String("zh-"));
    const QString name = chinese ? chineseForIsoCode(code) : englishForIsoCode(code);
    // A label shaped like a code but absent from the table has no name, so it is shown as it came.
    return name.isEmpty() ? cluster : name;
}

} // namespace PlanRules

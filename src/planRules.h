#pragma once

#include "subscribeRecords.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

// Pure rules over the user's plans and their node tags: usability, display order, tiers, clusters,
// tier eligibility, country tables and the settings keys kept per plan. The plan object builds on them.
namespace PlanRules {

enum class SubscriptionTier { None = 0, Free = 1, VipTrial = 2, Vip = 3 };

inline const QString AutoSelectionValue = QStringLiteral("[[auto]]");
inline const QString ClusterSelectionPrefix = QStringLiteral("[[cluster]]");
inline const QString SelectionKeyPrefix = QStringLiteral("Service/LastSelection/");
inline const QString TierKeyPrefix = QStringLiteral("Service/SubscriptionTier/");

// Panel times from 1 to 99,999,999,999 are seconds; everything else is passed on unchanged.
qint64 normalizePanelTime(qint64 value);

// download + upload, each negative amount counted as 0.
qint64 usedTraffic(const API::UserSubscribeItem& item);
bool trafficExhausted(const API::UserSubscribeItem& item);

bool isUsableSubscription(const API::UserSubscribeItem& item);
// Stable sort into display order: tier, expiry, status 1, paid order, creation.
void sortUsableSubscriptions(std::vector<API::UserSubscribeItem>& items);
// The plans to show for a panel list: the usable ones, else the used-up paid plans whose traffic can be
// bought back; both in display order.
std::vector<API::UserSubscribeItem> displayedSubscriptions(const std::vector<API::UserSubscribeItem>& items);

SubscriptionTier subscriptionTierForItem(const API::UserSubscribeItem& item);
SubscriptionTier tierFromKey(const QString& key);
QString tierKey(SubscriptionTier tier);

// The panel's configuration address with the query token=<token>; "" for an empty token.
QString subscriptionConfigUrlForToken(const QString& token);
QString subscriptionTierSettingsKey(const QString& subscriptionUrl);
QString selectionSettingsKey(const QString& subscriptionUrl);
QString legacySelectionSettingsKey(const QString& subscriptionUrl);

// Uniform draw from the global generator; "" for an empty list.
QString pickRandomTag(const QStringList& tags);

QString clusterFromTag(const QString& tag);
bool isFreeTag(const QString& tag);
bool isVipTag(const QString& tag);
QStringList filterTagsForTier(const QStringList& tags, SubscriptionTier tier);
QStringList autoTagsForTier(const QStringList& tags, SubscriptionTier tier);
QStringList tagsInCluster(const QStringList& tags, const QString& cluster);
// Entries {"name", "count", "hasVip", "enabled"} in first-occurrence order.
QVariantList groupTagsByCluster(const QStringList& tags);
// Clusters with a VIP node first, then by region (countryRegionRank); stable.
QVariantList sortClustersForDisplay(QVariantList entries);
int countryRegionRank(const QString& label);

// Stable sort of `entries` by `keyOf(entry)`, which is computed once per entry, never per comparison.
template <class T, class KeyOf> void sortByKey(QList<T>& entries, KeyOf keyOf) {
    using Key = std::decay_t<std::invoke_result_t<KeyOf&, const T&>>;
    std::vector<std::pair<Key, qsizetype>> keyed;
    keyed.reserve(static_cast<size_t>(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i)
        keyed.emplace_back(keyOf(std::as_const(entries[i])), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<T> sorted;
    sorted.reserve(entries.size());
    for (const auto& entry : keyed)
        sorted.append(std::move(entries[entry.second]));
    entries = std::move(sorted);
}

QString isoCodeForChineseLabel(const QString& label); // upper case, or ""
QString isoCodeForLabel(const QString& label);        // lower case, or ""
QString englishForIsoCode(const QString& code);
QString chineseForIsoCode(const QString& code);
QString clusterFlagIconPath(const QString& cluster);
QString clusterDisplayName(const QString& cluster, const QString& language);

} // namespace PlanRules

/*
 * Answers what the interface and the connection code ask about the user's plans: what to show for
 * each one, and which node tag to connect with. setSubscriptions fills the plan list and its URL
 * lookups together, and the reads by index depend on these staying in step. A plan's URL then
 * leads to its node tags in SubscriptionHandler, which the PlanRules functions narrow by tier and
 * group into clusters. The remembered route choice lives in the settings under a key made from
 * that URL, and chooseDefaultTagForSubscription combines it with the eligible tags.
 */
#include "subscribeHandler.h"

#include "authHandler.h"
#include "panelLimits.h"
#include "planRules.h"
#include "subscription.h"
#include "utils.h"

#include <utility>

using namespace PlanRules;

SubscribeHandler* SubscribeHandler::getInstance() {
    return AppScopedSingleton<SubscribeHandler>::instance([] { return new SubscribeHandler(nullptr); });
}

SubscribeHandler::SubscribeHandler(QObject* parent)
    : QObject(parent) {
    // The listed plans belong to the session that fetched them, so a sign-in or sign-out drops
    // them at once instead of leaving them until the next fetch.
    connect(AuthHandler::getInstance(), &AuthHandler::isLoggedInChanged, this, [this] { invalidateCache(); });
    // The store emits this whenever it takes in rows, also when a known plan merely got new nodes,
    // so no count outlives the tags it was made from.
    connect(SubscriptionHandler::getInstance(), &SubscriptionHandler::subscriptionNamesChanged, this,
            [this] { m_clusterCounts.clear(); });
}

SubscribeHandler::~SubscribeHandler() = default;

int SubscribeHandler::subscriptionCount() const {
    return static_cast<int>(m_subscriptions.size());
}

int SubscribeHandler::planLimit() {
    return PanelLimit::UserPlans;
}

int SubscribeHandler::nodeLimit() {
    return PanelLimit::PlanNodes;
}

QString SubscribeHandler::currentTier() const {
    // The first plan of the list counts as the current one; with an empty list the result is an
    // empty text.
    return subscriptionTier(0);
}

bool SubscribeHandler::currentTierIsFree() const {
    return subscriptionTierIsFree(0);
}

// An index from outside has to pass this before the cast to size_t: -1 would become a huge
// position and read past the vector. With three plans, 0 to 2 pass.
bool SubscribeHandler::validIndex(int index) const {
    return index >= 0 && index < subscriptionCount();
}

// A URL the store doesn't know gives a default record there, so the result is an empty list.
QStringList SubscribeHandler::storedTags(const QString& subscriptionUrl) const {
    return SubscriptionHandler::getInstance()->getSubscription(subscriptionUrl).tags;
}

QVariantMap SubscribeHandler::getSubscription(int index) const {
    if (!validIndex(index))
        return {};
    const API::UserSubscribeItem& item = m_subscriptions[static_cast<size_t>(index)];
    const QString tier = subscriptionTier(index);
    const bool canReset =
        subscriptionTierForItem(item) == SubscriptionTier::Vip && item.subscribe.replacement > 0;
    const QString url = getSubscriptionUrl(index);
    const bool nodesCut = !url.isEmpty() && SubscriptionHandler::getInstance()->getSubscription(url).cut;

    // The 64-bit values go out as double, the number type of QML's JavaScript, which holds whole
    // numbers exactly up to 2^53. The replacement value is divided by 100, so 1250 becomes 12.5.
    return {
        {QStringLiteral("id"), item.id},
        {QStringLiteral("name"), item.subscribe.name},
        {QStringLiteral("token"), item.token},
        {QStringLiteral("traffic"), static_cast<double>(item.traffic)},
        {QStringLiteral("download"), static_cast<double>(item.download)},
        {QStringLiteral("upload"), static_cast<double>(item.upload)},
        {QStringLiteral("has_remaining_traffic"), !trafficExhausted(item)},
        {QStringLiteral("expire_time"), static_cast<double>(normalizePanelTime(item.expire_time))},
        {QStringLiteral("reset_time"), static_cast<double>(normalizePanelTime(item.reset_time))},
        {QStringLiteral("replacement"), static_cast<double>(item.subscribe.replacement) / 100.0},
        {QStringLiteral("device_limit"), item.subscribe.device_limit},
        {QStringLiteral("reset_cycle"), item.subscribe.reset_cycle},
        {QStringLiteral("renewal_reset"), item.subscribe.renewal_reset},
        {QStringLiteral("can_reset_traffic"), canReset},
        {QStringLiteral("node_count"), clusterCount(url)},
        {QStringLiteral("nodes_cut"), nodesCut},
        {QStringLiteral("created_at"), static_cast<double>(normalizePanelTime(item.created_at))},
        {QStringLiteral("subscribe_id"), item.subscribe_id},
        {QStringLiteral("tier"), tier},
        {QStringLiteral("url"), url},
    };
}

int SubscribeHandler::subscriptionIndexForUrl(const QString& url) const {
    return url.isEmpty() ? -1 : m_indexByUrl.value(url, -1);
}

int SubscribeHandler::clusterCount(const QString& subscriptionUrl) const {
    if (subscriptionUrl.isEmpty())
        return 0;
    auto known = m_clusterCounts.constFind(subscriptionUrl);
    if (known == m_clusterCounts.cend()) {
        // Counts over all stored tags, without the tier filter that getNodes applies, so the two
        // can differ. A plan the store doesn't hold is cached as 0 until the store's next change
        // clears the cache.
        const int count = static_cast<int>(groupTagsByCluster(storedTags(subscriptionUrl)).size());
        known = m_clusterCounts.insert(subscriptionUrl, count);
    }
    return *known;
}

QString SubscribeHandler::subscriptionTier(int index) const {
    if (!validIndex(index))
        return {};
    return tierKey(subscriptionTierForItem(m_subscriptions[static_cast<size_t>(index)]));
}

bool SubscribeHandler::subscriptionTierIsFree(int index) const {
    return validIndex(index) &&
           subscriptionTierForItem(m_subscriptions[static_cast<size_t>(index)]) == SubscriptionTier::Free;
}

QVariantList SubscribeHandler::getNodes(int subscriptionIndex) const {
    const QString url = getSubscriptionUrl(subscriptionIndex);
    // A non-empty URL also proves the index valid, which the unchecked vector access below relies
    // on.
    if (url.isEmpty())
        return {};
    const SubscriptionTier tier =
        subscriptionTierForItem(m_subscriptions[static_cast<size_t>(subscriptionIndex)]);
    // A free plan's picker shows the paid clusters of its configuration (as unavailable), never its
    // free-marked nodes.
    const SubscriptionTier shownTier = tier == SubscriptionTier::Free ? SubscriptionTier::Vip : tier;
    QVariantList entries =
        sortClustersForDisplay(groupTagsByCluster(filterTagsForTier(storedTags(url), shownTier)));
    if (tier == SubscriptionTier::Free) {
        for (QVariant& entry : entries) {
            // toMap returns a copy, so the changed map has to be put back into the entry to reach
            // the list.
            QVariantMap map = entry.toMap();
            map[QStringLiteral("enabled")] = false;
            entry = map;
        }
    }
    return entries;
}

QString SubscribeHandler::clusterForTag(int subscriptionIndex, const QString& tag) const {
    if (tag.isEmpty())
        return {};
    const QString url = getSubscriptionUrl(subscriptionIndex);
    if (url.isEmpty())
        return {};
    if (!storedTags(url).contains(tag))
        return {};
    // The filter works on lists; a list of one tag turns it into a yes-or-no test for that tag.
    if (!eligibleTagsForSubscription(url, {tag}).contains(tag))
        return {};
    return clusterFromTag(tag);
}

QString SubscribeHandler::randomTagForCluster(int subscriptionIndex, const QString& cluster) const {
    if (!validIndex(subscriptionIndex) ||
        !isUsableSubscription(m_subscriptions[static_cast<size_t>(subscriptionIndex)]))
        return {};
    const QString url = getSubscriptionUrl(subscriptionIndex);
    if (url.isEmpty())
        return {};
    // A free plan connects only through the automatic route.
    if (subscriptionTierForUrl(url) == tierKey(SubscriptionTier::Free))
        return {};
    // Draws anew on each call and stores nothing, so asking twice for the same cluster may give
    // two different nodes.
    return pickRandomTag(tagsInCluster(eligibleTagsForSubscription(url, storedTags(url)), cluster));
}

QString SubscribeHandler::randomTagForSubscription(int subscriptionIndex) const {
    if (!validIndex(subscriptionIndex) ||
        !isUsableSubscription(m_subscriptions[static_cast<size_t>(subscriptionIndex)]))
        return {};
    const QString url = getSubscriptionUrl(subscriptionIndex);
    if (url.isEmpty())
        return {};
    // Unlike randomTagForCluster, this serves free plans too: autoTagsForTier decides from the
    // tier which stored tags the automatic route may use.
    return pickRandomTag(autoTagsForTier(storedTags(url), tierFromKey(subscriptionTierForUrl(url))));
}

bool SubscribeHandler::hasAvailableRouteForSubscription(int subscriptionIndex) const {
    if (!validIndex(subscriptionIndex) ||
        !isUsableSubscription(m_subscriptions[static_cast<size_t>(subscriptionIndex)]))
        return false;
    const QString url = getSubscriptionUrl(subscriptionIndex);
    if (url.isEmpty())
        return false;
    // Runs the same choice a connection would make, remembered selection included, and only looks
    // at whether a tag came out. The drawn tag is thrown away, so a later call may pick another.
    return !chooseDefaultTagForSubscription(url, storedTags(url), nullptr).isEmpty();
}

bool SubscribeHandler::rememberedAutoForSubscription(const QString& subscriptionUrl) const {
    if (subscriptionTierForUrl(subscriptionUrl) == tierKey(SubscriptionTier::Free))
        return true;
    // A plan with nothing remembered counts as automatic, just like one where that was chosen
    // explicitly.
    const QString value = recallSelectionForSubscription(subscriptionUrl);
    return value.isEmpty() || value == AutoSelectionValue;
}

QString SubscribeHandler::rememberedClusterForSubscription(const QString& subscriptionUrl) const {
    if (subscriptionTierForUrl(subscriptionUrl) == tierKey(SubscriptionTier::Free))
        return {};
    const QString value = recallSelectionForSubscription(subscriptionUrl);
    if (value.isEmpty() || value == AutoSelectionValue)
        return {};
    if (value.startsWith(ClusterSelectionPrefix)) {
        const QString cluster = value.mid(ClusterSelectionPrefix.size());
        const QStringList eligible =
            eligibleTagsForSubscription(subscriptionUrl, storedTags(subscriptionUrl));
        // A remembered cluster is reported only while it still has an eligible node. Otherwise
        // this is empty although rememberedAutoForSubscription says false, and
        // chooseDefaultTagForSubscription falls back to the automatic route.
        return tagsInCluster(eligible, cluster).isEmpty() ? QString() : cluster;
    }
    // A bare tag: only its markers decide, not whether the plan still lists it.
    if (eligibleTagsForSubscription(subscriptionUrl, {value}).contains(value))
        return clusterFromTag(value);
    return {};
}

QString SubscribeHandler::clusterFlagIconPath(const QString& cluster) const {
    // The qualification is needed: the bare name would find this method first and call it without
    // end.
    return PlanRules::clusterFlagIconPath(cluster);
}

QString SubscribeHandler::clusterDisplayName(const QString& cluster, const QString& language) const {
    return PlanRules::clusterDisplayName(cluster, language);
}

QString SubscribeHandler::getSubscriptionUrl(int index) const {
    return validIndex(index) ? m_urls.at(index) : QString();
}

std::vector<API::UserSubscribeItem> SubscribeHandler::subscriptions() const {
    return m_subscriptions;
}

void SubscribeHandler::invalidateCache() {
    const bool wasLoading = m_isLoading;
    // Raised before any signal goes out, so a listener that starts a new fetch already works under
    // the new generation.
    ++m_fetchGeneration;
    m_isLoading = false;
    if (wasLoading)
        emit isLoadingChanged();
    // The flag is tested too because a completed fetch may have brought no plans: hasFetchedNodes
    // still changes then, and subscriptionsChanged is its notification.
    if (!m_subscriptions.empty() || m_hasFetchedNodes) {
        setSubscriptions({}, false);
        m_hasFetchedNodes = false;
        emit subscriptionsChanged();
    }
    if (std::exchange(m_planListFailed, false))
        emit planListFailedChanged();
}

void SubscribeHandler::replaceSubscriptions(std::vector<API::UserSubscribeItem> items) {
    setSubscriptions(std::move(items), false);
    emit subscriptionsChanged();
}

// Emits nothing; the caller signals once its other fields are set too, so listeners never see half
// the change. The cluster counts stay, as they depend on the store and not on this list.
void SubscribeHandler::setSubscriptions(std::vector<API::UserSubscribeItem> items, bool cut) {
    m_subscriptions = std::move(items);
    m_plansCut = cut;
    m_urls.clear();
    m_indexByUrl.clear();
    for (const API::UserSubscribeItem& item : m_subscriptions) {
        const QString url = subscriptionConfigUrlForToken(item.token);
        // Before the append, the size of m_urls is this plan's own index. Plans with the URLs A,
        // empty, A give m_urls three entries but the hash only A at 0: the first duplicate wins,
        // and an empty URL is kept solely to hold its position.
        if (!url.isEmpty() && !m_indexByUrl.contains(url))
            m_indexByUrl.insert(url, static_cast<int>(m_urls.size()));
        m_urls.append(url);
    }
}

QString SubscribeHandler::subscriptionTierForUrl(const QString& url) const {
    if (url.isEmpty())
        return {};
    if (const int index = subscriptionIndexForUrl(url); index >= 0)
        return tierKey(subscriptionTierForItem(m_subscriptions[static_cast<size_t>(index)]));
    // Reached when the plan isn't in the live list, for example before the first fetch; the text
    // is empty if no tier was saved.
    return AppSettings::create().value(subscriptionTierSettingsKey(url)).toString();
}

QStringList SubscribeHandler::eligibleTagsForSubscription(const QString& subscriptionUrl,
                                                          const QStringList& tags) const {
    if (subscriptionUrl.isEmpty() || tags.isEmpty())
        return {};
    return filterTagsForTier(tags, tierFromKey(subscriptionTierForUrl(subscriptionUrl)));
}

void SubscribeHandler::rememberSelection(const QString& subscriptionUrl, const QString& value) {
    const QString key = selectionSettingsKey(subscriptionUrl);
    if (key.isEmpty())
        return;
    AppSettings::create().setValue(key, value);
    // The remembered-choice getters take a URL and so can't be properties with their own signal; a
    // binding that also reads this revision is evaluated again after each write, even of an equal
    // value.
    ++m_selectionRevision;
    emit rememberedSelectionChanged();
}

QString SubscribeHandler::recallSelectionForSubscription(const QString& subscriptionUrl) const {
    const QString key = selectionSettingsKey(subscriptionUrl);
    if (key.isEmpty())
        return {};
    const SettingsFile& settings = AppSettings::create();
    const QString value = settings.value(key).toString();
    if (!value.isEmpty())
        return value;
    // Writes go only to the current key, so an older entry counts until the first new choice and
    // is hidden from then on.
    return settings.value(legacySelectionSettingsKey(subscriptionUrl)).toString();
}

void SubscribeHandler::rememberAutoSelection(const QString& subscriptionUrl) {
    rememberSelection(subscriptionUrl, AutoSelectionValue);
}

void SubscribeHandler::rememberTagSelection(const QString& subscriptionUrl, const QString& tag) {
    // A free plan never remembers a cluster; a later connection draws again within the cluster.
    if (subscriptionTierForUrl(subscriptionUrl) == tierKey(SubscriptionTier::Free))
        return;
    if (!eligibleTagsForSubscription(subscriptionUrl, {tag}).contains(tag))
        return;
    // The cluster is stored in place of the node, so the choice survives a plan update that
    // replaces the node but keeps its cluster.
    const QString cluster = clusterFromTag(tag);
    if (cluster.isEmpty())
        return;
    rememberSelection(subscriptionUrl, ClusterSelectionPrefix + cluster);
}

QString SubscribeHandler::chooseDefaultTagForSubscription(const QString& subscriptionUrl,
                                                          const QStringList& tags, bool* usedAuto) const {
    if (usedAuto)
        *usedAuto = false;
    const QString tierText = subscriptionTierForUrl(subscriptionUrl);
    const QStringList eligible = eligibleTagsForSubscription(subscriptionUrl, tags);
    const QStringList automatic = autoTagsForTier(tags, tierFromKey(tierText));
    // Without an eligible tag the result is empty and usedAuto stays false, whatever the automatic
    // list holds.
    if (eligible.isEmpty())
        return {};

    const QString value = recallSelectionForSubscription(subscriptionUrl);
    if (tierText != tierKey(SubscriptionTier::Free) && !value.isEmpty() && value != AutoSelectionValue) {
        if (value.startsWith(ClusterSelectionPrefix)) {
            const QStringList inCluster = tagsInCluster(eligible, value.mid(ClusterSelectionPrefix.size()));
            // A cluster that has lost its eligible nodes falls through to the automatic route; the
            // remembered value itself is left alone.
            if (!inCluster.isEmpty())
                return pickRandomTag(inCluster);
        } else if (eligible.contains(value)) {
            // A bare tag names one exact node, so nothing is drawn here.
            return value;
        }
    }
    if (usedAuto)
        *usedAuto = true;
    return pickRandomTag(automatic);
}

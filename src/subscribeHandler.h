#pragma once

#include "subscribeRecords.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <vector>

// The user's plans as the interface sees them: the displayed plan list, tiers, node clusters, flags and
// display names, and the route choice remembered per plan. A plan is identified by its configuration URL.
class SubscribeHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(int subscriptionCount READ subscriptionCount NOTIFY subscriptionsChanged)
    Q_PROPERTY(bool hasFetchedNodes READ hasFetchedNodes NOTIFY subscriptionsChanged)
    // The last fetch since the signed-in state changed failed (its list or a plan's download): the list
    // still holds what it held before, which may be nothing. A completed fetch clears it.
    Q_PROPERTY(bool planListFailed READ planListFailed NOTIFY planListFailedChanged)
    Q_PROPERTY(QString currentTier READ currentTier NOTIFY subscriptionsChanged)
    Q_PROPERTY(bool currentTierIsFree READ currentTierIsFree NOTIFY subscriptionsChanged)
    Q_PROPERTY(
        int rememberedSelectionRevision READ rememberedSelectionRevision NOTIFY rememberedSelectionChanged)
    // The panel listed more plans to show than the app keeps (planLimit): those past it are left out.
    Q_PROPERTY(bool plansCut READ plansCut NOTIFY subscriptionsChanged)
    Q_PROPERTY(int planLimit READ planLimit CONSTANT)
    Q_PROPERTY(int nodeLimit READ nodeLimit CONSTANT)

public:
    static SubscribeHandler* getInstance();

    explicit SubscribeHandler(QObject* parent);
    ~SubscribeHandler() override;

    bool isLoading() const { return m_isLoading; }
    int subscriptionCount() const;
    bool hasFetchedNodes() const { return m_hasFetchedNodes; }
    bool planListFailed() const { return m_planListFailed; }
    QString currentTier() const;
    bool currentTierIsFree() const;
    int rememberedSelectionRevision() const { return m_selectionRevision; }
    bool plansCut() const { return m_plansCut; }
    static int planLimit();
    static int nodeLimit();

    // The plan's map; "nodes_cut" tells that its nodes were more than the app keeps (nodeLimit).
    Q_INVOKABLE QVariantMap getSubscription(int index) const;
    // The index of the plan with this configuration URL; -1 when none is listed.
    Q_INVOKABLE int subscriptionIndexForUrl(const QString& url) const;
    Q_INVOKABLE QString subscriptionTier(int index) const;
    Q_INVOKABLE bool subscriptionTierIsFree(int index) const;
    Q_INVOKABLE QVariantList getNodes(int subscriptionIndex) const;
    Q_INVOKABLE QString clusterForTag(int subscriptionIndex, const QString& tag) const;
    Q_INVOKABLE QString randomTagForCluster(int subscriptionIndex, const QString& cluster) const;
    Q_INVOKABLE QString randomTagForSubscription(int subscriptionIndex) const;
    Q_INVOKABLE bool hasAvailableRouteForSubscription(int subscriptionIndex) const;
    Q_INVOKABLE bool rememberedAutoForSubscription(const QString& subscriptionUrl) const;
    Q_INVOKABLE QString rememberedClusterForSubscription(const QString& subscriptionUrl) const;
    Q_INVOKABLE QString clusterFlagIconPath(const QString& cluster) const;
    Q_INVOKABLE QString clusterDisplayName(const QString& cluster, const QString& language) const;

    // The configuration URL of plan `index`; "" outside the list.
    QString getSubscriptionUrl(int index) const;
    std::vector<API::UserSubscribeItem> subscriptions() const;
    // The reaction to a sign-in or sign-out: running fetches go stale and the plan list is dropped.
    void invalidateCache();
    // Publishes a new displayed plan list (already chosen and ordered), as a completed fetch does.
    void replaceSubscriptions(std::vector<API::UserSubscribeItem> items);

    // Tier text of the plan with this URL: from the live list, else from the tier cached in the settings.
    QString subscriptionTierForUrl(const QString& url) const;
    // The tags of `tags` that the plan may use under its tier.
    QStringList eligibleTagsForSubscription(const QString& subscriptionUrl, const QStringList& tags) const;

    // Route choices reported by the connection service.
    void rememberAutoSelection(const QString& subscriptionUrl);
    void rememberTagSelection(const QString& subscriptionUrl, const QString& tag);
    // The node to use for a plan; `usedAuto` (may be null) tells whether it came from the automatic route.
    QString chooseDefaultTagForSubscription(const QString& subscriptionUrl, const QStringList& tags,
                                            bool* usedAuto) const;

signals:
    void isLoadingChanged();
    void subscriptionsChanged();
    void planListFailedChanged();
    void nodesFetched();
    void fetchFailed(QString error);
    void freeSubscriptionClaimed();
    void freeSubscriptionClaimUnavailable(qint64 remainingSeconds);
    void freeSubscriptionClaimFailed(QString error);
    void rememberedSelectionChanged();

public slots:
    // Loads the plan list and every displayed plan's nodes; false only when nobody is signed in.
    bool fetchNodes();
    bool ensureNodesLoaded();
    // Synchronous; true only when the free plan was granted.
    bool claimFreeSubscription();

private:
    struct DownloadBatch;
    struct PlanList;

    // Runs on the panel reader.
    static PlanList readPlanList(const QByteArray& body);
    void requestPlanList(int generation, const QString& token, bool retryAllowed);
    void handlePlanList(int generation, const QString& token, bool retryAllowed, const PlanList& reply);
    void downloadConfigurations(int generation, std::vector<API::UserSubscribeItem> displayed, bool cut);
    void downloadNext(int generation, const std::shared_ptr<DownloadBatch>& batch);
    void downloadCompleted(int generation, const std::shared_ptr<DownloadBatch>& batch);
    void publishDownloads(int generation, const std::shared_ptr<DownloadBatch>& batch);
    void failFetch(const QString& error);
    // A completed fetch: the list it brought is on show, and an earlier failure is over.
    void completeFetch(std::vector<API::UserSubscribeItem> items, bool cut);
    // The displayed plans, with what each row's reads need computed once.
    void setSubscriptions(std::vector<API::UserSubscribeItem> items, bool cut);
    int clusterCount(const QString& subscriptionUrl) const;
    bool validIndex(int index) const;
    QStringList storedTags(const QString& subscriptionUrl) const;
    void rememberSelection(const QString& subscriptionUrl, const QString& value);
    QString recallSelectionForSubscription(const QString& subscriptionUrl) const;

    bool m_isLoading = false;
    bool m_hasFetchedNodes = false;
    bool m_planListFailed = false;
    std::vector<API::UserSubscribeItem> m_subscriptions;
    QStringList m_urls;                 // each plan's configuration URL
    QHash<QString, int> m_indexByUrl;   // the first plan of each URL
    bool m_plansCut = false;
    // Clusters per stored plan, until the store changes.
    mutable QHash<QString, int> m_clusterCounts;
    int m_selectionRevision = 0;
    int m_fetchGeneration = 0;
};

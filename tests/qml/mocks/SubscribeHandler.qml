import QtQuick
import "base"

// The plan object (`subscribeHandler`). Tests fill `plans` (plan maps as getSubscription returns them)
// and `nodes` (per plan index, the cluster entries of getNodes), then call setPlans() to notify.
MockBackend {
    property bool isLoading: false
    property bool hasFetchedNodes: false
    property bool planListFailed: false
    property var plans: []
    property var nodes: []
    property int rememberedSelectionRevision: 0
    property bool plansCut: false
    readonly property int planLimit: 50
    readonly property int nodeLimit: 5000
    readonly property int subscriptionCount: plans.length
    readonly property string currentTier: plans.length ? plans[0].tier : ""
    readonly property bool currentTierIsFree: plans.length > 0 && plans[0].tier === "free"

    // Scripted results.
    property bool fetchResult: true
    property bool claimResult: true
    property string randomTag: ""
    // Remembered route per plan URL: "auto" or a cluster name.
    property var remembered: ({})
    // What claimFreeSubscription() emits: { signal: "claimed" | "unavailable" | "failed" | "none",
    // seconds, error }.
    property var claimReply: ({ "signal": "claimed" })

    signal subscriptionsChanged()
    signal nodesFetched()
    signal fetchFailed(string error)
    signal freeSubscriptionClaimed()
    signal freeSubscriptionClaimUnavailable(var remainingSeconds)
    signal freeSubscriptionClaimFailed(string error)
    signal rememberedSelectionChanged()

    function setPlans(list, clusters) {
        plans = list
        nodes = clusters === undefined ? [] : clusters
        hasFetchedNodes = true
        planListFailed = false
        subscriptionsChanged()
    }

    // A fetch that failed, as the real one ends: the list stays as it is.
    function failFetch(error) {
        isLoading = false
        planListFailed = true
        fetchFailed(error)
    }

    function fetchNodes() { record("fetchNodes"); return fetchResult }
    function ensureNodesLoaded() { record("ensureNodesLoaded"); return fetchResult }
    function claimFreeSubscription() {
        record("claimFreeSubscription")
        if (claimReply.signal === "claimed")
            freeSubscriptionClaimed()
        else if (claimReply.signal === "unavailable")
            freeSubscriptionClaimUnavailable(claimReply.seconds)
        else if (claimReply.signal === "failed")
            freeSubscriptionClaimFailed(claimReply.error)
        return claimResult
    }

    function getSubscription(index) { return index >= 0 && index < plans.length ? plans[index] : ({}) }
    function subscriptionIndexForUrl(url) { return url ? plans.findIndex(function (plan) { return plan.url === url }) : -1 }
    function subscriptionTier(index) { return index >= 0 && index < plans.length ? plans[index].tier : "" }
    function subscriptionTierIsFree(index) { return subscriptionTier(index) === "free" }
    function getNodes(index) { return index >= 0 && index < nodes.length ? nodes[index] : [] }
    function clusterForTag(index, tag) { const i = tag.indexOf("-"); return (i < 0 ? tag : tag.substring(0, i)).trim() }
    function randomTagForCluster(index, cluster) { record("randomTagForCluster", [index, cluster]); return randomTag }
    function randomTagForSubscription(index) { record("randomTagForSubscription", [index]); return randomTag }
    function hasAvailableRouteForSubscription(index) { return index >= 0 && index < plans.length && plans[index].routable !== false }
    function rememberedAutoForSubscription(url) { const r = remembered[url]; return r === undefined || r === "auto" }
    function rememberedClusterForSubscription(url) { const r = remembered[url]; return r === undefined || r === "auto" ? "" : r }
    function remember(url, choice) {
        const copy = Object.assign({}, remembered)
        copy[url] = choice
        remembered = copy
        rememberedSelectionRevision += 1
        rememberedSelectionChanged()
    }
    // Two ASCII letters give a flag path, as the real plan object does for any such label.
    function clusterFlagIconPath(cluster) { return /^[A-Za-z]{2}$/.test(cluster) ? "qrc:/flags/" + cluster.toLowerCase() + ".png" : "" }
    function clusterDisplayName(cluster, language) {
        const names = { "JP": ["Japan", "日本"], "US": ["United States", "美国"], "HK": ["Hong Kong", "香港"] }
        const entry = names[cluster]
        return entry ? (language === "en" ? entry[0] : entry[1]) : cluster
    }
}

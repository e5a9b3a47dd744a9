// The plan object's panel calls: the plan-list fetch with the download of every displayed plan's nodes,
// and the free-plan claim.
#include "api.h"
#include "authHandler.h"
#include "config.h"
#include "nestedWait.h"
#include "networkHandler.h"
#include "panelLimits.h"
#include "planRules.h"
#include "subscribeHandler.h"
#include "subscription.h"
#include "utils.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

using namespace PlanRules;

namespace {

const QString kNotLoggedIn = QStringLiteral("Not logged in");
const QString kAuthExpired = QStringLiteral("Authentication expired, please log in again");
const QString kFetchFailed = QStringLiteral("Failed to fetch subscriptions");
const QString kConfigFailed = QStringLiteral("Failed to fetch subscription config");
const QString kClaimFailed = QStringLiteral("Failed to claim free plan");

// "data"."list" of a plan-list reply, when it is one: an array of plan objects (a missing or null "data"
// or "list" means no plans). Anything else is a broken reply, which must not read as "no plans" and so wipe
// the remembered route choices and tiers.
bool wellFormedPlanList(const QJsonObject& root, QJsonArray& list) {
    const QJsonValue data = root.value(QLatin1String("data"));
    if (!data.isObject() && !data.isUndefined() && !data.isNull())
        return false;
    const QJsonValue value = data.toObject().value(QLatin1String("list"));
    if (value.isUndefined() || value.isNull()) {
        list = QJsonArray();
        return true;
    }
    if (!value.isArray())
        return false;
    list = value.toArray();
    for (const QJsonValue& element : std::as_const(list)) {
        if (!element.isObject())
            return false;
        const QJsonValue token = element.toObject().value(QLatin1String("token"));
        if (!token.isUndefined() && !token.isNull() && !token.isString())
            return false;
    }
    return true;
}

// Moves legacy route choices of listed plans to their current key and drops the route choices and cached
// tiers of every plan that is no longer listed.
void pruneCachedSubscriptionSettings(const std::vector<API::UserSubscribeItem>& displayed) {
    SettingsFile& settings = AppSettings::create();
    QSet<QString> keep;
    for (const API::UserSubscribeItem& item : displayed) {
        const QString url = subscriptionConfigUrlForToken(item.token);
        if (url.isEmpty())
            continue;
        const QString key = selectionSettingsKey(url);
        const QString legacyValue = settings.value(legacySelectionSettingsKey(url)).toString();
        if (!key.isEmpty()) {
            keep.insert(key);
            if (settings.value(key).toString().isEmpty() && !legacyValue.isEmpty())
                settings.setValue(key, legacyValue);
        }
        const QString tierCacheKey = subscriptionTierSettingsKey(url);
        if (!tierCacheKey.isEmpty())
            keep.insert(tierCacheKey);
    }
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        if ((key.startsWith(SelectionKeyPrefix) || key.startsWith(TierKeyPrefix)) && !keep.contains(key))
            settings.remove(key);
    }
}

// The download address of a plan: the store keys the body by its text, which is the plan's
// configuration URL. An empty token still gets its (empty) query item.
QUrl configurationDownloadUrl(const QString& token) {
    QUrl url(ApiEndpoints::Subscribe::Config, QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), token);
    url.setQuery(query);
    return url;
}

} // namespace

// The plan-list reply as the panel reader reads it: the plans to show, at most PanelLimit::UserPlans.
struct SubscribeHandler::PlanList {
    QString message;         // the envelope's "msg"
    bool wellFormed = false; // a successful reply whose list could be read (see wellFormedPlanList)
    std::vector<API::UserSubscribeItem> displayed;
    bool cut = false; // more plans to show than are kept
};

SubscribeHandler::PlanList SubscribeHandler::readPlanList(const QByteArray& body) {
    PlanList reply;
    const QJsonObject root = PanelReply::envelope(body);
    reply.message = API::readMessage(root);
    QJsonArray list;
    if (!API::isSuccessMsg(reply.message) || !wellFormedPlanList(root, list))
        return reply;
    reply.wellFormed = true;
    reply.displayed = displayedSubscriptions(API::arrayFromJson<API::UserSubscribeItem>(list));
    // Those past the limit are not downloaded at all: each would cost a download and its parse.
    if (reply.displayed.size() > static_cast<size_t>(PanelLimit::UserPlans)) {
        reply.displayed.erase(reply.displayed.begin() + PanelLimit::UserPlans, reply.displayed.end());
        reply.cut = true;
    }
    return reply;
}

// Downloads running or waiting for the panel reader at once: each body may be as large as its cap.
constexpr int kDownloadsAtOnce = 4;

// Shared by the downloads of one fetch; the last one to complete finishes the fetch.
struct SubscribeHandler::DownloadBatch {
    std::vector<API::UserSubscribeItem> displayed;
    bool cut = false;
    size_t next = 0; // the next plan to download
    QByteArray userAgent;
    int outstanding = 0;
    bool failed = false;
    // What the downloads read, stored in one transaction once the last has ended.
    QList<SubscriptionHandler::Row> rows;
};

bool SubscribeHandler::fetchNodes() {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!auth->isLoggedIn()) {
        emit fetchFailed(kNotLoggedIn);
        return false;
    }
    if (m_isLoading)
        return true;
    m_isLoading = true;
    emit isLoadingChanged();
    const int generation = ++m_fetchGeneration;
    requestPlanList(generation, auth->authToken(), true);
    return true;
}

bool SubscribeHandler::ensureNodesLoaded() {
    if (m_hasFetchedNodes)
        return true;
    return fetchNodes();
}

void SubscribeHandler::failFetch(const QString& error) {
    if (!std::exchange(m_planListFailed, true))
        emit planListFailedChanged();
    m_isLoading = false;
    emit isLoadingChanged();
    emit fetchFailed(error);
}

void SubscribeHandler::completeFetch(std::vector<API::UserSubscribeItem> items, bool cut) {
    setSubscriptions(std::move(items), cut);
    m_hasFetchedNodes = true;
    const bool wasFailed = std::exchange(m_planListFailed, false);
    emit subscriptionsChanged();
    if (wasFailed)
        emit planListFailedChanged();
    m_isLoading = false;
    emit isLoadingChanged();
    emit nodesFetched();
}

void SubscribeHandler::requestPlanList(int generation, const QString& token, bool retryAllowed) {
    if (token.isEmpty()) {
        if (generation == m_fetchGeneration)
            failFetch(kNotLoggedIn);
        return;
    }
    NetworkHandler::getDirectInstance()
        ->request()
        .url(QUrl(ApiEndpoints::User::Subscribe))
        .header(QByteArrayLiteral("Authorization"), token.toUtf8())
        .getAsync(
            this, readPlanList,
            [this, generation, token, retryAllowed](const PlanList& reply) {
                handlePlanList(generation, token, retryAllowed, reply);
            },
            [this, generation](const NetworkError& error) {
                if (generation != m_fetchGeneration)
                    return;
                qDebug().noquote() << "[SubscribeHandler] plan list failed, httpStatus:"
                                   << error.httpStatusCode();
                failFetch(error.isAuthError() ? kAuthExpired : error.userMessage());
            });
}

void SubscribeHandler::handlePlanList(int generation, const QString& token, bool retryAllowed,
                                      const PlanList& reply) {
    if (generation != m_fetchGeneration)
        return;
    const QString& msg = reply.message;
    if (!API::isSuccessMsg(msg)) {
        const bool authFailure = API::looksLikeAuthFailureMessage(msg);
        if (authFailure && retryAllowed) {
            AuthHandler* auth = AuthHandler::getInstance();
            // Renewal waits in a nested event loop; a sign-out meanwhile makes this fetch stale.
            if (auth->recoverFromAuthFailure(token)) {
                requestPlanList(generation, auth->authToken(), false);
                return;
            }
        }
        if (generation != m_fetchGeneration)
            return;
        failFetch(authFailure ? kAuthExpired : msg.isEmpty() ? kFetchFailed : msg);
        return;
    }

    if (!reply.wellFormed) {
        qWarning().noquote() << "[SubscribeHandler] plan list reply is malformed; nothing changed";
        failFetch(kFetchFailed);
        return;
    }
    if (reply.displayed.empty()) {
        // The plan cards go: never while a synchronous call waits under one of them.
        NestedWait::apply(this, [this, generation] {
            if (generation != m_fetchGeneration)
                return;
            pruneCachedSubscriptionSettings({});
            completeFetch({}, false);
        });
        return;
    }
    downloadConfigurations(generation, reply.displayed, reply.cut);
}

void SubscribeHandler::downloadConfigurations(int generation, std::vector<API::UserSubscribeItem> displayed,
                                              bool cut) {
    auto batch = std::make_shared<DownloadBatch>();
    batch->displayed = std::move(displayed);
    batch->cut = cut;
    batch->outstanding = static_cast<int>(batch->displayed.size());
    batch->userAgent = Platform::userAgent().toUtf8();
    for (int i = 0; i < kDownloadsAtOnce; ++i)
        downloadNext(generation, batch);
}

void SubscribeHandler::downloadNext(int generation, const std::shared_ptr<DownloadBatch>& batch) {
    if (batch->next >= batch->displayed.size() || generation != m_fetchGeneration)
        return;
    const QUrl url = configurationDownloadUrl(batch->displayed[batch->next++].token);
    NetworkHandler::getDirectInstance()
        ->request()
        .url(url)
        .header(QByteArrayLiteral("User-Agent"), batch->userAgent)
        .maxReplySize(ReplyLimit::PlanConfiguration)
        .getRawAsync(
            this,
            [](const QByteArray& body) { return SubscriptionHandler::readBody(body); },
            [this, generation, batch, url](PlanBody read) {
                if (std::optional<SubscriptionHandler::Row> row =
                        SubscriptionHandler::rowOf(url, std::move(read)))
                    batch->rows.append(std::move(*row));
                else
                    batch->failed = true;
                downloadCompleted(generation, batch);
            },
            [this, generation, batch](const NetworkError&) {
                batch->failed = true;
                downloadCompleted(generation, batch);
            });
}

void SubscribeHandler::downloadCompleted(int generation, const std::shared_ptr<DownloadBatch>& batch) {
    downloadNext(generation, batch);
    if (--batch->outstanding > 0)
        return;
    // The new list replaces the plan cards: never while a synchronous call waits under one of them.
    NestedWait::apply(this, [this, generation, batch] { publishDownloads(generation, batch); });
}

void SubscribeHandler::publishDownloads(int generation, const std::shared_ptr<DownloadBatch>& batch) {
    // A newer fetch (or the session's end) overtook this one: what it read is older than what that one
    // shows and stores.
    if (generation != m_fetchGeneration)
        return;
    // The store takes the nodes in now and writes them behind; the cards need not wait for the disk.
    SubscriptionHandler::getInstance()->storeRows(this, std::exchange(batch->rows, {}), nullptr);

    // A plan that could not be downloaded fails the fetch, as a failed list does: the plans on show stay,
    // their stored nodes as good as before, and nothing tells the account it holds fewer plans.
    if (batch->failed) {
        failFetch(kConfigFailed);
        return;
    }

    pruneCachedSubscriptionSettings(batch->displayed);
    SettingsFile& settings = AppSettings::create();
    for (const API::UserSubscribeItem& item : batch->displayed) {
        const QString key = subscriptionTierSettingsKey(subscriptionConfigUrlForToken(item.token));
        if (!key.isEmpty())
            settings.setValue(key, tierKey(subscriptionTierForItem(item)));
    }

    completeFetch(std::move(batch->displayed), batch->cut);
}

bool SubscribeHandler::claimFreeSubscription() {
    AuthHandler* auth = AuthHandler::getInstance();
    const QString token = auth->isLoggedIn() ? auth->authToken() : QString();
    if (token.isEmpty()) {
        emit freeSubscriptionClaimFailed(kNotLoggedIn);
        return false;
    }

    const quint64 session = auth->sessionGeneration();
    QJsonDocument reply;
    try {
        reply = NetworkHandler::getDirectInstance()
                    ->request()
                    .url(QUrl(ApiEndpoints::Subscribe::ClaimFree))
                    .header(QByteArrayLiteral("Authorization"), token.toUtf8())
                    .post();
    } catch (const NetworkError& error) {
        qDebug().noquote() << "[SubscribeHandler] free-plan claim failed, httpStatus:"
                           << error.httpStatusCode();
        if (session != auth->sessionGeneration())
            return false;
        emit freeSubscriptionClaimFailed(error.isAuthError() ? kAuthExpired : error.userMessage());
        // The panel may have granted the plan before its answer was lost: the plans say.
        if (error.outcomeUnknown())
            fetchNodes();
        return false;
    }
    // The account changed while the claim waited: its answer is no news for the next account.
    if (session != auth->sessionGeneration())
        return false;

    const QJsonObject root = reply.object();
    const QString msg = API::readMessage(root);
    const QJsonValue answer = root.value(QLatin1String("data"));
    const QJsonObject data = answer.toObject();
    const bool granted = data.value(QLatin1String("success")).toBool(false);
    const qint64 remaining = data.value(QLatin1String("remaining_time")).toVariant().toLongLong();
    // A claim refused as already used, or one whose answer says nothing readable, may stand beside a plan
    // the list does not show yet: the list is read again.
    const auto unavailable = [this](qint64 seconds) {
        emit freeSubscriptionClaimUnavailable(seconds);
        fetchNodes();
    };
    const auto unknown = [this](const QString& error) {
        emit freeSubscriptionClaimFailed(error);
        fetchNodes();
    };

    if (API::isSuccessMsg(msg)) {
        if (!answer.isObject()) {
            unknown(PanelReply::unreadable().userMessage());
            return false;
        }
        if (granted) {
            emit freeSubscriptionClaimed();
            fetchNodes();
            return true;
        }
        // A waiting time below zero means none.
        unavailable(qMax<qint64>(remaining, 0));
        return false;
    }
    if (msg.isEmpty()) {
        unknown(kClaimFailed);
        return false;
    }

    if (remaining >= 1) {
        unavailable(remaining);
        return false;
    }
    static const QRegularExpression waitingTime(QStringLiteral(R"(\b(\d+)\s+seconds?\b)"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = waitingTime.match(msg);
    if (match.hasMatch()) {
        bool ok = false;
        const qint64 seconds = match.captured(1).toLongLong(&ok);
        if (ok && seconds > 0) {
            unavailable(seconds);
            return false;
        }
    }
    emit freeSubscriptionClaimFailed(msg);
    return false;
}

/*
 * Sends requests for registered origins to a substitute base URL by rewriting them just before the
 * base class issues them. Path and query survive, and the URL the caller asked for travels in a
 * header. Requests for other origins pass through unchanged.
 */
#include "panelrouting.h"

#include "buildconfig.h"
#include "fakepanel.h"

#include <QNetworkRequest>

namespace {

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort) == b.port(defaultPort);
}

} // namespace

PanelRoutingAccessManager::PanelRoutingAccessManager(const QUrl& target, QObject* parent)
    : BoundedAccessManager(parent)
    , m_target(target) {}

PanelRoutingAccessManager* PanelRoutingAccessManager::forBuildPanel(const QUrl& target) {
    auto* manager = new PanelRoutingAccessManager(target);
    manager->addOrigin(QUrl(QString::fromUtf8(BuildConfig::PanelBaseUrl)));
    manager->addOrigin(QUrl(QString::fromUtf8(BuildConfig::VersionFileUrl)));
    return manager;
}

void PanelRoutingAccessManager::addOrigin(const QUrl& url) {
    origins.append(url);
}

bool PanelRoutingAccessManager::routes(const QUrl& url) const {
    for (const QUrl& origin : origins) {
        if (sameOrigin(origin, url))
            return true;
    }
    return false;
}

QNetworkReply* PanelRoutingAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                        QIODevice* outgoingData) {
    if (!routes(request.url()))
        return BoundedAccessManager::createRequest(op, request, outgoingData);
    QNetworkRequest routed(request);
    QUrl url = request.url();
    url.setScheme(m_target.scheme());
    url.setHost(m_target.host());
    // A target without a port yields -1, which clears a port the original URL carried.
    url.setPort(m_target.port());
    routed.setUrl(url);
    // Reads from `request`, since `routed` already holds the rewritten URL.
    routed.setRawHeader(FakePanel::OriginalUrlHeader, request.url().toEncoded());
    return BoundedAccessManager::createRequest(op, routed, outgoingData);
}

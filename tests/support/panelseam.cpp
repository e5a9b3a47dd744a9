#include "panelseam.h"

#include "buildconfig.h"
#include "networkHandler.h"
#include "utils.h"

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
    : QNetworkAccessManager(parent)
    , m_target(target) {}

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
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    QNetworkRequest routed(request);
    QUrl url = request.url();
    url.setScheme(m_target.scheme());
    url.setHost(m_target.host());
    url.setPort(m_target.port());
    routed.setUrl(url);
    routed.setRawHeader(FakePanel::OriginalUrlHeader, request.url().toEncoded());
    return QNetworkAccessManager::createRequest(op, routed, outgoingData);
}

PanelSeam::PanelSeam(const FakePanel& panel)
    : PanelSeam(panel.baseUrl()) {}

PanelSeam::PanelSeam(const QUrl& target)
    : m_manager(new PanelRoutingAccessManager(target)) {
    m_manager->addOrigin(QUrl(QString::fromUtf8(BuildConfig::PanelBaseUrl)));
    m_manager->addOrigin(QUrl(QString::fromUtf8(BuildConfig::VersionFileUrl)));
    NetworkHandler::getDirectInstance()->setAccessManagerForTesting(m_manager);
}

PanelSeam::~PanelSeam() {
    // Only when our manager is still installed: the handler may have been torn down with the app.
    if (NetworkHandler* handler = AppScopedSingleton<NetworkHandler>::existing();
        handler && handler->accessManager() == m_manager)
        handler->setAccessManagerForTesting(nullptr);
}

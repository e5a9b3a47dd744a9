#pragma once

#include "boundedReply.h"

#include <QList>
#include <QUrl>

// Access manager that sends requests for chosen origins (scheme, host, port) to another base URL, the
// production URL riding along in the X-Original-Url header that the fake panel records. Like the app's own
// manager, it holds every reply to its bounds.
class PanelRoutingAccessManager : public BoundedAccessManager {
    Q_OBJECT

public:
    explicit PanelRoutingAccessManager(const QUrl& target, QObject* parent = nullptr);
    // One that routes the build's panel and version-file origins to `target`.
    static PanelRoutingAccessManager* forBuildPanel(const QUrl& target);

    // Routes every request whose origin equals that of `url`.
    void addOrigin(const QUrl& url);
    bool routes(const QUrl& url) const;
    QUrl target() const { return m_target; }
    // Requests from now on go to `target`; those under way go on where they went.
    void setTarget(const QUrl& target) { m_target = target; }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    QUrl m_target;
    QList<QUrl> origins;
};

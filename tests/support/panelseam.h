#pragma once

#include "fakepanel.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QUrl>

// Access manager that sends requests for chosen origins (scheme, host, port) to another base URL, the
// production URL riding along in the X-Original-Url header that the fake panel records.
class PanelRoutingAccessManager : public QNetworkAccessManager {
    Q_OBJECT

public:
    explicit PanelRoutingAccessManager(const QUrl& target, QObject* parent = nullptr);

    // Routes every request whose origin equals that of `url`.
    void addOrigin(const QUrl& url);
    bool routes(const QUrl& url) const;
    QUrl target() const { return m_target; }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    QUrl m_target;
    QList<QUrl> origins;
};

// While alive, NetworkHandler::getDirectInstance() sends every request for the panel's base URL and the
// version file's origin (BuildConfig) to `panel`; the destructor puts a plain access manager back.
class PanelSeam {
public:
    explicit PanelSeam(const FakePanel& panel);
    explicit PanelSeam(const QUrl& target);
    ~PanelSeam();

    PanelSeam(const PanelSeam&) = delete;
    PanelSeam& operator=(const PanelSeam&) = delete;

    PanelRoutingAccessManager* manager() const { return m_manager; }

private:
    PanelRoutingAccessManager* m_manager;
};

#include "qmlNetworkGate.h"

#include "api.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>

namespace {

QMutex allowedLock;
QSet<QString>& allowedAddresses() {
    static QSet<QString> addresses;
    return addresses;
}

QString key(const QUrl& url) {
    return url.adjusted(QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded);
}

// A refused request: it fails on the next turn of the event loop, as a failed connection would.
class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent) {
        setOperation(operation);
        setRequest(request);
        setUrl(request.url());
        setError(ContentAccessDenied, QStringLiteral("Address not allowed"));
        open(QIODevice::ReadOnly);
        setFinished(true);
        QTimer::singleShot(0, this, [this] {
            emit errorOccurred(ContentAccessDenied);
            emit finished();
        });
    }

    void abort() override {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

class GatedAccessManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override {
        if (QmlNetworkGate::allows(request.url()))
            return QNetworkAccessManager::createRequest(operation, request, outgoingData);
        qWarning().noquote() << "[QML] Refused a request to a host the window has no business with:"
                             << request.url().host();
        return new RefusedReply(operation, request, this);
    }
};

} // namespace

QNetworkAccessManager* QmlNetworkGate::create(QObject* parent) {
    return new GatedAccessManager(parent);
}

QmlNetworkGate* QmlNetworkGate::instance() {
    static QmlNetworkGate gate;
    return &gate;
}

void QmlNetworkGate::allow(const QUrl& url) {
    if (!url.isValid() || url.isEmpty())
        return;
    const QMutexLocker locker(&allowedLock);
    allowedAddresses().insert(key(url));
}

bool QmlNetworkGate::allows(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("qrc") || scheme == QLatin1String("file"))
        return true;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    static const QUrl panel(ApiEndpoints::BaseURL);
    if (!url.host().isEmpty() && url.host().compare(panel.host(), Qt::CaseInsensitive) == 0 &&
        url.port(scheme == QLatin1String("https") ? 443 : 80) ==
            panel.port(panel.scheme() == QLatin1String("https") ? 443 : 80))
        return true;
    const QMutexLocker locker(&allowedLock);
    return allowedAddresses().contains(key(url));
}

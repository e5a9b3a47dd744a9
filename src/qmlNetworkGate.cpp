#include "qmlNetworkGate.h"

#include "api.h"
#include "boundedReply.h"
#include "networkHandler.h"
#include "pictureDecoder.h"

#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QSet>
#include <QTimer>

namespace {

// Time limits of one picture: all of it, and the longest silence.
constexpr int kPictureDeadlineMs = 30000;
constexpr int kPictureSilenceMs = 15000;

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

class GatedAccessManager : public BoundedAccessManager {
public:
    using BoundedAccessManager::BoundedAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override {
        if (!QmlNetworkGate::allows(request.url())) {
            refused(request.url());
            return new RefusedReply(operation, request, this);
        }
        // An allowed address must not send the window on to another one: each redirect is checked as a
        // new request would be.
        QNetworkRequest gated(request);
        gated.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        // Bounded like the back ends' calls; the picture stays in the reply for the engine to decode. It
        // comes as sent: pictures are compressed already, and a compressed body would be unpacked past the
        // cap.
        const ReplyBounds bounds{ReplyLimit::Picture, ReplyGuard::timeLimit(kPictureDeadlineMs), false};
        gated.setAttribute(ReadBufferAttribute, bounds.readBuffer());
        gated.setTransferTimeout(ReplyGuard::timeLimit(kPictureSilenceMs));
        gated.setRawHeader("Accept-Encoding", "identity");
        QNetworkReply* reply = BoundedAccessManager::createRequest(operation, gated, outgoingData);
        ReplyGuard::watch(reply, bounds, request.url());
        connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
            const QUrl next = reply->url().resolved(target);
            if (QmlNetworkGate::allows(next)) {
                emit reply->redirectAllowed();
                return;
            }
            refused(next);
            reply->abort();
        });
        return reply;
    }

private:
    static void refused(const QUrl& url) {
        qWarning().noquote() << "[QML] Refused a request to an address the window has no business with:"
                             << url.scheme() + QStringLiteral("://") + url.host();
    }
};

} // namespace

QNetworkAccessManager* QmlNetworkGate::create(QObject* parent) {
    return new GatedAccessManager(parent);
}

QUrl QmlNetworkGate::intercept(const QUrl& url, DataType type) {
    // Only the addresses items resolve to load (a picture's source): the engine's own QML files and
    // imports come from the program and Qt's install.
    if (type != UrlString || !url.isLocalFile() || allows(url))
        return url;
    qWarning().noquote() << "[QML] Refused a local file the program did not hand over";
    return {};
}

QmlNetworkGate* QmlNetworkGate::instance() {
    static QmlNetworkGate gate;
    return &gate;
}

void QmlNetworkGate::install(QQmlEngine* engine) {
    // The engine builds its managers on threads of its own.
    BoundedAccessManager::watchTransfers();
    engine->setNetworkAccessManagerFactory(instance());
    engine->addUrlInterceptor(instance());
    // What the engine still reads itself is held to a panel picture's limit too (Qt's limit is
    // process-wide): a picture declaring more pixels than that is refused before anything is allocated.
    QImageReader::setAllocationLimit(int(PictureDecoder::kPanel.bytes >> 20));
}

void QmlNetworkGate::allow(const QUrl& url) {
    if (!url.isValid() || url.isEmpty())
        return;
    const QMutexLocker locker(&allowedLock);
    allowedAddresses().insert(key(url));
}

bool QmlNetworkGate::allows(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("qrc"))
        return true;
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    // A local file only when the program handed it over (the user's chosen picture).
    if (!web && scheme != QLatin1String("file"))
        return false;
    static const QUrl panel(ApiEndpoints::BaseURL);
    if (web && !url.host().isEmpty() && url.host().compare(panel.host(), Qt::CaseInsensitive) == 0 &&
        url.port(scheme == QLatin1String("https") ? 443 : 80) ==
            panel.port(panel.scheme() == QLatin1String("https") ? 443 : 80))
        return true;
    const QMutexLocker locker(&allowedLock);
    return allowedAddresses().contains(key(url));
}

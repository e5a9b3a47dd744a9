#include "pictures.h"

#include "boundedReply.h"
#include "iconTint.h"
#include "inlinePicture.h"
#include "markupBound.h"
#include "pictureDecoder.h"
#include "pictureStore.h"
#include "qmlNetworkGate.h"

#include <QBuffer>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QRegularExpression>
#include <QThreadStorage>
#include <QTimer>

#include <atomic>

namespace {

constexpr int kLongestDocumentName = 64;
// How long a picture past its document's budget waits for others to go, in growing steps.
constexpr int kFirstBudgetWaitMs = 200;
constexpr int kBudgetWaits = 4;
constexpr qint64 kCollectionGapMs = 1000;

std::atomic<int> answeredCount{0};

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString documentName(const QString& document) {
    QString name = document.left(kLongestDocumentName);
    for (QChar& c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_';
        if (!plain)
            c = u'_';
    }
    return name;
}

// "<document>/<source, percent-encoded>", as the engine hands it over (some of it decoded already).
bool parseId(const QString& id, QString* document, QString* source) {
    const qsizetype slash = id.indexOf(u'/');
    if (slash <= 0)
        return false;
    const QString name = id.left(slash);
    const QString from = QUrl::fromPercentEncoding(id.mid(slash + 1).toUtf8());
    if (documentName(name) != name || (!InlinePicture::matches(from) && !PictureStore::isHeldSource(from) &&
                                       !isWebAddress(QUrl(from, QUrl::StrictMode))))
        return false;
    *document = name;
    *source = from;
    return true;
}

// The gate's manager of this thread: one for all the pictures it fetches, so their connections are kept
// and used again. It goes with its thread.
QNetworkAccessManager* threadManager() {
    static QThreadStorage<QNetworkAccessManager*> managers;
    if (!managers.hasLocalData())
        managers.setLocalData(QmlNetworkGate::instance()->create(nullptr));
    return managers.localData();
}

// One picture: decoded at once from bytes held or inline, or once the gate's manager has fetched it.
class PictureResponse : public QQuickImageResponse {
public:
    PictureResponse(PictureProvider* provider, QString document, const QSize& requested)
        : m_provider(provider), m_document(std::move(document)), m_requested(requested) {
        m_wait.setSingleShot(true);
        connect(&m_wait, &QTimer::timeout, this, [this] { decode(m_bytes); });
    }
    // The reply belongs to the thread's manager, which outlives the response.
    ~PictureResponse() override {
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
        }
    }

    QQuickTextureFactory* textureFactory() const override {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }
    // Asked from the engine's picture thread, where the response and its reply live; the engine still
    // waits for finished().
    void cancel() override {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_reply) {
                    m_reply->abort();
                } else if (m_wait.isActive()) {
                    m_wait.stop();
                    finish({}, QStringLiteral("Cancelled"));
                }
            },
            Qt::QueuedConnection);
    }

    void decode(const QByteArray& bytes) {
        m_bytes = bytes;
        QBuffer buffer(&m_bytes);
        buffer.open(QIODevice::ReadOnly);
        PictureDecoder picture(&buffer, PictureDecoder::kPanel);
        const QSize declared = picture.declaredSize();
        // Asked for at no size, as rich text asks for its pictures, a picture is read within the room a
        // notice gives one: no wider than its text, no higher than its markup may make a picture.
        const bool sized = m_requested.width() > 0 || m_requested.height() > 0;
        const QSize bounds = sized ? m_requested : QSize(MarkupBound::ShownWidth, MarkupBound::ShownHeight);
        if (declared.isValid()) {
            // As the engine reads a picture with a source size: fitted, aspect kept, never enlarged.
            const QSize fitted = TintedIconProvider::fittedSize(declared, bounds);
            if (fitted != declared && fitted.width() <= declared.width() && fitted.height() <= declared.height())
                picture.reader().setScaledSize(fitted);
        }
        const QImage image = picture.read(m_document);
        if (picture.overBudget() && m_waits < kBudgetWaits) {
            m_provider->collectGarbage();
            m_wait.start(kFirstBudgetWaitMs << m_waits++);
            return;
        }
        m_bytes.clear();
        finish(image, image.isNull() ? picture.error() : QString());
    }

    void fetch(const QUrl& url) {
        m_reply = threadManager()->get(QNetworkRequest(url));
        connect(m_reply, &QNetworkReply::finished, this, [this] {
            QNetworkReply* reply = m_reply;
            m_reply = nullptr;
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError)
                finish({}, reply->errorString());
            else
                decode(reply->readAll());
        });
    }

    // The engine learns of it on the next turn of its picture thread, connected by then.
    void finish(const QImage& image, const QString& error) {
        m_image = image;
        m_error = image.isNull() && error.isEmpty() ? QStringLiteral("No picture") : error;
        ++answeredCount;
        QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
    }

private:
    PictureProvider* m_provider;
    QString m_document;
    QSize m_requested;
    QByteArray m_bytes;
    QTimer m_wait; // a picture past the budget waits here for others to go
    int m_waits = 0;
    QImage m_image;
    QString m_error;
    QPointer<QNetworkReply> m_reply;
};

} // namespace

QQuickImageResponse* PictureProvider::requestImageResponse(const QString& id, const QSize& requestedSize) {
    QString document;
    QString source;
    const bool named = parseId(id, &document, &source);
    auto* response = new PictureResponse(this, document, requestedSize);
    if (!named) {
        response->finish({}, QStringLiteral("Not a picture address"));
    } else if (PictureStore::isHeldSource(source)) {
        if (const auto held = PictureStore::find(source))
            response->decode(*held);
        else
            response->finish({}, QStringLiteral("Picture no longer held"));
    } else if (InlinePicture::matches(source)) {
        if (const auto decoded = InlinePicture::bytes(source))
            response->decode(*decoded);
        else
            response->finish({}, QStringLiteral("Broken inline picture"));
    } else {
        response->fetch(QUrl(source, QUrl::StrictMode));
    }
    return response;
}

PictureProvider::PictureProvider(QQmlEngine* engine) : m_engine(engine) {}

void PictureProvider::installOn(QQmlEngine* engine) {
    if (engine->imageProvider(QLatin1String(kName)))
        return;
    // The web pictures are fetched by managers the engine's picture thread builds.
    BoundedAccessManager::watchTransfers();
    engine->addImageProvider(QLatin1String(kName), new PictureProvider(engine));
}

void PictureProvider::collectGarbage() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 last = m_lastCollection;
    if (now - last < kCollectionGapMs || !m_lastCollection.compare_exchange_strong(last, now))
        return;
    // The provider lives on the engine's thread, and as long as a request of it is under way.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_engine)
                m_engine->collectGarbage();
        },
        Qt::QueuedConnection);
}

QUrl PictureProvider::address(const QString& source, const QString& document) {
    const QString name = documentName(document);
    if (name.isEmpty())
        return {};
    QString kept = source.trimmed();
    if (InlinePicture::matches(kept)) {
        static const QRegularExpression space(QStringLiteral("\\s"));
        kept.remove(space);
    } else if (!PictureStore::isHeldSource(kept) && !isWebAddress(QUrl(kept, QUrl::StrictMode))) {
        return {};
    }
    QUrl url;
    url.setScheme(QStringLiteral("image"));
    url.setHost(QLatin1String(kName));
    url.setPath(QLatin1Char('/') + name + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(kept)),
                QUrl::StrictMode);
    return url;
}

bool PictureProvider::parse(const QUrl& address, QString* document, QString* source) {
    return address.scheme() == QLatin1String("image") && address.host() == QLatin1String(kName) &&
           address.path().startsWith(u'/') && parseId(address.path(QUrl::FullyEncoded).mid(1), document, source);
}

int PictureProvider::answered() {
    return answeredCount;
}

Pictures* Pictures::create(QQmlEngine* engine, QJSEngine*) {
    PictureProvider::installOn(engine);
    return new Pictures;
}

QUrl Pictures::address(const QString& source, const QString& document) const {
    return PictureProvider::address(source, document);
}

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

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace {
class PictureResponse;
}

// The pictures of each document under way on the engine's picture thread, a few at a time: the others
// wait holding nothing but their address, their bytes neither fetched nor read. A picture's turn lasts until
// it is answered (its bytes and reply gone by then), waits for the budget, stalls while others wait, or goes.
class PictureTurns : public std::enable_shared_from_this<PictureTurns> {
public:
    static constexpr int kAtOnce = 3;

    // No picture starts until the engine's thread (where `engineSide` lives) has come round once. The
    // engine lets the pictures of a view go one by one in a single pass of its thread (a sheet closed, a
    // list left), and the picture thread may take the first cancel before the engine has sent the rest:
    // the turn the first one frees would start a picture whose own cancel is on its way. Called on the
    // picture thread.
    void holdForEngine(QObject* engineSide);

    // `response` starts now if its document has a turn free, else once one ends.
    void queue(PictureResponse* response);
    // Whether pictures of `document` wait for a turn.
    bool othersWait(const QString& document) const;
    // Its turn ends, or its wait: the next waiting picture of its document starts, unless `response` goes
    // unanswered (as the engine ends). Once per response.
    void end(PictureResponse* response, bool startNext = true);

private:
    struct Document {
        int running = 0;
        std::deque<PictureResponse*> waiting;
    };
    void startWaiting();

    QHash<QString, Document> m_documents;
    int m_holds = 0; // holdForEngine() calls whose engine turn has not come back yet
    // A picture started here may be answered at once, ending its turn inside the start: the loop of the
    // outermost call starts the next ones.
    bool m_starting = false;
};

namespace {

constexpr int kLongestDocumentName = 64;
// How long a picture past its document's budget waits for others to go, in growing steps.
constexpr int kFirstBudgetWaitMs = 200;
constexpr int kBudgetWaits = 4;
constexpr qint64 kCollectionGapMs = 1000;
// A fetch that brings less than kStalledBytes in kStallMs is stalled: it gives its turn to a picture that
// waits, once, dropping what it has, and is fetched again when its turn comes back. A few stalled icons
// then cost the others a few seconds, not the whole of their time limit.
constexpr int kStallMs = 3000;
constexpr qint64 kStalledBytes = 16 * 1024;

std::atomic<int> answeredCount{0};
std::atomic<int> stalledCount{0};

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

// One picture: decoded from bytes held or inline, or once the gate's manager has fetched it, when its
// document's turn comes. One past the budget gives its turn back while it waits, and drops its bytes: its
// next turn reads (or fetches) them again.
class PictureResponse : public QQuickImageResponse {
public:
    PictureResponse(PictureProvider* provider, std::shared_ptr<PictureTurns> turns, QString document,
                    const QSize& requested)
        : m_provider(provider), m_turns(std::move(turns)), m_document(std::move(document)),
          m_requested(requested) {
        m_wait.setSingleShot(true);
        connect(&m_wait, &QTimer::timeout, this, [this] { queue(); });
        connect(&m_stallCheck, &QTimer::timeout, this, [this] { checkStall(); });
    }
    ~PictureResponse() override {
        dropReply();
        leaveTurns(false);
    }

    QQuickTextureFactory* textureFactory() const override {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }
    // Asked from the engine's picture thread, where the response and its reply live; the engine still
    // waits for finished(). Marked at once: a picture whose turn comes before the queued call runs (its
    // document's turns freed by the others' cancelling) does not start its fetch. Nor does one whose own
    // cancel the engine is still sending.
    void cancel() override {
        m_cancelled = true;
        m_turns->holdForEngine(m_provider);
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_reply) {
                    m_reply->abort();
                } else if (m_wait.isActive() || m_turn == Turn::Waiting) {
                    m_wait.stop();
                    finish({}, QStringLiteral("Cancelled"));
                }
            },
            Qt::QueuedConnection);
    }

    const QString& document() const { return m_document; }

    // What each turn of the picture does: read or fetch its bytes, then decode() them or finish().
    void queue(std::function<void()> start) {
        m_start = std::move(start);
        queue();
    }
    // Its turn has come (PictureTurns).
    void start() {
        m_turn = Turn::Running;
        if (m_cancelled) {
            finish({}, QStringLiteral("Cancelled"));
            return;
        }
        // A copy: the picture may be answered within it.
        const std::function<void()> start = m_start;
        start();
    }

    // The bytes and the decoder's own go before the turn passes on.
    void decode(QByteArray bytes) {
        QString error;
        bool overBudget = false;
        const QImage image = read(std::move(bytes), &error, &overBudget);
        if (overBudget && m_waits < kBudgetWaits) {
            m_provider->collectGarbage();
            m_wait.start(kFirstBudgetWaitMs << m_waits++);
            leaveTurns();
            return;
        }
        finish(image, error);
    }

    void fetch(const QUrl& url) {
        m_reply = threadManager()->get(QNetworkRequest(url));
        m_received = 0;
        m_receivedAtCheck = 0;
        connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received) { m_received = received; });
        m_stallCheck.start(kStallMs);
        connect(m_reply, &QNetworkReply::finished, this, [this] {
            m_stallCheck.stop();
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
        leaveTurns();
        m_start = {};
    }

private:
    enum class Turn { None, Waiting, Running };

    QImage read(QByteArray bytes, QString* error, bool* overBudget) const {
        QBuffer buffer(&bytes);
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
        QImage image = picture.read(m_document);
        *overBudget = picture.overBudget();
        if (image.isNull())
            *error = picture.error();
        return image;
    }

    void queue() {
        m_turn = Turn::Waiting;
        m_turns->queue(this);
    }
    // The reply belongs to the thread's manager, which outlives the response.
    void dropReply() {
        m_stallCheck.stop();
        if (QNetworkReply* reply = m_reply) {
            m_reply = nullptr;
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
    }
    void checkStall() {
        const bool stalled = m_received - m_receivedAtCheck < kStalledBytes;
        m_receivedAtCheck = m_received;
        if (!stalled || m_yielded || !m_reply || !m_turns->othersWait(m_document))
            return;
        m_yielded = true;
        ++stalledCount;
        dropReply();
        leaveTurns();
        queue();
    }
    // Gives its turn back, or leaves the queue; the next picture waiting starts unless this one goes
    // unanswered.
    void leaveTurns(bool startNext = true) {
        if (m_turn != Turn::None)
            m_turns->end(this, startNext);
        m_turn = Turn::None;
    }

    PictureProvider* m_provider;
    std::shared_ptr<PictureTurns> m_turns;
    QString m_document;
    QSize m_requested;
    std::function<void()> m_start;
    Turn m_turn = Turn::None;
    QTimer m_wait; // a picture past the budget waits here for others to go
    int m_waits = 0;
    QTimer m_stallCheck;
    qint64 m_received = 0;
    qint64 m_receivedAtCheck = 0;
    bool m_yielded = false;
    std::atomic<bool> m_cancelled{false};
    QImage m_image;
    QString m_error;
    QPointer<QNetworkReply> m_reply;
};

} // namespace

void PictureTurns::queue(PictureResponse* response) {
    m_documents[response->document()].waiting.push_back(response);
    startWaiting();
}

bool PictureTurns::othersWait(const QString& document) const {
    const auto it = m_documents.constFind(document);
    return it != m_documents.constEnd() && !it->waiting.empty();
}

void PictureTurns::end(PictureResponse* response, bool startNext) {
    const auto it = m_documents.find(response->document());
    if (it == m_documents.end())
        return;
    auto& waiting = it->waiting;
    const auto queued = std::find(waiting.begin(), waiting.end(), response);
    if (queued != waiting.end())
        waiting.erase(queued);
    else
        --it->running;
    if (startNext)
        startWaiting();
}

void PictureTurns::holdForEngine(QObject* engineSide) {
    ++m_holds;
    // The thread's manager lives as long as the picture thread, which ends only while the engine's thread
    // waits for it: the check below cannot race its going.
    const QPointer<QObject> pictureSide = threadManager();
    QMetaObject::invokeMethod(
        engineSide,
        [self = shared_from_this(), pictureSide] {
            if (pictureSide)
                QMetaObject::invokeMethod(
                    pictureSide,
                    [self] {
                        if (--self->m_holds == 0)
                            self->startWaiting();
                    },
                    Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void PictureTurns::startWaiting() {
    if (m_starting || m_holds > 0)
        return;
    m_starting = true;
    for (auto it = m_documents.begin(); it != m_documents.end();) {
        Document& document = *it;
        while (document.running < kAtOnce && !document.waiting.empty()) {
            PictureResponse* next = document.waiting.front();
            document.waiting.pop_front();
            ++document.running;
            next->start();
        }
        it = document.running == 0 && document.waiting.empty() ? m_documents.erase(it) : std::next(it);
    }
    m_starting = false;
}

QQuickImageResponse* PictureProvider::requestImageResponse(const QString& id, const QSize& requestedSize) {
    QString document;
    QString source;
    const bool named = parseId(id, &document, &source);
    auto* response = new PictureResponse(this, m_turns, document, requestedSize);
    if (!named) {
        response->finish({}, QStringLiteral("Not a picture address"));
    } else if (PictureStore::isHeldSource(source)) {
        response->queue([response, source] {
            if (const auto held = PictureStore::find(source))
                response->decode(*held);
            else
                response->finish({}, QStringLiteral("Picture no longer held"));
        });
    } else if (InlinePicture::matches(source)) {
        response->queue([response, source] {
            if (auto decoded = InlinePicture::bytes(source))
                response->decode(std::move(*decoded));
            else
                response->finish({}, QStringLiteral("Broken inline picture"));
        });
    } else {
        response->queue([response, url = QUrl(source, QUrl::StrictMode)] { response->fetch(url); });
    }
    return response;
}

PictureProvider::PictureProvider(QQmlEngine* engine)
    : m_engine(engine), m_turns(std::make_shared<PictureTurns>()) {}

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

int PictureProvider::stalled() {
    return stalledCount;
}

Pictures* Pictures::create(QQmlEngine* engine, QJSEngine*) {
    PictureProvider::installOn(engine);
    return new Pictures;
}

QUrl Pictures::address(const QString& source, const QString& document) const {
    return PictureProvider::address(source, document);
}

void PictureHold::setSource(const QString& source) {
    if (source == m_source)
        return;
    m_source = source;
    m_held = PictureStore::holdAgain(source);
    emit sourceChanged();
}

#include "networkHandler.h"

#include "log.h"
#include "nestedWait.h"
#include "utils.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

NetworkHandler::NetworkHandler(QObject* parent)
    : QObject(parent)
    , manager(new BoundedAccessManager(this)) {}

NetworkHandler::~NetworkHandler() {
    delete manager;
}

NetworkHandler* NetworkHandler::getDirectInstance() {
    // Torn down with the application object: an access manager destroyed after Qt's teardown can crash.
    return AppScopedSingleton<NetworkHandler>::instance([] { return new NetworkHandler(nullptr); });
}

NetworkRequest NetworkHandler::request() {
    return NetworkRequest(manager);
}

void NetworkHandler::setAccessManagerForTesting(QNetworkAccessManager* replacement) {
    delete manager;
    manager = replacement ? replacement : new BoundedAccessManager();
    manager->setParent(this);
}

NetworkRequest::NetworkRequest(QNetworkAccessManager* manager)
    : manager(manager) {}

NetworkRequest& NetworkRequest::url(const QUrl& url) {
    m_url = url;
    return *this;
}

NetworkRequest& NetworkRequest::body(const QByteArray& body) {
    m_body = body;
    return *this;
}

NetworkRequest& NetworkRequest::authToken(const QString& token) {
    m_authToken = token;
    return *this;
}

NetworkRequest& NetworkRequest::timeout(int milliseconds) {
    m_timeout = milliseconds;
    return *this;
}

NetworkRequest& NetworkRequest::followRedirects(bool follow) {
    m_followRedirects = follow;
    return *this;
}

NetworkRequest& NetworkRequest::secretBody(bool secret) {
    m_secretBody = secret;
    return *this;
}

NetworkRequest& NetworkRequest::sentOnce(bool once) {
    m_sentOnce = once;
    return *this;
}

NetworkRequest& NetworkRequest::maxReplySize(qint64 bytes) {
    m_maxReplySize = bytes;
    return *this;
}

void NetworkRequest::setTimeoutCapForTesting(int milliseconds) {
    ReplyGuard::setTimeLimitCapForTesting(milliseconds);
}

int NetworkRequest::effectiveTimeout() const {
    return ReplyGuard::timeLimit(m_timeout);
}

ReplyBounds NetworkRequest::bounds() const {
    return {m_maxReplySize, effectiveTimeout(), true};
}

NetworkRequest& NetworkRequest::header(const QByteArray& name, const QByteArray& value) {
    m_headers.insert(name, value);
    return *this;
}

NetworkRequest& NetworkRequest::headers(std::initializer_list<std::pair<QByteArray, QByteArray>> list) {
    for (const auto& [name, value] : list)
        header(name, value);
    return *this;
}

QNetworkRequest NetworkRequest::buildRequest(bool jsonContent) const {
    QNetworkRequest request(m_url);
    if (jsonContent)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(effectiveTimeout());
    if (const qint64 readBuffer = bounds().readBuffer(); readBuffer > 0)
        request.setAttribute(BoundedAccessManager::ReadBufferAttribute, readBuffer);
    if (!m_authToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_authToken.toUtf8());
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());

    // Qt re-sends every raw header on a redirect, and the body on a 307 or 308: a request that carries
    // credentials may only be redirected within its own origin.
    if (request.hasRawHeader("Authorization") || m_secretBody)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::SameOriginRedirectPolicy);
    else if (m_followRedirects)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

QNetworkReply* NetworkRequest::send(Verb verb) const {
    switch (verb) {
    case Verb::Get: {
        const QNetworkRequest request = buildRequest(true);
        if (m_body.isEmpty())
            return manager->get(request);
        return manager->sendCustomRequest(request, QByteArrayLiteral("GET"), m_body);
    }
    case Verb::GetRaw:
        return manager->get(buildRequest(false));
    case Verb::Post:
        if (m_sentOnce)
            return postOnce(m_url);
        return m_body.isEmpty() ? sendWithoutBody(QByteArrayLiteral("POST"))
                                : manager->post(buildRequest(true), m_body);
    case Verb::Put:
        return m_body.isEmpty() ? sendWithoutBody(QByteArrayLiteral("PUT"))
                                : manager->put(buildRequest(true), m_body);
    }
    return nullptr;
}

// Qt 6.4 reports a request sent once its body is written, and never where that body is empty: a request
// without one goes out as a GET does, with nothing to write.
QNetworkReply* NetworkRequest::sendWithoutBody(const QByteArray& verb) const {
    QNetworkRequest request = buildRequest(true);
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    return manager->sendCustomRequest(request, verb);
}

namespace {

// A body that can be read once. Qt sends a request again when its connection closed before the answer
// began, reading the body anew; this one cannot be, so the request fails (ContentReSendError) instead.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(const QByteArray& data)
        : m_data(data) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_data.size() - m_read + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 count = qMin(maxSize, qint64(m_data.size()) - m_read);
        memcpy(data, m_data.constData() + m_read, size_t(count));
        m_read += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_read = 0;
};

const QString kServerErrorText = QStringLiteral("Server error, please try again later");

int statusOf(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

int portOf(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && portOf(a) == portOf(b);
}

} // namespace

bool NetworkRequest::wentOnce(QNetworkReply* reply) const {
    return m_sentOnce && reply->operation() == QNetworkAccessManager::PostOperation;
}

// Qt streams a sequential body of a known length without a copy of its own it could send again. Nor can
// it follow a redirect with it, and it would turn the POST into a GET on a 301, 302 or 303: the request
// layer decides on redirects itself (sendOnceAgainTo).
QNetworkReply* NetworkRequest::postOnce(const QUrl& url) const {
    QNetworkRequest request = buildRequest(true);
    request.setUrl(url);
    request.setHeader(QNetworkRequest::ContentLengthHeader, m_body.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    auto* body = new OneShotBody(m_body);
    QNetworkReply* reply = manager->post(request, body);
    body->setParent(reply);
    return reply;
}

// A 307 or 308 asks for the same request at another address, which says the first did not act on it: a
// request sent once goes there once more, with its body, where its redirect policy lets it go.
QUrl NetworkRequest::sendOnceAgainTo(QNetworkReply* reply, bool redirected) const {
    const int status = statusOf(reply);
    const QByteArray location = reply->rawHeader("Location");
    if (!wentOnce(reply) || redirected || (status != 307 && status != 308) || location.isEmpty())
        return {};
    const QUrl from = reply->url();
    const QUrl to = from.resolved(QUrl::fromEncoded(location));
    if (!to.isValid() || (to.scheme() != QLatin1String("https") && to.scheme() != QLatin1String("http")))
        return {};
    switch (buildRequest(true).attribute(QNetworkRequest::RedirectPolicyAttribute).toInt()) {
    case QNetworkRequest::SameOriginRedirectPolicy:
        return sameOrigin(from, to) ? to : QUrl();
    case QNetworkRequest::NoLessSafeRedirectPolicy:
        return from.scheme() == QLatin1String("https") && to.scheme() == QLatin1String("http") ? QUrl() : to;
    default:
        return {};
    }
}

// The transfer timeout only catches silence; the guard's deadline also ends a body that trickles in, and
// its size limit one that never ends.
std::shared_ptr<NetworkRequest::Transfer> NetworkRequest::guard(QNetworkReply* reply) const {
    return ReplyGuard::watch(reply, bounds(), m_url);
}

std::optional<NetworkError> NetworkRequest::failure(QNetworkReply* reply, Transfer& transfer,
                                                    bool redirected) const {
    const int status = statusOf(reply);
    const NetworkError::Reach reach{.sent = transfer.requestSent, .acts = wentOnce(reply)};
    switch (transfer.cutoff) {
    case Cutoff::Deadline:
        return NetworkError(QNetworkReply::TimeoutError, QStringLiteral("Connection timed out"), status,
                            reach);
    case Cutoff::TooLarge:
        return NetworkError(QNetworkReply::UnknownContentError, kServerErrorText, status, reach);
    case Cutoff::None:
        break;
    }
    // A redirect a request sent once did not follow: a second one, one its policy refuses, or one that
    // would make it a GET.
    if (reach.acts && status >= 300 && status < 400) {
        using E = QNetworkReply;
        return NetworkError(redirected ? E::TooManyRedirectsError : E::InsecureRedirectError,
                            kServerErrorText, status, reach);
    }
    if (reply->error() == QNetworkReply::NoError)
        return std::nullopt;
    return NetworkError(reply, transfer.takeBody(reply), reach);
}

static void logCompleted(const QElapsedTimer& clock, const QUrl& url) {
    Logger() << "request completed in " << clock.elapsed() << "ms: " << logSafeUrl(url);
}

QByteArray NetworkRequest::runSync(Verb verb) const {
    Logger() << "request url: " << logSafeUrl(m_url);
    QElapsedTimer clock;
    clock.start();

    QNetworkReply* reply = send(verb);
    for (bool redirected = false;; redirected = true) {
        const std::shared_ptr<Transfer> transfer = guard(reply);
        if (!reply->isFinished()) {
            const NestedWait::Scope waiting;
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }

        // The loop also ends when the application quits; an unfinished reply is then no result at all.
        if (!reply->isFinished()) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
            logCompleted(clock, m_url);
            throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Request cancelled"), 0,
                               {.sent = transfer->requestSent});
        }

        // Deleted here, not later: the read of the body waits in a nested event loop, where a deferred
        // delete does not run, and the reply would be held through the whole read.
        const std::unique_ptr<QNetworkReply> done(reply);
        if (const QUrl next = sendOnceAgainTo(reply, redirected); !next.isEmpty()) {
            reply = postOnce(next);
            continue;
        }
        logCompleted(clock, m_url);
        if (std::optional<NetworkError> error = failure(reply, *transfer, redirected))
            throw *error;
        return transfer->takeBody(reply);
    }
}

void NetworkRequest::runAsync(Verb verb, QObject* context, std::function<void(QByteArray)> onSuccess,
                              ErrorCallback onError) const {
    Logger() << "request url: " << logSafeUrl(m_url);
    QElapsedTimer clock;
    clock.start();
    awaitAsync(send(verb), false, context, clock, std::move(onSuccess), std::move(onError));
}

void NetworkRequest::awaitAsync(QNetworkReply* reply, bool redirected, QObject* context, QElapsedTimer clock,
                                std::function<void(QByteArray)> onSuccess, ErrorCallback onError) const {
    const std::shared_ptr<Transfer> transfer = guard(reply);
    const QPointer<QObject> alive(context);
    // A reply whose context died before it finished has no handler left to delete it.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, alive, hadContext = context != nullptr] {
        if (hadContext && !alive)
            reply->deleteLater();
    });
    QObject::connect(
        reply, &QNetworkReply::finished, context ? context : reply,
        [self = *this, reply, transfer, redirected, context, clock, onSuccess = std::move(onSuccess),
         onError = std::move(onError)]() mutable {
            reply->deleteLater();
            if (const QUrl next = self.sendOnceAgainTo(reply, redirected); !next.isEmpty()) {
                self.awaitAsync(self.postOnce(next), true, context, clock, std::move(onSuccess),
                                std::move(onError));
                return;
            }
            logCompleted(clock, self.m_url);
            if (std::optional<NetworkError> error = self.failure(reply, *transfer, redirected)) {
                if (onError)
                    onError(*error);
                return;
            }
            const QByteArray body = transfer->takeBody(reply);
            if (onSuccess)
                onSuccess(body);
        });
}

static QJsonDocument parsedJson(const QByteArray& body) {
    return QJsonDocument(PanelReply::envelope(body));
}

QJsonDocument NetworkRequest::get() const {
    return get(parsedJson);
}

QJsonDocument NetworkRequest::post() const {
    return post(parsedJson);
}

bool NetworkRequest::put() const {
    runSync(Verb::Put);
    return true;
}

QByteArray NetworkRequest::getRaw() const {
    return runSync(Verb::GetRaw);
}

void NetworkRequest::getAsync(QObject* context, JsonCallback onSuccess, ErrorCallback onError) const {
    readAsync(Verb::Get, context, parsedJson, std::move(onSuccess), std::move(onError));
}

void NetworkRequest::postAsync(QObject* context, JsonCallback onSuccess, ErrorCallback onError) const {
    readAsync(Verb::Post, context, parsedJson, std::move(onSuccess), std::move(onError));
}

void NetworkRequest::getRawAsync(QObject* context, RawCallback onSuccess, ErrorCallback onError) const {
    runAsync(Verb::GetRaw, context, std::move(onSuccess), std::move(onError));
}

void NetworkRequest::putAsync(QObject* context, RawCallback onSuccess, ErrorCallback onError) const {
    runAsync(Verb::Put, context, std::move(onSuccess), std::move(onError));
}

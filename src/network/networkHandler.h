#pragma once

#include "boundedReply.h"
#include "networkError.h"
#include "panelReader.h"
#include "panelReply.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class NetworkRequest;

// The largest reply body taken per kind of reply, far above any real one: past it a transfer is aborted
// and fails, so a hostile or broken server cannot fill the memory.
namespace ReplyLimit {
inline constexpr qint64 PanelJson = 8 * 1024 * 1024;          // account calls, lists, site configuration
inline constexpr qint64 PlanConfiguration = 32 * 1024 * 1024; // one plan's share-link body
inline constexpr qint64 VersionFile = 1024 * 1024;            // the remote version file
inline constexpr qint64 SupportTickets = 64 * 1024 * 1024;    // ticket lists and details, pictures inline
inline constexpr qint64 Picture = 8 * 1024 * 1024;            // a picture the window loads
} // namespace ReplyLimit

// Owner of the one access manager that every request of the program shares.
class NetworkHandler : public QObject {
    Q_OBJECT

public:
    explicit NetworkHandler(QObject* parent = nullptr);
    ~NetworkHandler() override;

    // The process-wide handler; deleted while the application object is destroyed.
    static NetworkHandler* getDirectInstance();

    // A new request bound to this handler's manager.
    NetworkRequest request();

    // Test hook only: replaces the access manager (the handler takes ownership; null restores a bounded
    // one). Requests built before the call must not be run afterwards.
    void setAccessManagerForTesting(QNetworkAccessManager* replacement);
    QNetworkAccessManager* accessManager() const { return manager; }

private:
    QNetworkAccessManager* manager = nullptr;
};

// Value-type request builder; the terminal operations send it through the shared manager.
class NetworkRequest {
public:
    using JsonCallback = std::function<void(QJsonDocument)>;
    using RawCallback = std::function<void(QByteArray)>;
    using ErrorCallback = std::function<void(NetworkError)>;

    explicit NetworkRequest(QNetworkAccessManager* manager);

    NetworkRequest& url(const QUrl& url);
    NetworkRequest& body(const QByteArray& body);
    NetworkRequest& authToken(const QString& token);
    NetworkRequest& timeout(int milliseconds);
    NetworkRequest& followRedirects(bool follow);
    // The body holds a password or a code: like a request with "Authorization", it is redirected only
    // within its own origin (Qt re-sends the body on a 307 or 308).
    NetworkRequest& secretBody(bool secret = true);
    // A call that acts (a payment) goes out once: where the connection closes after the request was sent,
    // before its answer, the request fails instead of being sent again, as Qt does with any other. Qt
    // reports such a request sent only once its body is written: one without a body counts as never sent.
    NetworkRequest& sentOnce(bool once = true);
    // Largest reply body accepted (0: none); defaults to ReplyLimit::PanelJson.
    NetworkRequest& maxReplySize(qint64 bytes);
    NetworkRequest& header(const QByteArray& name, const QByteArray& value);
    NetworkRequest& headers(std::initializer_list<std::pair<QByteArray, QByteArray>> list);

    // Synchronous: wait in a nested event loop; throw NetworkError on failure. The document is the panel's
    // envelope: a 2xx reply whose body is none (panelReply.h) fails as well. The body is parsed on the
    // panel reader.
    QJsonDocument get() const;
    QJsonDocument post() const;
    bool put() const;
    QByteArray getRaw() const;

    // Reading the body into what the caller keeps: `read(body)` runs on the panel reader (panelReader.h),
    // never on the caller's thread, so whatever may be large is parsed and reduced there; it may throw
    // NetworkError, and takes the envelope through PanelReply. The synchronous forms wait for it in the same way as for the reply.
    template <class Read> auto get(Read read) const { return readSync(Verb::Get, std::move(read)); }
    template <class Read> auto post(Read read) const { return readSync(Verb::Post, std::move(read)); }
    template <class Read> auto put(Read read) const { return readSync(Verb::Put, std::move(read)); }
    template <class Read, class Done>
    void getAsync(QObject* context, Read read, Done onSuccess, ErrorCallback onError) const {
        readAsync(Verb::Get, context, std::move(read), std::move(onSuccess), std::move(onError));
    }
    template <class Read, class Done>
    void postAsync(QObject* context, Read read, Done onSuccess, ErrorCallback onError) const {
        readAsync(Verb::Post, context, std::move(read), std::move(onSuccess), std::move(onError));
    }
    template <class Read, class Done>
    void getRawAsync(QObject* context, Read read, Done onSuccess, ErrorCallback onError) const {
        readAsync(Verb::GetRaw, context, std::move(read), std::move(onSuccess), std::move(onError));
    }

    // Asynchronous: return at once; later at most one callback runs, on the thread of `context`, and none
    // once `context` is gone (a null context means the application object).
    void getAsync(QObject* context, JsonCallback onSuccess, ErrorCallback onError) const;
    void postAsync(QObject* context, JsonCallback onSuccess, ErrorCallback onError) const;
    void getRawAsync(QObject* context, RawCallback onSuccess, ErrorCallback onError) const;
    void putAsync(QObject* context, RawCallback onSuccess, ErrorCallback onError) const;

    // Test hook only: caps every request's time limits, the window's pictures' too, at `milliseconds`
    // (0 lifts the cap), so tests of slow servers need not wait the production limits out.
    static void setTimeoutCapForTesting(int milliseconds);

    // The Qt request that a terminal operation sends (jsonContent: every call but getRaw/getRawAsync).
    QNetworkRequest buildRequest(bool jsonContent) const;

private:
    enum class Verb { Get, GetRaw, Post, Put };
    using Cutoff = ReplyCutoff;
    // For a capped reply, the body is taken out as it arrives (Qt frees its buffer only as it is read).
    using Transfer = BoundedTransfer;

    QNetworkReply* send(Verb verb) const;
    QNetworkReply* postOnce(const QUrl& url) const;
    // Whether `reply` is of a request sent once (postOnce).
    bool wentOnce(QNetworkReply* reply) const;
    // Where a request sent once goes again after `reply` (empty: nowhere); `redirected`: it already did.
    QUrl sendOnceAgainTo(QNetworkReply* reply, bool redirected) const;
    QNetworkReply* sendWithoutBody(const QByteArray& verb) const;
    int effectiveTimeout() const;
    ReplyBounds bounds() const;
    std::shared_ptr<Transfer> guard(QNetworkReply* reply) const;
    // How a finished reply fails its request, if it does.
    std::optional<NetworkError> failure(QNetworkReply* reply, Transfer& transfer, bool redirected) const;
    QByteArray runSync(Verb verb) const;
    void runAsync(Verb verb, QObject* context, std::function<void(QByteArray)> onSuccess,
                  ErrorCallback onError) const;
    void awaitAsync(QNetworkReply* reply, bool redirected, QObject* context, QElapsedTimer clock,
                    std::function<void(QByteArray)> onSuccess, ErrorCallback onError) const;

    template <class Read> auto readSync(Verb verb, Read read) const {
        using Result = std::invoke_result_t<Read&, const QByteArray&>;
        return PanelReader::wait<Result>([body = runSync(verb), read = std::move(read)] { return read(body); });
    }
    template <class Read, class Done>
    void readAsync(Verb verb, QObject* context, Read read, Done onSuccess, ErrorCallback onError) const {
        using Result = std::invoke_result_t<Read&, const QByteArray&>;
        runAsync(
            verb, context,
            [context, read = std::move(read), onSuccess = std::move(onSuccess), onError](QByteArray body) mutable {
                PanelReader::run<Result>(
                    context, [body = std::move(body), read = std::move(read)] { return read(body); },
                    std::move(onSuccess), std::move(onError));
            },
            onError);
    }

    QNetworkAccessManager* manager;
    QUrl m_url;
    QByteArray m_body;
    QString m_authToken;
    QMap<QByteArray, QByteArray> m_headers;
    bool m_followRedirects = true;
    bool m_secretBody = false;
    bool m_sentOnce = false;
    int m_timeout = 30000;
    qint64 m_maxReplySize = ReplyLimit::PanelJson;
};

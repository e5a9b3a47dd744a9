#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <deque>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

using FakePanelHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the fake panel received it.
struct FakePanelRequest {
    QByteArray method;
    QString path;             // percent-decoded, without the query
    QString query;            // as sent, without the "?"
    FakePanelHeaders headers; // in arrival order, names as sent (the seam's X-Original-Url is moved out)
    QByteArray body;
    QUrl originalUrl; // the URL the client meant (production URL when it came through the seam)

    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
    bool hasHeader(const QByteArray& name) const;
    QUrlQuery queryItems() const { return QUrlQuery(query); }
    QString queryItem(const QString& key) const;
    QJsonObject json() const; // the body as a JSON object; empty when it is none
};

// A scripted reply. Build with the static helpers, then refine with the with...() calls.
struct FakePanelReply {
    int status = 200;
    FakePanelHeaders headers;
    QByteArray body;
    int delayMs = 0;
    bool neverReply = false;     // accept the request and keep the connection silent
    bool dropConnection = false; // close the connection without a reply
    bool held = false;           // wait until FakePanel::releaseHeld()
    // Slow and large bodies; the connection closes after them. Each ends by itself within a minute.
    int dripIntervalMs = 0; // `body` one byte per interval, its whole length declared up front
    bool streamed = false;  // `body`, then generated filler, then `streamSuffix`, as fast as read
    qint64 fillerBytes = 0; // negative: the filler never ends
    QByteArray streamSuffix;
    bool declareLength = true; // streamed: send Content-Length (impossible for an endless body)
    // A transfer cut short: the head declares the whole body, only its first `cutAfter` bytes follow, then
    // the connection closes. Negative: the whole body.
    qsizetype cutAfter = -1;

    // The panel envelope {"msg": msg, "data": data}; an undefined data leaves the key out.
    static FakePanelReply envelope(const QString& msg,
                                   const QJsonValue& data = QJsonValue(QJsonValue::Undefined),
                                   int status = 200);
    static FakePanelReply success(const QJsonValue& data = QJsonValue(QJsonValue::Undefined));
    // An HTTP error with the panel's error envelope {"msg": msg, "data": null}.
    static FakePanelReply error(int status, const QString& msg);
    static FakePanelReply json(const QJsonValue& document, int status = 200);
    static FakePanelReply raw(const QByteArray& body, int status = 200,
                              const QByteArray& contentType = "text/plain; charset=utf-8");
    // A redirect to `location` (another panel's URL for a different origin, a path for the same one).
    static FakePanelReply redirect(int status, const QByteArray& location);
    // `body` one byte every `intervalMs`.
    static FakePanelReply drip(const QByteArray& body, int intervalMs);
    // `prefix`, `fillerBytes` of "x" and `suffix`: an oversize body (a huge JSON "msg", say).
    static FakePanelReply oversize(qint64 fillerBytes, const QByteArray& prefix = {},
                                   const QByteArray& suffix = {}, bool declareLength = true);
    // A body that never ends, sent as fast as the client reads it, without a length.
    static FakePanelReply endless(int status = 200);
    static FakePanelReply never();
    static FakePanelReply drop();

    FakePanelReply& withDelay(int milliseconds);
    FakePanelReply& withHeader(const QByteArray& name, const QByteArray& value);
    FakePanelReply& withHold();
    FakePanelReply& withStatus(int code);
    FakePanelReply& withBodyCutAfter(qsizetype bytes);
};

// Loopback HTTP/1.1 server with scripted replies per method and path, and a log of every request.
// Reply lookup per request: the route's queued one-shot replies (FIFO), then its handler, then its
// standing reply, then the fallback handler, else 404 with {"msg": "Not Found", "data": null}.
// A method of "*" matches any method; paths match exactly, without the query.
class FakePanel : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<FakePanelReply(const FakePanelRequest&)>;
    using Bend = std::function<FakePanelReply(const FakePanelReply&)>;

    // Carries the production URL of a request that the test seam routed here.
    static constexpr const char* OriginalUrlHeader = "X-Original-Url";

    explicit FakePanel(QObject* parent = nullptr);
    ~FakePanel() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0);
    QString errorString() const; // why listen() failed
    quint16 port() const;
    QUrl baseUrl() const; // http://127.0.0.1:<port>
    QUrl url(const QString& pathAndQuery) const;

    void setReply(const QByteArray& method, const QString& path, const FakePanelReply& reply);
    void enqueueReply(const QByteArray& method, const QString& path, const FakePanelReply& reply);
    void setHandler(const QByteArray& method, const QString& path, Handler handler);
    void setFallbackHandler(Handler handler);
    void clearRoutes();

    // The next request on the route gets the reply it would get, held until releaseHeld().
    void holdNext(const QByteArray& method, const QString& path);
    int heldCount() const;
    // The next request on the route is answered as it would be (its handler acts on it), then its reply is
    // changed by `bend`: an answer lost after the panel acted, cut short, or of another shape.
    void bendNext(const QByteArray& method, const QString& path, Bend bend);
    // Sends held replies, oldest first; a negative count releases all.
    void releaseHeld(int count = -1);

    QList<FakePanelRequest> requests() const { return log; }
    QList<FakePanelRequest> requests(const QByteArray& method, const QString& path) const;
    int requestCount() const { return log.size(); }
    int requestCount(const QByteArray& method, const QString& path) const;
    FakePanelRequest lastRequest() const; // a default request when none came
    void clearRequests() { log.clear(); }
    // Runs the event loop until at least `count` requests were logged or the time is up.
    bool waitForRequestCount(int count, int timeoutMs = 10000);

    // Body bytes written so far by drip, oversize and endless replies.
    qint64 streamedBytes() const { return streamed; }
    int malformedCount() const { return malformed; }
    int connectionCount() const;
    // Connections accepted so far, open or closed.
    int acceptedCount() const { return accepted; }
    void closeAllConnections();

    // For QML tests.
    Q_INVOKABLE void setJsonReply(const QString& method, const QString& path, const QVariant& json,
                                  int status = 200, int delayMs = 0);
    Q_INVOKABLE void setEnvelopeReply(const QString& method, const QString& path, const QString& msg,
                                      const QVariant& data = QVariant(), int status = 200, int delayMs = 0);
    Q_INVOKABLE int countOf(const QString& method, const QString& path) const;
    Q_INVOKABLE QVariant lastJsonBody(const QString& method, const QString& path) const;

signals:
    void requestReceived(const QString& method, const QString& path);

private:
    struct Route {
        std::deque<FakePanelReply> queued;
        Handler handler;
        std::optional<FakePanelReply> standing;
    };
    struct Connection {
        QByteArray buffer;
        bool busy = false;
    };
    struct Held {
        QPointer<QTcpSocket> socket;
        FakePanelReply reply;
        bool keepAlive = true;
        bool headRequest = false;
    };

    void acceptConnections();
    void readFrom(QTcpSocket* socket);
    void processBuffer(QTcpSocket* socket);
    void rejectMalformed(QTcpSocket* socket, int status, const QString& msg);
    FakePanelReply resolve(const FakePanelRequest& request);
    void deliver(QTcpSocket* socket, const FakePanelReply& reply, bool keepAlive, bool headRequest);
    void write(QTcpSocket* socket, const FakePanelReply& reply, bool keepAlive, bool headRequest);
    void trickle(QTcpSocket* socket, const FakePanelReply& reply, const QByteArray& head);
    Route& route(const QByteArray& method, const QString& path);

    QTcpServer* server;
    QHash<QString, Route> routes;
    Handler fallback;
    QHash<QTcpSocket*, Connection> connections;
    QList<Held> heldReplies;
    QHash<QString, int> holdsArmed; // route key -> requests still to hold
    QHash<QString, std::deque<Bend>> bendsArmed; // route key -> changes of the next replies, in turn
    QList<FakePanelRequest> log;
    int malformed = 0;
    int accepted = 0;
    qint64 streamed = 0;
};

/*
 * Serves canned HTTP/1.x replies on a loopback port and logs what clients asked for. Bytes go from
 * readFrom into a buffer per connection. processBuffer cuts one request at a time from it, logs
 * it, asks resolve for the reply, lets an armed bend or hold change that reply, and passes it
 * through deliver to write. The connections map is the shared state: an entry marked busy takes no
 * new request until its reply is out, and a socket taken out of the map is never read again.
 * Routes and arms must be set before the request they are meant for has arrived.
 */
#include "fakepanel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace {

constexpr qsizetype MaxHeaderBytes = 64 * 1024;
// Checked against the declared Content-Length, so an oversized request is refused before its body
// is collected.
constexpr qsizetype MaxBodyBytes = 16 * 1024 * 1024;
constexpr int TrickleTimeLimitMs =
    60000; // a slow or endless reply ends by itself even if the client never goes
constexpr qint64 TrickleChunk = 64 * 1024;

// A status without a case here, such as 418, goes out with the placeholder text "Status"; the
// number is sent unchanged either way.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// Routes, holds and bends share this key format, so all of them must build their keys here. The
// method is put in upper case and an empty one becomes "*": "get" with "/a" gives "GET /a", and ""
// with "/a" gives "* /a". The path stays case-sensitive.
QString routeKey(const QByteArray& method, const QString& path) {
    return QString::fromLatin1(method.isEmpty() ? QByteArray("*") : method.toUpper()) + u' ' + path;
}

// Accepts what HTTP allows in a method or header name: visible ASCII without separators. Bytes
// above 127 fail on either kind of char, since they are negative where char is signed and at least
// 127 where it is not.
bool isToken(const QByteArray& text) {
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c <= 32 || c >= 127 || QByteArray("()<>@,;:\\\"/[]?={}").contains(c))
            return false;
    }
    return true;
}

} // namespace

// --- FakePanelRequest ---------------------------------------------------------------------------------

QByteArray FakePanelRequest::header(const QByteArray& name) const {
    // The first match wins when a header is repeated. An absent header and one with an empty value
    // both give an empty result; hasHeader tells them apart.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool FakePanelRequest::hasHeader(const QByteArray& name) const {
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The query is stored still encoded and decoded only here, so an escaped "&" or "=" inside a value
// does not split it.
QString FakePanelRequest::queryItem(const QString& key) const {
    return queryItems().queryItemValue(key, QUrl::FullyDecoded);
}

// A body that is not valid JSON, or whose top level is not an object, gives an empty object rather
// than an error.
QJsonObject FakePanelRequest::json() const {
    return QJsonDocument::fromJson(body).object();
}

// --- FakePanelReply -----------------------------------------------------------------------------------

FakePanelReply FakePanelReply::envelope(const QString& msg, const QJsonValue& data, int status) {
    QJsonObject object{{QStringLiteral("msg"), msg}};
    // Undefined leaves the "data" key out, while a null value is kept and sent as "data":null.
    // error relies on the second case.
    if (!data.isUndefined())
        object.insert(QStringLiteral("data"), data);
    return json(object, status);
}

FakePanelReply FakePanelReply::success(const QJsonValue& data) {
    return envelope(QStringLiteral("success"), data);
}

FakePanelReply FakePanelReply::error(int status, const QString& msg) {
    return envelope(msg, QJsonValue(QJsonValue::Null), status);
}

FakePanelReply FakePanelReply::json(const QJsonValue& document, int status) {
    QByteArray body;
    // The text must be complete JSON for scalars too: the string hi becomes ["hi"] and then,
    // without its brackets, "hi" with its quotes.
    if (document.isObject())
        body = QJsonDocument(document.toObject()).toJson(QJsonDocument::Compact);
    else if (document.isArray())
        body = QJsonDocument(document.toArray()).toJson(QJsonDocument::Compact);
    else // a bare scalar: wrap and strip, since QJsonDocument holds only objects and arrays
        body = QJsonDocument(QJsonArray{document}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    return raw(body, status, "application/json");
}

// An empty contentType means no Content-Type header at all, which redirect makes use of.
FakePanelReply FakePanelReply::raw(const QByteArray& body, int status, const QByteArray& contentType) {
    FakePanelReply reply;
    reply.status = status;
    reply.body = body;
    if (!contentType.isEmpty())
        reply.headers.append({"Content-Type", contentType});
    return reply;
}

FakePanelReply FakePanelReply::never() {
    FakePanelReply reply;
    reply.neverReply = true;
    return reply;
}

FakePanelReply FakePanelReply::drop() {
    FakePanelReply reply;
    reply.dropConnection = true;
    return reply;
}

FakePanelReply FakePanelReply::redirect(int status, const QByteArray& location) {
    return raw("", status, "").withHeader("Location", location);
}

// The interval is raised to at least 1 because write recognises a dripped reply by a value above
// zero; with 0 the body would go out in one piece.
FakePanelReply FakePanelReply::drip(const QByteArray& body, int intervalMs) {
    FakePanelReply reply = raw(body, 200, "application/json");
    reply.dripIntervalMs = qMax(1, intervalMs);
    return reply;
}

// The body is the prefix, then fillerBytes of filler, then the suffix, produced piece by piece in
// trickle. A negative fillerBytes means filler without end, so the suffix is never reached and no
// length can be declared.
FakePanelReply FakePanelReply::oversize(qint64 fillerBytes, const QByteArray& prefix,
                                        const QByteArray& suffix, bool declareLength) {
    FakePanelReply reply = raw(prefix, 200, "application/json");
    reply.streamed = true;
    reply.fillerBytes = fillerBytes;
    reply.streamSuffix = suffix;
    reply.declareLength = declareLength;
    return reply;
}

FakePanelReply FakePanelReply::endless(int status) {
    FakePanelReply reply = oversize(-1, {}, {}, false);
    reply.status = status;
    return reply;
}

FakePanelReply& FakePanelReply::withDelay(int milliseconds) {
    delayMs = milliseconds;
    return *this;
}

// Names match without regard to case, and an existing entry keeps its place and spelling while its
// value is replaced. This is how a reply built by json can be given another Content-Type without
// sending two.
FakePanelReply& FakePanelReply::withHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return *this;
        }
    }
    headers.append({name, value});
    return *this;
}

FakePanelReply& FakePanelReply::withStatus(int code) {
    status = code;
    return *this;
}

// Affects replies that write sends in one piece; dripped and streamed replies do not look at it. A
// negative value means no cut.
FakePanelReply& FakePanelReply::withBodyCutAfter(qsizetype bytes) {
    cutAfter = bytes;
    return *this;
}

FakePanelReply& FakePanelReply::withHold() {
    held = true;
    return *this;
}

// --- FakePanel ----------------------------------------------------------------------------------------

FakePanel::FakePanel(QObject* parent)
    : QObject(parent)
    , server(new QTcpServer(this)) {
    connect(server, &QTcpServer::newConnection, this, &FakePanel::acceptConnections);
}

// The server stops listening first, so no new connection can come in while the existing ones are
// being closed.
FakePanel::~FakePanel() {
    server->close();
    closeAllConnections();
}

// With port 0 the system picks a free port, which port() reports afterwards. baseUrl depends on
// that, so it is useful only once listening has succeeded.
bool FakePanel::listen(quint16 port) {
    return server->listen(QHostAddress::LocalHost, port);
}

QString FakePanel::errorString() const {
    return server->errorString();
}

quint16 FakePanel::port() const {
    return server->serverPort();
}

QUrl FakePanel::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

// The two parts are joined as text, so pathAndQuery has to begin with "/"; otherwise it would run
// into the port number.
QUrl FakePanel::url(const QString& pathAndQuery) const {
    return QUrl(baseUrl().toString() + pathAndQuery);
}

// Creates an empty route on first use. An empty route answers nothing by itself: resolve passes
// over it to the "*" route and then to the fallback.
FakePanel::Route& FakePanel::route(const QByteArray& method, const QString& path) {
    return routes[routeKey(method, path)];
}

void FakePanel::setReply(const QByteArray& method, const QString& path, const FakePanelReply& reply) {
    route(method, path).standing = reply;
}

// Each queued reply serves one request, in the order added, and goes before the route's handler
// and standing reply. Once the queue is empty, those take over again.
void FakePanel::enqueueReply(const QByteArray& method, const QString& path, const FakePanelReply& reply) {
    route(method, path).queued.push_back(reply);
}

void FakePanel::setHandler(const QByteArray& method, const QString& path, Handler handler) {
    route(method, path).handler = std::move(handler);
}

void FakePanel::setFallbackHandler(Handler handler) {
    fallback = std::move(handler);
}

// Drops the armed holds and bends along with the routes, so none of them can catch a later
// request. The request log and the replies already held stay as they are.
void FakePanel::clearRoutes() {
    routes.clear();
    holdsArmed.clear();
    bendsArmed.clear();
    fallback = nullptr;
}

// Each call holds one more request, so two calls hold the next two. processBuffer looks up only
// the request's own method, so "*" does not work as a wildcard here, nor in bendNext.
void FakePanel::holdNext(const QByteArray& method, const QString& path) {
    ++holdsArmed[routeKey(method, path)];
}

void FakePanel::bendNext(const QByteArray& method, const QString& path, Bend bend) {
    bendsArmed[routeKey(method, path)].push_back(std::move(bend));
}

// A client that gave up a held request (closed its connection) waits for nothing: its entry goes.
int FakePanel::heldCount() const {
    return int(std::count_if(heldReplies.begin(), heldReplies.end(), [](const Held& held) {
        return held.socket && held.socket->state() == QAbstractSocket::ConnectedState;
    }));
}

// A negative count releases everything held. Entries whose client has gone are removed first so
// that they don't use up the count: with a dead entry followed by a live one, releaseHeld(1)
// answers the live one.
void FakePanel::releaseHeld(int count) {
    heldReplies.removeIf([](const Held& held) {
        return !held.socket || held.socket->state() != QAbstractSocket::ConnectedState;
    });
    // The batch leaves heldReplies, oldest first, before any of it is written, so nothing a write
    // sets off can disturb the list being walked.
    QList<Held> release;
    while (!heldReplies.isEmpty() && (count < 0 || release.size() < count))
        release.append(heldReplies.takeFirst());
    for (const Held& held : release) {
        if (held.socket)
            write(held.socket, held.reply, held.keepAlive, held.headRequest);
    }
}

// The path is compared with the decoded path without its query, so "/a" finds a request for
// "/a?x=1". An empty method or "*" matches whichever method was used.
QList<FakePanelRequest> FakePanel::requests(const QByteArray& method, const QString& path) const {
    QList<FakePanelRequest> matching;
    for (const FakePanelRequest& request : log) {
        const bool anyMethod = method.isEmpty() || method == "*";
        if ((anyMethod || request.method == method.toUpper()) && request.path == path)
            matching.append(request);
    }
    return matching;
}

int FakePanel::requestCount(const QByteArray& method, const QString& path) const {
    return requests(method, path).size();
}

FakePanelRequest FakePanel::lastRequest() const {
    return log.isEmpty() ? FakePanelRequest() : log.last();
}

// Counts the whole log, not just requests that arrive during the wait, so a later wait must add to
// the earlier total. Short nested event loops let sockets on this thread be served meanwhile,
// which means other slots and timers run during the call too. With a timeout of 0 it only checks
// the present count.
bool FakePanel::waitForRequestCount(int count, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (log.size() < count && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return log.size() >= count;
}

// Counts the map's entries. A connection whose last reply is on its way, or which is being
// trickled to, has already left the map although its socket may still be open.
int FakePanel::connectionCount() const {
    return connections.size();
}

void FakePanel::closeAllConnections() {
    // The sockets are copied out and the map cleared before anything is aborted. Cutting the
    // signals to this object first matters because abort emits disconnected, whose slot would
    // otherwise change the map in the middle of the loop.
    const QList<QTcpSocket*> sockets = connections.keys();
    connections.clear();
    heldReplies.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void FakePanel::setJsonReply(const QString& method, const QString& path, const QVariant& json, int status,
                             int delayMs) {
    setReply(method.toLatin1(), path,
             FakePanelReply::json(QJsonValue::fromVariant(json), status).withDelay(delayMs));
}

void FakePanel::setEnvelopeReply(const QString& method, const QString& path, const QString& msg,
                                 const QVariant& data, int status, int delayMs) {
    // An invalid QVariant has to become Undefined explicitly; fromVariant would turn it into null,
    // and the reply would carry "data":null instead of no data at all.
    const QJsonValue value =
        data.isValid() ? QJsonValue::fromVariant(data) : QJsonValue(QJsonValue::Undefined);
    setReply(method.toLatin1(), path, FakePanelReply::envelope(msg, value, status).withDelay(delayMs));
}

int FakePanel::countOf(const QString& method, const QString& path) const {
    return requestCount(method.toLatin1(), path);
}

// Gives an invalid QVariant when no request matched.
QVariant FakePanel::lastJsonBody(const QString& method, const QString& path) const {
    const QList<FakePanelRequest> matching = requests(method.toLatin1(), path);
    if (matching.isEmpty())
        return {};
    return QJsonDocument::fromJson(matching.last().body).toVariant();
}

void FakePanel::acceptConnections() {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        ++accepted;
        connections.insert(socket, Connection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // This slot also deletes sockets that were taken out of the map earlier, so the code that
        // closes a connection gracefully need not delete it.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakePanel::readFrom(QTcpSocket* socket) {
    auto it = connections.find(socket);
    if (it == connections.end())
        return;
    // Bytes are collected even while a reply is pending; processBuffer returns at once for a busy
    // connection and they wait in the buffer.
    it->buffer.append(socket->readAll());
    processBuffer(socket);
}

// Such a request counts in malformed and never reaches the log or a route. Removing the map entry
// also destroys the buffer processBuffer is working on, so its callers must return straight after
// this call.
void FakePanel::rejectMalformed(QTcpSocket* socket, int status, const QString& msg) {
    ++malformed;
    connections.remove(socket); // nothing more is read from this connection
    write(socket, FakePanelReply::error(status, msg), false, false);
}

void FakePanel::processBuffer(QTcpSocket* socket) {
    for (;;) {
        // The entry is looked up afresh on every round because answering the previous request may
        // have removed it. Going round again serves requests that arrived back to back in one
        // read.
        auto it = connections.find(socket);
        if (it == connections.end() || it->busy)
            return;
        QByteArray& buffer = it->buffer;
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        // Without the blank line the headers are incomplete, so this waits for more, but only up
        // to the limit; a client that never ends its headers cannot grow the buffer without bound.
        if (headerEnd < 0) {
            if (buffer.size() > MaxHeaderBytes)
                rejectMalformed(socket, 431, QStringLiteral("Request Header Fields Too Large"));
            return;
        }
        // Covers overlong headers that arrive together with their blank line and so never pass
        // through the check above.
        if (headerEnd > MaxHeaderBytes) {
            rejectMalformed(socket, 431, QStringLiteral("Request Header Fields Too Large"));
            return;
        }

        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || !isToken(requestLine[0]) ||
            !(requestLine[1].startsWith('/') || requestLine[1].startsWith("http://")) ||
            !(requestLine[2] == "HTTP/1.1" || requestLine[2] == "HTTP/1.0")) {
            rejectMalformed(socket, 400, QStringLiteral("Bad Request"));
            return;
        }

        FakePanelRequest request;
        request.method = requestLine[0];
        QByteArray originalUrl;
        qint64 contentLength = 0;
        bool lengthSeen = false;
        bool bad = false;
        bool chunked = false;
        for (qsizetype i = 1; i < lines.size() && !bad; ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            // Refuses a line without a colon or with an empty name. Since a space is no token
            // character, "Name : value" and folded continuation lines are refused as well.
            if (colon <= 0 || !isToken(line.left(colon))) {
                bad = true;
                break;
            }
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            // Kept out of request.headers, so that header lookups don't find it; its value becomes
            // originalUrl below.
            if (name.compare(FakePanel::OriginalUrlHeader, Qt::CaseInsensitive) == 0) {
                originalUrl = value;
                continue;
            }
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const qint64 length = value.toLongLong(&ok);
                // A repeated length is accepted only if it agrees with the earlier one. The sign
                // checks are needed because toLongLong takes "+5", and "-0" is not below zero.
                if (!ok || length < 0 || (lengthSeen && length != contentLength) || value.contains('+') ||
                    value.contains('-')) {
                    bad = true;
                    break;
                }
                contentLength = length;
                lengthSeen = true;
            }
            if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
                chunked = true;
            request.headers.append({name, value});
        }
        if (bad) {
            rejectMalformed(socket, 400, QStringLiteral("Bad Request"));
            return;
        }
        // The end of a body is found by Content-Length alone, so a request with any
        // Transfer-Encoding could not be separated from the next one.
        if (chunked) {
            rejectMalformed(socket, 501, QStringLiteral("Transfer-Encoding not supported"));
            return;
        }
        // Must come before the sum below: it refuses the request without waiting for its body and
        // keeps a huge length from overflowing that sum.
        if (contentLength > MaxBodyBytes) {
            rejectMalformed(socket, 413, QStringLiteral("Payload Too Large"));
            return;
        }
        // Nothing has been removed from the buffer yet, so an incomplete request is simply parsed
        // again from its start when more bytes arrive.
        if (buffer.size() < headerEnd + 4 + contentLength)
            return; // the rest of the body is still on its way

        request.body = buffer.mid(headerEnd + 4, contentLength);
        // Removes exactly one request and leaves the start of the next. With headerEnd at 40 and a
        // length of 10, 54 bytes go, four of them the blank line's.
        buffer.remove(0, headerEnd + 4 + contentLength);

        QByteArray target = requestLine[1];
        if (target.startsWith("http://")) // absolute form: keep only path and query
            target = QUrl::fromEncoded(target).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        // The split comes before decoding, so an escaped question mark stays in the path:
        // "/a%3Fb?c=1" gives the path "/a?b" and the query "c=1".
        const qsizetype question = target.indexOf('?');
        request.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
        request.query = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));
        request.originalUrl = originalUrl.isEmpty() ? QUrl::fromEncoded(baseUrl().toEncoded() + target)
                                                    : QUrl::fromEncoded(originalUrl);

        const QByteArray connectionHeader = request.header("Connection").toLower();
        // HTTP/1.1 connections stay open unless the client says close; HTTP/1.0 ones close unless
        // it asks for keep-alive.
        const bool keepAlive = requestLine[2] == "HTTP/1.1" ? !connectionHeader.contains("close")
                                                            : connectionHeader.contains("keep-alive");
        const bool headRequest = request.method == "HEAD";

        // Set before the signal and the handler run, because either may spin an event loop; bytes
        // arriving then are only buffered. From here on the iterator and the buffer reference must
        // not be used, as that code may change the map.
        it->busy = true;
        // Logged before it is resolved, so a handler finds its own request in the log, and
        // requests that are held or never answered count too.
        log.append(request);
        const QPointer<QTcpSocket> guard(socket);
        emit requestReceived(QString::fromLatin1(request.method), request.path);
        FakePanelReply reply = resolve(request);
        // A slot or handler may have closed this connection, or the client may have left; the
        // guard detects a deleted socket before the pointer is used.
        if (!guard || !connections.contains(socket))
            return;
        if (auto bends = bendsArmed.find(routeKey(request.method, request.path)); bends != bendsArmed.end()) {
            // The bend is taken out of its queue before it runs, so it applies once and may itself
            // arm another. Empty queues are erased, which keeps front() valid here.
            const Bend bend = std::move(bends->front());
            bends->pop_front();
            if (bends->empty())
                bendsArmed.erase(bends);
            reply = bend(reply);
        }
        // Comes after the bend, so it is the bent reply that is held. An entry is erased when its
        // count reaches zero, so a key that is present always has a hold left.
        if (auto armed = holdsArmed.find(routeKey(request.method, request.path)); armed != holdsArmed.end()) {
            reply.held = true;
            if (--armed.value() == 0)
                holdsArmed.erase(armed);
        }
        deliver(socket, reply, keepAlive, headRequest);
    }
}

FakePanelReply FakePanel::resolve(const FakePanelRequest& request) {
    try {
        // The exact method is tried fully before "*": a standing reply for GET wins over one
        // queued for "*". Within a route the order is queue, handler, standing reply.
        for (const QString& key : {routeKey(request.method, request.path), routeKey("*", request.path)}) {
            auto it = routes.find(key);
            if (it == routes.end())
                continue;
            if (!it->queued.empty()) {
                FakePanelReply reply = it->queued.front();
                it->queued.pop_front();
                return reply;
            }
            if (it->handler)
                return it->handler(request);
            if (it->standing)
                return *it->standing;
        }
        if (fallback)
            return fallback(request);
    } catch (const std::exception& e) {
        return FakePanelReply::error(500, QString::fromUtf8(e.what()));
    } catch (...) {
        return FakePanelReply::error(500, QStringLiteral("Internal Server Error"));
    }
    return FakePanelReply::error(404, QStringLiteral("Not Found"));
}

// The order of the checks sets priority: never beats held, and held beats delay, so the delay of a
// held reply starts only when it is released.
void FakePanel::deliver(QTcpSocket* socket, const FakePanelReply& reply, bool keepAlive, bool headRequest) {
    if (reply.neverReply)
        return; // the connection stays busy until the client gives up
    if (reply.held) {
        FakePanelReply later = reply;
        // Without this, a held reply that also has a delay would be held again when write passes
        // it back here after its release.
        later.held = false;
        heldReplies.append({socket, later, keepAlive, headRequest});
        return;
    }
    if (reply.delayMs > 0) {
        // With the socket as context, the timer's call is cancelled if the socket is deleted
        // first. The copy's delay must be cleared, or write would send it back here again and
        // again.
        QTimer::singleShot(reply.delayMs, socket, [this, socket, reply, keepAlive, headRequest] {
            FakePanelReply now = reply;
            now.delayMs = 0;
            write(socket, now, keepAlive, headRequest);
        });
        return;
    }
    write(socket, reply, keepAlive, headRequest);
}

void FakePanel::write(QTcpSocket* socket, const FakePanelReply& reply, bool keepAlive, bool headRequest) {
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Reached by held replies that also have a delay, since releaseHeld calls write directly.
    if (reply.delayMs > 0) {
        deliver(socket, reply, keepAlive, headRequest);
        return;
    }
    // Aborts without sending a byte. As this follows the delay check, a dropped connection can be
    // made to drop late.
    if (reply.dropConnection) {
        connections.remove(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }

    if ((reply.dripIntervalMs > 0 || reply.streamed) && !headRequest) {
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        // Length and connection headers set on the reply are skipped because write produces its
        // own; sending both could contradict each other.
        for (const auto& [name, value] : reply.headers) {
            if (name.compare("Content-Length", Qt::CaseInsensitive) != 0 &&
                name.compare("Connection", Qt::CaseInsensitive) != 0)
                head += name + ": " + value + "\r\n";
        }
        // A streamed reply without a declared length is ended by closing the connection. With one,
        // a prefix of 10, filler of 1000 and suffix of 2 declare 1012 bytes.
        if (reply.dripIntervalMs > 0)
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        else if (reply.declareLength && reply.fillerBytes >= 0)
            head += "Content-Length: " +
                    QByteArray::number(reply.body.size() + reply.fillerBytes + reply.streamSuffix.size()) +
                    "\r\n";
        trickle(socket, reply, head + "Connection: close\r\n\r\n");
        return;
    }

    const bool noBody = headRequest || reply.status == 204 || reply.status == 304 ||
                        (reply.status >= 100 && reply.status < 200);
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
            name.compare("Connection", Qt::CaseInsensitive) == 0)
            continue;
        out += name + ": " + value + "\r\n";
    }
    // A HEAD reply states the length of the body it leaves out, while 204, 304 and 1xx replies to
    // other methods carry no length.
    if (!noBody || headRequest)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // The declared length stays that of the whole body, so the client can notice the loss: a body
    // of 100 cut after 40 declares 100, sends 40 and closes.
    const bool cut = reply.cutAfter >= 0 && !noBody;
    out += keepAlive && !cut ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!noBody)
        out += cut ? reply.body.left(reply.cutAfter) : reply.body;
    socket->write(out);

    if (!keepAlive || cut) {
        // Stops reading before the close begins; disconnectFromHost still sends the bytes already
        // queued.
        connections.remove(socket);
        socket->disconnectFromHost();
        return;
    }
    auto it = connections.find(socket);
    if (it == connections.end())
        return;
    // For a delayed or released reply no processBuffer loop is running any more, so the zero timer
    // below is what picks up waiting requests.
    it->busy = false;
    // A request that arrived while this one was pending is waiting in the buffer.
    QTimer::singleShot(0, socket, [this, socket] { processBuffer(socket); });
}

void FakePanel::trickle(QTcpSocket* socket, const FakePanelReply& reply, const QByteArray& head) {
    connections.remove(socket); // nothing more is read from this connection
    socket->write(head);

    struct State {
        QByteArray body;
        qint64 fillerLeft = 0;
        QByteArray suffix;
        qsizetype sent = 0;
        QElapsedTimer clock;
    };
    // Shared with the callbacks below, which go on using it after this function has returned.
    auto state = std::make_shared<State>();
    state->body = reply.body;
    state->fillerLeft = reply.fillerBytes;
    state->suffix = reply.streamSuffix;
    state->clock.start();
    const auto finish = [socket] {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->disconnectFromHost();
    };

    if (reply.dripIntervalMs > 0) {
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [this, socket, state, timer, finish] {
            // The end is noticed one tick after the last byte. At 1000 ms a body of 100 bytes
            // would need 100 seconds, so the time limit ends it early, short of its declared
            // length.
            if (state->sent >= state->body.size() || state->clock.elapsed() > TrickleTimeLimitMs) {
                timer->stop();
                finish();
                return;
            }
            socket->write(state->body.mid(state->sent++, 1));
            ++streamed;
        });
        timer->start(reply.dripIntervalMs);
        return;
    }

    // Keeps about a megabyte queued: as fast as the client reads, never the whole body in memory.
    const auto refill = [this, socket, state, finish] {
        // Runs again each time the socket has written something. The branches pass through body,
        // filler and suffix in turn and then close, after which the state test stops further
        // calls.
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 16 * TrickleChunk) {
            // Aborts rather than finishing because a graceful close would first wait for the
            // client to take everything still queued.
            if (state->clock.elapsed() > TrickleTimeLimitMs) {
                socket->abort();
                return;
            }
            QByteArray piece;
            if (state->sent < state->body.size()) {
                piece = state->body.mid(state->sent);
                state->sent = state->body.size();
            } else if (state->fillerLeft != 0) {
                const qint64 size =
                    state->fillerLeft < 0 ? TrickleChunk : qMin(TrickleChunk, state->fillerLeft);
                piece = QByteArray(size, 'x');
                // A negative count is left alone, so endless filler never runs out.
                if (state->fillerLeft > 0)
                    state->fillerLeft -= size;
            } else if (!state->suffix.isEmpty()) {
                // Emptying the suffix as it is taken makes the next round fall through to the
                // close.
                piece = std::exchange(state->suffix, QByteArray());
            } else {
                finish();
                return;
            }
            socket->write(piece);
            streamed += piece.size();
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    refill();
}

/*
 * Answers small HTTP requests that read the engine's inbound types and read or switch the current
 * member of a selector. listen() has to run first; from then on socket signals drive everything.
 * Bytes gather per socket in m_buffers until readControllerRequest() finds a whole request or
 * rejects it, then handle() picks a status and body, and the connection is closed after that
 * single reply. Selector choices live in m_config, so a PUT shows up in later GETs on other
 * connections. No lock guards this state, which relies on everything running on the controller's
 * thread.
 */
#include "controller.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace {

// Caps headers and body together: 65536 buffered bytes still pass, 65537 get a 413.
constexpr qsizetype kMaxRequestBytes = 64 * 1024;

QByteArray message(const QString& text) {
    return QJsonDocument(QJsonObject{{QStringLiteral("message"), text}}).toJson(QJsonDocument::Compact);
}

// A status without a case here goes out as "Error", so a new one used in handle() needs its own
// line.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    default:
        return "Error";
    }
}

// Compares without an early exit, so the time taken says nothing about the secret.
bool sameSecret(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    // Each differing bit stays set in diff, so a mismatch in the first byte survives all later
    // matches.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

Controller::Controller(EngineConfig config)
    : m_config(std::move(config)) {}

// The server, as a child object, is freed by ~QObject along with the sockets it parents.
Controller::~Controller() = default;

QString Controller::listen() {
    // Made here and not in the constructor: the engine moves the controller to its thread before
    // calling listen(), and the server must belong to that same thread.
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &Controller::onNewConnection);
    if (!m_server->listen(QHostAddress(m_config.controllerHost), m_config.controllerPort)) {
        return QStringLiteral("start clash api server: listen tcp %1:%2: %3")
            .arg(m_config.controllerHost)
            .arg(m_config.controllerPort)
            .arg(m_server->errorString());
    }
    return {};
}

void Controller::onNewConnection() {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void Controller::onReadyRead(QTcpSocket* socket) {
    // The first read creates an empty entry. The reference dies with m_buffers.remove(), so
    // nothing below may use it after that.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();

    auto reply = [socket](const Response& response) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                         reasonPhrase(response.status) +
                         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                         QByteArray::number(response.status == 204 ? 0 : response.body.size()) + "\r\n\r\n";
        if (response.status != 204)
            out += response.body;
        socket->write(out);
        // Closes only once the bytes just written have been sent.
        socket->disconnectFromHost();
    };

    // Parsing restarts from the first byte on every read; an incomplete request simply keeps its
    // buffer for the next one.
    const ControllerRequest request = readControllerRequest(buffer);
    switch (request.status) {
    case ControllerRequest::Status::Incomplete:
        return;
    case ControllerRequest::Status::TooLarge:
        m_buffers.remove(socket);
        reply({413, message(QStringLiteral("request too large"))});
        return;
    case ControllerRequest::Status::Malformed:
        m_buffers.remove(socket);
        reply({400, message(QStringLiteral("malformed request"))});
        return;
    case ControllerRequest::Status::BadLength:
        m_buffers.remove(socket);
        reply({400, message(QStringLiteral("bad content length"))});
        return;
    case ControllerRequest::Status::Complete:
        break;
    }
    m_buffers.remove(socket);
    reply(handle(request.method, request.target, request.headers, request.body));
}

// Returning early without setting a status means Incomplete, the default. A bad request line is
// therefore reported only once the blank line after the headers has arrived.
ControllerRequest readControllerRequest(const QByteArray& buffer) {
    ControllerRequest request;
    if (buffer.size() > kMaxRequestBytes) {
        request.status = ControllerRequest::Status::TooLarge;
        return request;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return request;

    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // trimmed() drops the '\r' left by splitting on '\n'. Two spaces in a row yield an empty
    // fourth part, which counts as malformed.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3) {
        request.status = ControllerRequest::Status::Malformed;
        return request;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Lines without a name before the colon are skipped; a repeated header keeps its last
        // value.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    bool lengthOk = true;
    // A missing header counts as 0, while an empty or non-numeric value fails the conversion.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong(&lengthOk);
    if (!lengthOk || length < 0) {
        request.status = ControllerRequest::Status::BadLength;
        return request;
    }
    // With headerEnd at 100 and a length of 15, the body starts at 104 and 119 bytes are needed.
    if (buffer.size() < headerEnd + 4 + length)
        return request;

    request.status = ControllerRequest::Status::Complete;
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.body = buffer.mid(headerEnd + 4, length);
    return request;
}

bool Controller::authorised(const QHash<QByteArray, QByteArray>& headers) const {
    if (m_config.secret.isEmpty())
        return true;
    // An absent header reads as empty and so fails on size. The "Bearer " prefix must match
    // exactly, case included.
    return sameSecret(headers.value("authorization"), "Bearer " + m_config.secret.toUtf8());
}

Controller::Response Controller::handle(const QByteArray& method, const QByteArray& target,
                                        const QHash<QByteArray, QByteArray>& headers,
                                        const QByteArray& body) {
    // Checked before the path, so unknown paths also give 401.
    if (!authorised(headers))
        return {401, message(QStringLiteral("Unauthorized"))};

    // The query is cut before decoding, so an encoded question mark in a name survives:
    // "/proxies/a%3Fb?x=1" becomes "/proxies/a?b".
    const QString path =
        QUrl::fromPercentEncoding(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
    // Other methods on this path fall through to the 404 below.
    if (path == QLatin1String("/configs") && method == "GET") {
        QJsonArray inbounds;
        for (const QString& type : m_config.inboundTypes)
            inbounds.append(type);
        return {200, QJsonDocument(QJsonObject{{QStringLiteral("mode"), QStringLiteral("rule")},
                                               {QStringLiteral("inbounds"), inbounds}})
                         .toJson(QJsonDocument::Compact)};
    }

    static const QString prefix = QStringLiteral("/proxies/");
    if (!path.startsWith(prefix))
        return {404, message(QStringLiteral("Resource not found"))};
    const QString name = path.mid(prefix.size());
    auto selector = m_config.selectors.find(name);
    if (selector == m_config.selectors.end())
        return {404, message(QStringLiteral("Resource not found"))};

    if (method == "GET") {
        QJsonArray all;
        for (const QString& member : selector->members)
            all.append(member);
        return {200, QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("Selector")},
                                               {QStringLiteral("name"), name},
                                               {QStringLiteral("now"), selector->now},
                                               {QStringLiteral("all"), all}})
                         .toJson(QJsonDocument::Compact)};
    }
    if (method == "PUT") {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        const QJsonValue chosen = doc.object().value(QStringLiteral("name"));
        // A body that is not JSON gives an empty object here, so it ends in the same 400 as a
        // missing name.
        if (!doc.isObject() || !chosen.isString())
            return {400, message(QStringLiteral("Body invalid"))};
        // An unknown member leaves the current choice untouched.
        if (!selector->members.contains(chosen.toString()))
            return {400, message(QStringLiteral("Selector update error: not found"))};
        // Changes only this controller's copy of the configuration, in memory.
        selector->now = chosen.toString();
        return {204, {}};
    }
    return {405, message(QStringLiteral("Method not allowed"))};
}

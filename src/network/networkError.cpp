#include "networkError.h"

#include "log.h"
#include "utils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// What a failed reply whose body has no panel message says: never the body itself (an HTML error page).
QString genericFailureText(int httpStatus) {
    if (httpStatus == 401 || httpStatus == 403)
        return QStringLiteral("Authentication expired, please log in again");
    if (httpStatus == 429)
        return QStringLiteral("Too many requests");
    return QStringLiteral("Server error, please try again later");
}

} // namespace

NetworkError::NetworkError(QNetworkReply* reply, const QByteArray& body, Reach reach)
    : m_reach(reach) {
    if (!reply)
        return;
    m_errorCode = reply->error();
    m_httpStatusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!body.isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(body);
        const QJsonValue msg =
            document.isObject() ? document.object().value(QStringLiteral("msg")) : QJsonValue();
        m_panelMessage = msg.isString() && !msg.toString().isEmpty();
        if (m_panelMessage)
            m_message = displayText(msg.toString()).toUtf8();
        else
            m_message = genericFailureText(m_httpStatusCode).toUtf8();
    } else {
        // Qt's text quotes the whole URL; its query and user info can hold a token or a password.
        QString text = reply->errorString();
        const QString fullUrl = reply->url().toString();
        if (!fullUrl.isEmpty())
            text.replace(fullUrl, logSafeUrl(reply->url()));
        m_message = displayText(text).toUtf8();
    }
}

NetworkError::NetworkError(QNetworkReply::NetworkError errorCode, const QString& message, int httpStatusCode)
    : NetworkError(errorCode, message, httpStatusCode, Reach{}) {}

NetworkError::NetworkError(QNetworkReply::NetworkError errorCode, const QString& message, int httpStatusCode,
                           Reach reach)
    : m_errorCode(errorCode)
    , m_httpStatusCode(httpStatusCode)
    , m_reach(reach)
    , m_message(message.toUtf8()) {}

NetworkError::~NetworkError() = default;

const char* NetworkError::what() const noexcept {
    return m_message.constData();
}

bool NetworkError::isConnectionError() const {
    switch (m_errorCode) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

bool NetworkError::isTimeoutError() const {
    return m_errorCode == QNetworkReply::TimeoutError || m_errorCode == QNetworkReply::OperationCanceledError;
}

bool NetworkError::isAuthError() const {
    return m_httpStatusCode == 401 || m_httpStatusCode == 403;
}

bool NetworkError::isServerError() const {
    return m_httpStatusCode >= 500 && m_httpStatusCode <= 599;
}

bool NetworkError::outcomeUnknown() const {
    // A reverse proxy answers so when the panel was slow or went away while it handled the request; the
    // panel's own answer through it is a refusal like any other.
    if (m_reach.acts && (m_httpStatusCode == 502 || m_httpStatusCode == 504) && !m_panelMessage)
        return true;
    // A 303 sends a request that was done to its result; a 307 or 308 asks for it elsewhere.
    if (m_reach.acts && m_httpStatusCode == 303)
        return true;
    if (m_httpStatusCode >= 300 || m_errorCode == QNetworkReply::NoError)
        return false;
    return m_reach.sent;
}

QString NetworkError::userMessage() const {
    if (isAuthError())
        return QStringLiteral("Authentication expired, please log in again");
    if (isTimeoutError())
        return QStringLiteral("Connection timed out");
    if (isConnectionError())
        return QStringLiteral("Unable to connect to server");
    if (isServerError())
        return QStringLiteral("Server error, please try again later");
    return message();
}

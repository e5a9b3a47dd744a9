#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

#include <exception>

// The one failure type of the request layer: thrown by synchronous calls, passed to error callbacks.
class NetworkError : public std::exception {
public:
    // How far the request went, as the request layer saw it.
    struct Reach {
        // Qt reported it sent: it may have reached the server. A failure told without a reply comes after
        // that (an answer that could not be read) unless said otherwise.
        bool sent = true;
        // It acts (a payment: sent once).
        bool acts = false;
    };

    // Reads a finished, failed reply whose body was taken out of it: code, HTTP status, and the message
    // from the body's "msg", a generic text for the status when the body holds none (an HTML page is never
    // shown), or the transport's text. Messages are one line and of bounded length.
    NetworkError(QNetworkReply* reply, const QByteArray& body, Reach reach);
    NetworkError(QNetworkReply::NetworkError errorCode, const QString& message, int httpStatusCode);
    NetworkError(QNetworkReply::NetworkError errorCode, const QString& message, int httpStatusCode,
                 Reach reach);
    ~NetworkError() override;

    const char* what() const noexcept override;

    QNetworkReply::NetworkError errorCode() const { return m_errorCode; }
    int httpStatusCode() const { return m_httpStatusCode; }
    QString message() const { return QString::fromUtf8(m_message); }

    bool isConnectionError() const;
    bool isTimeoutError() const;
    bool isAuthError() const;
    bool isServerError() const;
    // The request may have reached the server and been acted on while its answer was lost (the connection
    // closed, or the time ran out, after it was sent) or could not be read; for one that acts, also when a
    // gateway answered 502 or 504 in the panel's stead, or a 303 said it was done. A request that never
    // left, and any other error status or redirect of the server, say that it was not.
    bool outcomeUnknown() const;
    // A short English text; the window's failure-phrase table recognises the fixed ones.
    QString userMessage() const;

private:
    QNetworkReply::NetworkError m_errorCode = QNetworkReply::NoError;
    int m_httpStatusCode = 0;
    Reach m_reach;
    bool m_panelMessage = false; // the message is the panel's own "msg"
    QByteArray m_message;        // UTF-8
};

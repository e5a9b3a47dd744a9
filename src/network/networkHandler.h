#pragma once

#include "networkError.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <initializer_list>
#include <utility>

class NetworkRequest;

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

    // Test hook only: replaces the access manager (the handler takes ownership; null restores a plain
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
    NetworkRequest& header(const QByteArray& name, const QByteArray& value);
    NetworkRequest& headers(std::initializer_list<std::pair<QByteArray, QByteArray>> list);

    // Synchronous: wait in a nested event loop; throw NetworkError on failure. A 2xx reply whose body is
    // empty or not JSON gives a null document.
    QJsonDocument get() const;
    QJsonDocument post() const;
    bool put() const;
    // PUT that also hands back the reply body, for calls whose reply says whether they worked.
    QJsonDocument putJson() const;
    QByteArray getRaw() const;

    // Asynchronous: return at once; later at most one callback runs, on the thread of `context`, and none
    // once `context` is gone (a null context means the reply itself).
    void getAsync(QObject* context, JsonCallback onSuccess, ErrorCallback onError) const;
    void postAsync(QObject* context, JsonCallback onSuccess, ErrorCallback onError) const;
    void getRawAsync(QObject* context, RawCallback onSuccess, ErrorCallback onError) const;

    // The Qt request that a terminal operation sends (jsonContent: every call but getRaw/getRawAsync).
    QNetworkRequest buildRequest(bool jsonContent) const;

private:
    enum class Verb { Get, GetRaw, Post, Put };

    QNetworkReply* send(Verb verb) const;
    QByteArray runSync(Verb verb) const;
    void runAsync(Verb verb, QObject* context, std::function<void(QByteArray)> onSuccess,
                  ErrorCallback onError) const;

    QNetworkAccessManager* manager;
    QUrl m_url;
    QByteArray m_body;
    QString m_authToken;
    QMap<QByteArray, QByteArray> m_headers;
    bool m_followRedirects = true;
    int m_timeout = 30000;
};

#pragma once

#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// Go's web server on loopback (build/tests/support/tervo-streamserver) in its own process, as a real
// panel's would be: over TLS, with a certificate of its own, it speaks HTTP/2 to a client that offers it.
// "/warm" answers "ok" and keeps the connection; "/plan" answers "vless://" and then zeros without end,
// as fast as the client takes them.
class StreamServer {
public:
    enum class Transport { Tls, Cleartext };

    // A request as the server saw it: its protocol ("HTTP/1.1", "HTTP/2.0"), how many came before it on
    // its connection, and the protocol it asked to upgrade to.
    struct Request {
        QString path;
        QString protocol;
        int before = -1;
        QString upgrade;
    };

    explicit StreamServer(Transport transport);
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    // Starts the server and waits until it listens; false with a reason logged otherwise.
    bool start();
    QUrl url(const QString& path) const;
    // The certificate a client must trust (TLS only).
    QSslCertificate certificate() const;

    QList<Request> requests() const;
    // For each TLS handshake, the protocols the client offered (ALPN).
    QList<QStringList> offeredProtocols() const;

private:
    QStringList log() const;

    Transport m_transport;
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

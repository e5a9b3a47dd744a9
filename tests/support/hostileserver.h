#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <thread>

// Loopback HTTP/1.1 server made of plain sockets and threads of its own (one per connection): it writes as
// fast as the client's socket takes, whatever the client's threads are doing. Each path has one reply: a
// finite one keeps the connection alive for the next request, the others never end by themselves (each
// stops within a minute, when the client goes, or when the server is destroyed).
class HostileServer {
public:
    enum class Tail {
        None,    // `body` with its length; the connection stays open
        Zeros,   // `body`, then zeros without end; the connection closes after
        Chunked, // `body` as a chunk, then chunks of zeros without end
        Trickle, // `body`, then one zero a second
    };
    struct Reply {
        QByteArray headers; // header lines of its own, each ending in "\r\n"
        QByteArray body;
        Tail tail = Tail::None;
        QByteArray status = "200 OK";
    };

    // A picture that loads: 8 x 8 red pixels as PNG.
    static QByteArray smallPicture();

    HostileServer();
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    bool listen(); // on 127.0.0.1, a free port
    QUrl url(const QString& path) const;
    void setReply(const QString& path, const Reply& reply);

    // Connections accepted, and for each request in arrival order, how many came before it on its
    // connection (0: a new connection).
    int connectionCount() const { return connections; }
    QList<int> requestsBefore() const;
    // Requests that came for `path`.
    int requestCount(const QString& path) const;
    // Connections that carried a request and that the client has not closed yet (a reply without end notices
    // it at its next write). One the client made but never used (its request given up while it connected,
    // kept idle in its pool) is no fetch under way.
    int openConnectionCount() const { return open; }
    qint64 bytesSent() const { return sent; }

private:
    void acceptLoop();
    bool serve(int socket); // whether the connection carried a request
    bool writeAll(int socket, const QByteArray& data);
    bool writeReply(int socket, const Reply& reply);

    int listener = -1;
    quint16 port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
    std::atomic<int> open{0};
    std::atomic<qint64> sent{0};
    mutable std::mutex lock;
    QHash<QString, Reply> replies;
    QList<int> order;
    QHash<QString, int> pathCounts;
    std::thread acceptor;
    QList<std::thread*> workers;
};

/*
 * Serves canned replies over loopback sockets, with one thread accepting connections and one more
 * thread for each connection taken. A request's path picks the reply, which is copied under the
 * mutex and written without it, so a slow or endless reply does not hold up the other connections.
 * The mutex guards the replies, the request records and the list of workers, while the counters
 * and the stop flag are atomics. Sockets are non-blocking and waits are cut into short polls, so
 * the destructor's flag ends the threads soon. Replies are set by path, and URLs are valid once
 * listening has succeeded.
 */
#include "hostileserver.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The longest single wait in a poll or sleep, and so about how long a waiting thread takes to
// notice `stopping`.
constexpr int kPollMs = 50;
constexpr qint64 kLongestReplyMs = 60000;
// Compared with the running total of accepted connections, which is not lowered when one closes:
// the 65th is closed at once, even if the others have ended.
constexpr int kMostConnections = 64;

} // namespace

QByteArray HostileServer::smallPicture() {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

HostileServer::HostileServer() = default;

// The order matters: the flag ends the loops, and joining the acceptor first means no worker can
// be added after the list is taken.
HostileServer::~HostileServer() {
    stopping = true;
    if (acceptor.joinable())
        acceptor.join();
    QList<std::thread*> running;
    {
        // The list is swapped out so that the joins run without the lock. A worker may still need
        // it in serve() to record a request, and joining while holding it would deadlock.
        const std::lock_guard<std::mutex> guard(lock);
        running.swap(workers);
    }
    for (std::thread* worker : running) {
        worker->join();
        delete worker;
    }
    if (listener >= 0)
        ::close(listener);
}

bool HostileServer::listen() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The zeroed address leaves port 0, so the kernel picks a free one and getsockname() reads it
    // back for url().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    port = ntohs(address.sin_port);
    // Started last, once the listener and the port are set, as the new thread uses the listener at
    // once.
    acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

QUrl HostileServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
}

void HostileServer::setReply(const QString& path, const Reply& reply) {
    const std::lock_guard<std::mutex> guard(lock);
    replies.insert(path, reply);
}

QList<int> HostileServer::requestsBefore() const {
    const std::lock_guard<std::mutex> guard(lock);
    return order;
}

int HostileServer::requestCount(const QString& path) const {
    const std::lock_guard<std::mutex> guard(lock);
    // value() gives 0 for a path not requested yet and, unlike operator[], adds no entry.
    return pathCounts.value(path);
}

void HostileServer::acceptLoop() {
    while (!stopping) {
        // The timeout brings the loop back to its `stopping` check when nobody connects.
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        if (++connections > kMostConnections) {
            ::close(socket);
            continue;
        }
        // Held until the thread is in the list, so the destructor finds each worker that was
        // started. The worker owns its socket and closes it, and lowers `open` only if serve()
        // raised it.
        const std::lock_guard<std::mutex> guard(lock);
        workers.append(new std::thread([this, socket] {
            const bool carried = serve(socket);
            ::close(socket);
            if (carried)
                --open;
        }));
    }
}

// Returns true once all of `data` is handed to the socket, and false when the client has gone or
// the server is stopping. A partial send moves `done` on and the rest is tried again.
bool HostileServer::writeAll(int socket, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        if (stopping)
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error here; otherwise SIGPIPE
        // could end the whole test process.
        const ssize_t wrote =
            ::send(socket, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (wrote > 0) {
            done += wrote;
            // Counts what the socket took, so heads and chunk framing are included.
            sent += wrote;
            continue;
        }
        if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        // The socket's buffer is full: wait for room, but briefly, so that a client that stops
        // reading cannot hold up the destructor.
        pollfd waiting{socket, POLLOUT, 0};
        ::poll(&waiting, 1, kPollMs);
        if (waiting.revents & (POLLERR | POLLHUP))
            return false;
    }
    return true;
}

// True only when a reply with a length was written in full, which lets serve() keep the
// connection. The other tails return false however they end, so the connection is closed.
bool HostileServer::writeReply(int socket, const Reply& reply) {
    QByteArray head = "HTTP/1.1 " + reply.status + "\r\n" + reply.headers;
    switch (reply.tail) {
    case Tail::None:
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        head += "Connection: keep-alive\r\n\r\n";
        return writeAll(socket, head + reply.body);
    case Tail::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case Tail::Zeros:
    case Tail::Trickle:
        break;
    }
    head += "Connection: close\r\n\r\n";
    // A chunk is its size in hex, then the data: 65536 zeros are headed by "10000". The loop below
    // sends no closing chunk of size 0, so the client sees no end to the body.
    const auto chunk = [](const QByteArray& data) {
        return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
    };
    if (!writeAll(socket, head + (reply.tail == Tail::Chunked ? chunk(reply.body) : reply.body)))
        return false;
    const QByteArray zeros(64 * 1024, '\0');
    const QByteArray filler = reply.tail == Tail::Chunked ? chunk(zeros) : zeros;
    QElapsedTimer clock;
    clock.start();
    while (!stopping && clock.elapsed() < kLongestReplyMs) {
        if (reply.tail == Tail::Trickle) {
            // One second is slept as 20 steps of 50 ms, to notice `stopping` in between.
            for (int waited = 0; waited < 1000 && !stopping; waited += kPollMs)
                ::usleep(kPollMs * 1000);
            if (!writeAll(socket, QByteArray(1, '\0')))
                return false;
        } else if (!writeAll(socket, filler)) {
            return false;
        }
    }
    return false;
}

bool HostileServer::serve(int socket) {
    QByteArray buffer;
    int served = 0;
    // One clock for the connection, not restarted by a request, so an idle kept-alive connection
    // ends too.
    QElapsedTimer clock;
    clock.start();
    while (!stopping && clock.elapsed() < kLongestReplyMs) {
        // A request ends at its blank line and is taken to have no body: the bytes after it stay
        // in the buffer as the start of the next request.
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            pollfd waiting{socket, POLLIN, 0};
            if (::poll(&waiting, 1, kPollMs) <= 0)
                continue;
            char bytes[4096];
            const ssize_t got = ::recv(socket, bytes, sizeof bytes, 0);
            if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR)))
                return served > 0;
            if (got > 0)
                buffer.append(bytes, got);
            continue;
        }
        const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
        buffer.remove(0, end + 4);
        // "GET /a HTTP/1.1" gives "/a", with a query string kept as part of the path. A line
        // without a space gives an empty path.
        const QString path = QString::fromUtf8(requestLine.split(' ').value(1));
        Reply reply;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (served == 0)
                ++open;
            // Requests on two connections, two on the first and then one on the second, leave 0,
            // 1, 0.
            order.append(served++);
            ++pathCounts[path];
            // Copied so that setReply() may replace the entry while this one is being written. An
            // unknown path is answered with the default status, 200.
            reply = replies.value(path, Reply{"Content-Type: text/plain\r\n", "no such path", Tail::None});
        }
        if (!writeReply(socket, reply))
            return served > 0;
    }
    return served > 0;
}

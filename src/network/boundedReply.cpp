#include "boundedReply.h"

#include "log.h"

#include <QChildEvent>
#include <QEvent>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace {

// Unread reply bytes a reply whose body is taken out as it arrives holds at most.
constexpr qint64 kTakeOutReadBuffer = 1024 * 1024;

std::atomic<int> timeLimitCap{0};

// Qt's transfer objects caught starting, and those that took their size.
std::atomic<int> transfersCaught{0};
std::atomic<int> transfersSized{0};

// The transfer being started on this thread: its read buffer size, the reply it belongs to where that is
// known (null while the manager creates the reply: only its own transfer starts then), and whether it
// was caught.
struct Starting {
    qint64 readBuffer = 0;
    QNetworkReply* reply = nullptr;
    bool caught = false;
};
thread_local Starting starting;

class StartingScope {
public:
    StartingScope(qint64 readBuffer, QNetworkReply* reply)
        : previous(starting) {
        starting = {readBuffer, reply, false};
    }
    ~StartingScope() { starting = previous; }
    StartingScope(const StartingScope&) = delete;
    StartingScope& operator=(const StartingScope&) = delete;

private:
    Starting previous;
};

// Qt's object for one transfer in the reading thread (QHttpThreadDelegate) takes a read buffer size only
// once it has its HTTP reply, and reads the socket as soon as it returns to its event loop. This child of
// it moves to the reading thread with it and sets the size the moment that HTTP reply is made its child:
// in that thread, inside the start, before any byte of the body can be read.
class ReadBufferSetter : public QObject {
public:
    ReadBufferSetter(QObject* transfer, qint64 size)
        : QObject(transfer)
        , size(size) {
        transfer->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ChildAdded ||
            !static_cast<QChildEvent*>(event)->child()->inherits("QHttpNetworkReply"))
            return false;
        watched->removeEventFilter(this);
        if (QMetaObject::invokeMethod(watched, "readBufferSizeChanged", Qt::DirectConnection,
                                      Q_ARG(qint64, size)))
            ++transfersSized;
        else
            qWarning().noquote() << "[Network] This Qt takes no read buffer size at the start of a transfer";
        return false;
    }

private:
    qint64 size;
};

// Whether `transfer` is the one `reply` started: Qt connects the reply's size changes to it.
bool startedBy(QNetworkReply* reply, QObject* transfer) {
    if (!QObject::disconnect(reply, SIGNAL(readBufferSizeChanged(qint64)), transfer,
                             SLOT(readBufferSizeChanged(qint64))))
        return false;
    QObject::connect(reply, SIGNAL(readBufferSizeChanged(qint64)), transfer,
                     SLOT(readBufferSizeChanged(qint64)));
    return true;
}

// Every event of the process passes here (in the thread of its receiver): a transfer object moving to
// the reading thread, which it does within its start, gets its reply's read buffer size.
bool watchTransferStarts(void** data) {
    auto* receiver = static_cast<QObject*>(data[0]);
    auto* event = static_cast<QEvent*>(data[1]);
    if (event->type() != QEvent::ThreadChange || starting.readBuffer <= 0 ||
        !receiver->inherits("QHttpThreadDelegate"))
        return false;
    if (starting.reply && !startedBy(starting.reply, receiver))
        return false;
    new ReadBufferSetter(receiver, starting.readBuffer);
    starting.caught = true;
    ++transfersCaught;
    return false;
}

} // namespace

BoundedAccessManager::BoundedAccessManager(QObject* parent)
    : QNetworkAccessManager(parent) {
    watchTransfers();
}

void BoundedAccessManager::watchTransfers() {
    static std::once_flag registered;
    std::call_once(registered,
                   [] { QInternal::registerCallback(QInternal::EventNotifyCallback, watchTransferStarts); });
}

QNetworkReply* BoundedAccessManager::createRequest(Operation operation, const QNetworkRequest& given,
                                                   QIODevice* outgoingData) {
    // Qt's HTTP/2 reads the socket whatever the reply's read buffer size: every transfer of these managers
    // speaks HTTP/1.1. Turning HTTP/2 off is not enough where the TLS configuration offers it, as the
    // server then picks it all the same: the handshake offers HTTP/1.1 alone.
    QNetworkRequest request(given);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::Http2DirectAttribute, false);
    QSslConfiguration tls = request.sslConfiguration();
    tls.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    request.setSslConfiguration(tls);
    const qint64 readBuffer = request.attribute(ReadBufferAttribute).toLongLong();
    if (readBuffer <= 0 || request.attribute(QNetworkRequest::SynchronousRequestAttribute).toBool())
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    QNetworkReply* reply = nullptr;
    bool caught = false;
    {
        // A request without a body starts its transfer right here.
        const StartingScope scope(readBuffer, nullptr);
        reply = QNetworkAccessManager::createRequest(operation, request, outgoingData);
        caught = starting.caught;
    }
    const QString scheme = request.url().scheme();
    if (!caught && !outgoingData && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        static std::once_flag warned;
        std::call_once(warned, [] {
            qWarning().noquote() << "[Network] This Qt starts transfers the read buffer watch does not "
                                    "catch: a reply may take in more than its read buffer while its "
                                    "thread is held up";
        });
    }
    // The reply's own side: it lets the reading thread go on as its buffer is read.
    reply->setReadBufferSize(readBuffer);
    reply->installEventFilter(this);
    return reply;
}

bool BoundedAccessManager::eventFilter(QObject* watched, QEvent* event) {
    // A request with a body, and every redirect, start their transfer from a queued call on the reply.
    auto* reply = event->type() == QEvent::MetaCall ? qobject_cast<QNetworkReply*>(watched) : nullptr;
    if (!reply || reply->readBufferSize() <= 0)
        return QNetworkAccessManager::eventFilter(watched, event);
    const StartingScope scope(reply->readBufferSize(), reply);
    watched->event(event);
    return true;
}

BoundedAccessManager::WatchedTransfers BoundedAccessManager::watchedTransfers() {
    return {transfersCaught.load(), transfersSized.load()};
}

qint64 ReplyBounds::readBuffer() const {
    if (maxSize <= 0)
        return 0;
    return takeOut ? std::min(maxSize + 1, kTakeOutReadBuffer) : 2 * (maxSize + 1);
}

QByteArray BoundedTransfer::takeBody(QNetworkReply* reply) {
    QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
    if (received.isEmpty())
        return rest;
    received.append(rest);
    return std::exchange(received, {});
}

int ReplyGuard::timeLimit(int milliseconds) {
    const int cap = timeLimitCap;
    if (cap > 0 && (milliseconds <= 0 || milliseconds > cap))
        return cap;
    return milliseconds;
}

void ReplyGuard::setTimeLimitCapForTesting(int milliseconds) {
    timeLimitCap = milliseconds;
}

std::shared_ptr<BoundedTransfer> ReplyGuard::watch(QNetworkReply* reply, const ReplyBounds& bounds,
                                                   const QUrl& logUrl) {
    auto transfer = std::make_shared<BoundedTransfer>();
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [transfer] { transfer->requestSent = true; });
    const auto cut = [reply, transfer, logUrl](ReplyCutoff why) {
        if (transfer->cutoff != ReplyCutoff::None || reply->isFinished())
            return;
        transfer->cutoff = why;
        qWarning().noquote() << "[Network]"
                             << (why == ReplyCutoff::Deadline ? "deadline passed" : "reply too large")
                             << "- aborted:" << logSafeUrl(logUrl);
        reply->abort();
    };
    if (bounds.deadlineMs > 0) {
        auto* deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, reply, [cut] { cut(ReplyCutoff::Deadline); });
        QObject::connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
        deadline->start(bounds.deadlineMs);
    }
    const qint64 cap = bounds.maxSize;
    if (cap <= 0)
        return transfer;
    // A manager of another kind (a test's) leaves the size to these late calls, which reach the reading
    // thread only once the transfer has started, and not while it finds data every time it reads. A
    // request with a body starts on the next turn of the event loop: the size is set again then.
    if (const qint64 readBuffer = bounds.readBuffer(); reply->readBufferSize() <= 0) {
        reply->setReadBufferSize(readBuffer);
        QMetaObject::invokeMethod(
            reply, [reply, readBuffer] { reply->setReadBufferSize(readBuffer); }, Qt::QueuedConnection);
    }
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cut, cap] {
        bool known = false;
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && declared > cap)
            cut(ReplyCutoff::TooLarge);
    });
    // Every chunk raises readyRead (downloadProgress is throttled). A body taken out is taken at once: a
    // full read buffer can stall short of its size until it is read, and the byte past the cap ends it.
    const bool takeOut = bounds.takeOut;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, cut, cap, takeOut, transfer] {
        if (transfer->cutoff != ReplyCutoff::None)
            return;
        if (!takeOut) {
            if (reply->bytesAvailable() > cap)
                cut(ReplyCutoff::TooLarge);
            return;
        }
        // Read straight into the one buffer, and no further than the byte past the cap. Once the body is
        // past a chunk, the buffer takes the cap at once: grown step by step it would be copied at each
        // step, and held twice meanwhile. Pages not yet written cost no memory.
        QByteArray& received = transfer->received;
        const qint64 size = received.size();
        const qint64 wanted = std::min(reply->bytesAvailable(), cap + 1 - size);
        if (wanted <= 0)
            return;
        if (size + wanted > kTakeOutReadBuffer && received.capacity() <= cap)
            received.reserve(cap + 1);
        received.resize(size + wanted);
        received.resize(size + std::max<qint64>(0, reply->read(received.data() + size, wanted)));
        if (received.size() > cap)
            cut(ReplyCutoff::TooLarge);
    });
    return transfer;
}

#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

class QNetworkReply;

// Access manager whose replies never hold more unread body than their read buffer size, however long
// the thread that made them is held up. Qt hands a reply's read buffer size to the thread that reads the
// socket only by a queued call, which that thread drops until it has started the transfer: a size set
// after get() comes too late when the caller is preempted in between, and a thread that always finds
// data on a kept-alive connection never gets to it. This manager puts the size into each transfer inside
// the reading thread, as the transfer starts and before a byte is read; the same for the new transfer a
// redirect or a request with a body starts later. Its transfers speak HTTP/1.1 only: Qt's HTTP/2 takes in
// what the server sends whatever the read buffer size.
class BoundedAccessManager : public QNetworkAccessManager {
public:
    // Request attribute: the reply's read buffer size in bytes (qint64); absent or 0 leaves it unlimited.
    static constexpr QNetworkRequest::Attribute ReadBufferAttribute =
        static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 1);

    explicit BoundedAccessManager(QObject* parent = nullptr);

    // Starts watching transfers for the whole process (a manager does it too when it is built). Call it
    // on the main thread before another thread builds one of these: Qt's hook list is not guarded.
    static void watchTransfers();

    // What the watch has done in this process: Qt's transfer objects it caught starting with a read buffer
    // size to set, and those that took the size in their reading thread. The watch goes by Qt's private
    // names; on a Qt that no longer has them, these stay behind the transfers started.
    struct WatchedTransfers {
        int caught = 0;
        int sized = 0;
    };
    static WatchedTransfers watchedTransfers();

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Why a guard ended a transfer itself.
enum class ReplyCutoff { None, Deadline, TooLarge };

// The limits a guard holds a reply to: the largest body (0: none) and an overall deadline in milliseconds
// (0: none). The body is either taken out as it arrives, for the caller to collect from the transfer, or
// left in the reply for its own reader (a picture the QML engine decodes once it has it all).
struct ReplyBounds {
    qint64 maxSize = 0;
    int deadlineMs = 0;
    bool takeOut = true;

    // The read buffer a reply bounded so needs. One taken out needs no more than a chunk, or the peak
    // would reach twice the cap. One left in the reply must reach past the cap, and Qt's reading thread
    // stops short of a full buffer by as much as its last read (never more than the socket held, a few
    // megabytes): its buffer holds the cap twice.
    qint64 readBuffer() const;
};

// A transfer as a guard follows it: whether its request was sent, why the guard ended it, and the body
// taken out so far.
struct BoundedTransfer {
    // Qt wrote the request out (to the first address, or after a redirect or a resend): a failure after
    // that may have come after the server acted on it.
    bool requestSent = false;
    ReplyCutoff cutoff = ReplyCutoff::None;
    // One buffer, grown in place as the body comes: a body joined from chunks at the end would be held
    // twice for a moment.
    QByteArray received;

    // The whole body: what was taken out and what the reply still holds. The transfer holds nothing after.
    QByteArray takeBody(QNetworkReply* reply);
};

namespace ReplyGuard {
// Holds `reply` to `bounds`: the deadline ends a body that trickles in, a declared length above the cap
// ends the reply before its body, and the byte past the cap ends it at once. Each aborts the reply, which
// then finishes. `logUrl` names it in the log.
std::shared_ptr<BoundedTransfer> watch(QNetworkReply* reply, const ReplyBounds& bounds, const QUrl& logUrl);

// `milliseconds`, lowered to the test cap when one is set.
int timeLimit(int milliseconds);
// Test hook only: caps every time limit at `milliseconds` (0 lifts the cap).
void setTimeLimitCapForTesting(int milliseconds);
} // namespace ReplyGuard

#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class TunHelperProcess;

// The app's end of the TUN helper's pipe: starts the helper (through pkexec, or directly in tests),
// waits until it is ready, and hands it the engine configuration. Closing the pipe stops the helper's
// engine: the tunnel ends with this object, or, for a helper that does not answer, as soon as the helper
// reads the end of its input.
//
// Every call blocks until its answer, so it runs on the connection worker's thread, never the GUI's: the
// helper's "ready" and its replies are read as they come, not when a frame lets the loop look. The
// client and its process are used and let go on the thread that launched them.
class TunHelperClient {
public:
    // Asked between reads: true once the caller gave up what it waits for (the session ended, the app
    // quits).
    using Cancelled = std::function<bool()>;

    // Lets the helper go without waiting for it (see close()).
    ~TunHelperClient();

    // The exit code of a dismissed prompt; a launch given up by the caller reports it too.
    static constexpr int kLaunchCancelled = 126;

    // Starts `command` (program first) and returns once the helper reports ready, the process ended or
    // `cancelled` turned true (the launch is then taken down, and let go after 300 ms at most). On
    // failure returns null and sets `exitCode` (kLaunchCancelled when the prompt was dismissed or the
    // launch given up) and `errorText` (what the process wrote on its error output).
    static std::unique_ptr<TunHelperClient> launch(const QStringList& command, int* exitCode, QString* errorText,
                                                   const Cancelled& cancelled = {});

    // False also once a request went unanswered: the helper was told to end then, so that its late
    // reply is never taken for the answer to a later request. Safe from any thread.
    bool isRunning() const { return m_running.load(); }
    // Both return the helper's error text (one line of at most 200 characters), empty on success. A
    // request given up before it was sent is never sent; one given up while its answer is awaited ends
    // the helper (its late answer must not count).
    QString startEngine(const QByteArray& config, const Cancelled& cancelled = {});
    QString stopEngine(const Cancelled& cancelled = {});

    // Lets the helper go: ends the pipe (the helper stops its engine and exits) and waits at most `waitMs`
    // for its exit, the one wait there is. A helper still running then is left to end on its own: never
    // killed (a root helper cannot be) nor waited for again; what it still writes goes to the log.
    // Returns that helper's process id, 0 when it has ended. One still running is named in the log with
    // the command that ends it, at once, or with `adviseLater` only when adviseEnd() finds it still there.
    qint64 close(int waitMs, bool adviseLater = false);

    // Names helper `pid`, let go `waitedMs` before, with the command that ends it, if it still runs: one
    // that has ended since needs no one to end it.
    static void adviseEnd(qint64 pid, int waitedMs);

    // The process id of a helper (or launch) this process let go that has not ended yet, 0 when there is
    // none. Safe from any thread.
    static qint64 letGoStillRunning();

    // Called with its process id when a helper (or launch) let go still running has ended since, from the
    // event loop of the thread that let it go. Set once, before the first launch.
    static void setLetGoEndHandler(std::function<void(qint64 pid)> handler);

    // The command that ends a helper which does not answer, at once: only a signal no process can catch
    // ends it, and only root may send it to a root helper.
    static QString endCommand(qint64 pid) { return QStringLiteral("sudo kill -KILL %1").arg(pid); }

    void setReplyTimeout(int milliseconds) { m_replyTimeoutMs = milliseconds; }

    // Called once, from the event loop of the thread the client lives on, when the helper process ends
    // without being told to (its engine is gone with it), with a short cause for the log. Not called
    // from close() or the destructor.
    void setLostHandler(std::function<void(const QString& cause)> handler) { m_lostHandler = std::move(handler); }

private:
    explicit TunHelperClient(TunHelperProcess* helper);
    QString request(const QByteArray& message, const Cancelled& cancelled);
    void reportLost(const QString& cause);

    // Null once let go; from then on it owns itself.
    TunHelperProcess* m_helper;
    QMetaObject::Connection m_endWatch;
    std::atomic<bool> m_running{true};
    bool m_requestRunning = false;
    QString m_lostDuringRequest;
    std::function<void(const QString&)> m_lostHandler;
    int m_replyTimeoutMs;
};

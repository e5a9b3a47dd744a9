#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QProcess;

// The app's end of the TUN helper's pipe: starts the helper (through pkexec, or directly in tests),
// waits until it is ready, and hands it the engine configuration. Closing the pipe stops the helper's
// engine, so the tunnel never outlives this object.
class TunHelperClient {
public:
    ~TunHelperClient();

    // The exit code of a dismissed prompt; a launch given up because the app quits reports it too.
    static constexpr int kLaunchCancelled = 126;

    // Starts `command` (program first) and returns once the helper reports ready or the process ended,
    // which is while the system's prompt is open: the event loop turns meanwhile, so the window stays
    // live. On failure returns null and sets `exitCode` (kLaunchCancelled when the prompt was dismissed)
    // and `errorText` (what the process wrote on its error output).
    static std::unique_ptr<TunHelperClient> launch(const QStringList& command, int* exitCode,
                                                   QString* errorText);

    // False also once a request went unanswered: the helper was told to end then, so that its late
    // reply is never taken for the answer to a later request.
    bool isRunning() const;
    // Both return the helper's error text (one line of at most 200 characters), empty on success, and
    // wait for the answer with the event loop turning.
    QString startEngine(const QByteArray& config);
    QString stopEngine();

    void setReplyTimeout(int milliseconds) { m_replyTimeoutMs = milliseconds; }

    // Called once, from the event loop, when the helper process ends without being told to (its engine
    // is gone with it), with a short cause for the log. Not called from the destructor.
    void setLostHandler(std::function<void(const QString& cause)> handler) { m_lostHandler = std::move(handler); }

private:
    explicit TunHelperClient(std::unique_ptr<QProcess> process);
    QString request(const QByteArray& message);
    // The engine's output goes to the log as it comes, a line per line, so none of it piles up.
    void drainDiagnostics(bool all);
    void reportLost(const QString& cause);

    std::unique_ptr<QProcess> m_process;
    QByteArray m_diagnostics;
    bool m_abandoned = false;
    bool m_requestRunning = false;
    QString m_lostDuringRequest;
    std::function<void(const QString&)> m_lostHandler;
    int m_replyTimeoutMs;
};

#include "tunHelperClient.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>

#include <algorithm>
#include <set>
#include <utility>

#include <cerrno>
#include <signal.h>

// The helper's process, and what it wrote on its error output that is not logged yet. Never destroyed
// while the process runs: ~QProcess would kill it (a root helper cannot be) and wait up to 30 s.
class TunHelperProcess final : public QObject {
public:
    QProcess process;
    // Set, under the lock of the helpers kept, when it is let go still running: other threads read it
    // there, and never touch the process.
    qint64 pid = 0;

    // The engine's output goes to the log as it comes, a line per line, so none of it piles up.
    void startLogging() {
        if (!std::exchange(m_logging, true))
            connect(&process, &QProcess::readyReadStandardError, this, [this] { drainDiagnostics(false); });
        drainDiagnostics(false);
    }
    void drainDiagnostics(bool all);

    // Ends the pipe and waits at most `waitMs` for the exit. Then the object is gone, or, with its process
    // still running, kept until that process ends (what it writes meanwhile is logged): its process id is
    // returned then, else 0. See TunHelperClient::close() for `adviseLater`.
    static qint64 letGo(TunHelperProcess* helper, int waitMs, bool adviseLater = false);

private:
    QByteArray m_diagnostics;
    bool m_logging = false;
};

namespace {

constexpr int kReplyTimeoutMs = 30000;
constexpr int kExitWaitMs = 10000;
constexpr qsizetype kMaxReplyText = 200;
constexpr qsizetype kMaxLogLine = 500;
// How often a wait looks at its caller's cancellation; a line that comes ends the wait at once.
constexpr int kCancelCheckMs = 25;
// How long a launch given up waits for the prompt (or the helper past it) to go before letting it go.
constexpr int kCancelledLaunchWaitMs = 300;

// The helpers let go that still run. Reachable to the end, which never destroys them: the process's
// exit closes their pipes.
QBasicMutex keptLock;
std::set<TunHelperProcess*>& keptHelpers() {
    static auto* const kept = new std::set<TunHelperProcess*>;
    return *kept;
}

// Whether a process let go still runs. One whose thread ended before it did is never collected: it stays a
// zombie, so its number is not given to another process. Another user's process (a root helper) may be
// hidden from /proc; a signal then still tells whether it is there.
bool stillRuns(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')');
        const char state = end > 0 && end + 2 < line.size() ? line[end + 2] : 'X';
        return state != 'Z' && state != 'X';
    }
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

std::function<void(qint64)>& letGoEndHandler() {
    static auto* const handler = new std::function<void(qint64)>;
    return *handler;
}

// Waits in steps of kCancelCheckMs until `done`, the time runs out (a negative time never does) or
// `cancelled` turns true (`wasCancelled` tells the last). `step` waits at most the time it is given.
void waitUntil(const std::function<bool()>& done, const std::function<void(int)>& step, int timeoutMs,
               const TunHelperClient::Cancelled& cancelled, bool* wasCancelled) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (cancelled && cancelled()) {
            *wasCancelled = true;
            return;
        }
        const qint64 left = timeoutMs < 0 ? kCancelCheckMs : timeoutMs - clock.elapsed();
        if (left <= 0)
            return;
        step(int(std::min<qint64>(left, kCancelCheckMs)));
    }
}

// The helper's next line; null when the process ended first, the time ran out or the wait was given up.
QByteArray readLine(QProcess& process, int timeoutMs, const TunHelperClient::Cancelled& cancelled,
                    bool* wasCancelled) {
    waitUntil([&process] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
              [&process](int ms) { process.waitForReadyRead(ms); }, timeoutMs, cancelled, wasCancelled);
    return process.canReadLine() ? process.readLine() : QByteArray();
}

} // namespace

void TunHelperProcess::drainDiagnostics(bool all) {
    m_diagnostics += process.readAllStandardError();
    for (;;) {
        qsizetype end = m_diagnostics.indexOf('\n');
        if (end < 0 && (all || m_diagnostics.size() > kMaxLogLine))
            end = m_diagnostics.size();
        if (end < 0 || m_diagnostics.isEmpty())
            return;
        const QByteArray line = m_diagnostics.left(std::min(end, kMaxLogLine)).trimmed();
        m_diagnostics.remove(0, std::min(end + 1, m_diagnostics.size()));
        if (!line.isEmpty())
            qDebug().noquote() << "[TunHelper]" << QString::fromLocal8Bit(line);
    }
}

qint64 TunHelperProcess::letGo(TunHelperProcess* helper, int waitMs, bool adviseLater) {
    QProcess& process = helper->process;
    helper->startLogging();
    if (process.state() != QProcess::NotRunning) {
        // End of input is the helper's signal to stop its engine and exit.
        process.closeWriteChannel();
        if (waitMs > 0 && !process.waitForFinished(waitMs) && !adviseLater)
            TunHelperClient::adviseEnd(process.processId(), waitMs);
    }
    if (process.state() == QProcess::NotRunning) {
        helper->drainDiagnostics(true);
        delete helper;
        return 0;
    }
    {
        const QMutexLocker lock(&keptLock);
        helper->pid = process.processId();
        keptHelpers().insert(helper);
    }
    // A late reply is nobody's answer. Its end is noticed by the event loop of its thread; a thread that
    // ended first leaves it to the process's exit.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, helper,
                     [helper] { helper->process.readAllStandardOutput(); });
    QObject::connect(&process, &QProcess::finished, helper, [helper] {
        helper->drainDiagnostics(true);
        {
            const QMutexLocker lock(&keptLock);
            keptHelpers().erase(helper);
        }
        if (const auto& ended = letGoEndHandler())
            ended(helper->pid);
        helper->deleteLater();
    });
    return helper->pid;
}

void TunHelperClient::setLetGoEndHandler(std::function<void(qint64)> handler) {
    letGoEndHandler() = std::move(handler);
}

qint64 TunHelperClient::letGoStillRunning() {
    const QMutexLocker lock(&keptLock);
    for (const TunHelperProcess* helper : keptHelpers())
        if (helper->pid > 0 && stillRuns(helper->pid))
            return helper->pid;
    return 0;
}

void TunHelperClient::adviseEnd(qint64 pid, int waitedMs) {
    if (pid <= 0)
        return;
    if (!stillRuns(pid)) {
        qDebug().noquote()
            << QStringLiteral("[TunHelper] The helper (process %1) ended after the %2 ms waited for it")
                   .arg(pid)
                   .arg(waitedMs);
        return;
    }
    qWarning().noquote()
        << QStringLiteral("[TunHelper] The helper (process %1) did not exit within %2 ms after its "
                          "pipe closed; it is left to end on its own. To end it now: %3")
               .arg(pid)
               .arg(waitedMs)
               .arg(endCommand(pid));
}

TunHelperClient::TunHelperClient(TunHelperProcess* helper)
    : m_helper(helper)
    , m_replyTimeoutMs(kReplyTimeoutMs) {
    m_endWatch = QObject::connect(&m_helper->process, &QProcess::finished, m_helper,
                                  [this](int exitCode, QProcess::ExitStatus status) {
                                      m_running = false;
                                      reportLost(status == QProcess::CrashExit
                                                     ? QStringLiteral("the TUN helper was killed or crashed")
                                                     : QStringLiteral("the TUN helper exited with code %1")
                                                           .arg(exitCode));
                                  });
    m_helper->startLogging();
}

void TunHelperClient::reportLost(const QString& cause) {
    if (!m_lostHandler)
        return;
    // Never into a request that is still waiting on the helper: the request tells it when it returns.
    if (m_requestRunning) {
        m_lostDuringRequest = cause;
        return;
    }
    // Once only: the handler runs next.
    auto handler = std::exchange(m_lostHandler, nullptr);
    QMetaObject::invokeMethod(m_helper, [handler, cause] { handler(cause); }, Qt::QueuedConnection);
}

TunHelperClient::~TunHelperClient() {
    close(0);
}

qint64 TunHelperClient::close(int waitMs, bool adviseLater) {
    m_lostHandler = nullptr;
    m_running = false;
    if (!m_helper)
        return 0;
    QObject::disconnect(m_endWatch);
    return TunHelperProcess::letGo(std::exchange(m_helper, nullptr), waitMs, adviseLater);
}

std::unique_ptr<TunHelperClient> TunHelperClient::launch(const QStringList& command, int* exitCode,
                                                         QString* errorText, const Cancelled& cancelled) {
    auto* helper = new TunHelperProcess;
    QProcess& process = helper->process;
    process.setProgram(command.value(0));
    process.setArguments(command.mid(1));
    process.start();
    if (!process.waitForStarted()) {
        *exitCode = 127;
        *errorText = process.errorString();
        delete helper;
        return nullptr;
    }
    bool wasCancelled = false;
    const QByteArray first = readLine(process, -1, cancelled, &wasCancelled).trimmed();
    if (first == "ready" && !wasCancelled)
        return std::unique_ptr<TunHelperClient>(new TunHelperClient(helper));

    if (wasCancelled) {
        // The prompt is taken down; a helper already past it reads the end of its input and exits.
        process.terminate();
        TunHelperProcess::letGo(helper, kCancelledLaunchWaitMs);
        *exitCode = kLaunchCancelled;
        *errorText = QStringLiteral("the TUN helper's start was given up");
        return nullptr;
    }
    // It ended, or said something else: its exit code and error output say why.
    process.closeWriteChannel();
    waitUntil([&process] { return process.state() == QProcess::NotRunning; },
              [&process](int ms) { process.waitForFinished(ms); }, kExitWaitMs, cancelled, &wasCancelled);
    const bool ended = process.state() == QProcess::NotRunning;
    *exitCode = ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 127;
    if (*exitCode == 0)
        *exitCode = 1;
    *errorText = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (first.startsWith("error "))
        *errorText = QString::fromUtf8(first.mid(6));
    TunHelperProcess::letGo(helper, 0);
    return nullptr;
}

QString TunHelperClient::request(const QByteArray& message, const Cancelled& cancelled) {
    if (!isRunning())
        return QStringLiteral("the TUN helper is not running");
    // Given up before it went out: it never goes.
    if (cancelled && cancelled())
        return QStringLiteral("given up before it was sent");
    QProcess& process = m_helper->process;
    process.write(message);
    bool wasCancelled = false;
    m_requestRunning = true;
    const QByteArray reply = readLine(process, m_replyTimeoutMs, cancelled, &wasCancelled).trimmed();
    m_requestRunning = false;
    if (!m_lostDuringRequest.isEmpty())
        reportLost(std::exchange(m_lostDuringRequest, QString()));
    if (reply == "ok")
        return {};
    if (reply.startsWith("error "))
        return QString::fromUtf8(reply.mid(6)).left(kMaxReplyText);
    // Its answer may still come, and would then read as the answer to the next request: the helper
    // stops its engine and ends when its input closes.
    m_running = false;
    process.closeWriteChannel();
    if (wasCancelled) {
        qWarning().noquote() << "[TunHelper] The request was given up; the helper was told to end";
        return QStringLiteral("given up while the TUN helper answered");
    }
    qWarning().noquote() << "[TunHelper] No answer from the helper; it was told to end";
    return QStringLiteral("no answer from the TUN helper");
}

QString TunHelperClient::startEngine(const QByteArray& config, const Cancelled& cancelled) {
    return request("start " + QByteArray::number(config.size()) + '\n' + config, cancelled);
}

QString TunHelperClient::stopEngine(const Cancelled& cancelled) {
    return request("stop\n", cancelled);
}

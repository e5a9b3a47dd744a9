#include "tunHelperClient.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <utility>

namespace {

constexpr int kReplyTimeoutMs = 30000;
constexpr int kExitWaitMs = 10000;
constexpr qsizetype kMaxReplyText = 200;
constexpr qsizetype kMaxLogLine = 500;
// How often a wait looks at its caller's cancellation; a line that comes ends the wait at once.
constexpr int kCancelCheckMs = 25;

// The helper's next line; null when the process ended first, the time ran out (a negative time never
// does) or `cancelled` turned true (`wasCancelled` tells the last).
QByteArray readLine(QProcess& process, int timeoutMs, const TunHelperClient::Cancelled& cancelled,
                    bool* wasCancelled) {
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine() && process.state() != QProcess::NotRunning) {
        if (cancelled && cancelled()) {
            *wasCancelled = true;
            break;
        }
        const qint64 left = timeoutMs < 0 ? kCancelCheckMs : timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        process.waitForReadyRead(int(std::min<qint64>(left, kCancelCheckMs)));
    }
    return process.canReadLine() ? process.readLine() : QByteArray();
}

} // namespace

TunHelperClient::TunHelperClient(std::unique_ptr<QProcess> process)
    : m_process(std::move(process))
    , m_replyTimeoutMs(kReplyTimeoutMs) {
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError, m_process.get(),
                     [this] { drainDiagnostics(false); });
    QObject::connect(m_process.get(), &QProcess::finished, m_process.get(),
                     [this](int exitCode, QProcess::ExitStatus status) {
                         m_running = false;
                         reportLost(status == QProcess::CrashExit
                                        ? QStringLiteral("the TUN helper was killed or crashed")
                                        : QStringLiteral("the TUN helper exited with code %1").arg(exitCode));
                     });
    drainDiagnostics(false);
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
    QMetaObject::invokeMethod(m_process.get(), [handler, cause] { handler(cause); }, Qt::QueuedConnection);
}

TunHelperClient::~TunHelperClient() {
    close(kExitWaitMs);
}

void TunHelperClient::close(int waitMs) {
    m_lostHandler = nullptr;
    m_running = false;
    if (m_process->state() != QProcess::NotRunning) {
        // End of input is the helper's signal to stop the engine and exit; a root helper cannot be killed
        // from here anyway.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(waitMs))
            qWarning().noquote() << "[TunHelper] The helper did not exit within" << waitMs
                                 << "ms after its pipe closed";
    }
    QObject::disconnect(m_process.get(), nullptr, m_process.get(), nullptr);
    drainDiagnostics(true);
}

void TunHelperClient::drainDiagnostics(bool all) {
    m_diagnostics += m_process->readAllStandardError();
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

std::unique_ptr<TunHelperClient> TunHelperClient::launch(const QStringList& command, int* exitCode,
                                                         QString* errorText, const Cancelled& cancelled) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(command.value(0));
    process->setArguments(command.mid(1));
    process->start();
    if (!process->waitForStarted()) {
        *exitCode = 127;
        *errorText = process->errorString();
        return nullptr;
    }
    bool wasCancelled = false;
    const QByteArray first = readLine(*process, -1, cancelled, &wasCancelled).trimmed();
    if (first == "ready" && !wasCancelled)
        return std::unique_ptr<TunHelperClient>(new TunHelperClient(std::move(process)));

    process->closeWriteChannel();
    if (wasCancelled) {
        // The prompt is taken down; a helper already past it reads the end of its input and exits.
        process->terminate();
        process->waitForFinished(1000);
        *exitCode = kLaunchCancelled;
        *errorText = QStringLiteral("the TUN helper's start was given up");
        return nullptr;
    }
    process->waitForFinished(kExitWaitMs);
    *exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : 127;
    if (*exitCode == 0)
        *exitCode = 1;
    *errorText = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
    if (first.startsWith("error "))
        *errorText = QString::fromUtf8(first.mid(6));
    return nullptr;
}

QString TunHelperClient::request(const QByteArray& message, const Cancelled& cancelled) {
    if (!isRunning())
        return QStringLiteral("the TUN helper is not running");
    // Given up before it went out: it never goes.
    if (cancelled && cancelled())
        return QStringLiteral("given up before it was sent");
    m_process->write(message);
    bool wasCancelled = false;
    m_requestRunning = true;
    const QByteArray reply = readLine(*m_process, m_replyTimeoutMs, cancelled, &wasCancelled).trimmed();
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
    m_process->closeWriteChannel();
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

#include "tunHelperClient.h"

#include "localWait.h"

#include <QDebug>
#include <QProcess>

#include <algorithm>
#include <utility>

namespace {

constexpr int kReplyTimeoutMs = 30000;
constexpr qsizetype kMaxReplyText = 200;
constexpr qsizetype kMaxLogLine = 500;

// The helper's next line, waited for with the event loop turning; null when the process ended first, the
// time ran out or the application is quitting (`quitting` tells the last).
QByteArray readLine(QProcess& process, int timeoutMs, bool* quitting) {
    LocalWait wait(timeoutMs);
    const auto wake = [&wait] { wait.wake(); };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, wait.context(), wake);
    QObject::connect(&process, &QProcess::stateChanged, wait.context(), wake);
    const LocalWait::Result result =
        wait.until([&process] { return process.canReadLine() || process.state() == QProcess::NotRunning; });
    *quitting = result == LocalWait::Quitting;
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
                         reportLost(status == QProcess::CrashExit
                                        ? QStringLiteral("the TUN helper was killed or crashed")
                                        : QStringLiteral("the TUN helper exited with code %1").arg(exitCode));
                     });
    drainDiagnostics(false);
}

void TunHelperClient::reportLost(const QString& cause) {
    if (!m_lostHandler)
        return;
    // Never into a request that is still waiting on the helper (its wait turns the event loop): the
    // request tells it when it returns.
    if (m_requestRunning) {
        m_lostDuringRequest = cause;
        return;
    }
    // Once only: the handler runs next.
    auto handler = std::exchange(m_lostHandler, nullptr);
    QMetaObject::invokeMethod(m_process.get(), [handler, cause] { handler(cause); }, Qt::QueuedConnection);
}

TunHelperClient::~TunHelperClient() {
    m_lostHandler = nullptr;
    if (m_process->state() != QProcess::NotRunning) {
        // End of input is the helper's signal to stop the engine and exit; a root helper cannot be killed
        // from here anyway.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(10000))
            qWarning().noquote() << "[TunHelper] The helper did not exit after its pipe closed";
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
                                                         QString* errorText) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(command.value(0));
    process->setArguments(command.mid(1));
    process->start();
    if (!process->waitForStarted()) {
        *exitCode = 127;
        *errorText = process->errorString();
        return nullptr;
    }
    bool quitting = false;
    const QByteArray first = readLine(*process, -1, &quitting).trimmed();
    if (first == "ready")
        return std::unique_ptr<TunHelperClient>(new TunHelperClient(std::move(process)));

    process->closeWriteChannel();
    if (quitting) {
        // The prompt is taken down; a helper already past it reads the end of its input and exits.
        process->terminate();
        process->waitForFinished(3000);
        *exitCode = kLaunchCancelled;
        *errorText = QStringLiteral("the app quit while the TUN helper was starting");
        return nullptr;
    }
    process->waitForFinished(10000);
    *exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : 127;
    if (*exitCode == 0)
        *exitCode = 1;
    *errorText = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
    if (first.startsWith("error "))
        *errorText = QString::fromUtf8(first.mid(6));
    return nullptr;
}

bool TunHelperClient::isRunning() const {
    return !m_abandoned && m_process->state() == QProcess::Running;
}

QString TunHelperClient::request(const QByteArray& message) {
    if (!isRunning())
        return QStringLiteral("the TUN helper is not running");
    m_process->write(message);
    bool quitting = false;
    m_requestRunning = true;
    const QByteArray reply = readLine(*m_process, m_replyTimeoutMs, &quitting).trimmed();
    m_requestRunning = false;
    if (!m_lostDuringRequest.isEmpty())
        reportLost(std::exchange(m_lostDuringRequest, QString()));
    if (reply == "ok")
        return {};
    if (reply.startsWith("error "))
        return QString::fromUtf8(reply.mid(6)).left(kMaxReplyText);
    // Its answer may still come, and would then read as the answer to the next request: the helper
    // stops its engine and ends when its input closes.
    m_abandoned = true;
    m_process->closeWriteChannel();
    if (quitting) {
        qWarning().noquote() << "[TunHelper] The app is quitting; the helper was told to end";
        return QStringLiteral("the app is quitting");
    }
    qWarning().noquote() << "[TunHelper] No answer from the helper; it was told to end";
    return QStringLiteral("no answer from the TUN helper");
}

QString TunHelperClient::startEngine(const QByteArray& config) {
    return request("start " + QByteArray::number(config.size()) + '\n' + config);
}

QString TunHelperClient::stopEngine() {
    return request("stop\n");
}

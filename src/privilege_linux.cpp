#include "privilege.h"

#include "tunHelperClient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <memory>
#include <mutex>
#include <utility>

#include <unistd.h>

namespace {

// Set by tests only: the helper runs as the same user, from the build tree, in this runtime folder, and
// started through the given program in pkexec's place (one that takes its time or refuses, as a prompt).
constexpr char kTestRuntimeDirVariable[] = "TERVO_TEST_TUN_HELPER_RUNTIME_DIR";
constexpr char kTestLauncherVariable[] = "TERVO_TEST_TUN_HELPER_LAUNCHER";

// What adds each missing piece on Debian: the install of this build (helper, rule sets, polkit action),
// the package with pkexec, and an agent for desktops that start none.
QString installCommand() {
    return QStringLiteral("sudo cmake --install ") + QStringLiteral(TERVO_BUILD_TREE);
}
const QString kPkexecCommand = QStringLiteral("sudo apt-get install pkexec");
const QString kAgentCommand = QStringLiteral("sudo apt-get install lxpolkit; lxpolkit &");

// The helper that held the runtime folder at the last launch, when it is known: one this process let go
// (the failure kHelperNotEnded) or the one the refused helper named. Set on the worker's thread, read
// once the request's end was told.
qint64 folderHolder = 0;

// Whether the refused helper's text names a helper of this user whose app has ended (an earlier run's:
// this one is still running), and which process holds the folder (0 when it did not say).
bool leftByEarlierRun(const QString& refusal, qint64* holder) {
    static const QRegularExpression pattern(
        QStringLiteral("already running \\(process (\\d+)(?: of user (\\d+)(, whose app has ended)?)?\\)"));
    const QRegularExpressionMatch match = pattern.match(refusal);
    *holder = match.hasMatch() ? match.captured(1).toLongLong() : 0;
    return match.hasCaptured(3) && match.captured(2) == QString::number(::getuid());
}

// The app never runs as root: TUN mode runs the engine in the TUN helper, which pkexec starts under the
// helper's own polkit action. "Elevated" means that helper is up and listening on its pipe.
class SystemBackend final : public PrivilegeBackend {
public:
    SystemBackend() {
        TunHelperClient::setLetGoEndHandler(
            [](qint64 pid) { Q_EMIT ElevatedEngineWatch::instance()->letGoEnded(pid); });
    }

    // Asked from the GUI thread while the worker's thread launches or drops the helper.
    bool isElevated() const override {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_helper && m_helper->isRunning();
    }

    int launchElevated(const QString& program, const QStringList& arguments) override {
        // Both are looked for before either is reported, so one message names all that is missing.
        const QByteArray testRuntimeDir = qgetenv(kTestRuntimeDirVariable);
        const bool helperMissing = !QFileInfo(program).isExecutable();
        const QString pkexec =
            testRuntimeDir.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("pkexec")) : QString();
        const bool pkexecMissing = testRuntimeDir.isEmpty() && pkexec.isEmpty();
        if (helperMissing)
            qWarning().noquote() << "[Privilege] The TUN helper is not installed at" << program
                                 << "- install it with:" << installCommand();
        if (pkexecMissing)
            qWarning().noquote() << "[Privilege] TUN mode needs pkexec, which is not installed - install it"
                                    " with:"
                                 << kPkexecCommand;
        if (helperMissing || pkexecMissing)
            return helperMissing ? (pkexecMissing ? kHelperAndPkexecMissing : kHelperMissing)
                                 : kPkexecMissing;

        QStringList command;
        if (!testRuntimeDir.isEmpty()) {
            if (!qEnvironmentVariableIsEmpty(kTestLauncherVariable))
                command << qEnvironmentVariable(kTestLauncherVariable);
            command << program << QStringLiteral("--runtime-dir") << QString::fromLocal8Bit(testRuntimeDir);
        } else {
            // No text prompt on a terminal: the desktop's agent asks, or the request fails.
            command << pkexec << QStringLiteral("--disable-internal-agent") << program;
        }
        command << arguments;

        int exitCode = 0;
        QString errorText;
        // A helper that ended before, or was told to end, is let go first, without waiting for it.
        release(0, false);
        std::unique_ptr<TunHelperClient> helper =
            TunHelperClient::launch(command, &exitCode, &errorText, &Privilege::cancelled);
        if (helper) {
            helper->setLostHandler(
                [](const QString& cause) { Q_EMIT ElevatedEngineWatch::instance()->lost(cause); });
            const std::lock_guard<std::mutex> guard(m_lock);
            m_helper = std::move(helper);
            return 0;
        }
        if (errorText.contains(QLatin1String("authentication agent"))) {
            qWarning().noquote() << "[Privilege] TUN mode needs a polkit authentication agent in the desktop"
                                    " session, and none is running (" +
                                        errorText + QStringLiteral(") - add one with:")
                                 << kAgentCommand;
            return kAuthAgentMissing;
        }
        if (!errorText.isEmpty() && exitCode != kCancelled)
            qWarning().noquote() << "[Privilege] The TUN helper did not start:" << errorText;
        // Another helper holds the runtime folder: one this process let go that has not ended yet, one an
        // earlier run left, or another session's of the app (or another user's).
        if (exitCode == kHelperAlreadyRunning ||
            errorText.contains(QLatin1String("already running"), Qt::CaseInsensitive)) {
            folderHolder = TunHelperClient::letGoStillRunning();
            if (folderHolder)
                return kHelperNotEnded;
            return leftByEarlierRun(errorText, &folderHolder) ? kHelperLeft : kHelperRunning;
        }
        return exitCode;
    }

    bool runsEngine() const override { return isElevated(); }
    // The helper is only ever replaced or dropped on this same (the worker's) thread.
    QString startEngine(const QByteArray& config) override {
        return m_helper ? m_helper->startEngine(config, &Privilege::cancelled)
                        : QStringLiteral("the TUN helper is not running");
    }
    QString stopEngine() override {
        return m_helper ? m_helper->stopEngine(&Privilege::cancelled)
                        : QStringLiteral("the TUN helper is not running");
    }
    qint64 release(int waitMs, bool adviseLater) override {
        std::unique_ptr<TunHelperClient> gone;
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            gone = std::move(m_helper);
        }
        return gone ? gone->close(waitMs, adviseLater) : 0;
    }
    void adviseEnd(qint64 pid, int waitedMs) override { TunHelperClient::adviseEnd(pid, waitedMs); }

private:
    mutable std::mutex m_lock;
    std::unique_ptr<TunHelperClient> m_helper;
};

PrivilegeBackend* testBackend = nullptr;
ElevationFailure lastFailure = ElevationFailure::None;
thread_local std::function<bool()> cancelCheck;

PrivilegeBackend& backend() {
    // Never destroyed: the connection worker may still be inside a call while the process ends. What
    // it holds then goes with the process (a helper's pipe closes with it).
    static SystemBackend* const system = new SystemBackend;
    return testBackend ? *testBackend : *system;
}

// Only the installed, root-owned copy may run as root; the tests' same-user helper comes from the build.
QString helperProgram() {
    if (!qEnvironmentVariableIsEmpty(kTestRuntimeDirVariable))
        return QCoreApplication::applicationDirPath() + QStringLiteral("/tervo-tun-helper");
    return QStringLiteral(TERVO_TUN_HELPER_PATH);
}

bool startHelper() {
    const QString program = helperProgram();
    qDebug().noquote() << "[Privilege] Requesting elevation for the TUN helper:" << program;
    const int result = backend().launchElevated(program, {});
    // The causes the backend names; any other code is a failure the log tells.
    static constexpr std::pair<int, ElevationFailure> kCauses[] = {
        {0, ElevationFailure::None},
        {PrivilegeBackend::kCancelled, ElevationFailure::Cancelled},
        {PrivilegeBackend::kHelperMissing, ElevationFailure::HelperMissing},
        {PrivilegeBackend::kPkexecMissing, ElevationFailure::PkexecMissing},
        {PrivilegeBackend::kHelperAndPkexecMissing, ElevationFailure::HelperAndPkexecMissing},
        {PrivilegeBackend::kAuthAgentMissing, ElevationFailure::AuthAgentMissing},
        {PrivilegeBackend::kHelperRunning, ElevationFailure::HelperRunning},
        {PrivilegeBackend::kHelperNotEnded, ElevationFailure::HelperNotEnded},
        {PrivilegeBackend::kHelperLeft, ElevationFailure::HelperLeft},
    };
    lastFailure = ElevationFailure::Failed;
    for (const auto& [code, failure] : kCauses)
        if (code == result)
            lastFailure = failure;
    if (lastFailure == ElevationFailure::None)
        qDebug().noquote() << "[Privilege] Elevation granted, the TUN helper is running";
    else if (lastFailure == ElevationFailure::Cancelled)
        qDebug().noquote() << "[Privilege] User cancelled the elevation prompt";
    else if (lastFailure == ElevationFailure::HelperRunning)
        qWarning().noquote() << QStringLiteral("[Privilege] Another TUN helper is already running (%1another "
                                               "session or user of this machine is in TUN mode)")
                                    .arg(folderHolder ? QStringLiteral("process %1; ").arg(folderHolder)
                                                      : QString());
    else if (lastFailure == ElevationFailure::HelperNotEnded || lastFailure == ElevationFailure::HelperLeft)
        qWarning().noquote() << QStringLiteral("[Privilege] The TUN helper %1 (process %2) has not ended yet "
                                               "and still holds its folder. To end it now: %3")
                                    .arg(lastFailure == ElevationFailure::HelperLeft
                                             ? QStringLiteral("an earlier run of this app left")
                                             : QStringLiteral("this app let go"))
                                    .arg(folderHolder)
                                    .arg(TunHelperClient::endCommand(folderHolder));
    else if (lastFailure == ElevationFailure::Failed)
        qWarning().noquote() << "[Privilege] The elevation request failed with code:" << result;
    return lastFailure == ElevationFailure::None;
}

} // namespace

ElevatedEngineWatch* ElevatedEngineWatch::instance() {
    // Never destroyed, like the backend whose helper reports through it.
    static ElevatedEngineWatch* const watch = new ElevatedEngineWatch;
    return watch;
}

void Privilege::setBackendForTesting(PrivilegeBackend* replacement) {
    testBackend = replacement;
}

bool Privilege::hasElevatedPrivileges() {
    return backend().isElevated();
}

bool Privilege::canRequestElevation() {
    return true;
}

QString Privilege::getElevationExplanation() {
    return QObject::tr(
        "TUN mode requires administrator privileges to create a virtual network adapter.\n\n"
        "Your system will ask for your permission to start the app's TUN helper as administrator.");
}

bool Privilege::usesNativeVpnApi() {
    return false;
}

bool Privilege::requiresPasswordInput() {
    return false;
}

bool Privilege::requestElevation(const QString& reason) {
    Q_UNUSED(reason);
    return startHelper();
}

bool Privilege::requestElevationWithPassword(const QString& reason, const QString& password) {
    Q_UNUSED(reason);
    Q_UNUSED(password);
    return startHelper();
}

ElevationFailure Privilege::lastElevationFailure() {
    return lastFailure;
}

QString Privilege::elevationRemedy() {
    switch (lastFailure) {
    case ElevationFailure::HelperMissing:
        return installCommand();
    case ElevationFailure::PkexecMissing:
        return kPkexecCommand;
    case ElevationFailure::HelperAndPkexecMissing:
        return kPkexecCommand + QStringLiteral(" && ") + installCommand();
    case ElevationFailure::AuthAgentMissing:
        return kAgentCommand;
    case ElevationFailure::HelperNotEnded:
    case ElevationFailure::HelperLeft:
        return TunHelperClient::endCommand(folderHolder);
    default:
        return QString();
    }
}

bool Privilege::runsElevatedEngine() {
    return backend().runsEngine();
}

QString Privilege::startElevatedEngine(const QByteArray& config) {
    return backend().startEngine(config);
}

QString Privilege::stopElevatedEngine() {
    return backend().stopEngine();
}

qint64 Privilege::releaseElevatedEngine(int waitMs, bool adviseLater) {
    return backend().release(waitMs, adviseLater);
}

void Privilege::adviseEndOfElevatedEngine(qint64 pid, int waitedMs) {
    backend().adviseEnd(pid, waitedMs);
}

void Privilege::setCancelCheck(std::function<bool()> check) {
    cancelCheck = std::move(check);
}

bool Privilege::cancelled() {
    return cancelCheck && cancelCheck();
}

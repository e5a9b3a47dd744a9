#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// What elevation needs from the operating system; tests install a fake.
class PrivilegeBackend {
public:
    virtual ~PrivilegeBackend() = default;
    virtual bool isElevated() const = 0;
    // Starts the elevated `program` with `arguments` and returns once the user answered the prompt and it
    // was started: 0 on success, kCancelled when the prompt was dismissed (or the caller gave the launch
    // up, see Privilege::cancelled()), one of the causes below when it is known, another code when the
    // attempt failed. Called on the connection worker's thread: it may block.
    virtual int launchElevated(const QString& program, const QStringList& arguments) = 0;

    // The engine that the elevated program runs for this process (Linux: the TUN helper). A backend
    // without one leaves the engine to the process itself.
    virtual bool runsEngine() const { return false; }
    virtual QString startEngine(const QByteArray& config) {
        Q_UNUSED(config);
        return QStringLiteral("no elevated engine");
    }
    virtual QString stopEngine() { return QStringLiteral("no elevated engine"); }
    // Lets the elevated program go (Linux: closes the helper's pipe, which stops its engine and ends it),
    // waiting at most `waitMs` for it and no more, on any thread: one still running then ends on its own,
    // and its process id is returned (0 when it has ended). Such a one is named in the log with the
    // command that ends it: at once, or with `adviseLater` only when adviseEnd() finds it still there.
    virtual qint64 release(int waitMs, bool adviseLater) {
        Q_UNUSED(waitMs);
        Q_UNUSED(adviseLater);
        return 0;
    }
    virtual void adviseEnd(qint64 pid, int waitedMs) {
        Q_UNUSED(pid);
        Q_UNUSED(waitedMs);
    }

    static constexpr int kCancelled = 126;
    // The TUN helper's exit code when another helper already holds its runtime folder; its error text is
    // then "another TUN helper is already running", followed by what it could tell of the holder:
    // " (process <pid> of user <uid>)", with ", whose app has ended" before the ")" when it outlived the
    // process that started it.
    static constexpr int kHelperAlreadyRunning = 4;
    // Causes the window names, with what to install; outside the range of exit codes.
    static constexpr int kHelperMissing = 1001;
    static constexpr int kPkexecMissing = 1002;
    static constexpr int kAuthAgentMissing = 1003;
    static constexpr int kHelperRunning = 1004;
    static constexpr int kHelperAndPkexecMissing = 1005;
    // The helper holding the runtime folder is one this process let go, which has not ended yet.
    static constexpr int kHelperNotEnded = 1006;
    // It is one this user's app started in an earlier run, and that app has ended.
    static constexpr int kHelperLeft = 1007;
};

// Tells the app that the elevated engine ended without being asked (its helper process ended).
// Backends emit it from an event loop (perhaps the connection worker's), never from inside a start or stop.
class ElevatedEngineWatch final : public QObject {
    Q_OBJECT

public:
    static ElevatedEngineWatch* instance();

Q_SIGNALS:
    void lost(const QString& cause);
    // An elevated program let go while it still ran (see PrivilegeBackend::release) has ended since.
    void letGoEnded(qint64 pid);
};

// Why the last elevation request did not start the helper.
enum class ElevationFailure {
    None,
    Cancelled,
    HelperMissing,
    PkexecMissing,
    HelperAndPkexecMissing,
    AuthAgentMissing,
    HelperRunning,
    HelperNotEnded,
    HelperLeft,
    Failed
};

// Platform functions that query and request administrator rights for TUN mode.
class Privilege {
public:
    Privilege() = delete;

    static bool hasElevatedPrivileges();
    static bool canRequestElevation();
    static QString getElevationExplanation();
    static bool usesNativeVpnApi();
    static bool requiresPasswordInput();
#if defined(Q_OS_WIN)
    static bool restartWithElevation(const QString& reason);
#endif
    static bool requestElevation(const QString& reason);
    static bool requestElevationWithPassword(const QString& reason, const QString& password);
    static ElevationFailure lastElevationFailure();
    // The shell command that adds what the last failure found missing on this machine; empty when the
    // failure has no such remedy.
    static QString elevationRemedy();

    // The engine of the elevated helper, when there is one: the configuration travels over its pipe.
    // The start and stop return the engine's error text, empty on success. Like the requests for
    // elevation they block, so they run on the connection worker's thread, and are given up as a prompt
    // is (see setCancelCheck): the helper is then told to end.
    static bool runsElevatedEngine();
    static QString startElevatedEngine(const QByteArray& config);
    static QString stopElevatedEngine();
    // The process id of the helper when it still runs after the wait (it ends on its own), else 0. See
    // PrivilegeBackend::release() for `adviseLater`.
    static qint64 releaseElevatedEngine(int waitMs, bool adviseLater = false);
    // Names helper `pid`, released `waitedMs` before with `adviseLater`, and how to end it, if it still runs.
    static void adviseEndOfElevatedEngine(qint64 pid, int waitedMs);

    // The calling thread's work is given up once `check` turns true: a prompt is taken down, a request
    // not yet sent is not sent, one awaiting its answer stops waiting. Set by the worker around each piece
    // of work; empty: never.
    static void setCancelCheck(std::function<bool()> check);
    static bool cancelled();

    // Test hook: null restores the system backend. The caller keeps ownership.
    static void setBackendForTesting(PrivilegeBackend* backend);
};

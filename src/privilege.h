#pragma once

#include <QString>
#include <QStringList>

// What elevation needs from the operating system; tests install a fake.
class PrivilegeBackend {
public:
    virtual ~PrivilegeBackend() = default;
    virtual bool isElevated() const = 0;
    // Starts `program` with `arguments` elevated and returns once the user answered the prompt and the
    // elevated copy was started: 0 on success, kCancelled when the prompt was dismissed, another code when
    // the attempt failed.
    virtual int launchElevated(const QString& program, const QStringList& arguments) = 0;

    static constexpr int kCancelled = 126;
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
    static bool restartWithElevation(const QString& reason);
    static bool requestElevation(const QString& reason);
    static bool requestElevationWithPassword(const QString& reason, const QString& password);

    // Test hook: null restores the system backend. The caller keeps ownership.
    static void setBackendForTesting(PrivilegeBackend* backend);
};

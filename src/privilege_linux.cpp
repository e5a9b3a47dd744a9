#include "privilege.h"

#include <QCoreApplication>
#include <QDebug>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

namespace {

// Elevated means effective uid 0. The relaunch goes through pkexec, which blocks for the prompt; a small
// shell detaches the elevated copy so pkexec returns as soon as it has been started, as the prompt's
// answer. The program path travels as a positional argument, never as shell text.
class SystemBackend final : public PrivilegeBackend {
public:
    bool isElevated() const override { return geteuid() == 0; }

    int launchElevated(const QString& program, const QStringList& arguments) override {
        // pkexec clears the environment; the elevated copy needs the user's display, session bus and
        // folders to find the same settings and data.
        static const char* const kPassed[] = {"DISPLAY",
                                              "XAUTHORITY",
                                              "WAYLAND_DISPLAY",
                                              "XDG_RUNTIME_DIR",
                                              "HOME",
                                              "XDG_CONFIG_HOME",
                                              "XDG_DATA_HOME",
                                              "XDG_CACHE_HOME",
                                              "DBUS_SESSION_BUS_ADDRESS",
                                              "QT_QPA_PLATFORM",
                                              "LANG"};
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QStringList pkexecArgs{QStringLiteral("/usr/bin/env")};
        for (const char* name : kPassed) {
            const QString key = QString::fromLatin1(name);
            if (env.contains(key))
                pkexecArgs << key + QLatin1Char('=') + env.value(key);
        }
        pkexecArgs << QStringLiteral("/bin/sh") << QStringLiteral("-c")
                   << QStringLiteral("prog=\"$0\"; setsid \"$prog\" \"$@\" </dev/null >/dev/null 2>&1 &")
                   << program << arguments;
        QProcess pkexec;
        pkexec.start(QStringLiteral("pkexec"), pkexecArgs);
        if (!pkexec.waitForStarted())
            return 127;
        pkexec.waitForFinished(-1);
        return pkexec.exitStatus() == QProcess::NormalExit ? pkexec.exitCode() : 127;
    }
};

PrivilegeBackend* testBackend = nullptr;

PrivilegeBackend& backend() {
    static SystemBackend system;
    return testBackend ? *testBackend : system;
}

} // namespace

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
    return QObject::tr("TUN mode requires administrator privileges to create a virtual network adapter.\n\n"
                       "Your system will ask for your permission to run this app as administrator.");
}

bool Privilege::usesNativeVpnApi() {
    return false;
}

bool Privilege::requiresPasswordInput() {
    return false;
}

bool Privilege::restartWithElevation(const QString& reason) {
    Q_UNUSED(reason);
    const QString program = QCoreApplication::applicationFilePath();
    qDebug().noquote() << "[Privilege] Requesting UAC elevation for:" << program;
    // Only the marker travels: the rest of the command line could carry anything into a root process.
    const int result = backend().launchElevated(program, {QStringLiteral("--tun-enabled")});
    if (result == 0) {
        qDebug().noquote() << "[Privilege] UAC elevation granted, restarting";
        // Not quit(): a window that refuses to close would keep this copy running beside the elevated one.
        QCoreApplication::exit(0);
        return true;
    }
    if (result == PrivilegeBackend::kCancelled)
        qDebug().noquote() << "[Privilege] User cancelled UAC prompt";
    else
        qWarning().noquote() << "[Privilege] ShellExecuteEx failed with error:"
                             << static_cast<unsigned>(result);
    return false;
}

bool Privilege::requestElevation(const QString& reason) {
    return restartWithElevation(reason);
}

bool Privilege::requestElevationWithPassword(const QString& reason, const QString& password) {
    Q_UNUSED(password);
    return restartWithElevation(reason);
}

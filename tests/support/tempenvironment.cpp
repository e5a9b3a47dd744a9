/*
 * Moves the process into temporary per-user folders and back. The constructor saves each variable
 * with a flag for whether it was set, creates the folders, sets the variables and resets the
 * settings paths last, because that step reads the new variables. The destructor goes in the same
 * order: variables first, then paths. The environment and the QSettings paths belong to the whole
 * process, so objects that overlap must end in reverse order.
 */
#include "tempenvironment.h"

#include "utils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace {

const char* const Variables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_RUNTIME_DIR"};

// QSettings caches its user-scope folder at first use; point it at the current XDG config folder. The
// program's copies of the files it read go too (what it wrote before is on disk first).
void resetSettingsPaths() {
    SettingsFile::forgetForTesting();
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
}

} // namespace

TempEnvironment::TempEnvironment() {
    for (const char* name : Variables) {
        // qgetenv() gives an empty array for an unset variable and for an empty one; the flag
        // tells the destructor which to unset.
        wasSet.insert(name, qEnvironmentVariableIsSet(name));
        previous.insert(name, qgetenv(name));
    }
    // The values are saved by now, so the destructor also works after this early return.
    if (!dir.isValid())
        return;
    for (const char* sub : {"home", "config", "data", "cache", "runtime"})
        QDir(dir.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(runtimeDir(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", cacheHome().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtimeDir().toLocal8Bit());
    resetSettingsPaths();
}

TempEnvironment::~TempEnvironment() {
    for (const char* name : Variables) {
        if (wasSet.value(name))
            qputenv(name, previous.value(name));
        else
            qunsetenv(name);
    }
    resetSettingsPaths();
}

void TempEnvironment::clearSettings() {
    SettingsFile::forgetForTesting();
    // Hidden takes in dot files; the folders themselves stay.
    QDirIterator files(configHome(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        QFile::remove(files.next());
}

QString TempEnvironment::appDataDir() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString TempEnvironment::settingsFilePath() {
    return AppSettings::create().fileName();
}

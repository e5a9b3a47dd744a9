#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QString>

// The per-user application-data directory, created (owner-only) with its parents when missing.
// Throws std::runtime_error("Failed to create app data directory") when it cannot be made.
QString ensureAppDataDir();

// Makes the settings file owner-only, creating it empty when missing; later saves keep its permissions.
// Call once the organisation and application names are set.
void restrictSettingsFile();

// The one INI settings file every part of the program shares.
class AppSettings {
public:
    AppSettings() = delete;

    // Returned as a prvalue, so the settings object is built in place for the caller.
    static QSettings create() {
        return QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                         QCoreApplication::applicationName());
    }
};

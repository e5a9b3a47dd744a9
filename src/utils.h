#pragma once

#include "settingsFile.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QString>

#include <initializer_list>
#include <utility>

// The per-user application-data directory, created (owner-only) with its parents when missing.
// Throws std::runtime_error("Failed to create app data directory") when it cannot be made.
QString ensureAppDataDir();
// The same for the folder at `path` (the application-data directory as found earlier); false when it
// cannot be made.
bool makeAppDataDir(const QString& path);

// Where a file dialog starts: the first of `folders` (standard locations) that exists, else the home
// folder; always an absolute path, so a dialog never starts in the working folder.
QString dialogStartFolder(std::initializer_list<QStandardPaths::StandardLocation> folders);

// A text from outside (a panel message, a server's reply) as the interface may show it: control characters
// and line breaks become spaces, and it is cut to a few hundred characters with an ellipsis.
QString displayText(const QString& text);

// The one INI settings file every part of the program shares, as this process holds it (settingsFile.h).
class AppSettings {
public:
    AppSettings() = delete;

    static SettingsFile& create() { return SettingsFile::app(); }
};

// Holder of a process-wide object that owns Qt resources (an access manager, a database connection...).
// The object is deleted while the application object is being destroyed (a Qt post routine), so it never
// outlives Qt's own teardown; a use after that makes a fresh one. Typical use in a singleton:
//     MyHandler* MyHandler::getInstance()
//     { return AppScopedSingleton<MyHandler>::instance([] { return new MyHandler(); }); }
template <typename T> class AppScopedSingleton {
public:
    AppScopedSingleton() = delete;

    // The current instance, made by `make` (returning a new T*) on first use.
    template <typename Make> static T* instance(Make&& make) {
        if (!current) {
            current = std::forward<Make>(make)();
            qAddPostRoutine(&destroy);
        }
        return current;
    }

    // The current instance or null, without making one.
    static T* existing() { return current; }

    // Deletes the instance now (the post routine calls this too).
    static void destroy() { delete std::exchange(current, nullptr); }

private:
    static inline T* current = nullptr;
};

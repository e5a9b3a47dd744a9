#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

// Fresh per-user folders inside one process: HOME and the XDG folders point into a new temporary folder
// (removed with the object), and QSettings' user-scope paths, and the program's settings files, follow. The
// destructor restores the previous values. Tests already run with their own HOME (tests/isolated.sh); use
// this where a test needs a clean slate again, e.g. one per test function.
class TempEnvironment {
public:
    TempEnvironment();
    ~TempEnvironment();

    TempEnvironment(const TempEnvironment&) = delete;
    TempEnvironment& operator=(const TempEnvironment&) = delete;

    bool isValid() const { return dir.isValid(); }
    QString root() const { return dir.path(); }
    QString home() const { return path(QStringLiteral("home")); }
    QString configHome() const { return path(QStringLiteral("config")); }
    QString dataHome() const { return path(QStringLiteral("data")); }
    QString cacheHome() const { return path(QStringLiteral("cache")); }
    QString runtimeDir() const { return path(QStringLiteral("runtime")); }
    QString path(const QString& relative) const { return dir.path() + u'/' + relative; }

    // A clean slate for the next test in the same folders: the program's settings files go, and its
    // copies of them. Cheaper than a new environment per test: on a busy disk each folder's removal
    // waits for the file system's journal.
    void clearSettings();

    // What QStandardPaths::AppDataLocation now gives (not created).
    static QString appDataDir();
    // The INI file that AppSettings::create() holds now.
    static QString settingsFilePath();

private:
    QTemporaryDir dir;
    QHash<QByteArray, QByteArray> previous; // unset variables are absent
    QHash<QByteArray, bool> wasSet;
};

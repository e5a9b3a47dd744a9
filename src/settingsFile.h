#pragma once

#include <QMap>
#include <QMutex>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

// A settings file as this process sees it: read once into memory, changed there at once, and written to
// disk by the disk writer (diskWriter.h), many changes in one write. Every part of the program reaches its
// settings files through here: no thread with a window waits on the disk for them, and none holds a
// QSettings of its own on a file the writer syncs (QSettings locks a file's shared state while it writes).
// The file keeps QSettings' format; another process's changes to other keys are kept at each write. A file
// is owner-only, and so is every copy its save makes. Before its first save, the leftovers of a save
// killed midway are removed, and a file that could not be read in full is told in the log; its next save
// writes what could be read with the change. A change that leaves the file as it is writes nothing. A change
// whose save failed goes with the next save, and is tried once more as the writer stops.
class SettingsFile {
public:
    // The application's INI file (organisation and application names, user scope).
    static SettingsFile& app();
    // The platform's default settings store of the application (the theme, and the language choice of
    // earlier versions, live there).
    static SettingsFile& platformDefault();
    // The INI file at `path`; the platform's default store for an empty path.
    static SettingsFile& at(const QString& path);

    QString fileName() const { return m_path; }

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    bool contains(const QString& key) const;
    QStringList allKeys() const;
    void setValue(const QString& key, const QVariant& value);
    // A key, or a group with every key under it, as QSettings::remove; every key for an empty one.
    void remove(const QString& key);
    void clear() { remove(QString()); }

    // Tests only: writes what is pending, then forgets every file read so far, so the next use reads the
    // files again (after the test moved the user's folders, or wrote a file itself).
    static void forgetForTesting();

    SettingsFile(const QString& path, QSettings::Format format);
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

private:
    struct Change {
        QString key;
        std::optional<QVariant> value; // none: removed
    };

    // Called with the lock held; gives it up before it posts the write.
    void queue(QMutexLocker<QMutex>& locked, Change change);
    void write(); // on the writer

    const QString m_path;
    const QSettings::Format m_format;
    mutable QMutex m_lock;
    QMap<QString, QVariant> m_values;
    std::vector<Change> m_pending;
    bool m_writeQueued = false;
    bool m_retryAtStop = false; // a failed save asked the writer's stop to try once more

};

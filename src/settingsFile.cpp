#include "settingsFile.h"

#include "diskWriter.h"

#include <QCoreApplication>
#include <QDebug>

#include <map>
#include <memory>

namespace {

QMutex registryLock;
// Every file read so far, by path. Never destroyed, so a queued write always finds its file, at exit() too.
std::map<QString, std::unique_ptr<SettingsFile>>& registry() {
    static auto* const files = new std::map<QString, std::unique_ptr<SettingsFile>>;
    return *files;
}
// Found once each: a QSettings made to learn them would read the file again.
QString appPath;
QString platformPath;

} // namespace

SettingsFile::SettingsFile(const QString& path, QSettings::Format format)
    : m_path(path)
    , m_format(format) {
    const QSettings stored(path, format);
    for (const QString& key : stored.allKeys())
        m_values.insert(key, stored.value(key));
    m_readFailed = stored.status() != QSettings::NoError;
}

SettingsFile& SettingsFile::app() {
    QString path;
    {
        const QMutexLocker locked(&registryLock);
        if (appPath.isEmpty())
            appPath = QSettings(QSettings::IniFormat, QSettings::UserScope,
                                QCoreApplication::organizationName(), QCoreApplication::applicationName())
                          .fileName();
        path = appPath;
    }
    return at(path);
}

SettingsFile& SettingsFile::platformDefault() {
    return at(QString());
}

SettingsFile& SettingsFile::at(const QString& path) {
    const QMutexLocker locked(&registryLock);
    if (platformPath.isEmpty())
        platformPath = QSettings().fileName();
    const bool platform = path.isEmpty() || path == platformPath;
    const QString key = platform ? platformPath : path;
    auto& files = registry();
    auto found = files.find(key);
    if (found == files.end())
        found = files
                    .emplace(key, std::make_unique<SettingsFile>(key, platform ? QSettings::NativeFormat
                                                                               : QSettings::IniFormat))
                    .first;
    return *found->second;
}

QVariant SettingsFile::value(const QString& key, const QVariant& fallback) const {
    const QMutexLocker locked(&m_lock);
    return m_values.value(key, fallback);
}

bool SettingsFile::contains(const QString& key) const {
    const QMutexLocker locked(&m_lock);
    return m_values.contains(key);
}

QStringList SettingsFile::allKeys() const {
    const QMutexLocker locked(&m_lock);
    return m_values.keys();
}

void SettingsFile::setValue(const QString& key, const QVariant& value) {
    QMutexLocker locked(&m_lock);
    m_values.insert(key, value);
    queue(locked, {key, value});
}

void SettingsFile::remove(const QString& key) {
    QMutexLocker locked(&m_lock);
    const QString group = key + QLatin1Char('/');
    for (auto it = m_values.begin(); it != m_values.end();)
        it = key.isEmpty() || it.key() == key || it.key().startsWith(group) ? m_values.erase(it)
                                                                            : std::next(it);
    queue(locked, {key, std::nullopt});
}

// Under the same lock as the change in memory: two threads changing one key queue their writes in the
// order their values landed, so the file ends with the value memory holds.
void SettingsFile::queue(QMutexLocker<QMutex>& locked, Change change) {
    m_pending.push_back(std::move(change));
    if (std::exchange(m_writeQueued, true))
        return;
    // Outside the lock: once the writer has stopped, the write runs here and now.
    locked.unlock();
    DiskWriter::post([this] { write(); });
}

void SettingsFile::write() {
    std::vector<Change> changes;
    {
        const QMutexLocker locked(&m_lock);
        changes.swap(m_pending);
        m_writeQueued = false;
    }
    QSettings stored(m_path, m_format);
    for (const Change& change : changes) {
        if (change.value)
            stored.setValue(change.key, *change.value);
        else
            stored.remove(change.key);
    }
    stored.sync();
    if (stored.status() != QSettings::NoError)
        qWarning().noquote() << "[Settings] Could not write" << m_path;
}

void SettingsFile::forgetForTesting() {
    DiskWriter::drain();
    const QMutexLocker locked(&registryLock);
    registry().clear();
    appPath.clear();
    platformPath.clear();
}

#include "settingsFile.h"

#include "diskWriter.h"
#include "log.h"
#include "ownerOnly.h"
#include "wholeFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <functional>
#include <iterator>

#include <map>
#include <memory>
#include <optional>

#include <sys/stat.h>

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

QByteArray contentOf(const QString& path, QString* failure) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        return file.readAll();
    if (file.exists())
        *failure = file.errorString();
    return {};
}

// A copy of `content` at `copy`, made owner-only: the settings hold the account and the engine's secret.
QString makeCopy(const QString& copy, const QByteArray& content) {
    QFile file(copy);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered, OwnerOnlyFile) ||
        file.write(content) != content.size())
        return file.errorString();
    return {};
}

// Every key of `settings` with its value, as it holds them now (its changes not yet written too).
QMap<QString, QVariant> valuesOf(const QSettings& settings) {
    QMap<QString, QVariant> values;
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

// Whether the two hold the same keys with the same values, each of the same type: QVariant's own comparison
// converts ("1" equals true), where the file would be written anew.
bool sameValues(const QMap<QString, QVariant>& one, const QMap<QString, QVariant>& other) {
    if (one.size() != other.size())
        return false;
    for (auto it = one.begin(), there = other.begin(); it != one.end(); ++it, ++there)
        if (it.key() != there.key() || it->metaType() != there->metaType() || *it != *there)
            return false;
    return true;
}

ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// `change` made in the scratch copy through QSettings: the keys the copy holds once written, or none when
// the change leaves every key as it was (a key the file lacks removed, a key set and removed again: QSettings
// has nothing to write, and the file already holds what was asked) or the copy could not be written, and
// then `failure` says why.
std::optional<QStringList> changeCopy(const QString& scratch, QSettings::Format format,
                                      const std::function<void(QSettings&)>& change, QString* failure) {
    const ino_t before = inodeOf(scratch);
    QSettings stored(scratch, format);
    const QMap<QString, QVariant> held = valuesOf(stored);
    change(stored);
    if (sameValues(valuesOf(stored), held))
        return std::nullopt;
    stored.sync();
    // A line QSettings could not parse is a format error of the read, which stands in its status in place of
    // any later one: what it wrote is told by the copy it put in place of the first.
    if (stored.status() == QSettings::AccessError || inodeOf(scratch) == before) {
        *failure = QStringLiteral("it could not be written");
        return std::nullopt;
    }
    return stored.allKeys();
}

// What QSettings wrote to the scratch copy, read back under a second name (QSettings would answer a read of
// the first from what it holds, not from the disk), with every key in `keys`; empty with `failure` set when
// it was cut short.
QByteArray readBackWhole(const QString& scratch, const QString& readBack, QSettings::Format format,
                         QStringList keys, QString* failure) {
    if (!QFile::rename(scratch, readBack)) {
        *failure = QStringLiteral("its scratch copy could not be renamed");
        return {};
    }
    const QByteArray written = contentOf(readBack, failure);
    // Every line QSettings writes ends with a line break, and each holds a key or names the section of the
    // keys after it: a copy cut short lacks its last break or a key.
    QStringList found = QSettings(readBack, format).allKeys();
    std::sort(keys.begin(), keys.end());
    std::sort(found.begin(), found.end());
    const bool whole = (written.isEmpty() ? keys.isEmpty() : written.endsWith('\n')) && found == keys;
    if (failure->isEmpty() && !whole)
        *failure = QStringLiteral("it was cut short (a full disk?)");
    return failure->isEmpty() ? written : QByteArray();
}

// The file at `path` with `change` made, replaced whole or left as it was (empty, else why not). QSettings
// writes its format, other processes' keys merged, but its save can leave the file emptied on a full disk
// (it renames a file whose last bytes never reached the disk): it writes a scratch copy here, which is
// checked whole before the shared whole-file write puts its bytes in place. Every copy is owner-only from
// its first byte; QSettings' own temporary takes the permissions of the copy it replaces.
QString saveWhole(const QString& path, QSettings::Format format, const std::function<void(QSettings&)>& change) {
    // Made as QSettings makes it for its first save.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSettings' own lock: another process saving the same file waits.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.lock())
        return QStringLiteral("its lock file could not be made");
    QString failure;
    const QByteArray current = contentOf(path, &failure);
    if (!failure.isEmpty())
        return failure;
    const QString scratch = scratchNameFor(path);
    const QString readBack = scratch + QStringLiteral("-read");
    const auto removeScratch = qScopeGuard([&scratch, &readBack] {
        QFile::remove(scratch);
        QFile::remove(readBack);
    });
    // A copy for this save alone, checked but not synced: what goes in place is synced there.
    failure = makeCopy(scratch, current);
    if (!failure.isEmpty())
        return failure;
    const std::optional<QStringList> keys = changeCopy(scratch, format, change, &failure);
    if (!keys)
        return failure;
    const QByteArray written = readBackWhole(scratch, readBack, format, *keys, &failure);
    if (!failure.isEmpty())
        return failure;
    return writeWholeFile(path, written, OwnerOnlyFile);
}

// Names this program's saves give their copies beside the file: its scratch copy and read-back copy, the
// lock file QSettings makes for the copy and the temporary it writes it through.
QRegularExpression leftoverNames(const QString& fileName) {
    return QRegularExpression(QStringLiteral("^%1\\.[0-9a-f]{16}(-read)?(\\.lock|\\.[A-Za-z0-9]{6})?$")
                                  .arg(QRegularExpression::escape(fileName)));
}

// On the writer, before the file's first save: what a save killed midway left beside the file goes, the
// file is made owner-only if an older version left it readable to others, and a file that cannot be read
// in full is told.
void tidy(const QString& path, QSettings::Format format) {
    const QFileInfo info(path);
    if (!info.dir().exists())
        return;
    // Held by every save: no copy beside the file is another process's save under way. A stale lock
    // (its process gone) is taken over and removed with this one.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.lock())
        return;
    const QRegularExpression leftover = leftoverNames(info.fileName());
    for (const QString& name : info.dir().entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (leftover.match(name).hasMatch())
            QFile::remove(info.dir().filePath(name));
    // A regular file only: a folder in its place keeps its own mode.
    if (info.isFile() && openToOthers(info.permissions()))
        QFile::setPermissions(path, OwnerOnlyFile);

    QString why;
    const QByteArray content = contentOf(path, &why);
    if (why.isEmpty() && !content.isEmpty()) {
        // Read from a copy of its own: QSettings answers a file another instance read already from what
        // that one found, without a word of what it could not parse.
        const QString copy = scratchNameFor(path);
        why = makeCopy(copy, content);
        if (why.isEmpty()) {
            QSettings read(copy, format);
            read.allKeys(); // QSettings parses a section's lines when it is first asked for them
            if (read.status() != QSettings::NoError)
                why = QStringLiteral("a line it cannot parse");
        }
        QFile::remove(copy);
    }
    if (!why.isEmpty())
        logFailure(QStringLiteral("[Settings] Settings file could not be read in full (%1); its unreadable "
                                  "entries use defaults: %2")
                       .arg(why, path));
}

} // namespace

SettingsFile::SettingsFile(const QString& path, QSettings::Format format)
    : m_path(path)
    , m_format(format) {
    const QSettings stored(path, format);
    for (const QString& key : stored.allKeys())
        m_values.insert(key, stored.value(key));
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
    QMutexLocker locked(&registryLock);
    if (platformPath.isEmpty())
        platformPath = QSettings().fileName();
    const bool platform = path.isEmpty() || path == platformPath;
    const QString key = platform ? platformPath : path;
    auto& files = registry();
    if (const auto found = files.find(key); found != files.end())
        return *found->second;
    const QSettings::Format format = platform ? QSettings::NativeFormat : QSettings::IniFormat;
    SettingsFile& made = *files.emplace(key, std::make_unique<SettingsFile>(key, format)).first->second;
    locked.unlock();
    DiskWriter::post([key, format] { tidy(key, format); });
    return made;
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
    if (changes.empty())
        return;
    const QString failure = saveWhole(m_path, m_format, [&changes](QSettings& stored) {
        for (const Change& change : changes) {
            if (change.value)
                stored.setValue(change.key, *change.value);
            else
                stored.remove(change.key);
        }
    });
    if (failure.isEmpty())
        return;
    logFailure(QStringLiteral("[Settings] Could not write %1 : %2").arg(m_path, failure));
    // Kept, ahead of what came meanwhile: the next save (once there is room again) writes them too, rather
    // than a file that holds some of the user's changes and silently lacks others.
    const QMutexLocker locked(&m_lock);
    changes.insert(changes.end(), std::make_move_iterator(m_pending.begin()),
                   std::make_move_iterator(m_pending.end()));
    m_pending = std::move(changes);
    // With no later change, no later save would come: the end of the run tries them once more (the room
    // may be back by then). Found again by name, as a test may have forgotten this object meanwhile.
    if (!std::exchange(m_retryAtStop, true))
        DiskWriter::atStop([path = m_path] {
            SettingsFile* file = nullptr;
            {
                const QMutexLocker found(&registryLock);
                const auto it = registry().find(path);
                file = it == registry().end() ? nullptr : it->second.get();
            }
            if (file)
                file->write();
        });
}

void SettingsFile::forgetForTesting() {
    DiskWriter::drain();
    const QMutexLocker locked(&registryLock);
    registry().clear();
    appPath.clear();
    platformPath.clear();
}

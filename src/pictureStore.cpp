/*
 * Keeps picture bytes in one process-wide table, keyed by a digest of the bytes and counted by
 * holds. The first hold() on a picture stores its bytes, later ones and holdAgain() only raise the
 * count, and the Held destructor lowers it and erases the entry at zero. Each access to the table
 * runs under the store's one mutex, so counts and bytes change together.
 */
#include "pictureStore.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMutex>

namespace {

const QLatin1String kPrefix("held:");
// Hex digits of the key: half a SHA-256, far from any chance meeting of two pictures.
constexpr qsizetype kKeyLength = 32;

struct Entry {
    QByteArray bytes;
    int holds = 0;
};

struct Store {
    QMutex lock;
    QHash<QString, Entry> pictures;
};

Q_GLOBAL_STATIC(Store, store)

} // namespace

namespace PictureStore {

// The global store is null once it has been destroyed at program exit, and a hold may outlive it;
// there is then nothing left to release.
Held::~Held() {
    Store* pictures = store();
    if (!pictures)
        return;
    const QMutexLocker locked(&pictures->lock);
    const auto it = pictures->pictures.find(m_source);
    if (it != pictures->pictures.end() && --it->holds == 0)
        pictures->pictures.erase(it);
}

std::shared_ptr<const Held> hold(const QByteArray& bytes) {
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    QString source = kPrefix + QString::fromLatin1(digest.left(kKeyLength));
    Store* pictures = store();
    const QMutexLocker locked(&pictures->lock);
    // operator[] creates a missing entry with holds at 0, which is how the next line tells a new
    // picture from one already held.
    Entry& entry = pictures->pictures[source];
    if (entry.holds++ == 0)
        entry.bytes = bytes;
    return std::shared_ptr<const Held>(new Held(std::move(source)));
}

std::shared_ptr<const Held> holdAgain(QStringView source) {
    Store* pictures = store();
    if (!pictures || !isHeldSource(source))
        return nullptr;
    QString key = source.toString();
    const QMutexLocker locked(&pictures->lock);
    const auto it = pictures->pictures.find(key);
    if (it == pictures->pictures.end())
        return nullptr;
    ++it->holds;
    return std::shared_ptr<const Held>(new Held(std::move(key)));
}

bool isHeldSource(QStringView source) {
    if (source.size() != kPrefix.size() + kKeyLength || !source.startsWith(kPrefix))
        return false;
    // Only lower-case digits pass, because toHex() writes the key in lower case.
    for (const QChar c : source.mid(kPrefix.size())) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

std::optional<QByteArray> find(QStringView source) {
    Store* pictures = store();
    if (!pictures || !isHeldSource(source))
        return std::nullopt;
    const QMutexLocker locked(&pictures->lock);
    const auto it = pictures->pictures.constFind(source.toString());
    if (it == pictures->pictures.constEnd())
        return std::nullopt;
    return it->bytes;
}

int count() {
    Store* pictures = store();
    if (!pictures)
        return 0;
    const QMutexLocker locked(&pictures->lock);
    return int(pictures->pictures.size());
}

} // namespace PictureStore

#pragma once

// A mount namespace of the test's own: a small, full or read-only file system mounted there over a folder
// is seen by the test (and the programs it starts) alone, and goes with it.
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

namespace PrivateMounts {

// Leaves the shared mount namespace for one of its own, whose mounts propagate nowhere. Allocates nothing,
// so a child between fork and exec may call it. 0 when done, else the errno.
inline int enterRaw() {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errno;
    return 0;
}

// A tmpfs over `folder` with mount(8)'s `options` ("size=4k,mode=755"); allocates nothing either.
inline bool mountTmpfsRaw(const char* folder, const char* options, unsigned long flags = MS_NOSUID | MS_NODEV) {
    return ::mount("tmpfs", folder, "tmpfs", flags, options) == 0;
}

// The calling thread in a namespace of its own, once for the process: empty when it is, else why not.
// Only that thread and the threads it starts afterwards share it, so a test whose writes run on other
// threads (the disk writer, the connection worker) calls it before they start: as a static's initialiser.
inline QString enter() {
    static const int refused = enterRaw();
    return refused == 0 ? QString()
                        : QStringLiteral("no private mount namespace here: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(refused)));
}

// A tmpfs over `folder` (made when missing) in that namespace: empty when it is mounted, else why not.
inline QString mountTmpfs(const QString& folder, const char* options = "size=4m,mode=0700") {
    if (const QString refused = enter(); !refused.isEmpty())
        return refused;
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make %1").arg(folder);
    if (!mountTmpfsRaw(QFile::encodeName(folder).constData(), options, 0))
        return QStringLiteral("no tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

inline bool remount(const QString& folder, unsigned long flags) {
    return ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_REMOUNT | flags, nullptr) == 0;
}

// The tmpfs mounted over `folder` made read-only, or writable again.
inline bool makeReadOnly(const QString& folder) {
    return remount(folder, MS_RDONLY);
}
inline bool makeWritable(const QString& folder) {
    return remount(folder, 0);
}

inline bool unmount(const QString& folder) {
    return ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0;
}

// The file system that holds `folder` filled by the file `folder`/filler to its last byte, or but for
// `leftPages` pages of 4 KiB (a tmpfs's unit); removing the filler gives the space back. True when done.
inline bool fill(const QString& folder, int leftPages = 0) {
    QFile filler(QDir(folder).filePath(QStringLiteral("filler")));
    // Unbuffered: each write tells at once whether it found room.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(64 * 1024, '\0');
    while (filler.write(block) > 0) {
    }
    return filler.error() != QFileDevice::NoError && filler.resize(filler.size() - leftPages * 4096);
}

inline bool unfill(const QString& folder) {
    return QFile::remove(QDir(folder).filePath(QStringLiteral("filler")));
}

} // namespace PrivateMounts

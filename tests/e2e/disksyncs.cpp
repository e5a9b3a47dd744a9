/*
 * Puts its own fsync, fdatasync and open calls in front of the C library's and records who made
 * them before passing them on. The sync wrappers append thread and file to a list under a mutex,
 * then sleep for the set delay. The open wrappers take another path: they claim a slot in a fixed
 * array by an atomic counter, and only while watching is on and the path lies in a watched folder.
 * The functions in DiskSyncs set up both records and read them from the test's side.
 */
#include "disksyncs.h"

#include <QFile>
#include <QMutex>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

QMutex lock;
QList<DiskSyncs::Call> noted;
std::atomic<int> delayMs{0};

template <class Call> int noting(const char* name, int fd) {
    static const auto real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
    const QString file = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
    {
        // The lock ends with this block, before the sleep, so one delayed call doesn't hold up the
        // notes of other threads.
        const QMutexLocker locked(&lock);
        noted.append({::gettid(), file});
    }
    if (const int ms = delayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return real(fd);
}

// Opens are noted without a lock or an allocation: a child of fork() opens files too, where a lock another
// thread held at the fork stays held.
struct Open {
    // Set last, after thread and path are written; a reader that sees it true sees both complete.
    std::atomic<bool> noted{false};
    pid_t thread = 0;
    char path[512] = {};
};
std::array<Open, 4096> opened;
std::atomic<int> openCount{0};
std::atomic<bool> watching{false};
struct Folder {
    char path[512] = {};
    size_t length = 0;
};
std::array<Folder, 4> watchedFolders;
size_t watchedCount = 0;

bool watched(const char* path) {
    for (size_t i = 0; i < watchedCount; ++i) {
        const Folder& folder = watchedFolders[i];
        // The character after the prefix must end a path component: with the folder /tmp/a,
        // /tmp/a/x and /tmp/a match, but /tmp/ab doesn't.
        if (std::strncmp(path, folder.path, folder.length) == 0 &&
            (path[folder.length] == '/' || path[folder.length] == '\0'))
            return true;
    }
    return false;
}

void noteOpen(const char* path) {
    if (!watching.load(std::memory_order_acquire) || !path || !watched(path))
        return;
    // The counter runs on past the array's end; opens beyond 4096 get no slot and are dropped.
    const int n = openCount.fetch_add(1);
    if (n >= int(opened.size()))
        return;
    opened[n].thread = ::gettid();
    // Copies at most 511 bytes and fills the rest with zeros, so a reused slot keeps nothing of a
    // longer old path.
    std::strncpy(opened[n].path, path, sizeof opened[n].path - 1);
    opened[n].noted.store(true, std::memory_order_release);
}

// The mode is passed only when the file may be made.
mode_t modeOf(int flags, va_list arguments) {
    // O_TMPFILE shares a bit with O_DIRECTORY, so the whole mask is compared; reading an argument
    // that was not passed is undefined.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

using OpenCall = int (*)(const char*, int, ...);
using OpenAtCall = int (*)(int, const char*, int, ...);

template <class Call> Call next(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

int opening(OpenCall real, const char* path, int flags, va_list arguments) {
    const mode_t mode = modeOf(flags, arguments);
    // Noted before the real call, so failed opens count too and errno stays as that call left it.
    noteOpen(path);
    return real(path, flags, mode);
}

int openingAt(OpenAtCall real, int dir, const char* path, int flags, va_list arguments) {
    const mode_t mode = modeOf(flags, arguments);
    noteOpen(path);
    return real(dir, path, flags, mode);
}

} // namespace

// Each call is found once: a child of fork() must not take the loader's lock.
extern "C" int open(const char* path, int flags, ...) {
    static const auto real = next<OpenCall>("open");
    va_list arguments;
    va_start(arguments, flags);
    const int fd = opening(real, path, flags, arguments);
    va_end(arguments);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
    static const auto real = next<OpenCall>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const int fd = opening(real, path, flags, arguments);
    va_end(arguments);
    return fd;
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
    static const auto real = next<OpenAtCall>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openingAt(real, dir, path, flags, arguments);
    va_end(arguments);
    return fd;
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
    static const auto real = next<OpenAtCall>("openat64");
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openingAt(real, dir, path, flags, arguments);
    va_end(arguments);
    return fd;
}

extern "C" int fsync(int fd) {
    return noting<int (*)(int)>("fsync", fd);
}

extern "C" int fdatasync(int fd) {
    return noting<int (*)(int)>("fdatasync", fd);
}

namespace DiskSyncs {

void setDelayMs(int ms) {
    delayMs = ms;
}

void reset() {
    const QMutexLocker locked(&lock);
    noted.clear();
}

QList<Call> calls() {
    const QMutexLocker locked(&lock);
    return noted;
}

void watchOpens(const QStringList& folders) {
    // Off while the folder table is rewritten, and on again only as the last step.
    watching = false;
    watchedCount = 0;
    for (const QString& folder : folders) {
        // An empty folder would have length 0 and match every absolute path.
        if (folder.isEmpty() || watchedCount == watchedFolders.size())
            continue;
        Folder& watched = watchedFolders[watchedCount++];
        const QByteArray path = QFile::encodeName(folder);
        watched = {};
        std::strncpy(watched.path, path.constData(), sizeof watched.path - 1);
        watched.length = std::strlen(watched.path);
    }
    for (Open& open : opened)
        open.noted = false;
    openCount = 0;
    watching = watchedCount > 0;
}

QList<Call> opens() {
    QList<Call> found;
    // After 5000 matching opens the counter says 5000, but only 4096 slots exist.
    const int count = std::min(openCount.load(), int(opened.size()));
    for (int i = 0; i < count; ++i) {
        // A slot claimed but not yet filled is skipped.
        if (opened[i].noted.load(std::memory_order_acquire))
            found.append({opened[i].thread, QFile::decodeName(opened[i].path)});
    }
    return found;
}

} // namespace DiskSyncs

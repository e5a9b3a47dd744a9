#include "disksyncs.h"

#include <QFile>
#include <QMutex>

#include <atomic>
#include <chrono>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

namespace {

QMutex lock;
QList<DiskSyncs::Call> noted;
std::atomic<int> delayMs{0};

template <class Call> int noting(const char* name, int fd) {
    static const auto real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
    const QString file = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
    {
        const QMutexLocker locked(&lock);
        noted.append({::gettid(), file});
    }
    if (const int ms = delayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return real(fd);
}

} // namespace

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

} // namespace DiskSyncs

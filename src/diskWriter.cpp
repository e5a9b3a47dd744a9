#include "diskWriter.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>

#include <cstdlib>
#include <vector>

namespace DiskWriter {

namespace {

QMutex lock;
QThread* writer = nullptr;
QObject* queue = nullptr; // lives on the writer; its queued calls are the jobs
bool stopped = false;
std::vector<std::function<void()>> lastJobs;

// The writer's queue, started on first use; null once it has stopped. Called with `lock` held.
QObject* liveQueue() {
    if (stopped)
        return nullptr;
    if (!writer) {
        writer = new QThread;
        writer->setObjectName(QStringLiteral("disk writer"));
        queue = new QObject;
        queue->moveToThread(writer);
        writer->start();
        qAddPostRoutine(&stop);
        // exit() ends the program without the application object's end; the objects the jobs use are
        // made to outlive it (or were made before the writer, and so go after this runs).
        std::atexit(&stop);
    }
    return queue;
}

} // namespace

void post(std::function<void()> job) {
    {
        const QMutexLocker locked(&lock);
        if (QObject* target = liveQueue()) {
            QMetaObject::invokeMethod(target, std::move(job), Qt::QueuedConnection);
            return;
        }
    }
    job();
}

void atStop(std::function<void()> job) {
    const QMutexLocker locked(&lock);
    lastJobs.push_back(std::move(job));
}

void stop() {
    QThread* last = nullptr;
    {
        const QMutexLocker locked(&lock);
        // A job that ends the program (exit()) cannot wait for its own thread.
        if (writer && QThread::currentThread() == writer)
            return;
        last = std::exchange(writer, nullptr);
        stopped = true;
        if (last)
            QMetaObject::invokeMethod(
                queue,
                [jobs = std::exchange(lastJobs, {})] {
                    for (const auto& job : jobs)
                        job();
                    QThread::currentThread()->quit();
                },
                Qt::QueuedConnection);
    }
    if (!last)
        return;
    last->wait();
    delete std::exchange(queue, nullptr);
    delete last;
}

void drain() {
    if (onWriterThread())
        return;
    QSemaphore done;
    post([&done] { done.release(); });
    done.acquire();
}

bool onWriterThread() {
    const QMutexLocker locked(&lock);
    return writer && QThread::currentThread() == writer;
}

} // namespace DiskWriter

#include "diskWriter.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>
#include <QWaitCondition>

#include <cstdlib>
#include <vector>

namespace DiskWriter {

namespace {

QMutex lock;
QWaitCondition writerEnded;
// Kept until the thread has ended, so a second stop() knows to wait for the first.
QThread* writer = nullptr;
QObject* queue = nullptr; // lives on the writer; its queued calls are the jobs
bool stopped = false;
// Set once the stopping writer has run its last job: from then on a job runs on the thread that gives it.
bool ended = false;
std::vector<std::function<void()>> lastJobs;
// Given while the writer stops: it runs them after the jobs given before, as part of its stop.
std::vector<std::function<void()>> lateJobs;

// exit() destroys the calling thread's thread_local objects before any static one and before it calls
// what atexit() was given. Made on the main thread as the program starts, this one stops the writer at an
// exit() there while everything a job may use still lives, whenever it was made: a function-local static
// of the program's, Qt's own (its database layer is first used by a job, after the writer started).
struct StopFirstAtExit {
    ~StopFirstAtExit() { stop(); }
};
thread_local StopFirstAtExit stopFirstAtExit;
[[maybe_unused]] const bool stopFirstAtExitMade = (static_cast<void>(&stopFirstAtExit), true);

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
        // exit() on another thread than the main one: what was made before the writer goes after this runs.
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
        // Run here now, it would run beside the writer's last jobs.
        if (writer && !ended) {
            lateJobs.push_back(std::move(job));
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
    QMutexLocker locked(&lock);
    // A job that ends the program (exit()) cannot wait for its own thread.
    if (writer && QThread::currentThread() == writer)
        return;
    // Stopped by another thread already (the quit, while the run ends on another thread too): this end
    // too waits until the writer has done its work.
    if (std::exchange(stopped, true)) {
        while (writer)
            writerEnded.wait(&lock);
        return;
    }
    if (!writer)
        return;
    QMetaObject::invokeMethod(
        queue,
        [] {
            // Taken once the jobs before have run: one of them may have given a last job of its own (the
            // database, opened by the first job that used it). Jobs given meanwhile go first, so the last
            // jobs still close what they used.
            for (std::vector<std::function<void()>> jobs;; jobs.clear()) {
                {
                    const QMutexLocker taking(&lock);
                    jobs.swap(lateJobs);
                    if (jobs.empty())
                        jobs.swap(lastJobs);
                    if (jobs.empty()) {
                        ended = true;
                        break;
                    }
                }
                for (const auto& job : jobs)
                    job();
            }
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    QThread* const last = writer;
    locked.unlock();
    last->wait();
    locked.relock();
    delete std::exchange(queue, nullptr);
    delete std::exchange(writer, nullptr);
    writerEnded.wakeAll();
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

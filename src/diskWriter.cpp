#include "diskWriter.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>

namespace DiskWriter {

namespace {

QMutex lock;
QThread* writer = nullptr;
QObject* queue = nullptr; // lives on the writer; its queued calls are the jobs
bool stopped = false;

// With the application object: the jobs given so far run, then the thread ends.
void tearDown() {
    QThread* last = nullptr;
    {
        const QMutexLocker locked(&lock);
        last = std::exchange(writer, nullptr);
        stopped = true;
        if (last)
            QMetaObject::invokeMethod(
                queue, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    }
    if (!last)
        return;
    last->wait();
    delete std::exchange(queue, nullptr);
    delete last;
}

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
        qAddPostRoutine(&tearDown);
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

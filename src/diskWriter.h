#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <functional>
#include <memory>
#include <utility>

// The disk writer: one thread of the program's own on which the database and the settings files are
// written, so no thread that owns a window waits on a busy disk. Jobs run one at a time, in the order they
// were given, each on that same thread (a database connection belongs to the thread that made it). At any
// end of the program (the application object's end, a return from main, exit()) every job given so far
// still runs before the thread stops: nothing queued is lost.
namespace DiskWriter {

// Runs `job` on the writer after every job given before it, also while another thread stops the writer.
// Once the writer has run its last job, it runs at once on the calling thread.
void post(std::function<void()> job);

// Runs `job` on the writer once, as its last work when it stops (a file to close), also when a job that
// was still queued at the stop gives it.
void atStop(std::function<void()> job);

// Runs every job given so far and those given to atStop(), then ends the thread. Called by itself when the
// application object goes and at exit(): a program ended by exit() still writes what it was given. An
// exit() on the main thread stops the writer before any object of the program or of Qt is destroyed. A
// call while another thread stops it returns once the writer has ended.
void stop();

// Returns once every job given so far has run. Only where waiting on the disk is the point: the end of
// the application, and tests.
void drain();

// Whether the calling thread is the writer's.
bool onWriterThread();

// Runs `job` (returning T) on the writer, then `done(T)` on the thread of `context` through its event
// loop, unless `context` is gone by then. Answers come back in the order the jobs ran.
template <class T> void run(QObject* context, std::function<T()> job, std::function<void(T)> done) {
    auto promise = std::make_shared<QPromise<T>>();
    if (context) {
        // A watcher carries the answer across: its end is safe against the context's end on either thread.
        auto* watcher = new QFutureWatcher<T>;
        if (context->thread() == QThread::currentThread())
            watcher->setParent(context);
        else
            watcher->moveToThread(context->thread());
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                         [watcher, guard = QPointer<QObject>(context), done = std::move(done)] {
                             watcher->deleteLater();
                             QFuture<T> future = watcher->future();
                             if (guard && future.resultCount() > 0 && done)
                                 done(future.takeResult());
                         });
        watcher->setFuture(promise->future());
    }
    promise->start();
    post([promise, job = std::move(job)] {
        promise->addResult(job());
        promise->finish();
    });
}

} // namespace DiskWriter

#pragma once

#include "nestedWait.h"
#include "networkError.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The panel reader: threads of its own that parse what the panel sent and reduce it to what the window
// keeps. A reply within its cap may take seconds to read; no thread that owns a window waits on it.
// Each caller (the context its answers go to) has a lane: the caller's jobs run one at a time in the order
// given, so its results come back in the order its replies ended. Lanes run side by side and take turns
// job by job, so one caller's long read keeps no other caller waiting.
namespace PanelReader {

// Jobs that run at once, each reading one body within its cap: what reads hold at once is at most three
// bodies and what is made of them, however many jobs wait (a waiting job holds only its body, which has
// arrived anyway). Two long reads still leave a thread for the small ones.
inline constexpr int kThreads = 3;

namespace detail {
// A job's result or the request failure it raised, carried across threads without Qt's exception relay.
template <class T> struct Outcome {
    std::optional<T> value;
    std::optional<NetworkError> error;
};

template <class T, class Work> Outcome<T> attempt(Work& work) {
    Outcome<T> outcome;
    try {
        outcome.value.emplace(work());
    } catch (const NetworkError& error) {
        outcome.error.emplace(error);
    }
    return outcome;
}

class Job {
public:
    virtual ~Job() = default;
    virtual void run() = 0;
};

// Queues `job` behind the jobs of `lane`, or on a lane of its own when that is null.
void enqueue(const void* lane, std::unique_ptr<Job> job);

// `work` queued on `lane`. A job dropped before it ran (at the application's end) leaves its future
// cancelled.
template <class T, class Work> QFuture<Outcome<T>> start(const void* lane, Work work) {
    class Task final : public Job {
    public:
        explicit Task(Work work)
            : m_work(std::move(work)) {}
        QFuture<Outcome<T>> future() const { return m_promise.future(); }
        void run() override {
            m_promise.start();
            try {
                m_promise.addResult(attempt<T>(m_work));
            } catch (...) {
                m_promise.setException(std::current_exception());
            }
            m_promise.finish();
        }

    private:
        Work m_work;
        QPromise<Outcome<T>> m_promise;
    };
    auto task = std::make_unique<Task>(std::move(work));
    QFuture<Outcome<T>> future = task->future();
    enqueue(lane, std::move(task));
    return future;
}

} // namespace detail

// Runs `work` (returning T, or throwing NetworkError) on the reader in the lane of `context`, then `done(T)`
// or `failed(NetworkError)` on the thread of `context` (the application object when null, its lane too),
// unless `context` is gone by then. The answer always comes through that thread's event loop, never from
// within this call. A watcher carries it, not QFuture::then: Qt 6.4 runs a continuation a second time,
// with its state moved out, when the job ends while the continuation is being attached.
template <class T, class Work>
void run(QObject* context, Work work, std::function<void(T)> done, std::function<void(NetworkError)> failed) {
    QObject* target = context ? context : QCoreApplication::instance();
    using Watcher = QFutureWatcher<detail::Outcome<T>>;
    auto* watcher = new Watcher;
    // A child of the context goes with it; one for a context of another thread checks it there.
    QPointer<QObject> guard(target);
    if (target->thread() == QThread::currentThread())
        watcher->setParent(target);
    else
        watcher->moveToThread(target->thread());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, guard, done = std::move(done), failed = std::move(failed)] {
                         watcher->deleteLater();
                         QFuture<detail::Outcome<T>> future = watcher->future();
                         // Cancelled, or ended by an exception other than a request failure.
                         if (!guard || future.isCanceled() || future.resultCount() < 1)
                             return;
                         detail::Outcome<T> outcome = future.takeResult();
                         if (outcome.error) {
                             if (failed)
                                 failed(*outcome.error);
                         } else if (done) {
                             done(std::move(*outcome.value));
                         }
                     });
    watcher->setFuture(detail::start<T>(target, std::move(work)));
}

// Runs `work` on the reader while this thread waits in a nested event loop, as a synchronous request does;
// throws what `work` threw, or a cancelled request when the application quits meanwhile. The job has a
// lane of its own: what waits for it is its caller alone.
template <class T, class Work> T wait(Work work) {
    QFuture<detail::Outcome<T>> future = detail::start<T>(nullptr, std::move(work));
    if (!future.isFinished()) {
        const NestedWait::Scope waiting;
        QEventLoop loop;
        QFutureWatcher<detail::Outcome<T>> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
    }
    // The loop also ends when the application quits; the job then keeps its thread until it is done.
    if (!future.isFinished())
        throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Request cancelled"), 0);
    detail::Outcome<T> outcome = future.takeResult();
    if (outcome.error)
        throw *outcome.error;
    return std::move(*outcome.value);
}

} // namespace PanelReader

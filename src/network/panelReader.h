#pragma once

#include "nestedWait.h"
#include "networkError.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <optional>
#include <utility>

class QThreadPool;

// The panel reader: one thread of its own that parses what the panel sent and reduces it to what the
// window keeps. A reply within its cap may take seconds to read; no thread that owns a window waits on it.
// Jobs run one at a time in the order given, so their results come back in the order the replies ended.
namespace PanelReader {

QThreadPool* pool();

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

} // namespace detail

// Runs `work` (returning T, or throwing NetworkError) on the reader, then `done(T)` or `failed(NetworkError)`
// on the thread of `context` (the application object when null), unless `context` is gone by then. The
// answer always comes through that thread's event loop, never from within this call. A watcher carries it,
// not QFuture::then: Qt 6.4 runs a continuation a second time, with its state moved out, when the job ends
// while the continuation is being attached.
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
    watcher->setFuture(
        QtConcurrent::run(pool(), [work = std::move(work)]() mutable { return detail::attempt<T>(work); }));
}

// Runs `work` on the reader while this thread waits in a nested event loop, as a synchronous request does;
// throws what `work` threw, or a cancelled request when the application quits meanwhile.
template <class T, class Work> T wait(Work work) {
    QFuture<detail::Outcome<T>> future =
        QtConcurrent::run(pool(), [work = std::move(work)]() mutable { return detail::attempt<T>(work); });
    if (!future.isFinished()) {
        const NestedWait::Scope waiting;
        QEventLoop loop;
        QFutureWatcher<detail::Outcome<T>> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
    }
    // The loop also ends when the application quits; the job then keeps the reader until it is done.
    if (!future.isFinished())
        throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Request cancelled"), 0);
    detail::Outcome<T> outcome = future.takeResult();
    if (outcome.error)
        throw *outcome.error;
    return std::move(*outcome.value);
}

} // namespace PanelReader

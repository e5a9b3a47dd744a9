#include "nestedWait.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <deque>
#include <utility>

namespace NestedWait {
namespace {

struct Pending {
    QPointer<QObject> context;
    std::function<void()> change;
};

struct State {
    int depth = 0;
    bool turnQueued = false;
    bool applying = false; // a deferred change runs: what it sets off belongs to it
    std::deque<Pending> pending;
};

State& state() {
    static State instance;
    return instance;
}

bool onGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runPending();

// Posted, so it runs once the handler that opened the outermost wait has returned to the event loop.
void queueTurn() {
    State& s = state();
    if (s.turnQueued || s.pending.empty() || !QCoreApplication::instance())
        return;
    s.turnQueued = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &runPending, Qt::QueuedConnection);
}

void runPending() {
    State& s = state();
    s.turnQueued = false;
    // A wait opened again before this turn came (the handler went on to another synchronous call): its
    // end queues the next turn. A change may open a wait of its own; what arrives meanwhile queues behind.
    while (s.depth == 0 && !s.pending.empty()) {
        Pending next = std::move(s.pending.front());
        s.pending.pop_front();
        if (!next.context)
            continue;
        const bool outer = std::exchange(s.applying, true);
        next.change();
        s.applying = outer;
    }
}

} // namespace

Scope::Scope()
    : m_counted(onGuiThread()) {
    if (m_counted)
        ++state().depth;
}

Scope::~Scope() {
    if (m_counted && --state().depth == 0)
        queueTurn();
}

bool isOpen() {
    return state().depth > 0;
}

void apply(QObject* context, std::function<void()> change) {
    State& s = state();
    if (!onGuiThread() || (s.depth == 0 && (s.pending.empty() || s.applying))) {
        change();
        return;
    }
    s.pending.push_back({context, std::move(change)});
    if (s.depth == 0)
        queueTurn();
}

} // namespace NestedWait

/*
 * Runs a nested event loop until wake() finds the condition met, the timer fires or something else
 * ends the loop.
 */
#include "localWait.h"

#include "nestedWait.h"

#include <QTimer>

void LocalWait::wake() {
    if (m_done && !m_finished && m_done()) {
        m_finished = true;
        m_loop.exit(0);
    }
}

LocalWait::Result LocalWait::until(const std::function<bool()>& done) {
    if (done())
        return Done;
    bool timedOut = false;
    QTimer timer;
    if (m_timeoutMs >= 0) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &m_loop, [this, &timedOut] {
            timedOut = true;
            m_loop.exit(0);
        });
        timer.start(m_timeoutMs);
    }
    m_done = done;
    m_finished = false;
    {
        const NestedWait::Scope waiting;
        m_loop.exec();
    }
    // From here a late wake() does nothing.
    m_done = nullptr;
    // Tested before the timeout: a condition met as the timer fires still counts as done.
    if (m_finished)
        return Done;
    return timedOut ? TimedOut : Quitting;
}

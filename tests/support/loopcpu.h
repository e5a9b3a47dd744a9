#pragma once

// The longest stretch of CPU time a thread spends between two turns of its event loop: the work that
// keeps the thread from its events. It holds on any machine: the time the thread stands in a loaded
// machine's run queue is not its CPU time, nor is a sleep in a call (a render waiting on the rasteriser's
// threads or the X server, which a loaded machine makes long). A freeze of work, or a cost per row that
// grows with the rows, counts in full. A blocking wait (disk, process, pipe) does not: checks that count
// such calls catch it.
#include "threadcpu.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <algorithm>

class LoopCpuProbe final : public QObject {
public:
    // Watches the event loop of the thread that builds it.
    LoopCpuProbe() {
        m_clock.start();
        m_start = m_last = threadCpuNs();
        // Each pass of the loop reports once: `aboutToBlock` where it may wait for events, `awake` where
        // it only takes those ready (a nested loop or a test's wait counts as the window's loop too).
        QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
        connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, &LoopCpuProbe::turn);
        connect(loop, &QAbstractEventDispatcher::awake, this, &LoopCpuProbe::turn);
    }

    // Also counts the stretch since the last turn, so work that ran until just now shows.
    qint64 longestMs() {
        turn();
        return m_longest / 1000000;
    }
    // All the thread's CPU time since the probe was made.
    qint64 totalMs() const { return (threadCpuNs() - m_start) / 1000000; }
    int turns() const { return m_turns; }
    // For a failure message: the longest stretch, when it ended, and the thread's CPU time in all.
    QString report() {
        const qint64 longest = longestMs();
        return QStringLiteral("longest CPU stretch %1 ms, ended at %2 ms of %3 ms; %4 ms of CPU in %5 turns")
            .arg(longest)
            .arg(m_longestAt)
            .arg(m_clock.elapsed())
            .arg(totalMs())
            .arg(m_turns);
    }

private:
    void turn() {
        const qint64 now = threadCpuNs();
        if (now - m_last > m_longest) {
            m_longest = now - m_last;
            m_longestAt = m_clock.elapsed();
        }
        m_last = now;
        ++m_turns;
    }

    QElapsedTimer m_clock;
    qint64 m_start = 0;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_longestAt = 0;
    int m_turns = 0;
};

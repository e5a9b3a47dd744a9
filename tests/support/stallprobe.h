#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

// The calling thread's schedstat, whose second field is its time in the run queue so far; -1 where the
// kernel does not tell.
inline int openThreadSchedstat() {
    return ::open(QByteArray("/proc/self/task/" + QByteArray::number(::gettid()) + "/schedstat").constData(),
                  O_RDONLY | O_CLOEXEC);
}
// The thread's time in the run queue so far, from its schedstat; 0 where the kernel does not tell.
inline qint64 threadQueuedNs(int schedstat) {
    char text[96];
    const ssize_t size = schedstat >= 0 ? ::pread(schedstat, text, sizeof text - 1, 0) : -1;
    if (size <= 0)
        return 0;
    text[size] = '\0';
    char* end = nullptr;
    std::strtoll(text, &end, 10); // the time on the CPU
    return std::strtoll(end, nullptr, 10);
}

// The time since it was made, on the thread that made it, less the time that thread stood ready in the run
// queue (other programs on its cores): how long a call took of its own doing, its work and its waits. A
// timed wait counts in full however loaded the machine; only what the thread waits for may come late.
class OwnClock {
public:
    OwnClock() : m_schedstat(openThreadSchedstat()) {
        m_clock.start();
        m_queuedNs = threadQueuedNs(m_schedstat);
    }
    ~OwnClock() {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    OwnClock(const OwnClock&) = delete;
    OwnClock& operator=(const OwnClock&) = delete;

    qint64 elapsedMs() const {
        const qint64 queuedNs = threadQueuedNs(m_schedstat) - m_queuedNs;
        return std::max<qint64>(0, m_clock.nsecsElapsed() - queuedNs) / 1000000;
    }

private:
    int m_schedstat = -1;
    QElapsedTimer m_clock;
    qint64 m_queuedNs = 0;
};

// A 16 ms timer on the thread that builds it, as a window's frame clock would tick: how much later than
// due it fired at worst, that is the longest time the thread was kept from its event loop. Of each late
// stretch, the time the thread stood ready in the kernel's run queue (other programs on its cores: a
// loaded test machine) is left out, as the kernel counts it for the thread in schedstat. What is left is
// the thread's own doing, work on the CPU or a wait in a call, and counts in full.
class StallProbe final : public QObject {
public:
    static constexpr qint64 kIntervalMs = 16;

    StallProbe() {
        m_schedstat = openThreadSchedstat();
        m_clock.start();
        m_lastQueuedNs = queuedNs();
        m_timer.setInterval(int(kIntervalMs));
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const Stretch late = sinceLastTick();
            m_rawWorst = std::max(m_rawWorst, late.rawMs);
            if (late.ownMs > m_worst) {
                m_worst = late.ownMs;
                m_worstAt = late.endMs;
            }
            m_lastNs = late.endNs;
            m_lastQueuedNs = late.queuedNs;
            ++m_ticks;
        });
        m_timer.start();
    }
    ~StallProbe() override {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }

    // Also counts the time since the last tick, so a call that blocked until just now shows.
    qint64 worstLateMs() {
        const Stretch late = sinceLastTick();
        if (late.ownMs > m_worst) {
            m_worst = late.ownMs;
            m_worstAt = late.endMs;
        }
        return m_worst;
    }
    // With the machine's delays: what a window would have shown.
    qint64 rawWorstLateMs() const { return std::max(m_rawWorst, sinceLastTick().rawMs); }
    int ticks() const { return m_ticks; }
    // For a failure message: the worst lateness, when it ended, and the lateness with the machine's part.
    QString report() {
        const qint64 worst = worstLateMs();
        return QStringLiteral("late by %1 ms at %2 ms of %3 ms (%4 ms with the machine's delays)")
            .arg(worst)
            .arg(m_worstAt)
            .arg(m_clock.elapsed())
            .arg(rawWorstLateMs());
    }

private:
    struct Stretch {
        qint64 endNs = 0;
        qint64 endMs = 0;
        qint64 queuedNs = 0;
        qint64 rawMs = 0;
        qint64 ownMs = 0;
    };

    // Where the kernel does not tell, every lateness counts in full.
    qint64 queuedNs() const { return threadQueuedNs(m_schedstat); }

    // From the last tick to now: how late the next one is, with and without the run queue's part. All of
    // that part since the last tick is taken off, some of which may have come before the tick was due:
    // the thread's own part comes out short by one interval at most, never too long.
    Stretch sinceLastTick() const {
        Stretch late;
        late.endNs = m_clock.nsecsElapsed();
        late.endMs = late.endNs / 1000000;
        late.queuedNs = queuedNs();
        const qint64 lateNs = late.endNs - m_lastNs - kIntervalMs * 1000000;
        late.rawMs = std::max<qint64>(0, lateNs / 1000000);
        late.ownMs = std::max<qint64>(0, (lateNs - (late.queuedNs - m_lastQueuedNs)) / 1000000);
        return late;
    }

    int m_schedstat = -1;
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_lastNs = 0;
    qint64 m_lastQueuedNs = 0;
    qint64 m_worst = 0;
    qint64 m_worstAt = 0;
    qint64 m_rawWorst = 0;
    int m_ticks = 0;
};

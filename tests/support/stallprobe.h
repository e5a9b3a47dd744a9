#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>

// A 16 ms timer on the thread that builds it, as a window's frame clock would tick: how much later than
// due it fired at worst, that is the longest time the thread was kept from its event loop.
class StallProbe final : public QObject {
public:
    static constexpr qint64 kIntervalMs = 16;

    StallProbe() {
        m_timer.setInterval(int(kIntervalMs));
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            if (now - m_last - kIntervalMs > m_worst) {
                m_worst = now - m_last - kIntervalMs;
                m_worstAt = now;
            }
            m_last = now;
            ++m_ticks;
        });
        m_clock.start();
        m_timer.start();
    }

    // Also counts the time since the last tick, so a call that blocked until just now shows.
    qint64 worstLateMs() const { return std::max(m_worst, m_clock.elapsed() - m_last - kIntervalMs); }
    int ticks() const { return m_ticks; }
    // For a failure message: the worst lateness and when it ended, in ms since the probe began.
    QString report() const {
        return QStringLiteral("late by %1 ms at %2 ms of %3 ms")
            .arg(worstLateMs())
            .arg(m_worst >= m_clock.elapsed() - m_last - kIntervalMs ? m_worstAt : m_clock.elapsed())
            .arg(m_clock.elapsed());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    qint64 m_worstAt = 0;
    int m_ticks = 0;
};

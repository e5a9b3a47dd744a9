#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>
#include <QTimer>

#include <algorithm>

// A 16 ms timer on the thread that builds it, as a window's frame clock would tick: how much later than
// due it fired at worst, that is the longest time the thread was kept from its event loop. The same timer
// runs on a thread of the probe's own as a control: a stretch in which the control was late as well was
// the whole process waiting for the machine (a loaded test machine), not the thread's doing, and is left
// out. A thread blocked in a wait of its own still counts in full.
class StallProbe final : public QObject {
public:
    static constexpr qint64 kIntervalMs = 16;

    StallProbe() {
        m_clock.start();
        m_control.start();
        auto* controlTimer = new QTimer;
        controlTimer->setInterval(int(kIntervalMs));
        controlTimer->setTimerType(Qt::PreciseTimer);
        controlTimer->moveToThread(&m_control);
        connect(controlTimer, &QTimer::timeout, controlTimer, [this, last = qint64(-1)]() mutable {
            const qint64 now = m_clock.elapsed();
            if (last >= 0 && now - last > 2 * kIntervalMs) {
                const QMutexLocker lock(&m_lock);
                m_controlGaps.append({last + kIntervalMs, now});
            }
            last = now;
        });
        connect(&m_control, &QThread::finished, controlTimer, &QObject::deleteLater);
        QMetaObject::invokeMethod(controlTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);

        m_timer.setInterval(int(kIntervalMs));
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            const qint64 due = m_last + kIntervalMs;
            m_rawWorst = std::max(m_rawWorst, now - due);
            if (now - due > kIntervalMs)
                m_lates.append({due, now});
            m_last = now;
            ++m_ticks;
        });
        m_timer.start();
    }
    ~StallProbe() override {
        m_control.quit();
        m_control.wait();
    }

    // Also counts the time since the last tick, so a call that blocked until just now shows.
    qint64 worstLateMs() {
        QList<QPair<qint64, qint64>> lates = m_lates;
        lates.append({m_last + kIntervalMs, m_clock.elapsed()});
        const QMutexLocker lock(&m_lock);
        qint64 worst = 0;
        for (const QPair<qint64, qint64>& late : std::as_const(lates)) {
            qint64 shared = 0;
            for (const QPair<qint64, qint64>& gap : std::as_const(m_controlGaps))
                shared +=
                    std::max<qint64>(0, std::min(late.second, gap.second) - std::max(late.first, gap.first));
            if (late.second - late.first - shared > worst) {
                worst = late.second - late.first - shared;
                m_worstAt = late.second;
            }
        }
        return worst;
    }
    // With the machine's delays: what a window would have shown.
    qint64 rawWorstLateMs() const { return std::max(m_rawWorst, m_clock.elapsed() - m_last - kIntervalMs); }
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
    QElapsedTimer m_clock;
    QThread m_control;
    QMutex m_lock;
    QList<QPair<qint64, qint64>> m_controlGaps;
    // The ticks of this thread that came late, each as (due, came).
    QList<QPair<qint64, qint64>> m_lates;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_worstAt = 0;
    qint64 m_rawWorst = 0;
    int m_ticks = 0;
};

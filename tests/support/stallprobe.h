#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

// What the machine took from the calling thread: its time in the kernel's run queue (other programs on
// its cores), as its schedstat tells, and the time the host took the processor it ran on away from this
// machine (a virtual machine's steal time, which the machine's own scheduler does not see), as the
// kernel's processor counters tell. Either is 0 where the kernel does not tell.
class MachineShare {
public:
    struct Reading {
        qint64 queuedNs = 0;
        int cpu = -1;
        std::vector<qint64> stolenNs; // by processor
    };

    MachineShare()
        : m_schedstat(::open(QByteArray("/proc/self/task/" + QByteArray::number(::gettid()) + "/schedstat")
                                 .constData(),
                             O_RDONLY | O_CLOEXEC)),
          m_stat(::open("/proc/stat", O_RDONLY | O_CLOEXEC)), m_text(16384) {}
    ~MachineShare() {
        for (const int fd : {m_schedstat, m_stat})
            if (fd >= 0)
                ::close(fd);
    }
    MachineShare(const MachineShare&) = delete;
    MachineShare& operator=(const MachineShare&) = delete;

    // Added to every processor's counter as read: a test plays a host that takes the processor.
    static std::atomic<qint64>& playedStolenNs() {
        static std::atomic<qint64> ns{0};
        return ns;
    }

    // On the thread the object was made on.
    void read(Reading& into) {
        into.queuedNs = 0;
        into.cpu = ::sched_getcpu();
        into.stolenNs.clear();
        ssize_t size = m_schedstat >= 0 ? ::pread(m_schedstat, m_text.data(), m_text.size() - 1, 0) : -1;
        if (size > 0) {
            m_text[size_t(size)] = '\0';
            char* end = nullptr;
            std::strtoll(m_text.data(), &end, 10); // the time on the CPU
            into.queuedNs = std::strtoll(end, nullptr, 10);
        }
        size = m_stat >= 0 ? ::pread(m_stat, m_text.data(), m_text.size() - 1, 0) : -1;
        m_text[size_t(std::max<ssize_t>(0, size))] = '\0';
        static const qint64 nsPerTick = 1000000000 / std::max(1L, ::sysconf(_SC_CLK_TCK));
        // "cpuN user nice system idle iowait irq softirq steal ...": the lines by processor come first.
        for (const char* line = m_text.data(); std::strncmp(line, "cpu", 3) == 0;) {
            char* at = nullptr;
            const long cpu = std::strtol(line + 3, &at, 10);
            if (at != line + 3 && cpu >= 0 && cpu < 4096) {
                qint64 stolen = 0;
                for (int field = 0; field < 8; ++field)
                    stolen = std::strtoll(at, &at, 10);
                if (size_t(cpu) >= into.stolenNs.size())
                    into.stolenNs.resize(size_t(cpu) + 1, 0);
                into.stolenNs[size_t(cpu)] = stolen * nsPerTick;
            }
            const char* next = std::strchr(line, '\n');
            if (!next)
                break;
            line = next + 1;
        }
        if (into.cpu >= 0 && size_t(into.cpu) >= into.stolenNs.size())
            into.stolenNs.resize(size_t(into.cpu) + 1, 0);
        for (qint64& stolen : into.stolenNs)
            stolen += playedStolenNs();
    }

    // What the host took between two readings of the processor the thread was on at either end, whichever
    // is more: it may have moved between them.
    static qint64 stolenBetweenNs(const Reading& from, const Reading& to) {
        const auto stolen = [&](int cpu) -> qint64 {
            if (cpu < 0 || size_t(cpu) >= from.stolenNs.size() || size_t(cpu) >= to.stolenNs.size())
                return 0;
            return std::max<qint64>(0, to.stolenNs[size_t(cpu)] - from.stolenNs[size_t(cpu)]);
        };
        return std::max(stolen(from.cpu), stolen(to.cpu));
    }

    // The machine's part of the `wallNs` between two readings: the run queue's, and of the host's only
    // what fell outside the thread's time in the run queue, which counts the host's time already. The
    // kernel tells neither when the host took it nor what the thread did then, so it is taken as spread
    // evenly over the stretch.
    static qint64 betweenNs(const Reading& from, const Reading& to, qint64 wallNs) {
        if (wallNs <= 0)
            return 0;
        const qint64 queuedNs = std::clamp<qint64>(to.queuedNs - from.queuedNs, 0, wallNs);
        const qint64 stolenNs = std::min(wallNs, stolenBetweenNs(from, to));
        const double outsideQueue = double(wallNs - queuedNs) / double(wallNs);
        return queuedNs + qint64(double(stolenNs) * outsideQueue);
    }

private:
    int m_schedstat = -1;
    int m_stat = -1;
    std::vector<char> m_text;
};

// The time since it was made, on the thread that made it, less the machine's part (see MachineShare):
// how long a call took of its own doing, its work and its waits. A timed wait counts in full however
// loaded the machine; only what the thread waits for may come late.
class OwnClock {
public:
    OwnClock() {
        m_clock.start();
        m_share.read(m_start);
    }
    OwnClock(const OwnClock&) = delete;
    OwnClock& operator=(const OwnClock&) = delete;

    qint64 elapsedMs() const {
        MachineShare::Reading now;
        const qint64 wallNs = m_clock.nsecsElapsed();
        m_share.read(now);
        return std::max<qint64>(0, wallNs - MachineShare::betweenNs(m_start, now, wallNs)) / 1000000;
    }

private:
    QElapsedTimer m_clock;
    mutable MachineShare m_share;
    MachineShare::Reading m_start;
};

// A 16 ms timer on the thread that builds it, as a window's frame clock would tick: how much later than
// due it fired at worst, that is the longest time the thread was kept from its event loop. Of each late
// stretch, the machine's part (see MachineShare: other programs on its cores, a host that took its
// processor) is left out. What is left is the thread's own doing, work on the CPU or a wait in a call,
// and counts in full.
class StallProbe final : public QObject {
public:
    static constexpr qint64 kIntervalMs = 16;

    StallProbe() {
        m_clock.start();
        m_share.read(m_last);
        m_timer.setInterval(int(kIntervalMs));
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const Stretch late = sinceLastTick();
            m_rawWorst = std::max(m_rawWorst, late.rawMs);
            keepIfWorst(late);
            m_lastNs = late.endNs;
            std::swap(m_last, m_now);
            ++m_ticks;
        });
        m_timer.start();
    }

    // Also counts the time since the last tick, so a call that blocked until just now shows.
    qint64 worstLateMs() {
        keepIfWorst(sinceLastTick());
        return m_worst.ownMs;
    }
    // With the machine's delays: what a window would have shown.
    qint64 rawWorstLateMs() { return std::max(m_rawWorst, sinceLastTick().rawMs); }
    int ticks() const { return m_ticks; }
    // For a failure message: the worst lateness, when it ended, the machine's part of it, and the worst
    // lateness with the machine's part.
    QString report() {
        const qint64 worst = worstLateMs();
        return QStringLiteral("late by %1 ms at %2 ms of %3 ms (the machine's part of it: %4 ms; %5 ms at worst "
                              "with the machine's delays)")
            .arg(worst)
            .arg(m_worst.endNs / 1000000)
            .arg(m_clock.elapsed())
            .arg(m_worst.machineMs)
            .arg(rawWorstLateMs());
    }

private:
    struct Stretch {
        qint64 endNs = 0;
        qint64 rawMs = 0;
        qint64 machineMs = 0;
        qint64 ownMs = 0;
    };

    // From the last tick to now: how late the next one is, with and without the machine's part. All of
    // that part since the last tick is taken off, some of which may have come before the tick was due:
    // the thread's own part comes out short by one interval at most, never too long.
    Stretch sinceLastTick() {
        Stretch late;
        late.endNs = m_clock.nsecsElapsed();
        m_share.read(m_now);
        const qint64 lateNs = late.endNs - m_lastNs - kIntervalMs * 1000000;
        const qint64 machineNs = MachineShare::betweenNs(m_last, m_now, late.endNs - m_lastNs);
        late.rawMs = std::max<qint64>(0, lateNs / 1000000);
        late.machineMs = machineNs / 1000000;
        late.ownMs = std::max<qint64>(0, (lateNs - machineNs) / 1000000);
        return late;
    }
    void keepIfWorst(const Stretch& late) {
        if (late.ownMs > m_worst.ownMs)
            m_worst = late;
    }

    MachineShare m_share;
    MachineShare::Reading m_last;
    MachineShare::Reading m_now;
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_lastNs = 0;
    Stretch m_worst;
    qint64 m_rawWorst = 0;
    int m_ticks = 0;
};

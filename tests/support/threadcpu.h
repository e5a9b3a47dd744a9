#pragma once

// A thread's own CPU time, and threads held to one core: bounds on work that hold on a loaded machine,
// and a loaded core on a machine of any size.
#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

// The CPU time the calling thread has used: what a piece of work costs, whatever else the machine runs
// meanwhile.
inline qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}
inline qint64 threadCpuMs() { return threadCpuNs() / 1000000; }

// The given threads on the one core the calling thread runs on, for the object's lifetime; their masks
// are restored after.
class OneCore {
public:
    explicit OneCore(QList<pid_t> threads) : m_threads(std::move(threads)) {
        CPU_ZERO(&m_core);
        CPU_SET(std::max(0, ::sched_getcpu()), &m_core);
        for (const pid_t thread : m_threads) {
            cpu_set_t before;
            CPU_ZERO(&before);
            ::sched_getaffinity(thread, sizeof before, &before);
            m_before.append(before);
            ::sched_setaffinity(thread, sizeof m_core, &m_core);
        }
    }
    ~OneCore() {
        for (qsizetype i = 0; i < m_threads.size(); ++i)
            ::sched_setaffinity(m_threads[i], sizeof m_before[i], &m_before[i]);
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

    const cpu_set_t& core() const { return m_core; }

private:
    cpu_set_t m_core{};
    QList<pid_t> m_threads;
    QList<cpu_set_t> m_before;
};

// Busy loops on the core of the thread that makes them, the thread held to that core as well: a loaded
// machine, whatever its size, that loads only one of its cores.
class BusyCore {
public:
    explicit BusyCore(int loops) : m_pin({::gettid()}) {
        for (int i = 0; i < loops; ++i)
            m_loops.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
        for (std::thread& loop : m_loops)
            pthread_setaffinity_np(loop.native_handle(), sizeof m_pin.core(), &m_pin.core());
    }
    ~BusyCore() {
        m_stop = true;
        for (std::thread& loop : m_loops)
            loop.join();
    }
    BusyCore(const BusyCore&) = delete;
    BusyCore& operator=(const BusyCore&) = delete;

private:
    const OneCore m_pin;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_loops;
};

#pragma once

#include <QEventLoop>

#include <functional>

// Waits on work that finishes in the event loop (a process's pipe, a worker thread's answer) while this
// thread's event loop keeps turning: the window paints and takes input meanwhile. What the wait depends
// on calls `wake()` whenever it may be done; `context()` is a receiver that lives as long as the wait.
class LocalWait {
public:
    enum Result { Done, TimedOut, Quitting };

    explicit LocalWait(int timeoutMs = -1)
        : m_timeoutMs(timeoutMs) {}

    QObject* context() { return &m_loop; }
    void wake();
    // Quitting when the application was asked to quit during the wait: every event loop of the thread
    // ends then, and the caller gives up what it waited on.
    Result until(const std::function<bool()>& done);

private:
    QEventLoop m_loop;
    int m_timeoutMs;
    std::function<bool()> m_done;
    bool m_finished = false;
};

#include "panelReader.h"

#include <QMutex>
#include <QThreadPool>

#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

namespace PanelReader {

namespace {

// A caller's jobs in order. The first is the one running, or handed to the pool to run; the lane is idle
// when it holds none.
struct Lane {
    std::deque<std::unique_ptr<detail::Job>> jobs;
};

QMutex lock;
QThreadPool* reader = nullptr;
// The lanes of callers with a job queued or running, by the caller's address: a caller made where a deleted
// one was queues behind what that one left, which only delays it.
std::unordered_map<const void*, std::shared_ptr<Lane>> lanes;

void runFirst(const void* key, const std::shared_ptr<Lane>& lane);

// Under the lock.
void schedule(const void* key, std::shared_ptr<Lane> lane) {
    reader->start([key, lane = std::move(lane)] { runFirst(key, lane); });
}

// Runs the lane's first job; its next one goes to the back of the pool's queue, behind what other lanes
// queued meanwhile, so a caller with many jobs holds one thread at a time.
void runFirst(const void* key, const std::shared_ptr<Lane>& lane) {
    std::unique_ptr<detail::Job> job;
    {
        const QMutexLocker locked(&lock);
        if (lane->jobs.empty()) // dropped at the application's end
            return;
        job = std::move(lane->jobs.front());
    }
    job->run();
    job.reset(); // the body it read goes before the next job is read
    const QMutexLocker locked(&lock);
    if (lane->jobs.empty())
        return;
    lane->jobs.pop_front();
    if (!lane->jobs.empty()) {
        if (reader)
            schedule(key, lane);
        return;
    }
    if (const auto kept = lanes.find(key); kept != lanes.end() && kept->second == lane)
        lanes.erase(kept);
}

// With the application object: what is still queued is dropped, a running job is waited for.
void tearDown() {
    QThreadPool* last;
    std::vector<std::unique_ptr<detail::Job>> dropped;
    {
        const QMutexLocker locked(&lock);
        last = std::exchange(reader, nullptr);
        for (auto& [key, lane] : lanes) {
            for (std::unique_ptr<detail::Job>& job : lane->jobs) {
                if (job)
                    dropped.push_back(std::move(job));
            }
            lane->jobs.clear();
        }
        lanes.clear();
    }
    dropped.clear();
    if (!last)
        return;
    last->clear();
    delete last;
}

} // namespace

void detail::enqueue(const void* key, std::unique_ptr<Job> job) {
    const QMutexLocker locked(&lock);
    if (!reader) {
        reader = new QThreadPool;
        reader->setObjectName(QStringLiteral("PanelReader"));
        reader->setMaxThreadCount(kThreads);
        reader->setExpiryTimeout(-1);
        qAddPostRoutine(&tearDown);
    }
    std::shared_ptr<Lane> lane;
    if (key) {
        std::shared_ptr<Lane>& kept = lanes[key];
        if (!kept)
            kept = std::make_shared<Lane>();
        lane = kept;
    } else {
        lane = std::make_shared<Lane>();
    }
    lane->jobs.push_back(std::move(job));
    if (lane->jobs.size() == 1)
        schedule(key, lane);
}

} // namespace PanelReader

#pragma once

// Tests of what the program keeps on disk: the disk writer (diskWriter.h) writes the settings files and
// the database on a thread of its own, so a test waits for it before it looks.
#include "diskWriter.h"
#include "settingsFile.h"
#include "subscription.h"

#include <QCoreApplication>
#include <QSemaphore>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Every disk job given so far has run, and what they answered to this thread has been taken in: the
// settings files and the database hold what the program wrote, and the plan store holds what it stored.
inline void settleDisk() {
    DiskWriter::drain();
    QCoreApplication::sendPostedEvents();
}

// The plan store opened and read from the database on the disk writer, as start-up does it.
inline bool loadPlanStore() {
    SubscriptionHandler::getInstance()->loadFromDatabase();
    settleDisk();
    return SubscriptionHandler::getInstance()->isLoaded();
}

// Keeps the disk writer busy until it goes: its job waits, so whatever is given to the writer meanwhile
// waits behind it, as on a busy disk.
class DiskWriterHeld {
public:
    DiskWriterHeld() {
        DiskWriter::post([gate = gate] { gate->acquire(); });
    }
    ~DiskWriterHeld() { gate->release(); }
    DiskWriterHeld(const DiskWriterHeld&) = delete;
    DiskWriterHeld& operator=(const DiskWriterHeld&) = delete;

private:
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
};

// Runs `work` on the disk writer and waits for it, as what reads or changes the database must: its
// connection belongs to that thread. Returns what `work` returns.
template <class Work> auto onDiskWriter(Work work) {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        DiskWriter::post(std::move(work));
        DiskWriter::drain();
    } else {
        std::optional<Result> result;
        DiskWriter::post([&result, &work] { result.emplace(work()); });
        DiskWriter::drain();
        return std::move(*result);
    }
}

// What the store's write answered, once it has: whether the plan is on disk and in the store (false also
// when nothing was stored at all).
template <class Add> bool storedThrough(Add add) {
    std::optional<bool> answer;
    const bool queued = add([&answer](bool stored) { answer = stored; });
    settleDisk();
    return queued && answer.value_or(false);
}

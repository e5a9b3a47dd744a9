#pragma once

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

// Resident memory of this process. Include it in the test's one source file only: under
// AddressSanitizer, freed memory held in its quarantine (256 MB by default) counts as resident, and a small
// one keeps a measurement about what the test's code holds.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
#endif

// The process's resident memory in bytes, from /proc/self/status ("VmRSS" or the peak "VmHWM").
inline qint64 statusBytes(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The highest resident memory between start and stop: the kernel's peak, reset at the start where the
// kernel allows it, and samples taken every millisecond on a thread of its own.
class PeakMemory {
public:
    PeakMemory() {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        kernelPeakReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        before = statusBytes("VmRSS");
        sampled = before;
        sampler = std::thread([this] {
            while (!done) {
                const qint64 now = statusBytes("VmRSS");
                qint64 seen = sampled;
                while (now > seen && !sampled.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~PeakMemory() { stop(); }

    qint64 stop() {
        if (sampler.joinable()) {
            done = true;
            sampler.join();
        }
        return highest();
    }

    // The highest so far (while sampling goes on, or as stop() left it).
    qint64 highest() const {
        return kernelPeakReset ? std::max(sampled.load(), statusBytes("VmHWM")) : sampled.load();
    }

    qint64 before = 0;

private:
    bool kernelPeakReset = false;
    std::atomic<bool> done{false};
    std::atomic<qint64> sampled{0};
    std::thread sampler;
};


#pragma once

// What the TUN first-byte bench's sides share: the client that waits for the first byte through the
// device while the event loop turns, and where the app side leaves its configuration for the plain side.
#include <QCoreApplication>
#include <QEventLoop>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace firstbyte {

using Clock = std::chrono::steady_clock;

// Until a byte comes back: connects to a public-looking address (routed into the device, past the
// "private goes direct" rule; the node delivers it to its carrier), sends a request, waits for the answer.
// Milliseconds since `from`, or -1 after 30 s or once `stop` is set.
inline double since(Clock::time_point from, const std::atomic<bool>& stop) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(80);
    inet_pton(AF_INET, "203.0.113.10", &target.sin_addr);
    const timeval wait{2, 0};
    while (!stop && Clock::now() - from < std::chrono::seconds(30)) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        char byte = 0;
        const char request[] = "GET / HTTP/1.0\r\nHost: carrier.test\r\n\r\n";
        const bool got = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
                         ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) > 0 && ::recv(fd, &byte, 1, 0) == 1;
        ::close(fd);
        if (got)
            return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// Runs since(now) on a thread of its own while `start` runs and this thread's event loop turns; -1 at
// once when `start` says nothing was started.
inline double measure(const std::function<bool()>& start) {
    std::atomic<double> result = -2;
    std::atomic<bool> stop = false;
    const Clock::time_point from = Clock::now();
    std::thread client([&] { result = since(from, stop); });
    const bool started = start();
    stop = !started;
    while (result.load() == -2)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    client.join();
    return started ? result.load() : -1;
}

// Set by the driver for its sides.
inline QString configCopy() {
    return qEnvironmentVariable("TERVO_BENCH_CONFIG_COPY");
}

} // namespace firstbyte

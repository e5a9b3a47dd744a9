// The shared request handler must be gone before Qt tears itself down, even with a request in flight:
// the process then exits cleanly instead of destroying an access manager after the application object.
// The panel reader ends with it: a job that runs is waited for, one still queued is dropped.
#include "fakepanel.h"
#include "networkHandler.h"
#include "panelReader.h"
#include "utils.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>

// Raised when what holds it goes.
struct Flag {
    explicit Flag(std::atomic_bool& raised)
        : raised(raised) {}
    ~Flag() { raised = true; }
    std::atomic_bool& raised;
};

int main(int argc, char** argv) {
    QPointer<NetworkHandler> handler;
    QPointer<QNetworkAccessManager> manager;
    std::atomic_bool reading = false;
    std::atomic_bool read = false;
    std::atomic_bool queuedRan = false;
    std::atomic_bool queuedGone = false;
    {
        QApplication app(argc, argv); // the kind of application object the program runs
        FakePanel panel;
        if (!panel.listen())
            return 2;
        panel.setReply("GET", "/pending", FakePanelReply::never());
        handler = NetworkHandler::getDirectInstance();
        manager = handler->accessManager();
        handler->request().url(panel.url("/pending")).getAsync(nullptr, nullptr, nullptr);
        if (!panel.waitForRequestCount(1))
            return 3;
        if (NetworkHandler::getDirectInstance() != handler)
            return 4;

        // The running job ends only once the one queued behind it is gone, run or dropped.
        PanelReader::run<int>(
            nullptr,
            [&] {
                reading = true;
                const QDeadlineTimer deadline(20000);
                while (!queuedGone && !deadline.hasExpired())
                    QThread::yieldCurrentThread();
                read = true;
                return 0;
            },
            {}, {});
        PanelReader::run<int>(
            nullptr, [&, gone = std::make_shared<Flag>(queuedGone)] { return int(queuedRan = true); }, {},
            {});
        const QDeadlineTimer deadline(20000);
        while (!reading && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        if (!reading)
            return 5;
    }
    if (!read || queuedRan) {
        std::fprintf(stderr, "the panel reader's end: the running job %s, the queued one %s\n",
                     read ? "waited for" : "not waited for", queuedRan ? "ran" : "dropped");
        return 6;
    }
    if (handler || manager || AppScopedSingleton<NetworkHandler>::existing()) {
        std::fprintf(stderr, "the handler outlived the application object\n");
        return 1;
    }
    return 0;
}

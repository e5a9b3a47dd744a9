#include "engine.h"

#include "controller.h"
#include "engineconfig.h"

#include <QFile>
#include <QMetaObject>
#include <QThread>

#include <memory>
#include <mutex>
#include <string>

// A stand-in for the tunnel engine: it checks the configuration and serves the controller API from its
// own thread, but creates no network device and routes no traffic.
namespace {

struct Engine {
    std::mutex mutex;
    std::unique_ptr<QThread> thread;
    Controller* controller = nullptr;
    bool running = false;
    std::string result;

    // Nothing stops the engine when the app quits: end the controller thread with the process, as a
    // running QThread destroyed at exit aborts it.
    ~Engine() {
        if (thread) {
            thread->quit();
            thread->wait();
        }
    }
};

Engine& engine() {
    static Engine instance;
    return instance;
}

const char* finish(Engine& e, const QString& text) {
    e.result = text.toStdString();
    return e.result.c_str();
}

void shutDown(Engine& e) {
    if (e.thread) {
        // Deleted on its own thread, so the port is released before stop() returns.
        Controller* controller = e.controller;
        QMetaObject::invokeMethod(
            controller, [controller] { delete controller; }, Qt::BlockingQueuedConnection);
        e.thread->quit();
        e.thread->wait();
        e.thread.reset();
        e.controller = nullptr;
    }
    e.running = false;
}

} // namespace

extern "C" const char* start(const char* configPath) {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    if (e.running)
        return finish(e, QStringLiteral("engine already running"));
    if (!configPath)
        return finish(e, QStringLiteral("missing configuration path"));

    QFile file(QString::fromUtf8(configPath));
    if (!file.open(QIODevice::ReadOnly))
        return finish(e, QStringLiteral("read config at %1: %2").arg(file.fileName(), file.errorString()));
    QString error;
    std::optional<EngineConfig> config = EngineConfig::parse(file.readAll(), &error);
    if (!config)
        return finish(e, error);

    if (config->hasController) {
        e.thread = std::make_unique<QThread>();
        e.thread->setObjectName(QStringLiteral("engine-controller"));
        e.controller = new Controller(std::move(*config));
        e.controller->moveToThread(e.thread.get());
        e.thread->start();
        QString listenError;
        QMetaObject::invokeMethod(
            e.controller, [&e, &listenError] { listenError = e.controller->listen(); },
            Qt::BlockingQueuedConnection);
        if (!listenError.isEmpty()) {
            shutDown(e);
            return finish(e, listenError);
        }
    }
    e.running = true;
    return finish(e, {});
}

extern "C" const char* stop() {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    shutDown(e);
    return finish(e, {});
}

#include "engineloader.h"

#include "engine.h"

#include <QDebug>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace {

using EntryPoint0 = const char* (*)();
using EntryPoint1 = const char* (*)(const char*);

using LogWriterEntryPoint = void (*)(tervo_engine_log_writer);

struct Library {
    EntryPoint1 start = nullptr;
    EntryPoint0 stop = nullptr;
    LogWriterEntryPoint setLogWriter = nullptr;
    std::string error;
};

std::mutex libraryLock;
Library loaded;

// The real folder this library was loaded from, with a trailing slash. The loader may have found it
// through a relative search path: the name is resolved while the library loads, before anyone can change
// the working directory.
std::string resolveOwnFolder() {
    Dl_info info{};
    // A function of this library's own, never one an executable could stand in for.
    if (!dladdr(reinterpret_cast<void*>(&resolveOwnFolder), &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    if (!::realpath(info.dli_fname, resolved))
        return {};
    const std::string path = resolved;
    return path.substr(0, path.rfind('/') + 1);
}

const std::string kOwnFolder = resolveOwnFolder();

std::string ownFolder() {
    return kOwnFolder;
}

// The in-process engine's lines join the process's own diagnostics, as the TUN helper's do.
extern "C" void writeEngineLine(const char* line) {
    qDebug().noquote() << "[Engine]" << QString::fromUtf8(line);
}

// Loaded from this library's own folder. Never closed: a loaded Go runtime cannot be unloaded. A failure is
// not kept: the library put back (or repaired) loads at the next call.
const Library& library() {
    const std::lock_guard<std::mutex> guard(libraryLock);
    if (loaded.start && loaded.stop)
        return loaded;
    Library result;
    void* handle = dlopen((ownFolder() + TERVO_ENGINE_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        result.error = std::string(EngineLoader::kLoadFailurePrefix) + (error ? error : TERVO_ENGINE_LIBRARY);
    } else {
        result.start = reinterpret_cast<EntryPoint1>(dlsym(handle, "start"));
        result.stop = reinterpret_cast<EntryPoint0>(dlsym(handle, "stop"));
        if (!result.start || !result.stop)
            result.error = std::string(EngineLoader::kLoadFailurePrefix) +
                           "engine library " TERVO_ENGINE_LIBRARY " lacks start or stop";
        // The engine names its end of the lines' pipe through /proc/self/fd: where /proc is not mounted,
        // it writes its lines to standard error itself.
        else if ((result.setLogWriter = reinterpret_cast<LogWriterEntryPoint>(dlsym(handle, "setLogWriter"))) &&
                 ::access("/proc/self/fd", F_OK) == 0)
            result.setLogWriter(&writeEngineLine);
    }
    // The text stays valid until the next call, as the engine's own texts do.
    loaded = std::move(result);
    return loaded;
}

} // namespace

namespace EngineLoader {

const char* start(const char* configPath) {
    const Library& engine = library();
    return engine.error.empty() ? engine.start(configPath) : engine.error.c_str();
}

const char* stop() {
    const Library& engine = library();
    return engine.error.empty() ? engine.stop() : engine.error.c_str();
}

void detachLogWriter() {
    const std::lock_guard<std::mutex> guard(libraryLock);
    if (loaded.setLogWriter)
        loaded.setLogWriter(nullptr);
}

} // namespace EngineLoader

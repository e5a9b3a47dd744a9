#include "engineloader.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace {

using EntryPoint0 = const char* (*)();
using EntryPoint1 = const char* (*)(const char*);

struct Library {
    EntryPoint1 start = nullptr;
    EntryPoint0 stop = nullptr;
    std::string error;
};

// Found like a linked library, through the program's RUNPATH. Never closed: a loaded Go runtime cannot
// be unloaded.
const Library& library() {
    static const Library loaded = [] {
        Library result;
        void* handle = dlopen(TERVO_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* error = dlerror();
            result.error = std::string("load engine library: ") + (error ? error : TERVO_ENGINE_LIBRARY);
            return result;
        }
        result.start = reinterpret_cast<EntryPoint1>(dlsym(handle, "start"));
        result.stop = reinterpret_cast<EntryPoint0>(dlsym(handle, "stop"));
        if (!result.start || !result.stop)
            result.error = "engine library " TERVO_ENGINE_LIBRARY " lacks start or stop";
        return result;
    }();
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

} // namespace EngineLoader

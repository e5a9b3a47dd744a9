#pragma once

// The app's way into the engine library: loaded on the first call, not at process start, so a start-up
// without a connection never pays for the engine's runtime. Same contract as start() and stop() in
// engine.h; a library that cannot be loaded is a failure text like any other, beginning with
// kLoadFailurePrefix, and the next call tries to load it again.
#if defined(TERVO_ENGINE_LOADER_BUILD)
#define TERVO_ENGINE_LOADER_EXPORT __attribute__((visibility("default")))
#else
#define TERVO_ENGINE_LOADER_EXPORT
#endif

namespace EngineLoader {
inline constexpr char kLoadFailurePrefix[] = "load engine library: ";
TERVO_ENGINE_LOADER_EXPORT const char* start(const char* configPath);
TERVO_ENGINE_LOADER_EXPORT const char* stop();
// The engine's lines go back to standard error from now on, never into this process's log (which may be
// gone while an engine call still runs at exit). Loads nothing.
TERVO_ENGINE_LOADER_EXPORT void detachLogWriter();
} // namespace EngineLoader

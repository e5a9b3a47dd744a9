#pragma once

// The app's way into the engine library: loaded on the first call, not at process start, so a start-up
// without a connection never pays for the engine's runtime. Same contract as start() and stop() in
// engine.h; a library that cannot be loaded is a failure text like any other.
namespace EngineLoader {
const char* start(const char* configPath);
const char* stop();
} // namespace EngineLoader

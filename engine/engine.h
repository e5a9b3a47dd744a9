#pragma once

// The tunnel engine's entry points, as the app links them. Both return an error text, empty on success.
#if defined(TERVO_ENGINE_BUILD)
#define TERVO_ENGINE_EXPORT __attribute__((visibility("default")))
#else
#define TERVO_ENGINE_EXPORT
#endif

extern "C" {
TERVO_ENGINE_EXPORT const char* start(const char* configPath);
TERVO_ENGINE_EXPORT const char* stop();
}

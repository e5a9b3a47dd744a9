#pragma once

// Entry points of the tunnel engine library, as the app links them. Both return an error text, empty on
// success; the text stays valid until the next call into the library.
#if defined(TERVO_ENGINE_BUILD)
#define TERVO_ENGINE_EXPORT __attribute__((visibility("default")))
#else
#define TERVO_ENGINE_EXPORT
#endif

extern "C" {
TERVO_ENGINE_EXPORT const char* start(const char* configPath);
TERVO_ENGINE_EXPORT const char* stop();
}

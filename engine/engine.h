#pragma once

// Entry points of the tunnel engine library (go/lib, or the stand-in engine.cpp). Both return an error
// text, empty on success. The library owns the text: it stays valid until the next call into the
// library, which frees it; the caller never frees it.
#if defined(TERVO_ENGINE_BUILD)
#define TERVO_ENGINE_EXPORT __attribute__((visibility("default")))
#else
#define TERVO_ENGINE_EXPORT
#endif

extern "C" {
TERVO_ENGINE_EXPORT const char* start(const char* configPath);
TERVO_ENGINE_EXPORT const char* stop();
}

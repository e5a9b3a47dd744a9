#pragma once

// Entry points of the tunnel engine library (go/lib). Both return an error text, empty on success. The
// library owns the text: it stays valid until the next call into the library, which frees it; the caller
// never frees it.
extern "C" {
const char* start(const char* configPath);
const char* stop();
}

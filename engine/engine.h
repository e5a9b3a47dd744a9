#pragma once

// Entry points of the tunnel engine library (go/lib). Both return an error text, empty on success. The
// library owns the text: it stays valid until the same thread's next call into the library, which frees
// it (a thread that ends frees its last one); the caller never frees it. A call on another thread leaves
// it alone, so two threads may call at once.
// A panic or memory fault inside the engine during a call is that call's error text.
extern "C" {
const char* start(const char* configPath);
const char* stop();

// Optional (the loader looks it up): the engine's lines, one call per line without its line break, go
// to `writer` instead of standard error from the next start on. It may be called on any thread.
typedef void (*tervo_engine_log_writer)(const char* line);
void setLogWriter(tervo_engine_log_writer writer);
}

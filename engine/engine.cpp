#include "engine.h"

// Placeholder until the controller stand-in lands.
extern "C" const char* start(const char*) { return ""; }
extern "C" const char* stop() { return ""; }

#pragma once

// Whether this build runs under the sanitizers (CMake sets TERVO_SANITIZED when the flags hold
// -fsanitize): its code runs several times slower, so a wait on a condition allows for that, and no bound
// on time or CPU is checked there; the run looks for memory errors and undefined behaviour.
#if defined(TERVO_SANITIZED) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A wait's time-out, `ms` as for the plain build, longer under the sanitizers.
constexpr int waitMs(int ms) {
    return kSanitized ? ms * 6 : ms;
}

#pragma once
// Internal consistency checks: calls that cannot fail on valid input (digest and compression
// set-up, libcurl's global initialisation). A failure prints the check, the unit and the line
// to standard error and aborts the process.
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void InternalError(const char* check, const char* unit, int line) {
    std::fprintf(stderr, "Internal error: %s (unit %s, line %d)\n", check, unit, line);
    std::fflush(stderr);
    std::abort();
}

#define QM_INTERNAL_CHECK(condition, unit)                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            InternalError(#condition, unit, __LINE__);                                             \
    } while (false)

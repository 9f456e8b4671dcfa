#pragma once
// Properties the fuzz targets check. A broken one aborts: libFuzzer keeps the input as a
// finding, the replay driver fails its test.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz property broken: %s [%s] (%s:%d)\n", what, #condition,      \
                         __FILE__, __LINE__);                                                      \
            std::fflush(stderr);                                                                   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size);

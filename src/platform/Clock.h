#pragma once
// The performance counter: a monotonic clock in nanoseconds.
#include <cstdint>
#include <ctime>

namespace platform {

inline constexpr int64_t tickFrequency = 1'000'000'000;

inline int64_t tickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * tickFrequency + ts.tv_nsec;
}

} // namespace platform

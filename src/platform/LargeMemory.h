#pragma once
// Memory for a large buffer that is filled at once, such as a decoded picture. Where the system
// offers huge pages, it comes in them: a few page faults instead of one for every 4 KB, which
// costs milliseconds per picture on some machines.
#include <cstddef>

namespace platform {

struct LargeBlock {
    void* data = nullptr; // zero-filled; null when the system had no memory
    std::size_t size = 0;
};

LargeBlock allocateLarge(std::size_t bytes);
void releaseLarge(LargeBlock block);

} // namespace platform

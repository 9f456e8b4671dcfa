/*
 * Gets zeroed buffers straight from mmap, and for those of 1 MB or more cuts a 2 MB-aligned piece
 * out of a larger mapping and asks for huge pages there. The size handed back is the rounded one,
 * which releaseLarge() needs to unmap the whole block.
 */
#include "LargeMemory.h"

#include <cstdint>
#include <sys/mman.h>

namespace platform {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kPage = 4096;

std::size_t roundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

} // namespace

LargeBlock allocateLarge(std::size_t bytes) {
    // The upper limit also keeps the rounding and slack below from overflowing.
    if (bytes == 0 || bytes > (std::size_t(1) << 40))
        return {};
    // A huge page serves only a whole, aligned 2 MB of a mapping: smaller buffers are not
    // worth the rounding.
    const bool huge = bytes >= kHugePage / 2;
    const std::size_t size = roundUp(bytes, huge ? kHugePage : kPage);
    // Example: 3 MB becomes a size of 4 MB, mapped as 6; if that starts 1 MB before a boundary, 1
    // MB is unmapped in front and 1 MB behind.
    const std::size_t slack = huge ? kHugePage : 0;
    void* raw =
        ::mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return {};
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = huge ? roundUp(start, kHugePage) : start;
    if (aligned > start)
        ::munmap(raw, aligned - start);
    if (const std::uintptr_t end = start + size + slack; end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* data = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    if (huge)
        ::madvise(data, size, MADV_HUGEPAGE); // advice: without it, ordinary pages
#endif
    return {data, size};
}

void releaseLarge(LargeBlock block) {
    if (block.data)
        ::munmap(block.data, block.size);
}

} // namespace platform

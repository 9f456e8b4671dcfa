#include "Chunker.h"

#include "platform/Files.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace store {

namespace {

// The gear table: splitmix64 from a fixed seed, the same on every machine.
constexpr std::array<std::uint64_t, 256> makeGear() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x51'75'65'6c'6c'6d'61'72ULL;
    for (std::uint64_t& entry : table) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        entry = z ^ (z >> 31);
    }
    return table;
}
constexpr std::array<std::uint64_t, 256> kGear = makeGear();

// Normalized chunking: a mask of more bits (harder to hit) before the average size, one of
// fewer after it, so sizes crowd around the average. The hash shifts left, so its top bits
// depend on the last 64 bytes.
constexpr std::uint64_t topBits(int n) {
    return ~std::uint64_t{0} << (64 - n);
}
int log2Of(std::size_t value) {
    int bits = 0;
    while (value > 1) {
        value >>= 1;
        ++bits;
    }
    return bits;
}

constexpr std::size_t kReadBlock = 4 * 1024 * 1024;

} // namespace

std::size_t cutPoint(const unsigned char* data, std::size_t size, const ChunkSizes& sizes) {
    if (size <= sizes.minimum)
        return size;
    // 64 KiB average: 16 bits; two more before it, two fewer after it.
    const int bits = log2Of(sizes.average);
    const std::uint64_t maskSmall = topBits(bits + 2);
    const std::uint64_t maskLarge = topBits(bits - 2);
    const std::size_t end = size < sizes.maximum ? size : sizes.maximum;
    const std::size_t normal = end < sizes.average ? end : sizes.average;
    std::uint64_t hash = 0;
    std::size_t i = sizes.minimum;
    for (; i < normal; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & maskSmall) == 0)
            return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & maskLarge) == 0)
            return i + 1;
    }
    return end;
}

bool chunkFile(const std::string& path, const std::function<bool(std::string_view chunk)>& each,
               std::string& error) {
    const int fd = platform::openFile(path, platform::OpenFor::Read);
    if (fd < 0) {
        error = "cannot read " + path + ": " + platform::errorText(errno);
        return false;
    }
    // Small files are the many: a buffer of their own size, not of a large file's block.
    const std::int64_t total = platform::fileSize(fd);
    std::size_t capacity = kReadBlock + kMaxChunk;
    if (total >= 0 && static_cast<std::uint64_t>(total) < capacity)
        capacity = static_cast<std::size_t>(total) + 1;
    std::vector<unsigned char> buffer(capacity);
    std::size_t start = 0;
    std::size_t filled = 0;
    bool atEnd = false;
    bool ok = true;
    while (ok) {
        // Keep at least one largest chunk ahead of the cut, or everything that is left.
        if (!atEnd && filled - start < kMaxChunk) {
            std::memmove(buffer.data(), buffer.data() + start, filled - start);
            filled -= start;
            start = 0;
            while (!atEnd && filled < buffer.size()) {
                const std::int64_t n =
                    platform::readSome(fd, buffer.data() + filled, buffer.size() - filled);
                if (n < 0) {
                    error = "cannot read " + path + ": " + platform::errorText(errno);
                    ok = false;
                    break;
                }
                atEnd = n == 0;
                filled += static_cast<std::size_t>(n);
            }
            if (!ok)
                break;
        }
        const std::size_t length = cutPoint(buffer.data() + start, filled - start);
        if (length == 0)
            break;
        ok = each(std::string_view(reinterpret_cast<const char*>(buffer.data() + start), length));
        start += length;
    }
    platform::closeFile(fd);
    return ok;
}

} // namespace store

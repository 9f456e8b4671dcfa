// What a launcher holding version 1 of a large file would receive from the content store for
// version 2 (the chunks it lacks, as stored, and version 2's index), against the ideal: the
// changed bytes compressed as one zstd stream at the same level. Three changes of 1 % of the
// file: one region overwritten, as many scattered edits as 800 per 2 GiB, one region inserted.
//
// Usage: qm-bench-store [--size MB] [--input FILE] [--level N]
//   --size MB     the generated file's size (default 256)
//   --input FILE  version 1 is this file instead (e.g. the build's binaries concatenated)
//   --level N     zstd level of chunks and ideal alike (default 19, the publisher's)
//   --chunks MIN,AVG,MAX  other chunk sizes in KiB, to weigh against the store's (16,64,256)
#include "store/ChunkCodec.h"
#include "store/ChunkIndex.h"
#include "store/Chunker.h"

#include "platform/Files.h"

#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Binary-like bytes: stretches of noise (packed assets), of tokens from a small vocabulary
// (strings, symbol tables) and of records that differ in a few fields (code, tables), so that
// zstd -19 keeps about a third of them.
std::string generate(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::string> words(2000);
    for (std::string& word : words) {
        word.resize(3 + random() % 8);
        for (char& c : word)
            c = static_cast<char>('a' + random() % 26);
    }
    std::string out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        const std::size_t end = out.size() + 4096;
        const unsigned kind = random() % 100;
        if (kind < 30) {
            while (out.size() < end)
                out += static_cast<char>(random() & 0xff);
        } else if (kind < 65) {
            while (out.size() < end) {
                out += words[random() % words.size()];
                out += (random() % 8 == 0) ? std::to_string(random() % 100000) : " ";
            }
        } else {
            std::uint32_t counter = static_cast<std::uint32_t>(random());
            while (out.size() < end) {
                char record[32] = {0x48, static_cast<char>(0x8b), 0x05};
                std::memcpy(record + 4, &counter, 4);
                counter += 16;
                record[12 + random() % 16] = static_cast<char>(random() & 0xff);
                out.append(record, sizeof record);
            }
        }
    }
    out.resize(size);
    return out;
}

store::ChunkSizes sizes;

std::vector<store::ChunkRef> cut(const std::string& data) {
    std::vector<store::ChunkRef> chunks;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t length = store::cutPoint(bytes + at, data.size() - at, sizes);
        chunks.push_back({static_cast<std::uint32_t>(length),
                          store::sha256Of(std::string_view(data).substr(at, length))});
        at += length;
    }
    return chunks;
}

std::size_t compressedSize(const std::string& data, int level) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    return ZSTD_isError(n) ? 0 : n;
}

struct Change {
    const char* name;
    std::string v2;
    std::string changed; // the bytes the change brought in
    double goal;         // at most this many times the ideal; 0: none set
};

} // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 256;
    std::string input;
    int level = store::kDefaultLevel;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size")
            megabytes = std::strtoul(argv[i + 1], nullptr, 10);
        else if (option == "--input")
            input = argv[i + 1];
        else if (option == "--level")
            level = std::atoi(argv[i + 1]);
        else if (option == "--chunks" && std::sscanf(argv[i + 1], "%zu,%zu,%zu", &sizes.minimum,
                                                     &sizes.average, &sizes.maximum) == 3) {
            sizes.minimum <<= 10;
            sizes.average <<= 10;
            sizes.maximum = std::min(sizes.maximum << 10, store::kMaxChunk);
        }
    }
    std::string v1;
    if (!input.empty()) {
        std::optional<std::string> read = platform::readFile(input);
        if (!read) {
            std::fprintf(stderr, "qm-bench-store: cannot read %s\n", input.c_str());
            return 1;
        }
        v1 = std::move(*read);
    } else {
        v1 = generate(megabytes << 20, 1);
    }
    const std::size_t size = v1.size();
    const std::vector<store::ChunkRef> before = cut(v1);
    std::set<store::Sha256> held;
    for (const store::ChunkRef& chunk : before)
        held.insert(chunk.hash);
    std::printf("chunks of %zu/%zu/%zu KiB (minimum/average/maximum)\n", sizes.minimum >> 10,
                sizes.average >> 10, sizes.maximum >> 10);
    std::printf("version 1: %.1f MB, %zu chunks (average %.1f KiB), zstd -%d of a 16 MB sample "
                "keeps %.0f %%\n",
                size / 1e6, before.size(), size / 1024.0 / before.size(), level,
                100.0 * compressedSize(v1.substr(size / 3, 16 << 20), level) /
                    std::min<std::size_t>(size - size / 3, 16 << 20));

    // New bytes: other stretches of the same kind of data. From a given file, a stretch of it
    // with every byte flipped the same way: as compressible, but no chunk of it is held.
    std::uint64_t nextSeed = 2;
    const auto fresh = [&](std::size_t length) {
        ++nextSeed;
        if (input.empty())
            return generate(length, nextSeed);
        std::string bytes = v1.substr((nextSeed * 7919 * 65536) % (size - length), length);
        for (char& c : bytes)
            c = static_cast<char>(c ^ 0x5a);
        return bytes;
    };
    const std::size_t onePercent = size / 100;
    std::vector<Change> changes;
    {
        std::string added = fresh(onePercent);
        std::string v2 = v1;
        v2.replace(size * 2 / 5, onePercent, added);
        changes.push_back({"one region of 1 %", std::move(v2), std::move(added), 1.3});
    }
    {
        // 800 edits per 2 GiB, together 1 % of the file.
        const std::size_t edits = std::max<std::size_t>(1, 800 * size / (std::size_t{2} << 30));
        const std::size_t length = onePercent / edits;
        std::string v2 = v1;
        std::string changed;
        std::mt19937_64 random(3);
        const std::string added = fresh(length * edits);
        for (std::size_t e = 0; e < edits; ++e) {
            // One edit in each of `edits` equal stretches, at a random place inside it.
            const std::size_t stretch = size / edits;
            const std::size_t at = e * stretch + random() % (stretch - length);
            v2.replace(at, length, added, e * length, length);
            changed.append(added, e * length, length);
        }
        char name[64];
        std::snprintf(name, sizeof name, "%zu scattered edits of %zu KB", edits, length / 1000);
        changes.push_back({strdup(name), std::move(v2), std::move(changed), 4.0});
    }
    {
        std::string added = fresh(onePercent);
        std::string v2 = v1;
        v2.insert(size * 2 / 5, added);
        changes.push_back({"1 % inserted", std::move(v2), std::move(added), 0});
    }

    std::printf("\n%-32s %12s %12s %10s %8s %7s %6s\n", "change", "ideal", "received", "of which",
                "chunks", "ratio", "goal");
    std::printf("%-32s %12s %12s %10s %8s %7s %6s\n", "", "bytes", "bytes", "index", "new", "", "");
    store::ChunkCompressor compressor(level);
    for (const Change& change : changes) {
        const std::vector<store::ChunkRef> after = cut(change.v2);
        store::ChunkIndex index{change.v2.size(), after};
        const std::size_t indexBytes = store::writeIndex(index).size();
        std::size_t received = indexBytes;
        std::size_t newChunks = 0;
        std::set<store::Sha256> fetched;
        std::size_t at = 0;
        for (const store::ChunkRef& chunk : after) {
            if (!held.count(chunk.hash) && fetched.insert(chunk.hash).second) {
                received +=
                    compressor.compress(std::string_view(change.v2).substr(at, chunk.length))
                        .size();
                ++newChunks;
            }
            at += chunk.length;
        }
        const std::size_t ideal = compressedSize(change.changed, level);
        const double ratio = double(received) / double(ideal);
        char goal[16] = "";
        if (change.goal > 0)
            std::snprintf(goal, sizeof goal, "%.1f %s", change.goal,
                          ratio <= change.goal ? "ok" : "MISSED");
        std::printf("%-32s %12zu %12zu %10zu %8zu %7.2f %6s\n", change.name, ideal, received,
                    indexBytes, newChunks, ratio, goal);
    }
    return 0;
}

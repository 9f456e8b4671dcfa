// qm-bench-fixture: writes a seeded game folder that looks like a real client: a few large
// archives (incompressible, like packed textures and sounds, and text-like, like world and
// script data) and a few thousand small files of 1 KB to 200 KB in nested folders, some
// incompressible and some text-like. The same seed always gives the same bytes.
//
// Usage: qm-bench-fixture <folder> [seed] [scale] [shape]
//   scale multiplies every size (1.0: about 300 MB).
//   shape "client" (the default): five large files and 3,600 small ones; "many": four large
//   files and 3,980 small ones, so that half the bytes come in small files.
#include "FixtureData.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::fillRandom;
using bench::Rng;
using bench::TextSource;

bool writeFile(const fs::path& path, const std::string& data) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "qm-bench-fixture: cannot create %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: qm-bench-fixture <folder> [seed] [scale] [shape]\n");
        return 2;
    }
    const fs::path root = argv[1];
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const double scale = argc > 3 ? std::strtod(argv[3], nullptr) : 1.0;
    if (!(scale > 0 && scale <= 16)) {
        std::fprintf(stderr, "qm-bench-fixture: scale wants a number above 0, at most 16\n");
        return 2;
    }
    const std::string shape = argc > 4 ? argv[4] : "client";
    if (shape != "client" && shape != "many") {
        std::fprintf(stderr, "qm-bench-fixture: shape wants client or many\n");
        return 2;
    }
    const bool many = shape == "many";
    Rng rng(seed);
    TextSource text(rng);
    std::string data;
    uint64_t bytes = 0;
    size_t files = 0;
    const auto emit = [&](const fs::path& rel, bool random, double size) {
        const auto n = static_cast<size_t>(std::max(1.0, size * scale));
        if (random)
            fillRandom(rng, data, n);
        else
            text.fill(data, n);
        bytes += n;
        ++files;
        return writeFile(root / rel, data);
    };

    struct Large {
        const char* path;
        bool random;
        double megabytes;
    };
    static const std::vector<Large> client{
        {"data/textures.pak", true, 32}, {"data/sounds.pak", true, 26},
        {"data/world.dat", false, 63},   {"data/quests.txt", false, 30},
        {"bin/game.bin", true, 10},
    };
    static const std::vector<Large> fewer{
        {"data/textures.pak", true, 40},
        {"data/sounds.pak", true, 30},
        {"data/world.dat", false, 55},
        {"data/quests.txt", false, 25},
    };
    for (const Large& l : many ? fewer : client) {
        if (!emit(l.path, l.random, l.megabytes * 1e6))
            return 1;
    }

    // Small files, log-uniform from 1 KB to 200 KB, about a third incompressible.
    static const std::array<const char*, 6> tops{"assets",  "maps", "sounds",
                                                 "scripts", "ui",   "locale"};
    static const std::array<const char*, 6> exts{".dds", ".map", ".ogg", ".lua", ".xml", ".txt"};
    const int smallCount = many ? 3980 : 3600;
    for (int i = 0; i < smallCount; ++i) {
        const size_t top = rng.below(tops.size());
        fs::path rel = tops[top];
        const int depth = 1 + static_cast<int>(rng.below(3));
        char name[48];
        for (int d = 0; d < depth; ++d) {
            std::snprintf(name, sizeof name, "d%llu",
                          static_cast<unsigned long long>(rng.below(d == 0 ? 8 : 5)));
            rel /= name;
        }
        std::snprintf(name, sizeof name, "f%d%s", i, exts[top]);
        rel /= name;
        const bool random = top == 0 || top == 2 ? rng.below(4) != 0 : rng.below(8) == 0;
        const double size = 1000.0 * std::exp(rng.unit() * std::log(200.0));
        if (!emit(rel, random, size))
            return 1;
    }
    std::printf("%zu files, %llu bytes\n", files, static_cast<unsigned long long>(bytes));
    return 0;
}

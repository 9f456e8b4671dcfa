#pragma once
// Seeded content for the benchmark fixtures: incompressible bytes and text that compresses
// about as well as game scripts, configuration and world data do.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// splitmix64: tiny, fast and the same on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    uint64_t below(uint64_t n) { return next() % n; }

private:
    uint64_t s_;
};

// Words with a skewed frequency, numbers and punctuation: compresses about as well as game
// scripts, configuration and world data do.
class TextSource {
public:
    explicit TextSource(Rng& rng) : rng_(rng) {
        static const char letters[] = "etaoinshrdlcumwfgypbvkjxqz";
        for (int i = 0; i < 6000; ++i) {
            const int length = 2 + static_cast<int>(rng_.below(9));
            std::string word;
            for (int k = 0; k < length; ++k) {
                // Common letters more often.
                const double u = rng_.unit();
                word += letters[static_cast<int>(u * u * 26)];
            }
            words_.push_back(word);
        }
    }

    void fill(std::string& out, size_t size) {
        out.clear();
        out.reserve(size + 128);
        while (out.size() < size) {
            const int indent = static_cast<int>(rng_.below(4)) * 4;
            out.append(static_cast<size_t>(indent), ' ');
            const int count = 3 + static_cast<int>(rng_.below(12));
            for (int w = 0; w < count; ++w) {
                const double u = rng_.unit();
                out += words_[static_cast<size_t>(u * u * u * static_cast<double>(words_.size()))];
                const uint64_t r = rng_.below(20);
                if (r == 0) {
                    char number[32];
                    std::snprintf(number, sizeof number, " = %llu.%02llu",
                                  static_cast<unsigned long long>(rng_.below(100000)),
                                  static_cast<unsigned long long>(rng_.below(100)));
                    out += number;
                } else if (r == 1) {
                    out += ',';
                }
                out += ' ';
            }
            out += rng_.below(3) == 0 ? ";\n" : "\n";
        }
        out.resize(size);
    }

private:
    Rng& rng_;
    std::vector<std::string> words_;
};

inline void fillRandom(Rng& rng, std::string& out, size_t size) {
    out.resize(size);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint64_t v = rng.next();
        std::memcpy(&out[i], &v, 8);
    }
    for (; i < size; ++i)
        out[i] = static_cast<char>(rng.next());
}

} // namespace bench

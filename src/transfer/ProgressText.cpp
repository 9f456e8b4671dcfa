/*
 * Turns byte counts and speeds into short label texts. Amounts are appended to a fixed stack
 * buffer, each step passing on the length so far, and the result is copied into a string at the
 * end.
 */
#include "ProgressText.h"

#include <cstdio>
#include <limits>

namespace {

// Appends printf output to `out` at `at`; returns the new length.
int format(char* out, size_t capacity, int at, const char* fmt, double value) {
    // snprintf returns the length the whole text needs, even when it was cut short, so the
    // caller's buffer must have room for all of it.
    const int written = std::snprintf(out + at, capacity - static_cast<size_t>(at), fmt, value);
    return written < 0 ? at : at + written;
}

int amount(char* out, size_t capacity, int at, int64_t bytes, bool withOf) {
    // Exactly 1,000,000,000 bytes still gives "1000 MB"; one byte more gives "1.0 GB".
    if (bytes <= 1'000'000'000)
        return format(out, capacity, at, withOf ? "%.0lf MB of " : "%.0lf MB",
                      static_cast<double>(bytes) * 0.000001);
    return format(out, capacity, at, withOf ? "%.1lf GB of " : "%.1lf GB",
                  static_cast<double>(bytes) * 0.000000001);
}

} // namespace

std::string SpeedText(double s) {
    char text[64];
    int length;
    // The unit is chosen before rounding, so 999.6 gives "1000 B/s", not "1 KB/s".
    if (s < 1000)
        length = std::snprintf(text, sizeof text, "%.0f B/s", s);
    else if (s < 1000000)
        length = std::snprintf(text, sizeof text, "%.0f KB/s", s * 0.001);
    else
        length = std::snprintf(text, sizeof text, "%.1f MB/s", s * 0.000001);
    return std::string(text, static_cast<size_t>(length < 0 ? 0 : length));
}

std::string AmountText(int64_t bytes) {
    char text[96];
    const int length = amount(text, sizeof text, 0, bytes, false);
    return std::string(text, static_cast<size_t>(length));
}

int64_t Percentage(int64_t received, int64_t total) {
    if (total <= 0)
        return 0;
    // Integer arithmetic is exact, but used only where the product fits in 64 bits.
    if (received <= std::numeric_limits<int64_t>::max() / 100 &&
        received >= std::numeric_limits<int64_t>::min() / 100)
        return 100 * received / total;
    // Beyond what 100 * received can hold.
    return static_cast<int64_t>(static_cast<long double>(received) * 100 / total);
}

// Each amount picks its own unit: 250,000,000 of 2,000,000,000 gives "250 MB of 2.0 GB (12%)",
// with 12.5 truncated.
std::string SizeText(int64_t received, int64_t total) {
    // Long enough for two amounts of any 64-bit value and the percentage.
    char text[192];
    int length = amount(text, sizeof text, 0, received, true);
    length = amount(text, sizeof text, length, total, false);
    const int written =
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length), " (%u%%)",
                      static_cast<unsigned>(Percentage(received, total)));
    if (written > 0)
        length += written;
    return std::string(text, static_cast<size_t>(length));
}

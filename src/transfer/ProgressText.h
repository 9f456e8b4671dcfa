#pragma once
// Texts of the size and speed labels (decimal units: 1 KB = 1,000 bytes).
#include <cstdint>
#include <string>

// "999 B/s", "1 KB/s", "1.0 MB/s".
std::string SpeedText(double bytesPerSecond);
// "%.0lf MB" up to 1,000,000,000 bytes, "%.1lf GB" above.
std::string AmountText(int64_t bytes);
// "<received> of <total> (<percent>%)"; the percentage is 0 when total is not positive.
std::string SizeText(int64_t received, int64_t total);
// The truncated integer percentage, without overflow for any received count.
int64_t Percentage(int64_t received, int64_t total);

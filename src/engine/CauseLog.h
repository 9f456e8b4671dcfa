#pragma once
// The launcher's record of failure causes, a small text file that support staff can ask a
// player for: one time-stamped line per cause, appended; once the file grows past its bound
// only its newest part is kept, so the last runs stay readable and the file stays small.
#include <cstdint>
#include <string>
#include <utility>

class CauseLog {
public:
    static constexpr int64_t kDefaultBound = 256 * 1024;
    // Its name in the launcher's folder.
    static constexpr const char* kFileName = "quellmarch.log";
    explicit CauseLog(std::string path, int64_t bound = kDefaultBound)
        : path_(std::move(path)), bound_(bound) {}

    // Appends "<UTC time> <text>"; failures to write are ignored (the log must never stop a
    // run).
    void append(const std::string& text) const;

private:
    void trim() const;

    std::string path_;
    int64_t bound_;
};

#pragma once
// The launcher's record of what went wrong, a small text file that support staff can ask a
// player for: one time-stamped line per box or cause, appended; once the file grows past its
// bound only its newest part is kept, so the last runs stay readable and the file stays small.
// A folder that cannot take the line (read-only, full) sends it to the user's state folder.
#include <cstdint>
#include <string>
#include <utility>

class CauseLog {
public:
    static constexpr int64_t kDefaultBound = 256 * 1024;
    // Its name in the launcher's folder.
    static constexpr const char* kFileName = "quellmarch.log";
    // `path` first, `fallback` when `path` cannot be written (empty: no fallback).
    explicit CauseLog(std::string path, int64_t bound = kDefaultBound,
                      std::string fallback = FallbackPath())
        : path_(std::move(path)), fallback_(std::move(fallback)), bound_(bound) {}

    // Appends "<UTC time> <text>", line breaks as spaces and other control characters as
    // "\xNN"; failures to write are ignored (the log must never stop a run).
    void append(const std::string& text) const;

    // quellmarch/quellmarch.log in the user's state folder; empty when there is none.
    static std::string FallbackPath();

private:
    // Whether the whole line went to `path`; a part written before a failure is taken back.
    bool appendTo(const std::string& path, const std::string& line) const;
    void trim(const std::string& path) const;

    std::string path_;
    std::string fallback_;
    int64_t bound_;
};

#pragma once
// Small helpers shared by the test suites.
#include "support/QueueUiThread.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace testutil {

// Root of the source tree (set by CTest; falls back to the compile-time path).
inline std::string sourceDir() {
    const char* env = std::getenv("QM_SOURCE_DIR");
    return env && *env ? std::string(env) : std::string(QM_TEST_SOURCE_DIR);
}

// Runs the calling thread's queued window calls (every QueueUiThread it owns) until `done`
// holds or `timeoutMs` passes.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Waits (up to 10 ms) only while nothing is queued, like an event loop's idle wait.
        if (testsupport::QueueUiThread::runAllPending(std::chrono::milliseconds(10)) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Copies the files below `from` (hidden ones too) to the same places below `to`.
inline bool copyTree(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(fs::path(from), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code statError;
        if (!it->is_regular_file(statError))
            continue;
        const fs::path target = fs::path(to) / it->path().lexically_relative(fs::path(from));
        std::error_code copyError;
        fs::create_directories(target.parent_path(), copyError);
        // An existing target is not overwritten.
        if (copyError || !fs::copy_file(it->path(), target, copyError))
            return false;
    }
    return !ec;
}

inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The parts of `text` between `separator`s; empty parts are dropped when `skipEmpty`.
inline std::vector<std::string> split(std::string_view text, char separator,
                                      bool skipEmpty = false) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        const std::string_view part =
            text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (!skipEmpty || !part.empty())
            parts.emplace_back(part);
        if (at == std::string_view::npos)
            return parts;
        from = at + 1;
    }
}

inline std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += parts[i];
    }
    return out;
}

// A temporary folder removed with everything in it when the object goes.
//
//   testutil::TempDir dir;
//   ASSERT_TRUE(dir.isValid());
//   dir.path();               // "/tmp/qm-test-123456789", no trailing separator
//   dir.filePath("a/b.txt");  // path() + "/a/b.txt"
class TempDir {
public:
    TempDir() {
        // TMPDIR, or /tmp; TMP or TEMP on Windows.
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        std::random_device random;
        for (int attempt = 0; !ec && attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                base / ("qm-test-" + std::to_string(random() % 1000000000));
            if (std::filesystem::create_directory(candidate, ec)) {
                const std::u8string name = candidate.generic_u8string();
                path_.assign(name.begin(), name.end());
            }
        }
    }
    ~TempDir() {
        if (!path_.empty() && autoRemove_) {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(path_), ec);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool isValid() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string filePath(const std::string& name) const { return path_ + "/" + name; }
    // Keeps the folder (to look at after a failure).
    void setAutoRemove(bool remove) { autoRemove_ = remove; }

private:
    std::string path_;
    bool autoRemove_ = true;
};

// Makes `dir` the working directory for the object's lifetime (`isValid()` when it did).
class WorkingDir {
public:
    explicit WorkingDir(const std::string& dir) {
        std::error_code ec;
        previous_ = std::filesystem::current_path(ec);
        if (!ec)
            std::filesystem::current_path(std::filesystem::path(dir), ec);
        valid_ = !ec;
    }
    ~WorkingDir() {
        std::error_code ec;
        if (valid_)
            std::filesystem::current_path(previous_, ec);
    }
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

    bool isValid() const { return valid_; }

private:
    std::filesystem::path previous_;
    bool valid_ = false;
};

} // namespace testutil

#pragma once
// What the end-to-end tests share: a finished qm-update process and the game folder's files.
#include "server/ServerTestUtil.h"
#include "support/ChildProcess.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

namespace e2e {

struct UpdateRun {
    int exitCode = -1; // -1: did not run, crashed or hung
    std::string out;
    std::string err;
};

inline std::string describe(const UpdateRun& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// The Windows build's qm-update.exe when QM_UPDATE_EXE names one: the same runs then go through
// Wine, so that one table holds for both systems. Empty otherwise.
inline std::string windowsUpdater() {
    const char* exe = std::getenv("QM_UPDATE_EXE");
    return exe ? exe : "";
}

// qm-update of this build (or the copy `program`) with `arguments`; `childSetup` runs in the
// child before the tool starts (async-signal-safe calls only), `environment` is added to the
// child's. A run past `boundMs` counts as hung.
inline UpdateRun
runUpdateTool(const std::vector<std::string>& arguments,
              const std::function<void()>& childSetup = {}, int boundMs = 90000,
              const std::string& program = QM_UPDATE_TOOL,
              const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    UpdateRun r;
    std::string started = program;
    std::vector<std::string> words = arguments;
    if (program == QM_UPDATE_TOOL && !windowsUpdater().empty()) {
        started = "wine";
        words.insert(words.begin(), windowsUpdater());
    }
    testsupport::ChildProcess p;
    testsupport::ChildProcess::Options options;
    options.childSetup = childSetup;
    options.environment = environment;
    if (!p.start(started, words, options))
        return r;
    // A bound for a hung run, not a speed goal: the test fails instead of waiting for ever.
    if (!p.waitForFinished(boundMs)) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.out = p.standardOutput();
    r.err = p.standardError();
    if (p.exitedNormally())
        r.exitCode = p.exitCode();
    return r;
}

// The output without its closing summary line; a mark that matches no expectation when that
// line is missing.
inline std::string beforeSummary(const std::string& out) {
    static const std::regex summary(
        "Summary: [0-9]+ files? fetched, [0-9]+ bytes? in [0-9]+\\.[0-9] "
        "s \\([0-9.]+ [KM]?B/s\\)\n");
    const size_t newline =
        out.empty() ? std::string::npos : out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
    const size_t last = newline == std::string::npos ? 0 : newline + 1;
    return std::regex_match(out.substr(last), summary) ? out.substr(0, last)
                                                       : std::string("(no summary line)");
}

// data.dat's eight bytes for `stamp`.
inline std::string stampBytes(uint64_t stamp) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(stamp >> (8 * i));
    return bytes;
}

inline bool write(const std::string& dir, const std::string& path, const std::string& content) {
    const std::string full = dir + "/" + path;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
    return !ec && servertest::writeBytes(full, content);
}

} // namespace e2e

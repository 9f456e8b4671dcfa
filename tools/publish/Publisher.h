#pragma once
// Turns a game folder into an update server's web root.
#include "Glob.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace publish {

struct Options {
    std::filesystem::path gameDir;
    std::filesystem::path webRoot;
    GlobSet critical;
    GlobSet once;
    GlobSet exclude;
    std::optional<std::filesystem::path> self; // configured launcher copy
    std::string selfName;                      // UTF-8; empty: the copy's file name
    std::optional<std::int64_t> stamp;         // forced stamp
    unsigned jobs = 0;                         // 0: one per logical processor
    bool force = false;                        // compress everything again
    bool quiet = false;
};

// Publishes; messages go to standard error, the summary to standard output. Returns the
// process exit code (0 done, 1 refused or failed).
int run(const Options& options);

} // namespace publish

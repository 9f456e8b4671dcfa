#pragma once
// Turns a game folder into an update server's web root.
#include "Glob.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace publish {

// Process exit codes.
enum ExitCode {
    kDone = 0,         // published, nothing to do, or a dry run
    kFailed = 1,       // refused or failed; the web root is as it was
    kUsage = 2,        // bad command line
    kNeedsConfirm = 3, // a large removal or dropping the signature needs --yes; nothing written
};

struct Options {
    std::filesystem::path gameDir;
    std::filesystem::path webRoot;
    GlobSet critical;
    GlobSet once;
    GlobSet exclude; // the default exclusions included unless switched off
    std::optional<std::filesystem::path> self;   // configured launcher copy
    std::string selfName;                        // UTF-8; empty: the copy's file name
    std::optional<std::int64_t> stamp;           // forced stamp
    std::vector<std::filesystem::path> signKeys; // --sign, in order
    int expiresDays = 30;
    unsigned jobs = 0;  // 0: one per logical processor
    bool force = false; // compress everything again
    bool dryRun = false;
    bool yes = false; // confirmed: a large removal, dropping the signature
    bool quiet = false;
    bool removeDeleted = false; // the list tells launchers to delete files it dropped
    bool store = true;          // write the content store and name each file's index
    bool pruneStore = false;    // remove what the store holds that this list does not use
};

// Publishes; messages go to standard error, the summary to standard output.
int run(const Options& options);

} // namespace publish

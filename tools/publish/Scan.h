#pragma once
// The files of a game folder that a publish carries: regular files and links that stay inside
// the folder, less the excluded ones, with the names the manifest cannot carry set apart.
#include "Glob.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace publish {

struct SourceFile {
    std::string rel; // UTF-8, "/" separators
    std::filesystem::path source;
    std::int64_t size = 0;
    bool exec = false; // any execute bit
    bool isSelf = false;
};

struct Scan {
    std::vector<SourceFile> files; // sorted by rel
    std::vector<std::string> refused;
    bool failed = false; // a folder could not be read: the list is incomplete
};

// `root` is the canonical game folder.
Scan scanGameFolder(const std::string& root, const GlobSet& exclude);

// True when `p` is `root` or lies below it (both canonical).
bool isInside(const std::string& p, const std::string& root);

} // namespace publish

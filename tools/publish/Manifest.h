#pragma once
// files.xml as the publisher writes it, and what it reads back from a previous publish.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace publish {

struct ManifestEntry {
    std::string path; // UTF-8, "/" separators (turned into "\" when written)
    std::string hash; // 32 lower-case hex digits of the MD5
    std::int64_t size = 0;
    bool critical = false;
    bool once = false;
    // Attributes older launchers ignore: SHA-256 (64 lower-case hex digits, empty: none), the
    // decoded length (-1: none), and whether the file carries an execute bit.
    std::string sha256;
    std::int64_t length = -1;
    bool exec = false;
    // The name of the file's chunk index in the content store (64 hex digits; empty: none).
    std::string index;

    bool operator==(const ManifestEntry&) const = default;
};

// A file players' launchers delete: it was dropped by the list with this stamp.
struct RemovedFile {
    std::string path; // as ManifestEntry::path
    std::int64_t stamp = 0;

    bool operator==(const RemovedFile&) const = default;
};

struct Manifest {
    std::int64_t stamp = 0;
    std::optional<std::int64_t> expires; // Unix seconds; written only for signed lists
    std::vector<RemovedFile> removed;
    std::optional<ManifestEntry> self;
    std::vector<ManifestEntry> entries;
};

std::string stampText(std::int64_t stamp);

// Document element <files>, then <version timestamp=... [expires=...]> holding one
// <removed path=... timestamp=.../> per removed file, the optional <self .../>, then one <file>
// or <critical> element per entry.
std::string writeManifest(const Manifest& m);

// A previous publish, read by the launchers' own reader. Entries keep the paths as written there;
// callers must not trust them. `stampValid` is false when the stamp is missing or malformed.
struct PreviousManifest {
    bool present = false;
    bool stampValid = false;
    std::int64_t stamp = 0;
    std::optional<std::int64_t> expires;
    std::string bytes;                // the file as it is
    std::vector<RemovedFile> removed; // those with a valid stamp
    std::optional<ManifestEntry> self;
    std::map<std::string, ManifestEntry> entries; // by "/"-separated path
};
PreviousManifest readPreviousManifest(const std::string& fileName);

} // namespace publish

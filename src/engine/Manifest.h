#pragma once
// The manifest files.xml and the install stamp data.dat.
//
// files.xml: a document element holding, in order, a stamp element (attribute "timestamp",
// 1 to 16 hexadecimal digits), an optional "self" element (the updater's own entry, read only
// in second place), then one element per game file ("critical" for a critical entry, any other
// name for an ordinary one) with "path", "hash", "size" and "once".
//
// data.dat: 8 bytes, the signed 64-bit stamp of the last completed manifest, little-endian.
// A run without a key writes whatever stamp its list carries, so a launcher with a key keeps
// beside it, in the same layout, the stamp of the last signed list it completed ("vouched").
#include "platform/MessageBox.h"
#include "transfer/File.h"

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Parses the manifest body up to its first zero byte with the default options. On failure the
// document keeps what was parsed before the error.
pugi::xml_parse_result ParseManifest(pugi::xml_document& doc, const std::string& body);

// The stamp from the text of a "timestamp" attribute, read as "0x" followed by the text.
// Throws RunError "'0x...' is not a valid integer value" when the text is empty, holds a
// character that is not a hexadecimal digit or has more than 16 significant digits.
int64_t ReadStamp(const char* text);

// A "size" attribute: decimal, or hexadecimal after "0x"; leading white space and a sign
// accepted; reading stops at the first other character; cut to the 64-bit limits; absent: 0.
int64_t ReadSize(const pugi::xml_attribute& size);

// One work-list entry from an entry element ("critical", "once", "path", "hash", "size",
// "sha256", "length"); an unreadable "sha256" or "length" is left out (EntryProblem names it).
// The path goes through Utf8ToText (which may show the "Too long" warning on `boxes`).
File ReadEntry(const pugi::xml_node& node, platform::MessageSink& boxes = *platform::messageSink());

// Why an entry must not be used, or an empty text when it is fine: a path that would leave the
// game folder or break the batch list, a digest that is not 32 hexadecimal digits, the
// reserved size -1; for a signed list (`requireSha256`) also a missing or unreadable "sha256"
// or "length".
std::string EntryProblem(const File& entry, const pugi::xml_node& node, bool requireSha256 = false);

// A parsed manifest's elements in the order a run reads them: the stamp element, the "self"
// element when it stands right after it (else null), the first game file's element.
struct ManifestParts {
    pugi::xml_node stamp;
    pugi::xml_node self;
    pugi::xml_node firstEntry;
};
ManifestParts SplitManifest(const pugi::xml_document& doc);

// Reads the game files' elements from `first` on into `entries`. Returns why the list is
// refused (the first unusable entry's problem, or an entry naming an earlier one's file with
// the other separator or other ASCII letter case), or an empty text when it is accepted. In a
// document that did not parse `complete`ly the last element may be cut off: when it is
// unusable it is left out instead.
std::string ReadEntries(pugi::xml_node first, bool complete, std::vector<File>& entries,
                        bool requireSha256 = false,
                        platform::MessageSink& boxes = *platform::messageSink());

// Where data.dat lives: the launcher's folder, then the folder part of the game path.
std::string InstallStampPath(const std::string& appDir, const std::string& gamePath);
// Reads data.dat as the launcher does at start: a missing file gives 0, a shorter one supplies
// the low bytes it has. False when the file exists but cannot be read.
bool ReadInstallStamp(const std::string& path, int64_t& stamp);
// Replaces data.dat with the 8 bytes (under a temporary name, then renamed: a link there is
// replaced, not followed); throws RunError when it cannot.
void WriteInstallStamp(const std::string& path, int64_t stamp);

// Where the vouched stamp lives: beside data.dat, under a name with "*", which no list path
// may hold, so that no list can write it.
std::string VouchedStampPath(const std::string& installStampPath);
// The vouched stamp; 0 when the file is missing, unreadable or not exactly 8 bytes.
int64_t ReadVouchedStamp(const std::string& path);
// Replaces the vouched stamp as WriteInstallStamp replaces data.dat.
void WriteVouchedStamp(const std::string& path, int64_t stamp);

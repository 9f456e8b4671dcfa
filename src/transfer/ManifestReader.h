#pragma once
// Reading files.xml, as launchers and the publisher both do: a document element holding, in
// order, a stamp element (attribute "timestamp", 1 to 16 hexadecimal digits), an optional
// "self" element (the updater's own entry, read only in second place), then one element per
// game file ("critical" for a critical entry, any other name for an ordinary one) with "path",
// "hash", "size" and "once". Older launchers ignore anything inside an element, so additions
// go there: the stamp element may hold "removed" elements naming files a release dropped.
#include "platform/MessageBox.h"
#include "transfer/File.h"

#include <pugixml.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Parses the manifest body up to its first zero byte with the default options. On failure the
// document keeps what was parsed before the error.
pugi::xml_parse_result ParseManifest(pugi::xml_document& doc, const std::string& body);

// A stamp's text: 1 to 16 significant hexadecimal digits (leading zeros allowed), nothing else.
std::optional<int64_t> ParseStamp(std::string_view text);

// The list's bytes as text for a box: a sequence that is not UTF-8 shows as U+FFFD.
std::string ShownListText(std::string_view bytes);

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

// Equal for two list paths that name one file on a folder that ignores letter case: either
// separator, ASCII letters in any case.
std::string SameFileKey(std::string path);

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

// A file a release dropped: its list path as written, and the stamp of the first list without
// it (nullopt when the attribute is not a stamp).
struct Removal {
    std::string path;
    std::optional<int64_t> stamp;
};
// The "removed" elements inside the stamp element, in document order, unchecked.
std::vector<Removal> ReadRemovals(const pugi::xml_node& stamp);

/*
 * Reads the XML list into File entries and removals and words the reason when an entry is refused.
 * ParseManifest fills the document, SplitManifest finds the stamp, the optional "self" node and
 * the first entry, and ReadEntries walks on from there, passing each node through ReadEntry and
 * EntryProblem. The nodes are handles into the document, which must outlive them.
 */
#include "ManifestReader.h"

#include "platform/Utf.h"
#include "transfer/TextConvert.h"

#include <cstring>
#include <unordered_map>

pugi::xml_parse_result ParseManifest(pugi::xml_document& doc, const std::string& body) {
    // The text ends at its first zero byte.
    const size_t length = ::strnlen(body.data(), body.size());
    // load_buffer parses a copy of the text, so the document does not depend on body afterwards.
    return doc.load_buffer(body.data(), length, pugi::parse_default, pugi::encoding_utf8);
}

std::optional<int64_t> ParseStamp(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    int significant = 0;
    for (const char ch : text) {
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else
            return std::nullopt;
        // Leading zeros are not counted, so "0000000000000000001f" has two significant digits and
        // gives 31. A 17th significant digit would push bits out of the 64-bit value.
        if (significant > 0 || digit != 0)
            ++significant;
        if (significant > 16)
            return std::nullopt;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    // Sixteen digits with the top bit set come out negative: sixteen times "f" is -1.
    return static_cast<int64_t>(value);
}

std::string ShownListText(std::string_view bytes) {
    return platform::isValidUtf8(bytes) ? std::string(bytes)
                                        : platform::utf8FromUtf16(platform::utf16FromUtf8(bytes));
}

int64_t ReadSize(const pugi::xml_attribute& size) {
    // A missing attribute gives 0, which is not the reserved kNoTransfer.
    return size.as_llong(0);
}

File ReadEntry(const pugi::xml_node& node, platform::MessageSink& boxes) {
    const bool critical = std::strcmp(node.name(), "critical") == 0;
    // empty() on an attribute means that it is absent, not that its text is empty, so once="0"
    // also sets the flag; exec works the same way.
    const bool once = !node.attribute("once").empty();
    const std::string path = Utf8ToText(node.attribute("path").value(), boxes);
    File entry(critical, once, path, node.attribute("hash").value(),
               ReadSize(node.attribute("size")));
    StrongDigest sha256;
    // Text that does not parse leaves sha256 unset, and EntryProblem refuses that only when it is
    // required.
    if (ParseStrongDigest(node.attribute("sha256").value(), sha256))
        entry.sha256 = sha256;
    int64_t length;
    if (ParseLength(node.attribute("length").value(), length))
        entry.length = length;
    entry.exec = !node.attribute("exec").empty();
    return entry;
}

std::string EntryProblem(const File& entry, const pugi::xml_node& node, bool requireSha256) {
    if (!IsSafeEntryPath(entry.path))
        return "Invalid path \"" + entry.path + "\": it must stay inside the game folder.";
    Digest digest;
    const char* hash = node.attribute("hash").value();
    // The text is parsed again because the File constructor turns an unreadable hash into zeros,
    // which can no longer be told from a real digest.
    if (!ParseDigest(hash, digest))
        return "Invalid hash \"" + ShownListText(hash) + "\" of \"" + entry.path +
               "\": it must be 32 hexadecimal digits.";
    if (entry.size == kNoTransfer)
        return "Invalid size -1 of \"" + entry.path + "\".";
    // A signed list names every file by SHA-256 and bounds it by its length.
    if (requireSha256 && !entry.sha256)
        return "Invalid or missing SHA-256 of \"" + entry.path +
               "\": it must be 64 hexadecimal digits.";
    if (requireSha256 && entry.length == kUnknownLength)
        return "Invalid or missing length of \"" + entry.path + "\": it must be a decimal number.";
    return std::string();
}

// "Data\A.txt" and "data/a.txt" both give "data/a.txt". The key is only for comparing; the entry
// keeps its own spelling.
std::string SameFileKey(std::string path) {
    for (char& ch : path) {
        if (ch == '\\')
            ch = '/';
        else if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return path;
}

ManifestParts SplitManifest(const pugi::xml_document& doc) {
    ManifestParts parts;
    parts.stamp = doc.document_element().first_child();
    // On a null node pugixml's calls return null nodes again, so a document without a stamp or
    // entries gives empty parts.
    parts.firstEntry = parts.stamp.next_sibling();
    if (parts.firstEntry && std::strcmp(parts.firstEntry.name(), "self") == 0) {
        parts.self = parts.firstEntry;
        parts.firstEntry = parts.firstEntry.next_sibling();
    }
    return parts;
}

std::string ReadEntries(pugi::xml_node first, bool complete, std::vector<File>& entries,
                        bool requireSha256, platform::MessageSink& boxes) {
    // Two entries for one file would be written at once into one temporary. Folders that
    // ignore letter case are common, so names differing only in ASCII case count as one.
    std::unordered_map<std::string, size_t> seen;
    for (pugi::xml_node node = first; node; node = node.next_sibling()) {
        File entry = ReadEntry(node, boxes);
        std::string problem = EntryProblem(entry, node, requireSha256);
        if (problem.empty()) {
            // entries.size() is the index this entry gets if it is accepted. On a duplicate,
            // emplace keeps the first entry's index, which the message uses to name that path.
            const auto [at, fresh] = seen.emplace(SameFileKey(entry.path), entries.size());
            if (!fresh)
                problem = "Invalid path \"" + entry.path + "\": it names the same file as \"" +
                          entries[at->second].path + "\".";
        }
        // The last node of an incomplete list may have been cut off in the middle, so a problem
        // there drops that node and the reading still succeeds.
        if (!problem.empty() && !complete && !node.next_sibling())
            break;
        // The entries accepted before this one stay in the vector.
        if (!problem.empty())
            return problem;
        entries.push_back(std::move(entry));
    }
    return std::string();
}

// A removal whose timestamp does not parse is still listed, with nullopt in its place.
std::vector<Removal> ReadRemovals(const pugi::xml_node& stamp) {
    std::vector<Removal> removals;
    for (const pugi::xml_node node : stamp.children("removed"))
        removals.push_back(
            {node.attribute("path").value(), ParseStamp(node.attribute("timestamp").value())});
    return removals;
}

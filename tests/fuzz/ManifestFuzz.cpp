// files.xml into the work list with the run's own reader: parse up to the first zero byte, the
// stamp of the first element, an optional "self" right after it, then every further element
// through ReadEntries (a refused entry stops the whole list; a broken last element of a cut-off
// document is left out).
//
// Properties: the stamp reader agrees with the C library on what a hexadecimal stamp is, and
// every entry the run would accept stays inside the game folder once its path meets the file
// system and fits the batch list ("*"-separated, control characters refused by the server).
// A signed list accepts no more than an unsigned one; each of its entries carries the SHA-256
// its attribute spells, and "length" and the list's expiry read as plain decimal numbers.
#include "FuzzCheck.h"
#include "engine/ListTrust.h"
#include "engine/Manifest.h"
#include "engine/RunError.h"
#include "platform/MessageBox.h"
#include "platform/Utf.h"
#include "transfer/File.h"
#include "transfer/TextConvert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

platform::RecordingMessageSink sink;

// The stamp as strtoull reads the same digits, or false where ReadStamp must refuse them.
bool referenceStamp(const char* text, uint64_t& value) {
    const size_t length = std::strlen(text);
    if (length == 0)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    errno = 0;
    value = std::strtoull(text, nullptr, 16);
    return errno != ERANGE;
}

void checkStamp(const char* text) {
    uint64_t expected = 0;
    const bool valid = referenceStamp(text, expected);
    try {
        const int64_t stamp = ReadStamp(text);
        FUZZ_CHECK(valid, "ReadStamp took a text that is not a 64-bit hexadecimal number");
        FUZZ_CHECK(static_cast<uint64_t>(stamp) == expected, "ReadStamp read another value");
    } catch (const RunError&) {
        FUZZ_CHECK(!valid, "ReadStamp refused a valid stamp");
    }
}

// An absolute path with empty and "." components dropped and ".." taking the one before it
// away (kept when there is none); no trailing separator.
std::string cleanPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= path.size()) {
        const size_t end = std::min(path.find('/', from), path.size());
        const std::string part = path.substr(from, end - from);
        from = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == ".." && !parts.empty() && parts.back() != "..")
            parts.pop_back();
        else
            parts.push_back(part);
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

void checkAccepted(const File& entry) {
    const std::string local = LocalPath(entry.path);
    FUZZ_CHECK(!local.empty() && local.front() != '/', "absolute path accepted");
    const std::string root = "/game/";
    const std::string resolved = cleanPath(root + local);
    FUZZ_CHECK(resolved.starts_with(root) && resolved.size() > root.size(),
               "accepted path leaves the game folder");
    FUZZ_CHECK(resolved == root + local, "accepted path changes when normalised");
    const std::string fs = FsPath(entry.path);
    FUZZ_CHECK(fs.find('\0') == std::string::npos, "accepted path is cut short by open()");
    const std::string listed = TextToUtf8(entry.path);
    FUZZ_CHECK(listed.find('*') == std::string::npos, "accepted path splits the batch list");
    for (const char ch : listed)
        FUZZ_CHECK(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f,
                   "accepted path carries a control character");
    FUZZ_CHECK(entry.size != kNoTransfer, "accepted entry with the reserved size");
}

// A decimal number as the list's "length" and "expires" mean it, or false.
bool referenceDecimal(const char* text, int64_t& value) {
    const size_t length = std::strlen(text);
    if (length == 0 || length > 18)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    value = std::strtoll(text, nullptr, 10);
    return true;
}

void checkSigned(const ManifestParts& parts, bool complete, size_t unsignedCount,
                 bool unsignedAccepted) {
    std::vector<File> entries;
    if (!ReadEntries(parts.firstEntry, complete, entries, true).empty())
        return;
    // A cut-off document may lose one more unusable last element when signed.
    FUZZ_CHECK(unsignedAccepted && entries.size() <= unsignedCount &&
                   entries.size() + 1 >= unsignedCount,
               "a signed list accepted what an unsigned one refused");
    pugi::xml_node node = parts.firstEntry;
    for (const File& entry : entries) {
        FUZZ_CHECK(entry.sha256.has_value(), "signed entry without SHA-256");
        std::string spelled = node.attribute("sha256").value();
        for (char& ch : spelled)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        static const char kHex[] = "0123456789abcdef";
        std::string made;
        for (const uint8_t byte : *entry.sha256) {
            made += kHex[byte >> 4];
            made += kHex[byte & 0xf];
        }
        FUZZ_CHECK(spelled == made, "SHA-256 differs from its attribute");
        int64_t length = 0;
        const bool hasLength = referenceDecimal(node.attribute("length").value(), length);
        FUZZ_CHECK(hasLength ? entry.length == length : entry.length == kUnknownLength,
                   "length read differently");
        FUZZ_CHECK(hasLength || node.attribute("length").empty(),
                   "signed list took an unreadable length");
        node = node.next_sibling();
    }
}

void checkExpiry(const pugi::xml_node& stamp) {
    // One second before and at the expiry; any stamp order aside.
    int64_t expires = 0;
    const bool valid = referenceDecimal(stamp.attribute("expires").value(), expires);
    const std::string at = AgeProblem(stamp, 0, 0, valid ? expires : 0);
    FUZZ_CHECK(at.empty() == valid, "expiry read differently");
    if (valid)
        FUZZ_CHECK(!AgeProblem(stamp, 0, 0, expires + 1).empty(), "expired list accepted");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setMessageSink(&sink);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    sink.clear();
    const std::string body(reinterpret_cast<const char*>(data), size);
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = ParseManifest(doc, body);
    const ManifestParts parts = SplitManifest(doc);
    checkStamp(parts.stamp.attribute("timestamp").value());

    checkExpiry(parts.stamp);

    std::vector<File> entries;
    const bool accepted = ReadEntries(parts.firstEntry, bool(parsed), entries).empty();
    checkSigned(parts, bool(parsed), entries.size(), accepted);
    if (!accepted)
        return 0; // the run stops before anything is written
    for (const File& entry : entries) {
        FUZZ_CHECK(platform::utf16FromUtf8(entry.path).size() <= kConvertLimit,
                   "path longer than the converter's buffer");
        checkAccepted(entry);
    }
    return 0;
}

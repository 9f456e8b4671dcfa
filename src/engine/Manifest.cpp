#include "Manifest.h"

#include "engine/FileReplace.h"
#include "engine/RunError.h"
#include "platform/Files.h"
#include "platform/Utf.h"
#include "transfer/TextConvert.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// The list's bytes as text for a box: a sequence that is not UTF-8 shows as U+FFFD.
std::string shownText(std::string_view bytes) {
    return platform::isValidUtf8(bytes) ? std::string(bytes)
                                        : platform::utf8FromUtf16(platform::utf16FromUtf8(bytes));
}

// Equal for two list paths that name one file: either separator, ASCII letters in any case.
std::string sameFileKey(std::string path) {
    for (char& ch : path) {
        if (ch == '\\')
            ch = '/';
        else if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return path;
}

// A stamp as data.dat holds it: little-endian.
std::string stampBytes(int64_t stamp) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(static_cast<uint64_t>(stamp) >> (8 * i));
    return bytes;
}

} // namespace

pugi::xml_parse_result ParseManifest(pugi::xml_document& doc, const std::string& body) {
    // The text ends at its first zero byte.
    const size_t length = ::strnlen(body.data(), body.size());
    return doc.load_buffer(body.data(), length, pugi::parse_default, pugi::encoding_utf8);
}

int64_t ReadStamp(const char* text) {
    const std::string digits(text ? text : "");
    bool valid = !digits.empty();
    uint64_t value = 0;
    int significant = 0;
    for (const char ch : digits) {
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else {
            valid = false;
            break;
        }
        if (significant > 0 || digit != 0)
            ++significant;
        if (significant > 16) {
            valid = false;
            break;
        }
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    if (!valid)
        throw RunError("'0x" + shownText(digits) + "' is not a valid integer value");
    return static_cast<int64_t>(value);
}

int64_t ReadSize(const pugi::xml_attribute& size) {
    return size.as_llong(0);
}

File ReadEntry(const pugi::xml_node& node, platform::MessageSink& boxes) {
    const bool critical = std::strcmp(node.name(), "critical") == 0;
    const bool once = !node.attribute("once").empty();
    const std::string path = Utf8ToText(node.attribute("path").value(), boxes);
    File entry(critical, once, path, node.attribute("hash").value(),
               ReadSize(node.attribute("size")));
    StrongDigest sha256;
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
    if (!ParseDigest(hash, digest))
        return "Invalid hash \"" + shownText(hash) + "\" of \"" + entry.path +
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

std::string InstallStampPath(const std::string& appDir, const std::string& gamePath) {
    std::string dir = appDir;
    if (!dir.empty() && !dir.ends_with('/'))
        dir += '/';
    const std::string game = LocalPath(gamePath);
    const size_t slash = game.rfind('/');
    return dir + (slash == std::string::npos ? std::string() : game.substr(0, slash + 1)) +
           "data.dat";
}

bool ReadInstallStamp(const std::string& path, int64_t& stamp) {
    stamp = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return true; // missing (or below a file, where none can be)
    // Something that is no readable file (a folder, say) is refused: guessing a stamp would
    // trigger or skip a full check wrongly.
    if (S_ISDIR(st.st_mode))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char bytes[8];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    uint64_t value = 0;
    for (size_t i = 0; i < got; ++i)
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    stamp = static_cast<int64_t>(value);
    return true;
}

void WriteInstallStamp(const std::string& path, int64_t stamp) {
    ReplaceFile(path, stampBytes(stamp));
}

std::string VouchedStampPath(const std::string& installStampPath) {
    return installStampPath + "*signed";
}

int64_t ReadVouchedStamp(const std::string& path) {
    const std::optional<std::string> bytes = platform::readFile(path);
    if (!bytes || bytes->size() != 8)
        return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>((*bytes)[i])) << (8 * i);
    return static_cast<int64_t>(value);
}

void WriteVouchedStamp(const std::string& path, int64_t stamp) {
    ReplaceFile(path, stampBytes(stamp));
}

ManifestParts SplitManifest(const pugi::xml_document& doc) {
    ManifestParts parts;
    parts.stamp = doc.document_element().first_child();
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
            const auto [at, fresh] = seen.emplace(sameFileKey(entry.path), entries.size());
            if (!fresh)
                problem = "Invalid path \"" + entry.path + "\": it names the same file as \"" +
                          entries[at->second].path + "\".";
        }
        if (!problem.empty() && !complete && !node.next_sibling())
            break;
        if (!problem.empty())
            return problem;
        entries.push_back(std::move(entry));
    }
    return std::string();
}

#include "ResourceBlock.h"

#include "Digest.h"
#include "Files.h"
#include "PeCertificates.h"
#include "Process.h"
#include "Utf.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

// Block layout (all integers little-endian):
//
//   [resource data ...][directory][trailer]
//
//   directory: u32 count, then per resource:
//              u16 type length, type (UTF-8), u16 name length, name (UTF-8),
//              u64 offset of the data from the block's first byte, u64 data size
//   trailer (40 bytes, the file's last bytes, or the last before a signed Windows program's
//            certificate table and the zeros that pad up to it):
//              8 bytes magic "QMRSRC01", u64 block length (trailer included),
//              u64 directory offset from the block's first byte,
//              16 bytes MD5 of the block's bytes before the trailer
//
// A reader checks the trailer, the digest and every length against the block's bounds before it
// touches anything, so a damaged or truncated block is refused as a whole.

namespace platform {

namespace {

constexpr char kMagic[8] = {'Q', 'M', 'R', 'S', 'R', 'C', '0', '1'};
constexpr int64_t kTrailerSize = 8 + 8 + 8 + 16;
constexpr size_t kDigestSize = 16;

uint64_t readU64(const char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

uint32_t readU32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

uint16_t readU16(const char* p) {
    return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) |
                                 (static_cast<unsigned char>(p[1]) << 8));
}

void appendLe(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// MD5 of `data`, 16 bytes; empty when the library cannot make one.
std::string md5(std::string_view data) {
    return platform::Digest::of(platform::DigestKind::Md5, data);
}

// Sequential reader confined to [pos, end).
class Cursor {
public:
    Cursor(const char* base, uint64_t pos, uint64_t end) : base_(base), pos_(pos), end_(end) {}
    bool take(uint64_t n, const char** out) {
        if (n > end_ - pos_)
            return false;
        *out = base_ + pos_;
        pos_ += n;
        return true;
    }

private:
    const char* base_;
    uint64_t pos_;
    uint64_t end_;
};

bool fail(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

// The block's length as the trailer at the end of a file of `fileSize` bytes gives it, or -1
// when the trailer is not well-formed or claims more than the file holds.
int64_t blockLength(const char* trailer, int64_t fileSize) {
    if (fileSize < kTrailerSize || std::memcmp(trailer, kMagic, sizeof kMagic) != 0)
        return -1;
    const uint64_t length = readU64(trailer + 8);
    if (length < static_cast<uint64_t>(kTrailerSize) || length > static_cast<uint64_t>(fileSize))
        return -1;
    return static_cast<int64_t>(length);
}

struct Span {
    int64_t start = 0;
    int64_t end = 0;
};

// Where the block lies in a file whose bytes before `end` are `tail`'s last bytes: `end` is the
// file's size, or where a certificate table starts, in which case up to kMaxPadding zeros may
// follow the block. nullopt when there is no well-formed trailer.
std::optional<Span> locate(std::string_view tail, int64_t end, bool signedImage) {
    const size_t maxPadding = signedImage ? pe::kMaxPadding : 0;
    for (size_t padding = 0; padding <= maxPadding && padding + kTrailerSize <= tail.size();
         ++padding) {
        const size_t trailerAt = tail.size() - padding - kTrailerSize;
        if (padding > 0 && tail[tail.size() - padding] != '\0')
            break;
        const int64_t blockEnd = end - static_cast<int64_t>(padding);
        const int64_t length = blockLength(tail.data() + trailerAt, blockEnd);
        if (length >= 0)
            return Span{blockEnd - length, blockEnd};
    }
    return std::nullopt;
}

// Where the block lies in `fileBytes`.
std::optional<Span> locate(std::string_view fileBytes) {
    const auto size = static_cast<uint64_t>(fileBytes.size());
    const auto table = pe::certificateTable(fileBytes.substr(0, pe::kHeadSize), size);
    const auto end = static_cast<int64_t>(table ? table->offset : size);
    return locate(fileBytes.substr(0, static_cast<size_t>(end)), end, table.has_value());
}

// Resource types and names compare without regard to ASCII case.
bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Reads `size` bytes at `offset`; false on any error or a short read.
bool readAt(std::ifstream& in, std::string& out, size_t size, int64_t offset) {
    out.resize(size);
    in.clear();
    in.seekg(offset);
    return static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(size)));
}

} // namespace

std::optional<ResourceBlock> ResourceBlock::parse(std::string_view fileBytes, std::string* error) {
    const std::optional<Span> span = locate(fileBytes);
    if (!span) {
        fail(error, "no resource block");
        return std::nullopt;
    }
    const char* block = fileBytes.data() + span->start;
    const auto length = static_cast<uint64_t>(span->end - span->start);
    const uint64_t bodyEnd = length - kTrailerSize;
    const char* trailer = block + bodyEnd;
    const uint64_t dirOffset = readU64(trailer + 16);
    if (dirOffset > bodyEnd) {
        fail(error, "resource directory out of bounds");
        return std::nullopt;
    }
    const std::string digest = md5(std::string_view(block, bodyEnd));
    if (digest.size() != kDigestSize || std::memcmp(digest.data(), trailer + 24, 16) != 0) {
        fail(error, "resource block damaged (digest mismatch)");
        return std::nullopt;
    }

    ResourceBlock result;
    Cursor cur(block, dirOffset, bodyEnd);
    const char* p = nullptr;
    if (!cur.take(4, &p)) {
        fail(error, "resource directory truncated");
        return std::nullopt;
    }
    const uint32_t count = readU32(p);
    for (uint32_t i = 0; i < count; ++i) {
        const char* typeBytes = nullptr;
        const char* nameBytes = nullptr;
        const char* sizes = nullptr;
        if (!cur.take(2, &p) || !cur.take(readU16(p), &typeBytes)) {
            fail(error, "resource directory truncated");
            return std::nullopt;
        }
        const uint16_t typeLen = readU16(p);
        if (!cur.take(2, &p) || !cur.take(readU16(p), &nameBytes) || !cur.take(16, &sizes)) {
            fail(error, "resource directory truncated");
            return std::nullopt;
        }
        const uint16_t nameLen = readU16(p);
        const uint64_t offset = readU64(sizes);
        const uint64_t size = readU64(sizes + 8);
        if (offset > dirOffset || size > dirOffset - offset) {
            fail(error, "resource data out of bounds");
            return std::nullopt;
        }
        result.resources_.push_back(Resource{std::string(typeBytes, typeLen),
                                             std::string(nameBytes, nameLen),
                                             std::string(block + offset, size)});
    }
    return result;
}

std::optional<ResourceBlock> ResourceBlock::readFile(const std::string& path, std::string* error) {
    std::ifstream in(pathFromUtf8(path), std::ios::binary | std::ios::ate);
    if (!in) {
        fail(error, std::strerror(errno));
        return std::nullopt;
    }
    // The headers and the trailer first, then the block it measures: the program's own bytes
    // are not read. parse() checks all of it again.
    const auto size = static_cast<int64_t>(in.tellg());
    std::string head, tail, bytes;
    if (size > 0 && readAt(in, head, std::min<size_t>(size, pe::kHeadSize), 0)) {
        const auto table = pe::certificateTable(head, static_cast<uint64_t>(size));
        const auto end = static_cast<int64_t>(table ? table->offset : size);
        const auto tailSize = std::min<int64_t>(end, kTrailerSize + pe::kMaxPadding);
        std::optional<Span> span;
        if (readAt(in, tail, static_cast<size_t>(tailSize), end - tailSize))
            span = locate(tail, end, table.has_value());
        if (span && readAt(in, bytes, static_cast<size_t>(span->end - span->start), span->start))
            return parse(bytes, error);
    }
    fail(error, "no resource block");
    return std::nullopt;
}

const ResourceBlock* ResourceBlock::self() {
    // Read once: the executable is replaced by renaming a new file over it, never rewritten in
    // place, so the image path keeps naming the bytes this process started from.
    static const std::optional<ResourceBlock> block = readFile(executableImagePath());
    return block ? &*block : nullptr;
}

std::optional<std::string> ResourceBlock::find(const std::string& type,
                                               const std::string& name) const {
    for (const Resource& r : resources_)
        if (sameName(r.type, type) && sameName(r.name, name))
            return r.data;
    return std::nullopt;
}

void ResourceBlock::set(const std::string& type, const std::string& name, std::string data) {
    for (Resource& r : resources_)
        if (sameName(r.type, type) && sameName(r.name, name)) {
            r.data = std::move(data);
            return;
        }
    resources_.push_back(Resource{type, name, std::move(data)});
}

bool ResourceBlock::remove(const std::string& type, const std::string& name) {
    for (auto it = resources_.begin(); it != resources_.end(); ++it)
        if (sameName(it->type, type) && sameName(it->name, name)) {
            resources_.erase(it);
            return true;
        }
    return false;
}

std::string ResourceBlock::serialize() const {
    std::string out;
    std::vector<uint64_t> offsets;
    for (const Resource& r : resources_) {
        offsets.push_back(out.size());
        out += r.data;
    }
    const uint64_t dirOffset = out.size();
    appendLe(out, resources_.size(), 4);
    for (size_t i = 0; i < resources_.size(); ++i) {
        const std::string type = resources_[i].type.substr(0, 0xffff);
        const std::string name = resources_[i].name.substr(0, 0xffff);
        appendLe(out, type.size(), 2);
        out += type;
        appendLe(out, name.size(), 2);
        out += name;
        appendLe(out, offsets[i], 8);
        appendLe(out, resources_[i].data.size(), 8);
    }
    const std::string digest = md5(out);
    const uint64_t length = out.size() + kTrailerSize;
    out.append(kMagic, sizeof kMagic);
    appendLe(out, length, 8);
    appendLe(out, dirOffset, 8);
    out += digest;
    return out;
}

std::string ResourceBlock::stripBlock(std::string_view fileBytes) {
    // A signature would not cover a new block: it goes with the old one.
    std::string program = pe::withoutSignature(fileBytes);
    if (const std::optional<Span> span = locate(fileBytes))
        program.resize(static_cast<size_t>(span->start));
    return program;
}

bool ResourceBlock::writeToFile(const std::string& path, std::string* error) const {
    std::string reason;
    const std::optional<std::string> original = platform::readFile(path, &reason);
    if (!original)
        return fail(error, path + ": " + reason);
    if (!writeFileAtomic(path, stripBlock(*original) + serialize(), &reason))
        return fail(error, path + ": " + reason);
    return true;
}

} // namespace platform

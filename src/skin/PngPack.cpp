#include "PngPack.h"

#include "platform/Digest.h"
#include "platform/ResourceBlock.h"

#include <algorithm>
#include <optional>

namespace skin {

namespace {

constexpr size_t DigestSize = 20;
constexpr size_t EntrySize = 12;

uint32_t littleEndian32(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

TEntry readEntry(const char* at) {
    TEntry entry;
    entry.Index = static_cast<int32_t>(littleEndian32(at));
    entry.Reserved = littleEndian32(at + 4);
    entry.Offset = littleEndian32(at + 8);
    return entry;
}

} // namespace

TPngPack::TPngPack(int resourceId) {
    if (resourceId != NullId)
        Load(resourceId);
}

bool TPngPack::Load(int resourceId) {
    if (resourceId == NullId)
        return true;
    return Load(platform::ResourceBlock::self(), resourceId);
}

bool TPngPack::Load(const platform::ResourceBlock* block, int resourceId) {
    if (resourceId == NullId)
        return true;
    return TryLoad(block, resourceId);
}

bool TPngPack::TryLoad(const platform::ResourceBlock* block, int resourceId) {
    const auto resource =
        block ? block->find(platform::ResourceBlock::RcData, resourceId) : std::nullopt;
    // An absent resource parses as an empty one, which is refused.
    return parse(resource ? std::string_view(*resource) : std::string_view());
}

bool TPngPack::Load(std::string_view resource) {
    return parse(resource);
}

bool TPngPack::parse(std::string_view resource) {
    FBody.clear();
    FEntries.clear();
    FDigest.clear();
    if (resource.size() < DigestSize)
        return false;
    const size_t bodySize = resource.size() - DigestSize;
    const char* trailer = resource.data() + bodySize;
    std::string body(bodySize, '\0');
    const char* in = resource.data();
    char* out = body.data();
    // Key by key rather than byte by byte with a remainder: the pack is read at every start.
    for (size_t at = 0; at < bodySize; at += DigestSize) {
        const size_t n = std::min(DigestSize, bodySize - at);
        for (size_t i = 0; i < n; ++i)
            out[at + i] = static_cast<char>(in[at + i] ^ trailer[i]);
    }
    if (platform::Digest::of(platform::DigestKind::Sha1, body) !=
        std::string_view(trailer, DigestSize))
        return false;

    // Backward walk; a directory that runs out before an Offset-0 record would have us read in
    // front of the body, so such a pack counts as damaged too.
    std::vector<TEntry> entries;
    for (size_t end = bodySize;; end -= EntrySize) {
        if (end < EntrySize)
            return false;
        entries.push_back(readEntry(body.data() + end - EntrySize));
        if (entries.back().Offset == 0)
            break;
    }
    FBody = std::move(body);
    FEntries = std::move(entries);
    FDigest.assign(trailer, DigestSize);
    return true;
}

const TEntry* TPngPack::find(int32_t index) const {
    for (const TEntry& entry : FEntries)
        if (entry.Index == index)
            return &entry;
    return nullptr;
}

size_t TPngPack::offsetOf(const TEntry& entry) const {
    // The PNG reader stops at IEND, so an image gets everything from its offset on.
    return std::min<size_t>(entry.Offset, FBody.size());
}

std::string_view TPngPack::GetPng(int32_t index) const {
    const TEntry* entry = find(index);
    if (!entry)
        throw SkinError("No such image!");
    return std::string_view(FBody).substr(offsetOf(*entry));
}

} // namespace skin

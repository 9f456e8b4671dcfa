#pragma once
// The embedded image pack: numbered PNG images in one scrambled, digest-checked block.
//
// Layout of a pack of L bytes (L >= 20):
//   bytes 0 .. L-21   body, stored XOR-ed with the trailer cycled (byte i ^ trailer[i % 20])
//   bytes L-20 .. L-1 trailer: SHA-1 of the plain body, stored as is
// The plain body is PNG datastreams followed by a directory of 12-byte TEntry records that
// ends at the body's last byte. The first directory record has Offset 0 (its image starts the
// body); the reader walks the directory backward and stops after the first Offset-0 record.
//
// The reader only hands out an image's PNG bytes; decoding them is the widgets' business
// (skin/PackImage.h).
#include "skin/SkinError.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ResourceBlock;
}

namespace skin {

// One directory record, 12 bytes little-endian on disk.
struct TEntry {
    int32_t Index = 0;     // image number callers ask for (-1 is valid)
    uint32_t Reserved = 0; // never read
    uint32_t Offset = 0;   // PNG start, from the plain body's first byte
};

class TPngPack {
public:
    // Resource numbers start at 1: 0 is the null identifier, which loads nothing.
    static constexpr int NullId = 0;

    // Loads `resourceId` as Load does; a pack that cannot be used leaves the object empty.
    explicit TPngPack(int resourceId = NullId);

    // Reads raw-data resource `resourceId` of the running executable. False for a missing,
    // short or damaged resource, with the pack left empty: the launcher cannot draw itself
    // without it and ends with exit code 1. NullId returns true at once and changes nothing.
    bool Load(int resourceId);
    // The same from a given resource block (nullptr behaves as a block without the resource).
    bool Load(const platform::ResourceBlock* block, int resourceId);
    // The same from the resource's bytes.
    bool Load(std::string_view resource);
    // As Load, but NullId is looked up like any other number (and refused).
    bool TryLoad(const platform::ResourceBlock* block, int resourceId);

    // The PNG datastream of image `index`: the body from its record's offset on (a PNG reader
    // stops at IEND); empty when the offset lies beyond the body. Throws SkinError
    // "No such image!" when no record carries the number. Valid while the pack is unchanged.
    std::string_view GetPng(int32_t index) const;

    // Records in reading order: the directory's last record first, the Offset-0 record last.
    const std::vector<TEntry>& Entries() const { return FEntries; }
    // The plain (unscrambled) body.
    const std::string& Body() const { return FBody; }
    // SHA-1 of the body, as the trailer holds it (empty while nothing is loaded).
    const std::string& Digest() const { return FDigest; }

private:
    bool parse(std::string_view resource);
    // The first record carrying `index`, as GetPng reads it.
    const TEntry* find(int32_t index) const;
    // Where the picture of `entry` starts in the body.
    size_t offsetOf(const TEntry& entry) const;

    std::string FBody;
    std::vector<TEntry> FEntries;
    std::string FDigest;
};

} // namespace skin

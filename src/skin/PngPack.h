#pragma once
// The embedded image pack: numbered PNG images in one scrambled, digest-checked block.
//
// Layout of a pack of L bytes (L >= 20):
//   bytes 0 .. L-21   body, stored XOR-ed with the trailer cycled (byte i ^ trailer[i % 20])
//   bytes L-20 .. L-1 trailer: SHA-1 of the plain body, stored as is
// The plain body is PNG datastreams followed by a directory of 12-byte TEntry records that
// ends at the body's last byte. The first directory record has Offset 0 (its image starts the
// body); the reader walks the directory backward and stops after the first Offset-0 record.
#include "skin/SkinError.h"

#include <QByteArray>
#include <QImage>
#include <QtGlobal>

#include <vector>

namespace platform {
class ResourceBlock;
}

namespace skin {

// One directory record, 12 bytes little-endian on disk.
struct TEntry {
    qint32 Index = 0;     // image number callers ask for (-1 is valid)
    quint32 Reserved = 0; // never read
    quint32 Offset = 0;   // PNG start, from the plain body's first byte
};

class TPngPack {
public:
    // Resource numbers start at 1: 0 is the null identifier, which loads nothing.
    static constexpr int NullId = 0;

    explicit TPngPack(int resourceId = NullId);

    // Reads raw-data resource `resourceId` of the running executable. A missing, short or
    // damaged resource ends the process with exit code 1; NullId returns at once.
    void Load(int resourceId);
    // The same from a given resource block (nullptr behaves as a block without the resource).
    void Load(const platform::ResourceBlock* block, int resourceId);
    // The same from the resource's bytes.
    void Load(const QByteArray& resource);
    // As Load, but false instead of ending the process, with the pack left empty.
    bool TryLoad(const platform::ResourceBlock* block, int resourceId);

    // Replaces `image` by image `index`. Throws SkinError "No such image!" when no record carries
    // the number, or the PNG reader's message when the record does not start a readable PNG;
    // `image` is left as it was then.
    void GetImage(qint32 index, QImage& image) const;

    // Records in reading order: the directory's last record first, the Offset-0 record last.
    const std::vector<TEntry>& Entries() const { return FEntries; }
    // The plain (unscrambled) body.
    const QByteArray& Body() const { return FBody; }

private:
    bool parse(const QByteArray& resource);
    // The first record carrying `index`, as GetImage reads it.
    const TEntry* find(qint32 index) const;
    // Where the picture of `entry` starts in the body.
    qsizetype offsetOf(const TEntry& entry) const;

    QByteArray FBody;
    std::vector<TEntry> FEntries;
    QByteArray FDigest; // SHA-1 of FBody, as the trailer holds it
};

} // namespace skin

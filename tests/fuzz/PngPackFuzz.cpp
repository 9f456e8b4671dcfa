// The image pack reader. The input is the plain body (PNG data and the directory); the harness
// adds the SHA-1 trailer and scrambles the body as the pack writer does, so every input passes
// the digest and reaches the directory walk and the PNG bytes of each image. With the widgets
// built (QM_FUZZ_PNG_DECODE), each image is decoded as the widgets decode it too.
//
// A body whose backward walk meets no Offset-0 record is refused by Load: the launcher ends
// with exit code 1 on it.
#include "FuzzCheck.h"
#include "skin/PngPack.h"

#ifdef QM_FUZZ_PNG_DECODE
#include "skin/PackImage.h"

#include <QImage>
#include <QImageReader>
#endif

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

using skin::TEntry;
using skin::TPngPack;

namespace {

constexpr size_t kEntry = 12;

uint32_t littleEndian32(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool walkEndsAtOffsetZero(const std::string& body) {
    for (size_t end = body.size(); end >= kEntry; end -= kEntry)
        if (littleEndian32(body.data() + end - kEntry + 8) == 0)
            return true;
    return false;
}

std::string packOf(const std::string& body) {
    constexpr int kDigest = 20;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha1(), nullptr) != 1 ||
        length != kDigest)
        std::abort();
    std::string pack = body;
    for (size_t i = 0; i < pack.size(); ++i)
        pack[i] = static_cast<char>(pack[i] ^ digest[i % kDigest]);
    pack.append(reinterpret_cast<const char*>(digest), kDigest);
    return pack;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef QM_FUZZ_PNG_DECODE
    // A PNG header may promise any size; the reader's limit keeps one decode small and fast.
    QImageReader::setAllocationLimit(16);
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string pack = packOf(body);

    TPngPack loaded;
    if (!walkEndsAtOffsetZero(body)) {
        FUZZ_CHECK(!loaded.Load(pack), "a directory without an Offset-0 record was taken");
        FUZZ_CHECK(loaded.Entries().empty() && loaded.Body().empty(),
                   "a refused pack left records or a body behind");
        return 0;
    }
    FUZZ_CHECK(loaded.Load(pack), "a pack with a valid digest and walk was refused");
    FUZZ_CHECK(loaded.Body() == body, "the unscrambled body differs from the writer's");
    const std::vector<TEntry>& entries = loaded.Entries();
    FUZZ_CHECK(!entries.empty() && entries.back().Offset == 0, "walk did not stop at Offset 0");
    FUZZ_CHECK(entries.size() * kEntry <= body.size(), "more records than the body holds");
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        FUZZ_CHECK(entries[i].Offset != 0, "walk went on past an Offset-0 record");

    // Every listed number gives the body from its first record's offset on (nothing past the
    // end); with the widgets, it decodes or raises the skin's error. The first record with a
    // number wins, so each number is asked once.
    std::set<int32_t> asked;
    for (const TEntry& entry : entries) {
        if (asked.size() == 8)
            break;
        if (!asked.insert(entry.Index).second)
            continue;
        const std::string_view png = loaded.GetPng(entry.Index);
        const std::string_view expected =
            std::string_view(loaded.Body()).substr(std::min<size_t>(entry.Offset, body.size()));
        FUZZ_CHECK(png == expected, "the PNG bytes are not the body from the record's offset");
#ifdef QM_FUZZ_PNG_DECODE
        QImage image;
        try {
            skin::GetImage(loaded, entry.Index, image);
            FUZZ_CHECK(!image.isNull(), "a decoded image is empty");
        } catch (const skin::SkinError& error) {
            FUZZ_CHECK(image.isNull(), "a failed decode changed the image");
            FUZZ_CHECK(!error.message().empty(), "a failed decode without a message");
        }
#endif
    }

    // A number no record carries: "No such image!" (and with the widgets, the image as it was).
    int32_t missing = 0;
    while (std::any_of(entries.begin(), entries.end(),
                       [&](const TEntry& e) { return e.Index == missing; }))
        ++missing;
    try {
        loaded.GetPng(missing);
        FUZZ_CHECK(false, "a number without a record gave PNG bytes");
    } catch (const skin::SkinError& error) {
        FUZZ_CHECK(error.message() == "No such image!", "wrong error text");
    }
#ifdef QM_FUZZ_PNG_DECODE
    QImage kept(2, 2, QImage::Format_ARGB32);
    kept.fill(Qt::red);
    const QImage before = kept;
    try {
        skin::GetImage(loaded, missing, kept);
        FUZZ_CHECK(false, "a number without a record gave an image");
    } catch (const skin::SkinError& error) {
        FUZZ_CHECK(error.message() == "No such image!", "wrong error text");
        FUZZ_CHECK(kept == before, "the image changed on a missing number");
    }
#endif

    // Loading again rebuilds the same directory instead of adding to it.
    const size_t records = entries.size();
    FUZZ_CHECK(loaded.Load(pack), "a second load refused the pack");
    FUZZ_CHECK(loaded.Entries().size() == records, "a second load changed the records");
    return 0;
}

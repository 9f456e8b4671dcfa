// The image pack reader. The input is the plain body (PNG data and the directory); the harness
// adds the SHA-1 trailer and scrambles the body as the pack writer does, so every input passes
// the digest and reaches the directory walk and the PNG reader.
//
// A body whose backward walk meets no Offset-0 record is skipped: Load ends the process on it
// by design, which a fuzzer cannot take as an answer.
#include "FuzzCheck.h"
#include "skin/PngPack.h"

#include <QImageReader>
#include <QtEndian>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <set>

using skin::TEntry;
using skin::TPngPack;

namespace {

constexpr qsizetype kEntry = 12;

bool walkEndsAtOffsetZero(const QByteArray& body) {
    for (qsizetype at = body.size() - kEntry; at >= 0; at -= kEntry)
        if (qFromLittleEndian<quint32>(body.constData() + at + 8) == 0)
            return true;
    return false;
}

QByteArray packOf(const QByteArray& body) {
    constexpr int kDigest = 20;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(body.constData(), static_cast<size_t>(body.size()), digest, &length, EVP_sha1(),
                   nullptr) != 1 ||
        length != kDigest)
        std::abort();
    QByteArray pack = body;
    for (qsizetype i = 0; i < pack.size(); ++i)
        pack[i] = static_cast<char>(pack[i] ^ digest[i % kDigest]);
    pack.append(reinterpret_cast<const char*>(digest), kDigest);
    return pack;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A PNG header may promise any size; the reader's limit keeps one decode small and fast.
    QImageReader::setAllocationLimit(16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!walkEndsAtOffsetZero(body))
        return 0;
    const QByteArray pack = packOf(body);

    TPngPack loaded;
    loaded.Load(pack);
    FUZZ_CHECK(loaded.Body() == body, "the unscrambled body differs from the writer's");
    const std::vector<TEntry>& entries = loaded.Entries();
    FUZZ_CHECK(!entries.empty() && entries.back().Offset == 0, "walk did not stop at Offset 0");
    FUZZ_CHECK(static_cast<qsizetype>(entries.size()) * kEntry <= body.size(),
               "more records than the body holds");
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        FUZZ_CHECK(entries[i].Offset != 0, "walk went on past an Offset-0 record");

    // Every listed number decodes or raises the skin's error; the first record with a number
    // wins, so each number is asked once.
    std::set<qint32> asked;
    for (const TEntry& entry : entries) {
        if (asked.size() == 8)
            break;
        if (!asked.insert(entry.Index).second)
            continue;
        QImage image;
        try {
            loaded.GetImage(entry.Index, image);
            FUZZ_CHECK(!image.isNull(), "a decoded image is empty");
        } catch (const skin::SkinError& error) {
            FUZZ_CHECK(image.isNull(), "a failed decode changed the image");
            FUZZ_CHECK(!error.message().isEmpty(), "a failed decode without a message");
        }
    }

    // A number no record carries: "No such image!" and the image as it was.
    qint32 missing = 0;
    while (std::any_of(entries.begin(), entries.end(),
                       [&](const TEntry& e) { return e.Index == missing; }))
        ++missing;
    QImage kept(2, 2, QImage::Format_ARGB32);
    kept.fill(Qt::red);
    const QImage before = kept;
    try {
        loaded.GetImage(missing, kept);
        FUZZ_CHECK(false, "a number without a record gave an image");
    } catch (const skin::SkinError& error) {
        FUZZ_CHECK(error.message() == QStringLiteral("No such image!"), "wrong error text");
        FUZZ_CHECK(kept == before, "the image changed on a missing number");
    }

    // Loading again rebuilds the same directory instead of adding to it.
    const size_t records = entries.size();
    loaded.Load(pack);
    FUZZ_CHECK(loaded.Entries().size() == records, "a second load changed the records");
    return 0;
}

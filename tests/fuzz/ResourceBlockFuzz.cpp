// The executable's resource block reader. The block carries an MD5 of its body, which random
// bytes never match; so the first input byte chooses between the raw bytes and a body the
// harness closes with a valid trailer (correct digest, directory offset from the input),
// which lets the fuzzer reach the directory walk.
//
// Input: mode byte; raw mode: the file bytes. Trailer mode: 8 bytes directory offset
// (little-endian), a prefix length byte (bytes of "executable" in front of the block), then
// the prefix and the block body.
#include "FuzzCheck.h"
#include "platform/ResourceBlock.h"

#include <QCryptographicHash>

using platform::ResourceBlock;

namespace {

void appendLe(QByteArray& out, quint64 v) {
    for (int i = 0; i < 8; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

QByteArray withTrailer(const unsigned char* data, size_t size) {
    if (size < 9)
        return QByteArray();
    quint64 dirOffset = 0;
    for (int i = 7; i >= 0; --i)
        dirOffset = dirOffset << 8 | data[i];
    const size_t prefix = data[8] & 0x3f;
    const char* rest = reinterpret_cast<const char*>(data + 9);
    const size_t restSize = size - 9;
    const size_t prefixSize = prefix < restSize ? prefix : restSize;
    const QByteArray body(rest + prefixSize, static_cast<qsizetype>(restSize - prefixSize));
    QByteArray file(rest, static_cast<qsizetype>(prefixSize));
    file += body;
    file += QByteArrayLiteral("QMRSRC01");
    appendLe(file, static_cast<quint64>(body.size()) + 40);
    appendLe(file, dirOffset);
    file += QCryptographicHash::hash(body, QCryptographicHash::Md5);
    return file;
}

bool sameResources(const ResourceBlock& a, const ResourceBlock& b) {
    if (a.resources().size() != b.resources().size())
        return false;
    for (size_t i = 0; i < a.resources().size(); ++i) {
        const auto& x = a.resources()[i];
        const auto& y = b.resources()[i];
        if (x.type != y.type || x.name != y.name || x.data != y.data)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 1)
        return 0;
    const QByteArray file = (data[0] & 1) ? withTrailer(data + 1, size - 1)
                                          : QByteArray(reinterpret_cast<const char*>(data + 1),
                                                       static_cast<qsizetype>(size - 1));
    QString error;
    const std::optional<ResourceBlock> block = ResourceBlock::parse(file, &error);
    if (!block) {
        FUZZ_CHECK(!error.isEmpty(), "a refused block without a reason");
        return 0;
    }
    for (const auto& r : block->resources()) {
        // The writer cuts type and name at 65535 UTF-8 bytes; only such names can round-trip.
        if (r.type.toUtf8().size() > 0xffff || r.name.toUtf8().size() > 0xffff)
            return 0;
    }
    // Written out behind the same leading bytes, the block reads back the same.
    const QByteArray rewritten = ResourceBlock::stripBlock(file) + block->serialize();
    const std::optional<ResourceBlock> back = ResourceBlock::parse(rewritten);
    FUZZ_CHECK(back.has_value() && sameResources(*back, *block),
               "serialized block reads otherwise");
    return 0;
}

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

#include <openssl/evp.h>

#include <cstdint>
#include <string>

using platform::ResourceBlock;

namespace {

void appendLe(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string md5(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string withTrailer(const unsigned char* data, size_t size) {
    if (size < 9)
        return std::string();
    uint64_t dirOffset = 0;
    for (int i = 7; i >= 0; --i)
        dirOffset = dirOffset << 8 | data[i];
    const size_t prefix = data[8] & 0x3f;
    const char* rest = reinterpret_cast<const char*>(data + 9);
    const size_t restSize = size - 9;
    const size_t prefixSize = prefix < restSize ? prefix : restSize;
    const std::string body(rest + prefixSize, restSize - prefixSize);
    std::string file(rest, prefixSize);
    file += body;
    file += "QMRSRC01";
    appendLe(file, static_cast<uint64_t>(body.size()) + 40);
    appendLe(file, dirOffset);
    file += md5(body);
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
    const std::string file = (data[0] & 1)
                                 ? withTrailer(data + 1, size - 1)
                                 : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string error;
    const std::optional<ResourceBlock> block = ResourceBlock::parse(file, &error);
    if (!block) {
        FUZZ_CHECK(!error.empty(), "a refused block without a reason");
        return 0;
    }
    for (const auto& r : block->resources()) {
        // The writer cuts type and name at 65535 UTF-8 bytes; only such names can round-trip.
        if (r.type.size() > 0xffff || r.name.size() > 0xffff)
            return 0;
    }
    // Written out behind the same leading bytes, the block reads back the same.
    const std::string rewritten = ResourceBlock::stripBlock(file) + block->serialize();
    const std::optional<ResourceBlock> back = ResourceBlock::parse(rewritten);
    FUZZ_CHECK(back.has_value() && sameResources(*back, *block),
               "serialized block reads otherwise");
    return 0;
}

/*
 * Checks the digest and Ed25519 functions against fixed vectors written as hex. Each digest vector
 * is computed whole, then in growing pieces, then once more on the same object, so a block
 * boundary error or state left by finish() shows up as a mismatch. The signature test changes
 * first the message, then the signature, and expects a refusal both times.
 */
#include "platform/Digest.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using platform::Digest;
using platform::DigestKind;

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The byte is taken as unsigned: from 0x80 up a signed char would give a negative index into
    // digits.
    for (const unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The text must hold at least 2 * N digits; a shorter one makes substr or stoi throw, and digits
// past that are ignored.
template <size_t N> std::array<unsigned char, N> fromHex(const std::string& text) {
    std::array<unsigned char, N> bytes{};
    for (size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<unsigned char>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

struct Vector {
    DigestKind kind;
    std::string input;
    const char* expected;
};

// Published test vectors; a backend that mixes up algorithms or drops a piece fails here.
const Vector kVectors[] = {
    {DigestKind::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestKind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestKind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestKind::Sha256, std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Digest, KnownVectorsWholeAndInPieces) {
    for (const Vector& v : kVectors) {
        EXPECT_EQ(hex(Digest::of(v.kind, v.input)), v.expected);
        Digest pieces(v.kind);
        // Piece sizes run 1, 4, 13, 40 and so on, so they do not line up with a hash block. "abc"
        // goes in as "a" and "bc", since substr clips the last piece; an empty input gets no
        // update() at all.
        for (size_t at = 0, n = 1; at < v.input.size(); at += n, n = n * 3 + 1)
            pieces.update(std::string_view(v.input).substr(at, n));
        EXPECT_EQ(hex(pieces.finish()), v.expected) << v.input.size() << " bytes in pieces";
        // finish() starts over: the same object digests the next input from nothing.
        pieces.update(v.input);
        EXPECT_EQ(hex(pieces.finish()), v.expected);
    }
}

TEST(Digest, Ed25519VerifiesOnlyTheSignedBytes) {
    // RFC 8032's first test vector: an empty message.
    const auto key =
        fromHex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    auto sig = fromHex<64>("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8"
                           "821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(platform::verifyEd25519(key, sig, ""));
    EXPECT_FALSE(platform::verifyEd25519(key, sig, "x"));
    sig[10] ^= 1;
    EXPECT_FALSE(platform::verifyEd25519(key, sig, ""));
}

} // namespace

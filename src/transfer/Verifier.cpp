#include "Verifier.h"

#include <algorithm>

namespace {

// A digest's raw bytes as the list's array; a digest that could not be made (empty) is zero
// and matches no list's value.
template <size_t N> std::array<uint8_t, N> bytesOf(const std::string& raw) {
    std::array<uint8_t, N> out{};
    if (raw.size() == N)
        std::copy(raw.begin(), raw.end(), out.begin());
    return out;
}

} // namespace

Expected Expected::Of(const File& entry) {
    return Expected{entry.hash, entry.sha256, entry.length};
}

void Verifier::Start(const Expected& expected) {
    expected_ = expected;
    length_ = 0;
    // A file left unfinished must not leak into the next one.
    md5Digest_ = platform::Digest(platform::DigestKind::Md5);
    if (expected_.sha256)
        sha256Digest_ = platform::Digest(platform::DigestKind::Sha256);
}

void Verifier::Add(const char* data, size_t n) {
    if (n == 0)
        return;
    length_ += static_cast<int64_t>(n);
    md5Digest_.update(data, n);
    // SHA-256 only where the list gives one: it would double the work of every other file.
    if (expected_.sha256)
        sha256Digest_.update(data, n);
}

bool Verifier::PastLength() const {
    return expected_.length != kUnknownLength && length_ > expected_.length;
}

bool Verifier::Finish() {
    const std::string md5 = md5Digest_.finish();
    md5_ = bytesOf<16>(md5);
    const bool lengthRight = expected_.length == kUnknownLength || length_ == expected_.length;
    bool strongRight = true;
    if (expected_.sha256) {
        const std::string sha256 = sha256Digest_.finish();
        strongRight = sha256.size() == 32 && bytesOf<32>(sha256) == *expected_.sha256;
    }
    return lengthRight && md5.size() == 16 && md5_ == expected_.md5 && strongRight;
}

#include "Verifier.h"

#include "transfer/InternalCheck.h"

#include <openssl/evp.h>

struct Verifier::Contexts {
    EVP_MD_CTX* md5 = EVP_MD_CTX_new();
    EVP_MD_CTX* sha256 = EVP_MD_CTX_new();
    Contexts() { QM_INTERNAL_CHECK(md5 && sha256, "Verifier"); }
    ~Contexts() {
        EVP_MD_CTX_free(md5);
        EVP_MD_CTX_free(sha256);
    }
    Contexts(const Contexts&) = delete;
    Contexts& operator=(const Contexts&) = delete;
};

namespace {

template <size_t N> std::array<uint8_t, N> final(EVP_MD_CTX* c) {
    std::array<uint8_t, N> made{};
    unsigned int length = 0;
    QM_INTERNAL_CHECK(EVP_DigestFinal_ex(c, made.data(), &length) == 1 && length == N, "Verifier");
    return made;
}

} // namespace

Expected Expected::Of(const File& entry) {
    return Expected{entry.hash, entry.sha256, entry.length};
}

Verifier::Verifier() : contexts_(std::make_unique<Contexts>()) {}

Verifier::~Verifier() = default;

void Verifier::Start(const Expected& expected) {
    expected_ = expected;
    length_ = 0;
    QM_INTERNAL_CHECK(EVP_DigestInit_ex(contexts_->md5, EVP_md5(), nullptr) == 1, "Verifier");
    // SHA-256 only where the list gives one: it would double the work of every other file.
    if (expected_.sha256)
        QM_INTERNAL_CHECK(EVP_DigestInit_ex(contexts_->sha256, EVP_sha256(), nullptr) == 1,
                          "Verifier");
}

void Verifier::Add(const char* data, size_t n) {
    if (n == 0)
        return;
    length_ += static_cast<int64_t>(n);
    QM_INTERNAL_CHECK(EVP_DigestUpdate(contexts_->md5, data, n) == 1, "Verifier");
    if (expected_.sha256)
        QM_INTERNAL_CHECK(EVP_DigestUpdate(contexts_->sha256, data, n) == 1, "Verifier");
}

bool Verifier::PastLength() const {
    return expected_.length != kUnknownLength && length_ > expected_.length;
}

bool Verifier::Finish() {
    md5_ = final<16>(contexts_->md5);
    const bool lengthRight = expected_.length == kUnknownLength || length_ == expected_.length;
    bool strongRight = true;
    if (expected_.sha256)
        strongRight = final<32>(contexts_->sha256) == *expected_.sha256;
    return lengthRight && md5_ == expected_.md5 && strongRight;
}

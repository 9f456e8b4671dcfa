/*
 * Computes digests and checks Ed25519 signatures with OpenSSL's EVP calls. A Digest is started at
 * construction and again by each finish(), and its ok flag carries a failure from any step through
 * to the result. Contexts and keys are held by unique_ptr, so early failures release them too.
 */
#include "Digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace platform {

namespace {

const EVP_MD* algorithm(DigestKind kind) {
    switch (kind) {
    case DigestKind::Md5:
        return EVP_md5();
    case DigestKind::Sha1:
        return EVP_sha1();
    case DigestKind::Sha256:
        break;
    }
    return EVP_sha256();
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

} // namespace

struct Digest::State {
    DigestKind kind;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx{EVP_MD_CTX_new()};
    bool ok = false;

    // A missing context or a digest the library refuses leaves ok false, and update() then does
    // nothing.
    void start() { ok = ctx && EVP_DigestInit_ex(ctx.get(), algorithm(kind), nullptr) == 1; }
};

Digest::Digest(DigestKind kind) : state_(std::make_unique<State>(State{kind})) {
    state_->start();
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, size_t size) {
    // One failed piece clears ok, so later pieces are skipped and finish() cannot return a digest
    // of partial data.
    if (state_->ok && size > 0)
        state_->ok = EVP_DigestUpdate(state_->ctx.get(), data, size) == 1;
}

std::string Digest::finish() {
    unsigned char made[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = state_->ok && EVP_DigestFinal_ex(state_->ctx.get(), made, &length) == 1 &&
                    length == digestSize(state_->kind);
    // A finalised context needs a new init before more data. This runs after a failure as well,
    // giving the next round a fresh chance.
    state_->start();
    return ok ? std::string(reinterpret_cast<const char*>(made), length) : std::string();
}

bool verifyEd25519(const Ed25519Key& key, const Ed25519Signature& signature,
                   std::string_view data) {
    const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    const bool ok =
        pkey && ctx &&
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    ERR_clear_error(); // a refused signature leaves its reason queued
    return ok;
}

} // namespace platform

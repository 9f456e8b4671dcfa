/*
 * Computes digests and checks Ed25519 signatures with libgcrypt. Both paths call libraryReady()
 * first, and a failed setup turns into an empty digest or a refused signature instead of an error.
 * A Digest keeps its handle and an ok flag in State; finish() reads the result and resets the
 * handle for the next round.
 */
#include "Digest.h"

#include <gcrypt.h>

#include <climits>
#include <cstring>
#include <memory>
#include <type_traits>

namespace platform {

namespace {

int algorithm(DigestKind kind) {
    switch (kind) {
    case DigestKind::Md5:
        return GCRY_MD_MD5;
    case DigestKind::Sha1:
        return GCRY_MD_SHA1;
    case DigestKind::Sha256:
        break;
    }
    return GCRY_MD_SHA256;
}

// libgcrypt wants its version checked once before anything else; no secrets are kept here,
// so the locked secure memory stays off.
bool libraryReady() {
    // A static local is initialised once even when several threads arrive together, and its result
    // is kept for later calls.
    static const bool ready = [] {
        if (!gcry_check_version(GCRYPT_VERSION))
            return false;
        // Secure memory has to be switched off before initialisation is declared finished.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

struct SexpFree {
    void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;

} // namespace

struct Digest::State {
    DigestKind kind;
    gcry_md_hd_t handle = nullptr;
    bool ok = false;

    // gcry_md_close accepts a null handle, so a State whose open failed needs no test here.
    ~State() { gcry_md_close(handle); }
};

Digest::Digest(DigestKind kind) : state_(std::make_unique<State>()) {
    state_->kind = kind;
    state_->ok = libraryReady() && gcry_md_open(&state_->handle, algorithm(kind), 0) == 0;
}

Digest::~Digest() = default;
// A move leaves state_ null: the object moved from may then only be destroyed or assigned to.
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, size_t size) {
    if (state_->ok && size > 0)
        gcry_md_write(state_->handle, data, size);
}

std::string Digest::finish() {
    if (!state_->ok)
        return {};
    const int algo = algorithm(state_->kind);
    // Reading finalises the digest. The bytes belong to the handle, so they are copied out before
    // the reset below.
    const unsigned char* made = gcry_md_read(state_->handle, algo);
    const size_t length = gcry_md_get_algo_dlen(algo);
    std::string out;
    if (made && length == digestSize(state_->kind))
        out.assign(reinterpret_cast<const char*>(made), length);
    gcry_md_reset(state_->handle);
    return out;
}

bool verifyEd25519(const Ed25519Key& key, const Ed25519Signature& signature,
                   std::string_view data) {
    // The %b format takes its length as an int, so longer data is refused before the cast.
    if (!libraryReady() || data.size() > INT_MAX)
        return false;
    gcry_sexp_t made = nullptr;
    if (gcry_sexp_build(&made, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(key.size()), key.data()) != 0)
        return false;
    // Each expression gets its owner right after it is built, which frees made for the next one
    // and releases everything on an early return.
    const Sexp publicKey(made);
    // The 64 bytes are two halves: R in bytes 0 to 31, S in bytes 32 to 63.
    if (gcry_sexp_build(&made, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                        signature.data() + 32) != 0)
        return false;
    const Sexp signed_(made);
    if (gcry_sexp_build(&made, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(data.size()), data.data()) != 0)
        return false;
    const Sexp message(made);
    return gcry_pk_verify(signed_.get(), message.get(), publicKey.get()) == 0;
}

} // namespace platform

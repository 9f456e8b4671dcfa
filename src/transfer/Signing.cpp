#include "Signing.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string_view>

namespace signature {

namespace {

constexpr size_t kSignatureSize = 64;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Sets `error` to `what` and libcrypto's reason, and empties libcrypto's error queue.
void fail(std::string* error, const char* what) {
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0)
        last = code;
    if (!error)
        return;
    *error = what;
    if (last != 0) {
        char text[256];
        ERR_error_string_n(last, text, sizeof text);
        *error += std::string(" (") + text + ")";
    }
}

// No pass phrase: an encrypted key fails instead of prompting on the terminal.
int noPassphrase(char*, int, int, void*) {
    return -1;
}

Pkey readSecret(const std::string& pem, std::string* error) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
    if (!key) {
        fail(error, "not an unencrypted PEM private key");
        return nullptr;
    }
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        fail(error, "not an Ed25519 key");
        return nullptr;
    }
    return key;
}

std::optional<PublicKey> rawPublicKey(EVP_PKEY* key, std::string* error) {
    PublicKey raw{};
    size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size()) {
        fail(error, "cannot read the public key");
        return std::nullopt;
    }
    return raw;
}

} // namespace

std::optional<KeyPair> generateKeyPair(std::string* error) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1) {
        fail(error, "cannot generate a key");
        return std::nullopt;
    }
    Pkey key(made);
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        fail(error, "cannot write the key");
        return std::nullopt;
    }
    char* pem = nullptr;
    const long size = BIO_ctrl(bio.get(), BIO_CTRL_INFO, 0, &pem);
    KeyPair pair;
    pair.secretPem = std::string(pem, static_cast<size_t>(size));
    const std::optional<PublicKey> pub = rawPublicKey(key.get(), error);
    if (!pub)
        return std::nullopt;
    pair.publicKey = *pub;
    return pair;
}

std::optional<PublicKey> publicKeyOfSecret(const std::string& secretPem, std::string* error) {
    const Pkey key = readSecret(secretPem, error);
    return key ? rawPublicKey(key.get(), error) : std::nullopt;
}

std::optional<std::string> sign(const std::string& secretPem, const std::string& data,
                                std::string* error) {
    const Pkey key = readSecret(secretPem, error);
    if (!key)
        return std::nullopt;
    MdCtx ctx(EVP_MD_CTX_new());
    unsigned char sig[kSignatureSize];
    size_t size = sizeof sig;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &size, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1 ||
        size != sizeof sig) {
        fail(error, "cannot sign");
        return std::nullopt;
    }
    return toBase64(std::string_view(reinterpret_cast<const char*>(sig), kSignatureSize)) + '\n';
}

} // namespace signature

// libcrypto is bound at its first use (see CryptoLibrary.cpp for why); the functions used here
// are called through their own table, so nothing else of the library is needed at start.
#include "Signature.h"

#include "LateLibrary.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

namespace signature {

namespace {

constexpr qsizetype kSignatureSize = 64;

struct SignatureApi {
    decltype(&EVP_PKEY_new_raw_public_key) new_raw_public_key = nullptr;
    decltype(&EVP_PKEY_get_raw_public_key) get_raw_public_key = nullptr;
    decltype(&EVP_PKEY_get_id) get_id = nullptr;
    decltype(&EVP_PKEY_free) pkey_free = nullptr;
    decltype(&EVP_PKEY_CTX_new_id) pkey_ctx_new_id = nullptr;
    decltype(&EVP_PKEY_CTX_free) pkey_ctx_free = nullptr;
    decltype(&EVP_PKEY_keygen_init) keygen_init = nullptr;
    decltype(&EVP_PKEY_keygen) keygen = nullptr;
    decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&EVP_DigestSignInit) sign_init = nullptr;
    decltype(&EVP_DigestSign) sign = nullptr;
    decltype(&EVP_DigestVerifyInit) verify_init = nullptr;
    decltype(&EVP_DigestVerify) verify = nullptr;
    decltype(&BIO_new_mem_buf) bio_new_mem_buf = nullptr;
    decltype(&BIO_s_mem) bio_s_mem = nullptr;
    decltype(&BIO_new) bio_new = nullptr;
    decltype(&BIO_ctrl) bio_ctrl = nullptr;
    decltype(&BIO_free) bio_free = nullptr;
    decltype(&PEM_read_bio_PrivateKey) read_private_key = nullptr;
    decltype(&PEM_write_bio_PrivateKey) write_private_key = nullptr;
    decltype(&ERR_get_error) err_get_error = nullptr;
    decltype(&ERR_error_string_n) err_error_string_n = nullptr;
};

const SignatureApi& api() {
    static const SignatureApi loaded = [] {
        void* library = openLateLibrary("libcrypto.so.3");
        SignatureApi a;
        bindLate(library, a.new_raw_public_key, "EVP_PKEY_new_raw_public_key");
        bindLate(library, a.get_raw_public_key, "EVP_PKEY_get_raw_public_key");
        bindLate(library, a.get_id, "EVP_PKEY_get_id");
        bindLate(library, a.pkey_free, "EVP_PKEY_free");
        bindLate(library, a.pkey_ctx_new_id, "EVP_PKEY_CTX_new_id");
        bindLate(library, a.pkey_ctx_free, "EVP_PKEY_CTX_free");
        bindLate(library, a.keygen_init, "EVP_PKEY_keygen_init");
        bindLate(library, a.keygen, "EVP_PKEY_keygen");
        bindLate(library, a.md_ctx_new, "EVP_MD_CTX_new");
        bindLate(library, a.md_ctx_free, "EVP_MD_CTX_free");
        bindLate(library, a.sign_init, "EVP_DigestSignInit");
        bindLate(library, a.sign, "EVP_DigestSign");
        bindLate(library, a.verify_init, "EVP_DigestVerifyInit");
        bindLate(library, a.verify, "EVP_DigestVerify");
        bindLate(library, a.bio_new_mem_buf, "BIO_new_mem_buf");
        bindLate(library, a.bio_s_mem, "BIO_s_mem");
        bindLate(library, a.bio_new, "BIO_new");
        bindLate(library, a.bio_ctrl, "BIO_ctrl");
        bindLate(library, a.bio_free, "BIO_free");
        bindLate(library, a.read_private_key, "PEM_read_bio_PrivateKey");
        bindLate(library, a.write_private_key, "PEM_write_bio_PrivateKey");
        bindLate(library, a.err_get_error, "ERR_get_error");
        bindLate(library, a.err_error_string_n, "ERR_error_string_n");
        return a;
    }();
    return loaded;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { api().pkey_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { api().pkey_ctx_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { api().md_ctx_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { api().bio_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Sets `error` to `what` and libcrypto's reason, and empties libcrypto's error queue.
void fail(QString* error, const char* what) {
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = api().err_get_error()) != 0)
        last = code;
    if (!error)
        return;
    *error = QString::fromLatin1(what);
    if (last != 0) {
        char text[256];
        api().err_error_string_n(last, text, sizeof text);
        *error += QStringLiteral(" (%1)").arg(QString::fromLatin1(text));
    }
}

// Bytes of canonical base64 text of exactly `size` bytes, or nullopt.
std::optional<QByteArray> decodeExact(const QByteArray& text, qsizetype size) {
    const QByteArray trimmed = text.trimmed();
    const auto decoded =
        QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size || decoded.decoded.toBase64() != trimmed)
        return std::nullopt;
    return decoded.decoded;
}

// No pass phrase: an encrypted key fails instead of prompting on the terminal.
int noPassphrase(char*, int, int, void*) {
    return -1;
}

Pkey readSecret(const QByteArray& pem, QString* error) {
    Bio bio(api().bio_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    Pkey key(bio ? api().read_private_key(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
    if (!key) {
        fail(error, "not an unencrypted PEM private key");
        return nullptr;
    }
    if (api().get_id(key.get()) != EVP_PKEY_ED25519) {
        fail(error, "not an Ed25519 key");
        return nullptr;
    }
    return key;
}

std::optional<PublicKey> rawPublicKey(EVP_PKEY* key, QString* error) {
    PublicKey raw{};
    size_t size = raw.size();
    if (api().get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size()) {
        fail(error, "cannot read the public key");
        return std::nullopt;
    }
    return raw;
}

} // namespace

std::optional<PublicKey> decodePublicKey(const QByteArray& text) {
    const std::optional<QByteArray> bytes = decodeExact(text, PublicKey().size());
    if (!bytes)
        return std::nullopt;
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

QByteArray encodePublicKey(const PublicKey& key) {
    return QByteArray(reinterpret_cast<const char*>(key.data()), key.size()).toBase64();
}

bool verify(const PublicKey& key, const QByteArray& signatureFile, const QByteArray& data) {
    const std::optional<QByteArray> sig = decodeExact(signatureFile, kSignatureSize);
    if (!sig)
        return false;
    Pkey pkey(api().new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdCtx ctx(api().md_ctx_new());
    const bool ok =
        pkey && ctx && api().verify_init(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
        api().verify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->constData()),
                     static_cast<size_t>(sig->size()),
                     reinterpret_cast<const unsigned char*>(data.constData()),
                     static_cast<size_t>(data.size())) == 1;
    fail(nullptr, ""); // a refused signature leaves its reason queued
    return ok;
}

std::optional<KeyPair> generateKeyPair(QString* error) {
    PkeyCtx ctx(api().pkey_ctx_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!ctx || api().keygen_init(ctx.get()) != 1 || api().keygen(ctx.get(), &made) != 1) {
        fail(error, "cannot generate a key");
        return std::nullopt;
    }
    Pkey key(made);
    Bio bio(api().bio_new(api().bio_s_mem()));
    if (!bio ||
        api().write_private_key(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail(error, "cannot write the key");
        return std::nullopt;
    }
    char* pem = nullptr;
    const long size = api().bio_ctrl(bio.get(), BIO_CTRL_INFO, 0, &pem);
    KeyPair pair;
    pair.secretPem = QByteArray(pem, size);
    const std::optional<PublicKey> pub = rawPublicKey(key.get(), error);
    if (!pub)
        return std::nullopt;
    pair.publicKey = *pub;
    return pair;
}

std::optional<PublicKey> publicKeyOfSecret(const QByteArray& secretPem, QString* error) {
    const Pkey key = readSecret(secretPem, error);
    return key ? rawPublicKey(key.get(), error) : std::nullopt;
}

std::optional<QByteArray> sign(const QByteArray& secretPem, const QByteArray& data,
                               QString* error) {
    const Pkey key = readSecret(secretPem, error);
    if (!key)
        return std::nullopt;
    MdCtx ctx(api().md_ctx_new());
    unsigned char sig[kSignatureSize];
    size_t size = sizeof sig;
    if (!ctx || api().sign_init(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        api().sign(ctx.get(), sig, &size, reinterpret_cast<const unsigned char*>(data.constData()),
                   static_cast<size_t>(data.size())) != 1 ||
        size != sizeof sig) {
        fail(error, "cannot sign");
        return std::nullopt;
    }
    return QByteArray(reinterpret_cast<const char*>(sig), kSignatureSize).toBase64() + '\n';
}

} // namespace signature

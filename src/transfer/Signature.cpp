#include "Signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

namespace signature {

namespace {

constexpr qsizetype kSignatureSize = 64;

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
void fail(QString* error, const char* what) {
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0)
        last = code;
    if (!error)
        return;
    *error = QString::fromLatin1(what);
    if (last != 0) {
        char text[256];
        ERR_error_string_n(last, text, sizeof text);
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
    Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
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

std::optional<PublicKey> rawPublicKey(EVP_PKEY* key, QString* error) {
    PublicKey raw{};
    size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size()) {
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
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    const bool ok =
        pkey && ctx &&
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->constData()),
                         static_cast<size_t>(sig->size()),
                         reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<size_t>(data.size())) == 1;
    fail(nullptr, ""); // a refused signature leaves its reason queued
    return ok;
}

std::optional<KeyPair> generateKeyPair(QString* error) {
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
    MdCtx ctx(EVP_MD_CTX_new());
    unsigned char sig[kSignatureSize];
    size_t size = sizeof sig;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &size,
                       reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<size_t>(data.size())) != 1 ||
        size != sizeof sig) {
        fail(error, "cannot sign");
        return std::nullopt;
    }
    return QByteArray(reinterpret_cast<const char*>(sig), kSignatureSize).toBase64() + '\n';
}

} // namespace signature

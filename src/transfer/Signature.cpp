#include "Signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string toBase64(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k)
            text += k <= n ? kAlphabet[group >> (18 - 6 * k) & 63] : '=';
    }
    return text;
}

// ASCII white space at either end goes.
std::string_view trimmed(std::string_view text) {
    const auto space = [](char ch) {
        return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
    };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Bytes of canonical base64 text of exactly `size` bytes, or nullopt. Only the text that
// encoding `size` bytes gives is taken: length, padding and unused bits all as written.
std::optional<std::string> decodeExact(std::string_view text, size_t size) {
    const std::string_view t = trimmed(text);
    if (t.size() != (size + 2) / 3 * 4)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(size);
    uint32_t group = 0;
    int bits = 0;
    for (const char ch : t) {
        if (ch == '=')
            break;
        const char* at = std::strchr(kAlphabet, ch);
        if (ch == '\0' || !at)
            return std::nullopt;
        group = group << 6 | static_cast<uint32_t>(at - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>(group >> bits & 0xff);
        }
    }
    if (bytes.size() != size || toBase64(bytes) != t)
        return std::nullopt;
    return bytes;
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

std::optional<PublicKey> decodePublicKey(const std::string& text) {
    const std::optional<std::string> bytes = decodeExact(text, PublicKey().size());
    if (!bytes)
        return std::nullopt;
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::string encodePublicKey(const PublicKey& key) {
    return toBase64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

bool verify(const PublicKey& key, const std::string& signatureFile, const std::string& data) {
    const std::optional<std::string> sig = decodeExact(signatureFile, kSignatureSize);
    if (!sig)
        return false;
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    const bool ok =
        pkey && ctx &&
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()),
                         static_cast<size_t>(sig->size()),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    fail(nullptr, ""); // a refused signature leaves its reason queued
    return ok;
}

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

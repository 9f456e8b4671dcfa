#pragma once
// Ed25519 signatures over an update list, through OpenSSL's EVP interface (libcrypto, bound at
// its first use like the digests).
//
// Texts, all in the standard base64 alphabet with padding:
//   public key      the 32 raw key bytes (44 characters)
//   signature file  the 64 signature bytes (88 characters), one line, a trailing newline
// The secret key is a PEM file in PKCS#8 form ("-----BEGIN PRIVATE KEY-----"), unencrypted.
#include <array>
#include <optional>
#include <string>

namespace signature {

using PublicKey = std::array<unsigned char, 32>;

// The key in `text` (surrounding white space allowed); nullopt unless it is canonical base64 of
// exactly 32 bytes.
std::optional<PublicKey> decodePublicKey(const std::string& text);
std::string encodePublicKey(const PublicKey& key);

// True when `signatureFile` (the content of a signature file, surrounding white space allowed)
// holds canonical base64 of a 64-byte signature by `key` over exactly `data`.
bool verify(const PublicKey& key, const std::string& signatureFile, const std::string& data);

struct KeyPair {
    std::string secretPem;
    PublicKey publicKey{};
};

// A new key pair; nullopt and a reason in `error` when libcrypto fails.
std::optional<KeyPair> generateKeyPair(std::string* error = nullptr);

// The public half of a PEM secret key; nullopt and a reason when the text is not an
// unencrypted Ed25519 key.
std::optional<PublicKey> publicKeyOfSecret(const std::string& secretPem,
                                           std::string* error = nullptr);

// The signature file's content for `data`, signed with the PEM secret key.
std::optional<std::string> sign(const std::string& secretPem, const std::string& data,
                                std::string* error = nullptr);

} // namespace signature

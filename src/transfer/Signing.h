#pragma once
// Making Ed25519 keys and signatures for update lists, through OpenSSL's libcrypto: the
// publisher's side of Signature.h. The secret key is a PEM file in PKCS#8 form
// ("-----BEGIN PRIVATE KEY-----"), unencrypted.
#include "transfer/Signature.h"

#include <optional>
#include <string>

namespace signature {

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

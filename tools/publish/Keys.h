#pragma once
// The operator's signing key on disk: a PEM PKCS#8 Ed25519 secret key, mode 0600.
#include "transfer/Signing.h"

#include <filesystem>
#include <optional>
#include <string>

namespace publish {

// Writes a new secret key to `file` (never over an existing file) and prints its public key
// as one base64 line on standard output. Returns the process exit code.
int generateKeyFile(const std::filesystem::path& file);

// Prints the public key of the secret key in `file` as --generate-key did. Returns the process
// exit code.
int printPublicKey(const std::filesystem::path& file);

struct SigningKey {
    std::string secretPem;
    signature::PublicKey publicKey{};
};

// The key in `file`; nullopt and a reason when it cannot be read or is not an unencrypted
// Ed25519 key. Warns when others may read it.
std::optional<SigningKey> readSigningKey(const std::filesystem::path& file, std::string& error);

} // namespace publish

#pragma once
// Ed25519 signatures over an update list: the key and signature texts, and the check (the
// crypto itself from platform/Digest.h). Signing lives apart (Signing.h): only the publisher
// and tests make keys and signatures.
//
// Texts, all in the standard base64 alphabet with padding:
//   public key      the 32 raw key bytes (44 characters)
//   signature file  the 64 signature bytes (88 characters), one line, a trailing newline
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace signature {

using PublicKey = std::array<unsigned char, 32>;

// The key in `text` (surrounding white space allowed); nullopt unless it is canonical base64 of
// exactly 32 bytes.
std::optional<PublicKey> decodePublicKey(const std::string& text);
std::string encodePublicKey(const PublicKey& key);
// The keys in `text`, separated by white space (a launcher trusting several while its
// publisher changes keys); nullopt unless there is one at least and every one is a key.
std::optional<std::vector<PublicKey>> decodePublicKeys(const std::string& text);

// True when `signatureFile` (the content of a signature file, surrounding white space allowed)
// holds canonical base64 of a 64-byte signature by `key` over exactly `data`.
bool verify(const PublicKey& key, const std::string& signatureFile, const std::string& data);
// True when one line of `signatureLines` verifies `data` by one of `keys`: a list signed by
// several keys carries one signature per line.
bool verifyAny(const std::vector<PublicKey>& keys, const std::string& signatureLines,
               const std::string& data);

// Standard base64 with padding.
std::string toBase64(std::string_view bytes);

} // namespace signature

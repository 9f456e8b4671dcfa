#include "Signature.h"

#include "platform/Digest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace signature {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

} // namespace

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

std::optional<std::vector<PublicKey>> decodePublicKeys(const std::string& text) {
    std::vector<PublicKey> keys;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        const std::optional<PublicKey> key = decodePublicKey(word);
        if (!key)
            return std::nullopt;
        keys.push_back(*key);
    }
    if (keys.empty())
        return std::nullopt;
    return keys;
}

bool verifyAny(const std::vector<PublicKey>& keys, const std::string& signatureLines,
               const std::string& data) {
    std::istringstream lines(signatureLines);
    for (std::string line; std::getline(lines, line);)
        for (const PublicKey& key : keys)
            if (!trimmed(line).empty() && verify(key, line, data))
                return true;
    return false;
}

bool verify(const PublicKey& key, const std::string& signatureFile, const std::string& data) {
    const std::optional<std::string> bytes =
        decodeExact(signatureFile, platform::Ed25519Signature().size());
    if (!bytes)
        return false;
    platform::Ed25519Signature sig{};
    std::copy(bytes->begin(), bytes->end(), sig.begin());
    return platform::verifyEd25519(key, sig, data);
}

} // namespace signature

#pragma once
// Digests and Ed25519 verification, the one place that names a crypto library: OpenSSL's
// libcrypto here, the operating system's or another library's where OpenSSL is not at hand.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

enum class DigestKind { Md5, Sha1, Sha256 };

// The size in bytes of a digest of `kind`.
constexpr size_t digestSize(DigestKind kind) {
    return kind == DigestKind::Md5 ? 16 : kind == DigestKind::Sha1 ? 20 : 32;
}

// A digest fed piece by piece. When the library cannot make one, finish() gives an empty
// string, which no caller mistakes for a match.
class Digest {
public:
    explicit Digest(DigestKind kind);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void update(const void* data, size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The raw digest of everything fed so far; the object then starts over.
    std::string finish();

    static std::string of(DigestKind kind, std::string_view bytes) {
        Digest digest(kind);
        digest.update(bytes);
        return digest.finish();
    }

private:
    struct State;
    std::unique_ptr<State> state_;
};

using Ed25519Key = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;

// True when `signature` by `key` covers exactly `data`.
bool verifyEd25519(const Ed25519Key& key, const Ed25519Signature& signature, std::string_view data);

} // namespace platform

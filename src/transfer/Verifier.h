#pragma once
// Whether bytes are the file the list names: its MD5, its SHA-256 and decoded length where the
// list gives them. Every download, every stream decoded ahead, the check and the self check
// judge their bytes with it.
#include "platform/Digest.h"
#include "transfer/File.h"

#include <cstddef>
#include <cstdint>
#include <optional>

struct Expected {
    Digest md5{};
    std::optional<StrongDigest> sha256;
    int64_t length = kUnknownLength;

    // All the list says of `entry`.
    static Expected Of(const File& entry);
};

class Verifier {
public:
    // A new file to judge; a verifier serves one file after another.
    void Start(const Expected& expected);
    void Add(const char* data, size_t n);
    // More bytes than the expected length came already.
    bool PastLength() const;
    // Once all bytes are in: whether they are the expected file. Start begins the next one.
    bool Finish();
    // The MD5 of the bytes, once finished.
    const Digest& Md5() const { return md5_; }

private:
    platform::Digest md5Digest_{platform::DigestKind::Md5};
    platform::Digest sha256Digest_{platform::DigestKind::Sha256};
    Expected expected_;
    int64_t length_ = 0;
    Digest md5_{};
};

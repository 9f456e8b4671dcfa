#pragma once
// An Authenticode-signed Windows program ends with its certificate table, which the signature
// leaves out of what it covers; the PE headers say where it is. Whatever comes before it (the
// resource block too) is covered, so a signed and configured launcher still verifies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::pe {

struct CertificateTable {
    uint64_t offset = 0;      // its first byte in the file
    uint64_t entryOffset = 0; // where the headers name it (u32 offset, u32 size)
};

// The headers' room a reader should pass to certificateTable().
inline constexpr size_t kHeadSize = 4096;

// The certificate table named by the PE headers in `head` (the file's first bytes), when the
// file of `fileSize` bytes is a PE image with one that ends the file.
std::optional<CertificateTable> certificateTable(std::string_view head, uint64_t fileSize);

// The signer pads what it covers to 8 bytes with zeros before the table.
inline constexpr size_t kMaxPadding = 7;

// `image` without its certificate table, the headers no longer naming one: unsigned.
std::string withoutSignature(std::string_view image);

} // namespace platform::pe

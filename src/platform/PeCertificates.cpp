/*
 * Finds the certificate table by following the PE headers, checking each offset against the bytes
 * at hand before reading there, and accepts it only if it ends exactly at the file's end.
 * withoutSignature() builds on that to cut the table off.
 */
#include "PeCertificates.h"

namespace platform::pe {

namespace {

// Little-endian; callers check beforehand that four bytes exist at `at`.
uint32_t readU32(std::string_view bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

uint16_t readU16(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

constexpr uint32_t kSecurityDirectory = 4;

} // namespace

std::optional<CertificateTable> certificateTable(std::string_view head, uint64_t fileSize) {
    if (head.size() < 0x40 || head.substr(0, 2) != "MZ")
        return std::nullopt;
    const size_t pe = readU32(head, 0x3c);
    // Signature, file header (20 bytes), then the optional header's magic.
    if (pe > head.size() - 24 - 2 || head.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return std::nullopt;
    const size_t optional = pe + 24;
    const uint16_t magic = readU16(head, optional);
    // The directory count sits at 108 in a PE32+ optional header and at 92 in a PE32 one; 0 marks
    // an unknown magic. With pe = 0x80 and PE32+, countAt is 0x104 and entry 0x128.
    const size_t countAt = optional + (magic == 0x20b ? 108 : magic == 0x10b ? 92 : 0);
    if (countAt == optional || countAt > head.size() - 4)
        return std::nullopt;
    const size_t entry = countAt + 4 + 8 * kSecurityDirectory;
    if (readU32(head, countAt) <= kSecurityDirectory || entry > head.size() - 8)
        return std::nullopt;
    const uint64_t offset = readU32(head, entry);
    const uint64_t size = readU32(head, entry + 4);
    // Both are 64-bit, so the sum cannot wrap.
    if (offset == 0 || size == 0 || offset + size != fileSize)
        return std::nullopt;
    return CertificateTable{offset, entry};
}

std::string withoutSignature(std::string_view image) {
    const auto table = certificateTable(image.substr(0, kHeadSize), image.size());
    if (!table)
        return std::string(image);
    std::string out(image.substr(0, table->offset));
    // With offset and size zeroed, certificateTable() finds no table here.
    out.replace(table->entryOffset, 8, 8, '\0');
    return out;
}

} // namespace platform::pe

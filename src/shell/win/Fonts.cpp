/*
 * Adds the font files embedded as resources to the process and ties them to the face names that
 * labels ask for. LoadEmbeddedFonts walks the string table, LoadFontResource hands each named
 * resource to GDI, and FontFamilyName reads the family out of the font's own name table. The pair
 * of face and family then goes to Label::substitute. A resource that cannot be loaded ends the
 * process, while a font without a readable family just adds no substitute.
 */
#include "Fonts.h"

#include "Label.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/ResourceBlock.h"
#include "platform/StringTable.h"
#include "platform/Utf.h"

#include <windows.h>

#include <cstdint>
#include <optional>

namespace {

[[noreturn]] void fail(const char* step) {
    platform::showMessage("Failure", step, platform::MsgIcon::Error);
    platform::endProcess(1);
}

// Font files store numbers high byte first: the bytes 01 02 give 0x0102, that is 258. Callers
// check beforehand that at + size stays within the bytes.
uint32_t bigEndian(std::string_view bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value = (value << 8) | uint8_t(bytes[at + i]);
    return value;
}

} // namespace

std::string FontFamilyName(std::string_view file) {
    if (file.size() < 12)
        return {};
    const size_t tables = bigEndian(file, 4, 2);
    // The directory's 16-byte records follow a 12-byte header. If the count promises more than the
    // file holds, the loop stops at the last whole record.
    for (size_t i = 0; i < tables && 12 + 16 * (i + 1) <= file.size(); ++i) {
        const size_t record = 12 + 16 * i;
        if (file.substr(record, 4) != "name")
            continue;
        const size_t offset = bigEndian(file, record + 8, 4);
        const size_t length = bigEndian(file, record + 12, 4);
        // The first test keeps the unsigned subtraction in the second from wrapping.
        if (offset > file.size() || length > file.size() - offset || length < 6)
            return {};
        const std::string_view table = file.substr(offset, length);
        const size_t count = bigEndian(table, 2, 2);
        const size_t strings = bigEndian(table, 4, 2);
        for (size_t n = 0; n < count && 6 + 12 * (n + 1) <= table.size(); ++n) {
            const size_t at = 6 + 12 * n;
            const uint32_t platformId = bigEndian(table, at, 2);
            const uint32_t nameId = bigEndian(table, at + 6, 2);
            const size_t size = bigEndian(table, at + 8, 2);
            // A record's string offset counts from the string area, whose own start counts from
            // the table.
            const size_t start = strings + bigEndian(table, at + 10, 2);
            if (platformId != 3 || nameId != 1 || start > table.size() ||
                size > table.size() - start)
                continue;
            std::u16string name;
            // An odd last byte is dropped: a size of 5 gives two characters.
            for (size_t c = 0; c + 1 < size; c += 2)
                name += char16_t(bigEndian(table, start + c, 2));
            return platform::utf8FromUtf16(name);
        }
        return {};
    }
    return {};
}

std::string FaceName(const std::string& fontEntry) {
    const size_t bar = fontEntry.find('|');
    return bar == std::string::npos ? fontEntry : fontEntry.substr(bar + 1);
}

std::string LoadFontResource(const platform::ResourceBlock* block, const std::string& name) {
    // A null block or an empty name ends in the same failure as a resource that does not exist.
    const std::optional<std::string> data =
        block && !name.empty() ? block->find(platform::ResourceBlock::RcData, name) : std::nullopt;
    if (!data)
        fail("FindResource");
    if (data->empty())
        fail("LoadResource");
    DWORD fonts = 0;
    // The handle is not kept: the font stays for the life of the process.
    if (!AddFontMemResourceEx(const_cast<char*>(data->data()), DWORD(data->size()), nullptr,
                              &fonts))
        fail("AddFontMemResourceEx");
    return FontFamilyName(*data);
}

void LoadEmbeddedFonts(const platform::ResourceBlock* block, const platform::StringTable& strings) {
    for (int number = 0;; number += 100) {
        const std::string entry = strings.text(number);
        if (entry.empty())
            return;
        const size_t bar = entry.find('|');
        // An entry without a bar passes an empty resource name, on which LoadFontResource ends the
        // process.
        const std::string family = LoadFontResource(
            block, bar == std::string::npos ? std::string() : entry.substr(0, bar));
        if (!family.empty())
            Label::substitute(FaceName(entry), family);
    }
}

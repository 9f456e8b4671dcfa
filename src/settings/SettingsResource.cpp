/*
 * Converts between the scrambled settings resource and its texts. Decoding unmasks a copy and
 * walks it with one cursor, which ReadText and readTag advance; encoding appends the texts in the
 * same order and masks the finished bytes. The field lists in both directions and the name table
 * share one order, which is the stored layout, so they must change together.
 */
#include "SettingsResource.h"

#include "SettingsMask.h"
#include "platform/Utf.h"

#include <cstring>

namespace {

uint16_t readU16(const char* p) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended; 0x34 0x12 reads
    // as 0x1234.
    return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) |
                                 (static_cast<unsigned char>(p[1]) << 8));
}

void appendU16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

// Used in error messages and indexed like the field lists below.
const char* const kTextNames[] = {"reserved text",   "base address",  "shortcut name",
                                  "shortcut switch", "backup switch", "game path"};

// Moves the cursor past `tag` when it comes next.
bool readTag(SettingsCursor& cursor, const char (&tag)[4]) {
    // The length is tested first so that memcmp stays inside the bytes.
    if (cursor.end - cursor.pos < 4 || std::memcmp(cursor.pos, tag, 4) != 0)
        return false;
    cursor.pos += 4;
    return true;
}

} // namespace

std::optional<std::string> ReadText(SettingsCursor& cursor) {
    const ptrdiff_t left = cursor.end - cursor.pos;
    if (left < 2)
        return std::nullopt;
    const uint16_t count = readU16(cursor.pos);
    // The count is in units of two bytes: a count of 3 needs 6 bytes behind it, so at least 8 must
    // be left. Nothing moves the cursor until the text is read.
    if (left - 2 < 2 * static_cast<ptrdiff_t>(count))
        return std::nullopt;
    const char* units = cursor.pos + 2;
    std::u16string text(count, u'\0');
    for (uint16_t i = 0; i < count; ++i)
        text[i] = static_cast<char16_t>(readU16(units + 2 * i));
    cursor.pos = units + 2 * static_cast<ptrdiff_t>(count);
    return platform::utf8FromUtf16(text);
}

std::optional<SettingsTexts> DecodeSettingsResource(const std::string& stored, std::string* error) {
    std::string plain = stored;
    ApplySettingsMask(plain);
    SettingsCursor cursor{plain.data(), plain.data() + plain.size()};

    SettingsTexts texts;
    std::string* fields[] = {&texts.reserved,       &texts.baseUrl,      &texts.shortcutName,
                             &texts.shortcutSwitch, &texts.backupSwitch, &texts.gamePath};
    // These six are required, so a short one fails the whole decode, unlike the extension below.
    for (int i = 0; i < 6; ++i) {
        std::optional<std::string> text = ReadText(cursor);
        if (!text) {
            if (error)
                *error = "the " + std::string(kTextNames[i]) + " (text " + std::to_string(i + 1) +
                         " of 6) runs past the end of the " + std::to_string(plain.size()) +
                         " bytes";
            return std::nullopt;
        }
        *fields[i] = std::move(*text);
    }

    if (readTag(cursor, kSettingsExtensionTag)) {
        // The key sits behind the news text, so it is looked for only when that text could be
        // read. A cut key becomes an empty one.
        if (std::optional<std::string> news = ReadText(cursor)) {
            texts.newsUrl = std::move(*news);
            if (readTag(cursor, kSettingsKeyTag))
                texts.publicKey = ReadText(cursor).value_or(std::string());
        }
    }
    return texts;
}

std::optional<std::string> EncodeSettingsResource(const SettingsTexts& texts, std::string* error) {
    const std::string* const fields[] = {&texts.reserved,     &texts.baseUrl,
                                         &texts.shortcutName, &texts.shortcutSwitch,
                                         &texts.backupSwitch, &texts.gamePath};
    std::string plain;
    // Appends the count and then the units: "Hi" becomes 02 00 48 00 69 00.
    auto appendText = [&](const std::string& utf8, const char* name) {
        const std::u16string text = platform::utf16FromUtf8(utf8);
        // The size is measured after conversion, since the count must fit in 16 bits; a character
        // outside the basic plane takes two units.
        if (text.size() > kMaxSettingsText) {
            if (error)
                *error = "the " + std::string(name) + " has " + std::to_string(text.size()) +
                         " UTF-16 units; at most " + std::to_string(kMaxSettingsText) + " fit";
            return false;
        }
        appendU16(plain, static_cast<uint16_t>(text.size()));
        for (const char16_t unit : text)
            appendU16(plain, static_cast<uint16_t>(unit));
        return true;
    };
    for (int i = 0; i < 6; ++i)
        if (!appendText(*fields[i], kTextNames[i]))
            return std::nullopt;
    // A key without a news address still needs the first tag and an empty news text (count 00 00),
    // because the reader reaches the key through them.
    if (!texts.newsUrl.empty() || !texts.publicKey.empty()) {
        plain.append(kSettingsExtensionTag, sizeof kSettingsExtensionTag);
        if (!appendText(texts.newsUrl, "news address"))
            return std::nullopt;
    }
    if (!texts.publicKey.empty()) {
        plain.append(kSettingsKeyTag, sizeof kSettingsKeyTag);
        if (!appendText(texts.publicKey, "public key"))
            return std::nullopt;
    }
    // Masked last and in one go, because the mask byte depends on the position from the start.
    ApplySettingsMask(plain);
    return plain;
}

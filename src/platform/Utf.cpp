/*
 * Converts between UTF-8 and UTF-16 and checks UTF-8. Both UTF-8 readers go through decodeOne(),
 * so what isValidUtf8() refuses is exactly what utf16FromUtf8() replaces with U+FFFD. Neither
 * conversion fails: bad input costs replacement characters, and the output is well-formed.
 */
#include "Utf.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xfffd;

// Decodes the sequence at `pos`, advancing past it. An ill-formed sequence yields U+FFFD and
// advances past its maximal subpart, so each bad sequence becomes one replacement character.
char32_t decodeOne(std::string_view s, size_t& pos, bool* ok = nullptr) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (ok)
        *ok = false;
    if (lead < 0x80) {
        ++pos;
        if (ok)
            *ok = true;
        return lead;
    }
    int length = 0;
    char32_t cp = 0;
    // Bounds for the second byte only. They are narrowed for some leads to refuse overlong forms,
    // surrogates and values above U+10FFFF.
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        cp = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        cp = lead & 0x0f;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        // A stray continuation byte, or a lead that could only begin an overlong or too large
        // value.
        ++pos;
        return kReplacement;
    }
    ++pos;
    for (int i = 1; i < length; ++i) {
        if (pos >= s.size())
            return kReplacement;
        const unsigned char c = byte(pos);
        // The offending byte is not consumed, as it may start the next character: E2 82 41 gives
        // one U+FFFD and then "A".
        if (c < low || c > high)
            return kReplacement;
        low = 0x80;
        high = 0xbf;
        // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (c & 0x3f);
        ++pos;
    }
    if (ok)
        *ok = true;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

} // namespace

std::u16string utf16FromUtf8(std::string_view utf8) {
    std::u16string out;
    // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        const char32_t cp = decodeOne(utf8, pos);
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // U+1F600 less 0x10000 is 0xF600: the upper bits 0x3D give D83D, the lower ten bits
            // 0x200 give DE00.
            out += static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
        }
    }
    return out;
}

std::string utf8FromUtf16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        char32_t cp = u;
        if (u >= 0xd800 && u <= 0xdbff) {
            if (i + 1 < utf16.size() && utf16[i + 1] >= 0xdc00 && utf16[i + 1] <= 0xdfff) {
                // Undoes the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
                // The extra step of `i` keeps the low half from being read again as a lone one.
                cp =
                    0x10000 + ((static_cast<char32_t>(u) - 0xd800) << 10) + (utf16[i + 1] - 0xdc00);
                ++i;
            } else {
                cp = kReplacement;
            }
        } else if (u >= 0xdc00 && u <= 0xdfff) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

bool isValidUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        // The flag is needed because a properly encoded U+FFFD in the text decodes to the same
        // value as an error.
        bool ok = false;
        decodeOne(text, pos, &ok);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace platform

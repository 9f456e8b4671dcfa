/*
 * Bounds UTF-8 text on its way in and out, and percent-encodes bytes. Text over the limit is first
 * shown whole in a warning box, then cut without splitting a character.
 */
#include "TextConvert.h"

#include "platform/MessageBox.h"
#include "platform/Utf.h"

namespace {

void warnTooLong(const std::string& shown, platform::MessageSink& boxes) {
    boxes.show({"Too long: \"" + shown + '"', "Warning", platform::MsgIcon::Warning,
                platform::MsgButtons::Ok});
}

} // namespace

std::string Utf8ToText(std::string_view utf8, platform::MessageSink& boxes) {
    if (utf8.empty())
        return std::string();
    // The limit counts UTF-16 units.
    std::u16string units = platform::utf16FromUtf8(utf8);
    // Valid input is returned byte for byte; ill-formed input comes back from its UTF-16 form,
    // where it was repaired.
    if (units.size() <= kConvertLimit)
        return platform::isValidUtf8(utf8) ? std::string(utf8) : platform::utf8FromUtf16(units);
    warnTooLong(platform::utf8FromUtf16(units), boxes);
    size_t cut = kConvertLimit;
    // Do not leave half of a surrogate pair at the end.
    if (units[cut - 1] >= 0xd800 && units[cut - 1] <= 0xdbff)
        --cut;
    units.resize(cut);
    return platform::utf8FromUtf16(units);
}

std::string TextToUtf8(const std::string& text, platform::MessageSink& boxes) {
    if (text.size() <= kConvertLimit)
        return text;
    warnTooLong(text, boxes);
    // text[cut] is the first byte dropped and exists because the size exceeds the limit. If a
    // three-byte character starts at 4094, cut steps from 4095 to 4094 and the whole character
    // goes.
    size_t cut = kConvertLimit;
    // Step back over continuation bytes so the cut falls on a character boundary.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

std::string PercentEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Unsigned, so that bytes from 0x80 up still give table indexes of 0 to 15: 0xE9 becomes
        // "%E9".
        const auto u = static_cast<unsigned char>(ch);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '.' || u == '_' || u == '~') {
            out += ch;
        } else {
            out += '%';
            out += kDigits[u >> 4];
            out += kDigits[u & 15];
        }
    }
    return out;
}

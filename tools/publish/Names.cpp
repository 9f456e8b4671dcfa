#include "Names.h"

#include <cstdint>
#include <cstdio>

namespace publish {

namespace {

// Decodes one UTF-8 sequence at `i`; returns its length, 0 when invalid.
std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool isControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

void appendHex(std::string& out, std::uint8_t b) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", b);
    out += buf;
}

} // namespace

bool isValidUtf8(std::string_view bytes) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = decodeOne(bytes, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string componentProblem(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return "empty, \".\" or \"..\" name";
    if (!isValidUtf8(name))
        return "not valid UTF-8";
    char32_t cp = 0;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = decodeOne(name, i, cp);
        if (isControl(cp))
            return "control character";
        if (cp == U'\\')
            return "contains \"\\\" (the manifest's folder separator)";
        if (cp == U'*')
            return "contains \"*\" (the batch list's separator)";
        i += n;
    }
    return {};
}

std::string printableName(std::string_view bytes) {
    const bool utf8 = isValidUtf8(bytes);
    std::string out;
    char32_t cp = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8 ? decodeOne(bytes, i, cp) : 1;
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (!utf8)
            cp = b;
        if (bytes[i] == '\\') {
            out += "\\\\";
        } else if (isControl(cp)) {
            for (std::size_t k = 0; k < n; ++k)
                appendHex(out, static_cast<std::uint8_t>(bytes[i + k]));
        } else if (!utf8 && b >= 0x80) {
            appendHex(out, b);
        } else {
            out.append(bytes.substr(i, n));
        }
        i += n;
    }
    return out;
}

} // namespace publish

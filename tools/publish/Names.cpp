/*
 * Decides which names can stand in a list and prepares names for messages and for comparison. The
 * work rests on one strict UTF-8 decoder that steps through a string one code point at a time and
 * reports a bad sequence as length 0. Validation stops at such a sequence, while printing and case
 * folding carry on byte by byte. Folding decodes, looks the code point up in a table of runs and
 * encodes the result again.
 */
#include "Names.h"

#include <cstdint>
#include <cstdio>

namespace publish {

namespace {

// Decodes one UTF-8 sequence at `i`; returns its length, 0 when invalid.
std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& cp) {
    // `i` must be below s.size(), since the first byte is read unchecked. `cp` may hold a partial
    // value when 0 is returned. Example: E2 82 AC starts with 2 from the lead byte, becomes 0x82
    // after the second byte and 0x20AC after the third.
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
        // `min` is the smallest code point that needs this length; a lower result is an overlong
        // form.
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
        // A continuation byte with no lead byte, or a lead byte from 0xF8 up, cannot start a
        // sequence.
        return 0;
    }
    // Checked before the loop, so that a sequence cut off at the end does not read past the
    // string.
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // C0 80 decodes to 0, which is below 0x80, and is refused as overlong. Values past U+10FFFF
    // and the surrogate range are refused here too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool isControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

void appendHex(std::string& out, std::uint8_t b) {
    // Room for the backslash, the "x", two digits and the closing null.
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", b);
    out += buf;
}

// Unicode's simple case folding as runs: `count` code points from `start`, `stride` apart,
// each folding to itself plus `delta`.
struct FoldRun {
    // A stride of 2 covers alphabets where capital and small letters alternate: the run {0x100,
    // 24, 2, 1} maps 0x100 to 0x101 and 0x102 to 0x103, up to 0x12E, and leaves the odd code
    // points between them alone.
    char32_t start;
    std::uint16_t count;
    std::uint8_t stride;
    std::int32_t delta;
};

// Must stay sorted by `start`: foldOne stops at the first run that begins above its code point, so
// a run out of order could be missed.
constexpr FoldRun kFoldRuns[] = {
    {0x41, 26, 1, 32},      {0xB5, 1, 1, 775},      {0xC0, 23, 1, 32},       {0xD8, 7, 1, 32},
    {0x100, 24, 2, 1},      {0x132, 3, 2, 1},       {0x139, 8, 2, 1},        {0x14A, 23, 2, 1},
    {0x178, 1, 1, -121},    {0x179, 3, 2, 1},       {0x17F, 1, 1, -268},     {0x181, 1, 1, 210},
    {0x182, 2, 2, 1},       {0x186, 1, 1, 206},     {0x187, 1, 1, 1},        {0x189, 2, 1, 205},
    {0x18B, 1, 1, 1},       {0x18E, 1, 1, 79},      {0x18F, 1, 1, 202},      {0x190, 1, 1, 203},
    {0x191, 1, 1, 1},       {0x193, 1, 1, 205},     {0x194, 1, 1, 207},      {0x196, 1, 1, 211},
    {0x197, 1, 1, 209},     {0x198, 1, 1, 1},       {0x19C, 1, 1, 211},      {0x19D, 1, 1, 213},
    {0x19F, 1, 1, 214},     {0x1A0, 3, 2, 1},       {0x1A6, 1, 1, 218},      {0x1A7, 1, 1, 1},
    {0x1A9, 1, 1, 218},     {0x1AC, 1, 1, 1},       {0x1AE, 1, 1, 218},      {0x1AF, 1, 1, 1},
    {0x1B1, 2, 1, 217},     {0x1B3, 2, 2, 1},       {0x1B7, 1, 1, 219},      {0x1B8, 1, 1, 1},
    {0x1BC, 1, 1, 1},       {0x1C4, 1, 1, 2},       {0x1C5, 1, 1, 1},        {0x1C7, 1, 1, 2},
    {0x1C8, 1, 1, 1},       {0x1CA, 1, 1, 2},       {0x1CB, 9, 2, 1},        {0x1DE, 9, 2, 1},
    {0x1F1, 1, 1, 2},       {0x1F2, 2, 2, 1},       {0x1F6, 1, 1, -97},      {0x1F7, 1, 1, -56},
    {0x1F8, 20, 2, 1},      {0x220, 1, 1, -130},    {0x222, 9, 2, 1},        {0x23A, 1, 1, 10795},
    {0x23B, 1, 1, 1},       {0x23D, 1, 1, -163},    {0x23E, 1, 1, 10792},    {0x241, 1, 1, 1},
    {0x243, 1, 1, -195},    {0x244, 1, 1, 69},      {0x245, 1, 1, 71},       {0x246, 5, 2, 1},
    {0x345, 1, 1, 116},     {0x370, 2, 2, 1},       {0x376, 1, 1, 1},        {0x37F, 1, 1, 116},
    {0x386, 1, 1, 38},      {0x388, 3, 1, 37},      {0x38C, 1, 1, 64},       {0x38E, 2, 1, 63},
    {0x391, 17, 1, 32},     {0x3A3, 9, 1, 32},      {0x3C2, 1, 1, 1},        {0x3CF, 1, 1, 8},
    {0x3D0, 1, 1, -30},     {0x3D1, 1, 1, -25},     {0x3D5, 1, 1, -15},      {0x3D6, 1, 1, -22},
    {0x3D8, 12, 2, 1},      {0x3F0, 1, 1, -54},     {0x3F1, 1, 1, -48},      {0x3F4, 1, 1, -60},
    {0x3F5, 1, 1, -64},     {0x3F7, 1, 1, 1},       {0x3F9, 1, 1, -7},       {0x3FA, 1, 1, 1},
    {0x3FD, 3, 1, -130},    {0x400, 16, 1, 80},     {0x410, 32, 1, 32},      {0x460, 17, 2, 1},
    {0x48A, 27, 2, 1},      {0x4C0, 1, 1, 15},      {0x4C1, 7, 2, 1},        {0x4D0, 48, 2, 1},
    {0x531, 38, 1, 48},     {0x10A0, 38, 1, 7264},  {0x10C7, 1, 1, 7264},    {0x10CD, 1, 1, 7264},
    {0x13F8, 6, 1, -8},     {0x1C80, 1, 1, -6222},  {0x1C81, 1, 1, -6221},   {0x1C82, 1, 1, -6212},
    {0x1C83, 2, 1, -6210},  {0x1C85, 1, 1, -6211},  {0x1C86, 1, 1, -6204},   {0x1C87, 1, 1, -6180},
    {0x1C88, 1, 1, 35267},  {0x1C90, 43, 1, -3008}, {0x1CBD, 3, 1, -3008},   {0x1E00, 75, 2, 1},
    {0x1E9B, 1, 1, -58},    {0x1E9E, 1, 1, -7615},  {0x1EA0, 48, 2, 1},      {0x1F08, 8, 1, -8},
    {0x1F18, 6, 1, -8},     {0x1F28, 8, 1, -8},     {0x1F38, 8, 1, -8},      {0x1F48, 6, 1, -8},
    {0x1F59, 4, 2, -8},     {0x1F68, 8, 1, -8},     {0x1F88, 8, 1, -8},      {0x1F98, 8, 1, -8},
    {0x1FA8, 8, 1, -8},     {0x1FB8, 2, 1, -8},     {0x1FBA, 2, 1, -74},     {0x1FBC, 1, 1, -9},
    {0x1FBE, 1, 1, -7173},  {0x1FC8, 4, 1, -86},    {0x1FCC, 1, 1, -9},      {0x1FD8, 2, 1, -8},
    {0x1FDA, 2, 1, -100},   {0x1FE8, 2, 1, -8},     {0x1FEA, 2, 1, -112},    {0x1FEC, 1, 1, -7},
    {0x1FF8, 2, 1, -128},   {0x1FFA, 2, 1, -126},   {0x1FFC, 1, 1, -9},      {0x2126, 1, 1, -7517},
    {0x212A, 1, 1, -8383},  {0x212B, 1, 1, -8262},  {0x2132, 1, 1, 28},      {0x2160, 16, 1, 16},
    {0x2183, 1, 1, 1},      {0x24B6, 26, 1, 26},    {0x2C00, 48, 1, 48},     {0x2C60, 1, 1, 1},
    {0x2C62, 1, 1, -10743}, {0x2C63, 1, 1, -3814},  {0x2C64, 1, 1, -10727},  {0x2C67, 3, 2, 1},
    {0x2C6D, 1, 1, -10780}, {0x2C6E, 1, 1, -10749}, {0x2C6F, 1, 1, -10783},  {0x2C70, 1, 1, -10782},
    {0x2C72, 1, 1, 1},      {0x2C75, 1, 1, 1},      {0x2C7E, 2, 1, -10815},  {0x2C80, 50, 2, 1},
    {0x2CEB, 2, 2, 1},      {0x2CF2, 1, 1, 1},      {0xA640, 23, 2, 1},      {0xA680, 14, 2, 1},
    {0xA722, 7, 2, 1},      {0xA732, 31, 2, 1},     {0xA779, 2, 2, 1},       {0xA77D, 1, 1, -35332},
    {0xA77E, 5, 2, 1},      {0xA78B, 1, 1, 1},      {0xA78D, 1, 1, -42280},  {0xA790, 2, 2, 1},
    {0xA796, 10, 2, 1},     {0xA7AA, 1, 1, -42308}, {0xA7AB, 1, 1, -42319},  {0xA7AC, 1, 1, -42315},
    {0xA7AD, 1, 1, -42305}, {0xA7AE, 1, 1, -42308}, {0xA7B0, 1, 1, -42258},  {0xA7B1, 1, 1, -42282},
    {0xA7B2, 1, 1, -42261}, {0xA7B3, 1, 1, 928},    {0xA7B4, 8, 2, 1},       {0xA7C4, 1, 1, -48},
    {0xA7C5, 1, 1, -42307}, {0xA7C6, 1, 1, -35384}, {0xA7C7, 2, 2, 1},       {0xA7D0, 1, 1, 1},
    {0xA7D6, 2, 2, 1},      {0xA7F5, 1, 1, 1},      {0xAB70, 80, 1, -38864}, {0xFF21, 26, 1, 32},
    {0x10400, 40, 1, 40},   {0x104B0, 36, 1, 40},   {0x10570, 11, 1, 39},    {0x1057C, 15, 1, 39},
    {0x1058C, 7, 1, 39},    {0x10594, 2, 1, 39},    {0x10C80, 51, 1, 64},    {0x118A0, 32, 1, 32},
    {0x16E40, 32, 1, 32},   {0x1E900, 34, 1, 34},
};

char32_t foldOne(char32_t cp) {
    for (const FoldRun& run : kFoldRuns) {
        if (cp < run.start)
            break;
        // For 0x102 and the run at 0x100 the offset is 2, below 24 * 2 and even, so it folds to
        // 0x103. For 0x101 the offset is odd, no other run covers it, and it is returned
        // unchanged. The sum is made in 64 signed bits because `delta` can be negative: 0x212A -
        // 8383 gives 0x6B, the letter "k".
        const char32_t offset = cp - run.start;
        if (offset < char32_t(run.count) * run.stride && offset % run.stride == 0)
            return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
    }
    return cp;
}

// The reverse of decodeOne: 0x20AC becomes E2 82 AC. The code point is not checked here, so
// callers must pass one that UTF-8 can carry.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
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
    // Must come before the loop, which relies on decodeOne not returning 0: with a length of 0 it
    // would never advance. "/" is not tested, so a caller has to split the path at it first, as
    // checkedRelPath does.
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
    // One bad sequence switches the whole name to byte mode. A valid "é" stays as it is, but
    // followed by a stray FF it is shown as \xC3\xA9\xFF.
    const bool utf8 = isValidUtf8(bytes);
    std::string out;
    char32_t cp = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8 ? decodeOne(bytes, i, cp) : 1;
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (!utf8)
            cp = b;
        // Doubled so that a backslash in the name cannot be mistaken for the start of an escape.
        if (bytes[i] == '\\') {
            out += "\\\\";
        } else if (isControl(cp)) {
            // A control character can take two bytes: U+0085 is shown as \xC2\x85.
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

std::string caseFolded(std::string_view utf8) {
    std::string out;
    // Only an estimate, since folding can change the length: U+212A shrinks from three bytes to
    // one, and U+023A grows from two to three.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const std::size_t n = decodeOne(utf8, i, cp);
        if (n == 0) {
            // Copies a single byte and tries again at the next one, so well-formed text after a
            // bad byte is still folded.
            out += utf8[i++];
            continue;
        }
        appendUtf8(out, foldOne(cp));
        i += n;
    }
    return out;
}

} // namespace publish

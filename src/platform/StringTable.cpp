/*
 * Turns lines of number, tab and quoted text into a map and looks texts up in it. parse() skips
 * blank and comment lines and gives up on the whole table at the first bad one, so a caller never
 * gets part of a table. embedded() feeds it the running executable's STRINGTABLE resource once and
 * shares the result with later callers. Lookups give an empty text for a missing number, which is
 * also what ends block().
 */
#include "StringTable.h"

#include "ResourceBlock.h"
#include "Utf.h"

#include <charconv>

namespace platform {

namespace {

// On failure `out` may hold the part decoded before the bad character, so it counts only when this
// returns true.
bool unquote(std::string_view quoted, std::string* out) {
    // The size test keeps a lone quote from serving as both the opening and the closing one.
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        return false;
    const std::string_view body = quoted.substr(1, quoted.size() - 2);
    out->clear();
    for (size_t i = 0; i < body.size(); ++i) {
        const char ch = body[i];
        if (ch == '"')
            return false;
        if (ch != '\\') {
            *out += ch;
            continue;
        }
        // A backslash at the end of the body has nothing to escape: the three characters "\" leave
        // a single backslash as the body and fail here.
        if (++i == body.size())
            return false;
        switch (body[i]) {
        case 'n':
            *out += '\n';
            break;
        case '"':
            *out += '"';
            break;
        case '\\':
            *out += '\\';
            break;
        default:
            return false;
        }
    }
    return true;
}

bool isAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Unicode white space (separators and the ASCII and C1 spacing controls), so that a line of
// nothing but, say, no-break spaces counts as blank.
bool isSpace(char32_t u) {
    return u == 0x20 || (u >= 0x09 && u <= 0x0d) || u == 0x85 || u == 0xa0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200a) || u == 0x2028 || u == 0x2029 || u == 0x202f ||
           u == 0x205f || u == 0x3000;
}

// `line` without white space at its start; the lines are well-formed UTF-8 here.
std::u16string_view trimmedStart(std::u16string_view line) {
    // Going unit by unit is enough, since no character in isSpace() needs a surrogate pair.
    size_t i = 0;
    while (i < line.size() && isSpace(line[i]))
        ++i;
    return line.substr(i);
}

bool isBlankOrComment(std::string_view line) {
    const std::u16string wide = utf16FromUtf8(line);
    const std::u16string_view rest = trimmedStart(wide);
    return rest.empty() || rest.front() == u'#';
}

// A decimal int with an optional sign, white space around it allowed.
bool parseNumber(std::string_view text, int* value) {
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back()))
        text.remove_suffix(1);
    // from_chars takes a minus but no plus, so the plus is dropped here. Without the second test
    // "+-5" would read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-')
            return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    // The end test refuses leftovers, as in "12a"; a number too large for an int is reported in
    // `ec`.
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<StringTable> StringTable::parse(std::string_view utf8, std::string* error) {
    // Malformed bytes read as replacement characters, a byte-order mark as nothing.
    std::string normalised;
    // The view is pointed at `normalised`, which therefore has to live as long as the loop below.
    if (!isValidUtf8(utf8)) {
        normalised = utf8FromUtf16(utf16FromUtf8(utf8));
        utf8 = normalised;
    }
    if (utf8.substr(0, 3) == "\xef\xbb\xbf")
        utf8.remove_prefix(3);

    StringTable table;
    int lineNumber = 0;
    size_t start = 0;
    for (bool last = false; !last;) {
        size_t end = utf8.find('\n', start);
        last = end == std::string_view::npos;
        if (last)
            end = utf8.size();
        const std::string_view line = utf8.substr(start, end - start);
        start = end + 1;
        // Counted before blank lines and comments are skipped, so an error gives the line's real
        // place in the text.
        ++lineNumber;
        if (isBlankOrComment(line))
            continue;
        const size_t tab = line.find('\t');
        int number = 0;
        const bool ok =
            tab != std::string_view::npos && tab > 0 && parseNumber(line.substr(0, tab), &number);
        std::string text;
        std::string_view quoted = ok ? line.substr(tab + 1) : std::string_view();
        // With CRLF line ends the carriage return is still there and would hide the closing quote
        // from unquote().
        if (!quoted.empty() && quoted.back() == '\r')
            quoted.remove_suffix(1);
        // A number seen before fails the table too, so no text silently replaces another.
        if (!ok || !unquote(quoted, &text) || table.texts_.count(number) != 0) {
            if (error)
                *error = "line " + std::to_string(lineNumber) + " is malformed";
            return std::nullopt;
        }
        table.texts_.emplace(number, std::move(text));
    }
    return table;
}

const StringTable& StringTable::embedded() {
    // The static is initialised once even when several threads get here together. A missing block,
    // a missing resource and a malformed table all end as the empty table.
    static const StringTable table = [] {
        const ResourceBlock* block = ResourceBlock::self();
        if (block) {
            if (auto data = block->find(ResourceBlock::RcData, "STRINGTABLE"))
                if (auto parsed = parse(*data))
                    return *parsed;
        }
        return StringTable();
    }();
    return table;
}

std::string StringTable::text(int number) const {
    const auto it = texts_.find(number);
    return it == texts_.end() ? std::string() : it->second;
}

std::vector<std::string> StringTable::block(int base) const {
    std::vector<std::string> out;
    // With texts 10, 11 and 13, block(10) returns two.
    for (int n = base;; ++n) {
        std::string t = text(n);
        if (t.empty())
            break;
        out.push_back(std::move(t));
    }
    return out;
}

} // namespace platform

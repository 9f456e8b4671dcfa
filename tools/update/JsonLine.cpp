/*
 * Builds one-line JSON objects and the texts of their values without a JSON library. The
 * JsonObject setters turn each value into finished JSON text at once, through jsonString or
 * jsonNumber where needed, and compact only joins the stored pieces. Since members_ is a sorted
 * map, the order of the setter calls does not show in the output.
 */
#include "JsonLine.h"

#include "platform/Utf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace update {

// Setting a name again replaces its earlier value, so an object never has duplicate members. Each
// setter returns the object to allow chained calls.
JsonObject& JsonObject::text(const std::string& name, const std::string& value) {
    members_[name] = jsonString(value);
    return *this;
}

// Kept apart from real so that large values don't pass through a double, which is exact for whole
// numbers only up to 2^53.
JsonObject& JsonObject::integer(const std::string& name, int64_t value) {
    members_[name] = std::to_string(value);
    return *this;
}

JsonObject& JsonObject::real(const std::string& name, double value) {
    members_[name] = jsonNumber(value);
    return *this;
}

std::string jsonTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounds down, not towards zero, so the time of day is never negative even before 1970: one
    // millisecond before the epoch gives 1969-12-31T23:59:59.999Z.
    const auto millis = floor<milliseconds>(time);
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss clock{millis - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()),
                  int(clock.subseconds().count()));
    return text;
}

std::string JsonObject::compact() const {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : members_) {
        if (!first)
            out += ',';
        first = false;
        out += jsonString(name);
        out += ':';
        // Written as it is, because the setters already made it JSON; escaping it again would
        // damage it. Names are stored raw and escaped just above.
        out += value;
    }
    out += '}';
    return out;
}

std::string jsonString(const std::string& value) {
    static const char hex[] = "0123456789abcdef";
    // Through UTF-16 and back: ill-formed input comes out as U+FFFD, as a text object would
    // have held it.
    const std::string text = platform::isValidUtf8(value)
                                 ? value
                                 : platform::utf8FromUtf16(platform::utf16FromUtf8(value));
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (const char ch : text) {
        // Unsigned, so that the bytes of multi-byte characters, 0x80 and up, are not negative and
        // don't fall into the control character branch.
        const auto u = static_cast<unsigned char>(ch);
        switch (u) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string jsonNumber(double value) {
    if (!std::isfinite(value))
        return "null";
    constexpr double kExact = 9007199254740992.0; // 2^53
    // Also turns negative zero into "0". The limit keeps the cast within int64_t.
    if (value == std::trunc(value) && std::fabs(value) <= kExact)
        return std::to_string(static_cast<int64_t>(value));

    // The shortest digits that read back as `value`, then the shorter of the plain and the
    // exponent form ("1e-04", "1.5e+30"), the plain one when they tie.
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc())
        return "null";
    const std::string sci(buf, end);
    const size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    const int exponent = std::atoi(sci.c_str() + e + 1);
    const bool negative = mantissa.front() == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.')
            digits += c;
    }
    // Number of digits before the decimal point; zero or less means zeros follow the point first.
    // 12.5 has digits "125" and decpt 2; 0.0001 has digits "1" and decpt -3.
    const int decpt = exponent + 1;
    const int count = static_cast<int>(digits.size());
    // Both lengths leave out the sign, which the two forms share. 0.0001 takes 6 characters plain
    // and 5 as "1e-04", so the exponent wins; 0.00012 takes 7 either way and stays plain.
    const int plainLength = decpt <= 0 ? 2 - decpt + count : decpt >= count ? decpt : count + 1;
    const int exponentDigits =
        std::max(2, static_cast<int>(std::to_string(std::abs(decpt - 1)).size()));
    const int exponentLength = count + (count > 1 ? 1 : 0) + 2 + exponentDigits;
    const bool plain = plainLength <= exponentLength;
    std::string out = negative ? "-" : "";
    if (plain) {
        if (decpt <= 0) {
            out += "0." + std::string(static_cast<size_t>(-decpt), '0') + digits;
        } else if (decpt >= count) {
            out += digits + std::string(static_cast<size_t>(decpt - count), '0');
        } else {
            out += digits.substr(0, static_cast<size_t>(decpt)) + '.' +
                   digits.substr(static_cast<size_t>(decpt));
        }
    } else {
        out += digits.substr(0, 1);
        if (count > 1)
            out += '.' + digits.substr(1);
        const int shown = decpt - 1;
        out += shown < 0 ? "e-" : "e+";
        const std::string expDigits = std::to_string(std::abs(shown));
        // Pads to two exponent digits, as exponentDigits assumed above.
        if (expDigits.size() < 2)
            out += '0';
        out += expDigits;
    }
    return out;
}

} // namespace update

/*
 * Turns a line of JSON text into a tree of JsonValue nodes by recursive descent. The parser picks
 * a branch from a value's first character, and objects and arrays call back into the same method
 * for their contents. Its methods share one cursor into the text, and a failure at any depth comes
 * back as an empty optional that drops the whole result. Callers then read members through typed
 * accessors that answer a missing member or a wrong type with a fallback, so a test can compare at
 * once.
 */
#pragma once
// A strict reader for the one-object lines of qm-update --json, written for the tests apart
// from the tool's writer: RFC 8259 values, \u escapes (surrogate pairs too) decoded to UTF-8.
//
//   std::optional<e2e::JsonValue> v = e2e::parseJson(line);
//   v->isObject(); v->text("type"); v->integer("bytes", -1); v->number("seconds");
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// `kind` tells which of the other fields counts; the rest keep their defaults, so a
// default-constructed value is JSON null.
struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double numberValue = 0;
    std::string string;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    bool isObject() const { return kind == Kind::Object; }
    // The pointer leads into this value's own map and lasts no longer than the value does. On
    // anything but an object the parser leaves `members` empty, so the answer there is null.
    const JsonValue* member(const std::string& name) const {
        const auto it = members.find(name);
        return it == members.end() ? nullptr : &it->second;
    }
    // A member's text; empty when it is missing or not a string.
    std::string text(const std::string& name) const {
        const JsonValue* v = member(name);
        return v && v->kind == Kind::String ? v->string : std::string();
    }
    // A member's number; `otherwise` when it is missing or not a number.
    double number(const std::string& name, double otherwise = 0) const {
        const JsonValue* v = member(name);
        return v && v->kind == Kind::Number ? v->numberValue : otherwise;
    }
    // A member's whole number; `otherwise` when it is missing, not a number or has a fraction.
    int64_t integer(const std::string& name, int64_t otherwise = 0) const {
        const JsonValue* v = member(name);
        // The bound is 2^53, up to which a double holds every whole number exactly.
        // 9007199254740992 itself passes; anything larger, or the infinity that 1e999 becomes,
        // gives `otherwise` and never reaches the cast, which is undefined for values outside
        // int64_t.
        if (!v || v->kind != Kind::Number || std::trunc(v->numberValue) != v->numberValue ||
            std::fabs(v->numberValue) > 9007199254740992.0)
            return otherwise;
        return static_cast<int64_t>(v->numberValue);
    }
};

namespace jsondetail {

// Good for one text: the cursor moves forward and is never reset. It keeps only a view, so the
// characters must outlive it.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<JsonValue> document() {
        std::optional<JsonValue> v = value(0);
        // value() skips the white space before itself, not after, so the tail is skipped here. In
        // `{} x` the cursor then stops at the x, short of the end, and the text is refused.
        skipSpace();
        if (!v || at_ != text_.size())
            return std::nullopt;
        return v;
    }

private:
    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // Skips white space even when `c` turns out not to be there, which does no harm between
    // tokens. Inside a string, where spaces are content, literal() is used instead.
    bool take(char c) {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Leaves the cursor alone on a mismatch, so that callers can try one word after another. Near
    // the end of the text substr gives a shorter piece, which simply differs.
    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    std::optional<JsonValue> value(int depth) {
        // Bounds the recursion, and with it the stack. The outermost value has depth 0, so 65
        // arrays inside one another parse and a 66th is refused.
        if (depth > 64)
            return std::nullopt;
        skipSpace();
        if (at_ >= text_.size())
            return std::nullopt;
        JsonValue v;
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            v.kind = JsonValue::Kind::Object;
            // The empty object is settled before the loop, because the loop demands a member after
            // the brace and after each comma: `{"a":1,}` fails when string() meets the closing
            // brace.
            if (take('}'))
                return v;
            do {
                skipSpace();
                std::optional<std::string> name = string();
                if (!name || !take(':'))
                    return std::nullopt;
                std::optional<JsonValue> member = value(depth + 1);
                if (!member)
                    return std::nullopt;
                // A name given twice keeps its last value.
                v.members[*name] = std::move(*member);
            } while (take(','));
            return take('}') ? std::optional<JsonValue>(std::move(v)) : std::nullopt;
        }
        if (c == '[') {
            ++at_;
            v.kind = JsonValue::Kind::Array;
            if (take(']'))
                return v;
            do {
                std::optional<JsonValue> item = value(depth + 1);
                if (!item)
                    return std::nullopt;
                v.items.push_back(std::move(*item));
            } while (take(','));
            return take(']') ? std::optional<JsonValue>(std::move(v)) : std::nullopt;
        }
        if (c == '"') {
            std::optional<std::string> s = string();
            if (!s)
                return std::nullopt;
            v.kind = JsonValue::Kind::String;
            v.string = std::move(*s);
            return v;
        }
        if (literal("true") || literal("false")) {
            v.kind = JsonValue::Kind::Boolean;
            // The cursor is already past the word: four characters back lies the 't' of "true" but
            // the 'a' of "false".
            v.boolean = text_[at_ - 4] == 't';
            return v;
        }
        if (literal("null"))
            return v;
        // Whatever is left must be a number, so stray characters are refused there too, such as
        // the bracket after the last comma in `[1,]`.
        return number();
    }

    // Walks the JSON grammar first and converts afterwards, since strtod alone would also take
    // forms JSON forbids, such as "inf", hexadecimal or a leading plus.
    std::optional<JsonValue> number() {
        const size_t start = at_;
        auto digits = [&] {
            const size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ > from;
        };
        if (at_ < text_.size() && text_[at_] == '-')
            ++at_;
        // A leading zero stands alone. "01" ends here as 0 with the cursor on the 1, and the
        // caller then fails for want of a comma, a closing bracket or the end.
        if (at_ < text_.size() && text_[at_] == '0')
            ++at_;
        else if (!digits())
            return std::nullopt;
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits())
                return std::nullopt;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                ++at_;
            if (!digits())
                return std::nullopt;
        }
        JsonValue v;
        v.kind = JsonValue::Kind::Number;
        // The copy gives strtod the terminating null that a view lacks, and ends it where the
        // checked digits end.
        v.numberValue = std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
        return v;
    }

    // The lead byte carries the top bits and the length, each later byte six more bits under 0x80:
    // 0xe9 becomes c3 a9. Callers pass no lone surrogates.
    static void appendUtf8(std::string& out, uint32_t cp) {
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

    // Reads exactly four digits, either case, shifting in four bits for each: "00e9" gives 0xe9.
    std::optional<uint32_t> hex4() {
        if (at_ + 4 > text_.size())
            return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }

    // Expects the cursor on the opening quote, without skipping space, and leaves it just past the
    // closing one.
    std::optional<std::string> string() {
        if (at_ >= text_.size() || text_[at_] != '"')
            return std::nullopt;
        ++at_;
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return out;
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // UTF-8 text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt; // control characters must be escaped
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                return std::nullopt;
            const char e = text_[at_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::optional<uint32_t> unit = hex4();
                if (!unit)
                    return std::nullopt;
                uint32_t cp = *unit;
                if (cp >= 0xd800 && cp < 0xdc00) {
                    if (!literal("\\u"))
                        return std::nullopt;
                    const std::optional<uint32_t> low = hex4();
                    if (!low || *low < 0xdc00 || *low >= 0xe000)
                        return std::nullopt;
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (*low - 0xdc00);
                } else if (cp >= 0xdc00 && cp < 0xe000) {
                    return std::nullopt;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        // The text ran out before the closing quote.
        return std::nullopt;
    }

    std::string_view text_;
    size_t at_ = 0;
};

} // namespace jsondetail

// The value `text` holds, nothing but white space around it; nullopt when it is not JSON.
inline std::optional<JsonValue> parseJson(std::string_view text) {
    return jsondetail::Reader(text).document();
}

} // namespace e2e

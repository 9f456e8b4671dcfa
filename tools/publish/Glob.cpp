/*
 * Compiles file patterns into token lists and tests relative paths against them. Adding a pattern
 * decodes it to code points, turns backslashes into slashes and splits it into literals, wildcards
 * and character classes; a pattern with an error is refused and leaves the set as it was. Matching
 * decodes the path the same way and tries the patterns in turn until one fits, using a
 * backtracking matcher that remembers its answers. A pattern without a slash is tried on the last
 * path component, the others on the whole path.
 */
#include "Glob.h"

#include "platform/Utf.h"

#include <map>

namespace publish {

namespace {

using Token = GlobSet::Token;

Token makeToken(Token::Kind kind, char32_t ch = 0) {
    Token token;
    token.kind = kind;
    token.ch = ch;
    return token;
}

// The code points of `text`; ill-formed UTF-8 gives U+FFFD.
std::u32string codePoints(const std::string& text) {
    const std::u16string units = platform::utf16FromUtf8(text);
    std::u32string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xd800 && u < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] < 0xe000) {
            // Joins a surrogate pair: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
            // This lets "?" and class ranges treat such a character as one.
            out += static_cast<char32_t>(0x10000 + ((u - 0xd800) << 10) + (units[i + 1] - 0xdc00));
            ++i;
        } else {
            out += static_cast<char32_t>(u);
        }
    }
    return out;
}

// A class whose first member is ":", "." or "=" and whose last is the same has always been
// refused, as the named-class and collating-element forms of other pattern languages.
std::string posixFormProblem(const std::u32string& members) {
    if (members.empty())
        return {};
    const char32_t terminator = members[0];
    if (terminator != U':' && terminator != U'.' && terminator != U'=')
        return {};
    // The members as written into an expression, with the class's end and what follows it.
    std::u32string text;
    for (size_t k = 1; k < members.size(); ++k) {
        const char32_t c = members[k];
        if (c == U'\\' || c == U'[' || c == U']' || c == U'^')
            text += U'\\';
        text += c;
    }
    text += U"])";
    // Looks for the terminator directly before a "]", stepping over escaped brackets and
    // backslashes. For "[:alpha:]" the text is "alpha:])", where ":]" is found and the class
    // refused; for "[:a]" it is "a])", where a bare "]" comes first and the class stands.
    for (size_t k = 0; text.size() - k >= 2; ++k) {
        if (text[k] == U'\\' && (text[k + 1] == U']' || text[k + 1] == U'\\'))
            ++k;
        else if ((text[k] == U'[' && text[k + 1] == terminator) || text[k] == U']')
            return {};
        else if (text[k] == terminator && text[k + 1] == U']')
            return terminator == U':' ? "POSIX named classes are supported only within a class"
                                      : "POSIX collating elements are not supported";
    }
    return {};
}

// Reads a character class starting at `i` ("["); returns the index after "]", or 0 when the
// class is not closed. A "]" right after the "[" (or "[!") is a member; "a-z" is a range, a "-"
// at either end a member. `error` tells why a closed class cannot stand.
size_t readClass(const std::u32string& p, size_t i, Token& token, std::string* error) {
    size_t j = i + 1;
    token = makeToken(Token::Class);
    if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
        token.negate = true;
        ++j;
    }
    std::u32string members;
    bool first = true;
    for (; j < p.size(); ++j) {
        if (p[j] == U']' && !first)
            break;
        first = false;
        members += p[j];
    }
    // 0 cannot be mistaken for a real index, since a closed class ends at least two places after
    // its "[".
    if (j >= p.size())
        return 0;
    if (!token.negate) {
        *error = posixFormProblem(members);
        if (!error->empty())
            return j + 1;
    }
    for (size_t k = 0; k < members.size(); ++k) {
        // A range needs a character on both sides of the "-". With members "a-c-e", a-c is taken
        // as a range, and the second "-" and the "e" then stand for themselves.
        if (k + 2 < members.size() && members[k + 1] == U'-') {
            if (members[k] > members[k + 2]) {
                *error = "range out of order in character class";
                return j + 1;
            }
            token.ranges.emplace_back(members[k], members[k + 2]);
            k += 2;
        } else {
            token.ranges.emplace_back(members[k], members[k]);
        }
    }
    return j + 1;
}

// A slash is refused before negation is applied; otherwise "[!a]" would match a folder separator.
bool inClass(const Token& token, char32_t c) {
    if (c == U'/')
        return false;
    bool in = false;
    for (const auto& [lo, hi] : token.ranges) {
        if (c >= lo && c <= hi) {
            in = true;
            break;
        }
    }
    return in != token.negate;
}

// Whether tokens[t...] match text[s...] to its end; `memo` keeps the answers already found.
class Matcher {
public:
    // Keeps references, so both the tokens and the text must outlive the matcher.
    Matcher(const std::vector<Token>& tokens, const std::u32string& text)
        : tokens_(tokens), text_(text) {}
    bool match(size_t t, size_t s) {
        if (t == tokens_.size())
            return s == text_.size();
        // The answer depends on the two positions alone, so each pair is worked out once. Without
        // this, patterns with several stars could retry the same tails exponentially often.
        const auto key = std::make_pair(t, s);
        if (const auto it = memo_.find(key); it != memo_.end())
            return it->second;
        const bool result = step(t, s);
        memo_[key] = result;
        return result;
    }

private:
    bool step(size_t t, size_t s) {
        const Token& token = tokens_[t];
        const bool more = s < text_.size();
        switch (token.kind) {
        case Token::Literal:
            return more && text_[s] == token.ch && match(t + 1, s + 1);
        case Token::AnyOne:
            return more && text_[s] != U'/' && match(t + 1, s + 1);
        case Token::Class:
            return more && inClass(token, text_[s]) && match(t + 1, s + 1);
        case Token::Star:
            // Tries the shortest run first, the empty one included, and stops at a slash. "a*c"
            // matches "abc" but not "a/c".
            for (size_t e = s;; ++e) {
                if (match(t + 1, e))
                    return true;
                if (e == text_.size() || text_[e] == U'/')
                    return false;
            }
        case Token::Anything:
            // Like Star but slashes do not stop it; `e` may reach the end of the text, so a
            // closing "**" takes whatever is left.
            for (size_t e = s; e <= text_.size(); ++e) {
                if (match(t + 1, e))
                    return true;
            }
            return false;
        case Token::Folders:
            if (match(t + 1, s))
                return true;
            for (size_t e = s; e < text_.size(); ++e) {
                if (text_[e] == U'/' && match(t + 1, e + 1))
                    return true;
            }
            return false;
        }
        return false;
    }

    const std::vector<Token>& tokens_;
    const std::u32string& text_;
    std::map<std::pair<size_t, size_t>, bool> memo_;
};

} // namespace

// `error` must not be null: it is written to on failure, and the pattern is then not added.
bool GlobSet::add(const std::string& pattern, std::string* error) {
    std::u32string p = codePoints(pattern);
    for (char32_t& c : p) {
        if (c == U'\\')
            c = U'/';
    }
    // Decided before the leading slash is dropped, so that slash still ties the pattern to the
    // top: "/foo" matches "foo" but not "a/foo", while "foo" matches both.
    const bool nameOnly = p.find(U'/') == std::u32string::npos;
    if (!p.empty() && p[0] == U'/')
        p.erase(0, 1);
    if (p.empty()) {
        *error = "empty pattern";
        return false;
    }
    std::vector<Token> tokens;
    std::string why;           // a class that cannot stand
    std::string encodingError; // reported before anything else
    for (size_t i = 0; i < p.size();) {
        const char32_t c = p[i];
        if (c == U'*') {
            if (i + 1 < p.size() && p[i + 1] == U'*') {
                i += 2;
                if (i < p.size() && p[i] == U'/') {
                    ++i;
                    tokens.push_back(makeToken(Token::Folders));
                } else {
                    tokens.push_back(makeToken(Token::Anything));
                }
            } else {
                ++i;
                tokens.push_back(makeToken(Token::Star));
            }
        } else if (c == U'?') {
            ++i;
            tokens.push_back(makeToken(Token::AnyOne));
        } else if (c == U'[') {
            Token token = makeToken(Token::Class);
            std::string classError;
            const size_t next = readClass(p, i, token, &classError);
            // The first class error is kept and scanning goes on after the class, because an
            // encoding error further along takes precedence in the message.
            if (!classError.empty()) {
                if (why.empty())
                    why = classError;
                i = next;
                continue;
            }
            // An unclosed "[" is an ordinary character, and scanning resumes right after it, so in
            // "[a*" the star is still a wildcard.
            if (next == 0) {
                tokens.push_back(makeToken(Token::Literal, U'['));
                ++i;
            } else {
                tokens.push_back(std::move(token));
                i = next;
            }
        } else {
            // A character outside the Basic Multilingual Plane standing on its own has never
            // made a valid pattern.
            if (c >= 0x10000)
                encodingError = "UTF-16 error: invalid low surrogate";
            tokens.push_back(makeToken(Token::Literal, c));
            ++i;
        }
    }
    if (!encodingError.empty())
        why = encodingError;
    if (!why.empty()) {
        *error = "invalid pattern \"" + pattern + "\": " + why;
        return false;
    }
    patterns_.push_back({std::move(tokens), nameOnly});
    return true;
}

// Expects forward slashes: unlike in patterns, backslashes in `relPath` are not converted and a
// leading slash is not dropped. With no patterns added, nothing matches.
bool GlobSet::matches(const std::string& relPath) const {
    const std::u32string path = codePoints(relPath);
    const size_t slash = path.rfind(U'/');
    const std::u32string name = slash == std::u32string::npos ? path : path.substr(slash + 1);
    for (const Pattern& p : patterns_) {
        if (Matcher(p.tokens, p.nameOnly ? name : path).match(0, 0))
            return true;
    }
    return false;
}

} // namespace publish

#pragma once
// Shell-style patterns for --critical, --once and --exclude.
//
// A pattern is matched against a file's path relative to the game folder, "/" or "\" as
// separator. A pattern without a separator matches the file (or folder) name in any folder;
// with one, the whole path from the game folder ("/x" anchors a bare name at the top).
// "*" and "?" stay inside one name, "**" crosses folders ("data/**/*.pak"), "[a-z]" and
// "[!a-z]" are character classes. Patterns and paths are UTF-8 and compare by code point.
#include <string>
#include <utility>
#include <vector>

namespace publish {

class GlobSet {
public:
    // False (and `error` set) when the pattern is empty or not a valid pattern.
    bool add(const std::string& pattern, std::string* error);
    bool matches(const std::string& relPath) const;
    bool empty() const { return patterns_.empty(); }

    struct Token {
        enum Kind {
            Literal,  // the code point `ch`
            AnyOne,   // "?": one character but "/"
            Class,    // "[...]": one character but "/", in `ranges` (or not, when negated)
            Star,     // "*": any characters but "/"
            Anything, // "**": any characters
            Folders,  // "**/": nothing, or any characters ending with "/"
        };
        Kind kind = Literal;
        char32_t ch = 0;
        bool negate = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;
    };

private:
    struct Pattern {
        std::vector<Token> tokens;
        bool nameOnly;
    };
    std::vector<Pattern> patterns_;
};

} // namespace publish

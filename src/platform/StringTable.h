#pragma once
// The string table: numbered texts, read from the text form kept in resources/strings.txt
// (one text a line: number, tab, the text in double quotes with \n, \" and \\ escapes). UTF-8.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class StringTable {
public:
    // nullopt (and a reason in `error`) for a malformed table.
    static std::optional<StringTable> parse(std::string_view utf8, std::string* error = nullptr);
    // The table embedded in the running executable; empty when it has none.
    static const StringTable& embedded();

    // Empty text when the number is missing.
    std::string text(int number) const;
    bool contains(int number) const { return texts_.count(number) != 0; }
    // Texts base, base+1, ... up to the first missing or empty one.
    std::vector<std::string> block(int base) const;

private:
    std::map<int, std::string> texts_;
};

} // namespace platform

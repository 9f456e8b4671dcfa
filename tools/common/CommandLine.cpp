#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace cli {

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The white space code points besides ASCII's: U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool isWideSpace(char32_t cp) {
    return cp == 0x85 || cp == 0xa0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) ||
           cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

// The code point of the well-formed sequence at `i` and its length; length 0 when it is not one.
char32_t decodeAt(const std::string& s, size_t i, size_t& length) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    length = 0;
    if (c < 0x80) {
        length = 1;
        return c;
    }
    size_t n = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((c & 0xe0) == 0xc0) {
        n = 2;
        cp = c & 0x1f;
        min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
        n = 3;
        cp = c & 0x0f;
        min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
        n = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    length = n;
    return cp;
}

// The start of the trailing white space of `s`.
size_t trailingSpace(const std::string& s) {
    size_t end = s.size();
    while (end > 0) {
        if (isAsciiSpace(s[end - 1])) {
            --end;
            continue;
        }
        // A multi-byte space ends here when a sequence of 2 or 3 bytes decodes to one.
        bool found = false;
        for (size_t n = 2; n <= 3 && n <= end; ++n) {
            size_t length = 0;
            const char32_t cp = decodeAt(s, end - n, length);
            if (length == n && isWideSpace(cp)) {
                end -= n;
                found = true;
                break;
            }
        }
        if (!found)
            break;
    }
    return end;
}

// Breaks `description` into lines that fit beside the option names, as the help text always
// has: at white space when one is in reach, at a newline always.
std::string wrapText(const std::string& names, size_t nameWidth, const std::string& description) {
    const std::string indentation = "  ";
    size_t nameIndex = 0;
    const auto nextNameSection = [&] {
        std::string section = names.substr(std::min(nameIndex, names.size()), nameWidth);
        nameIndex += section.size();
        return section;
    };
    const auto leftJustified = [](std::string text, size_t width) {
        if (text.size() < width)
            text.append(width - text.size(), ' ');
        return text;
    };

    std::string text;
    size_t lineStart = 0;
    long lastBreakable = -1;
    const long max = 79 - static_cast<long>(indentation.size() + nameWidth + 1);
    long x = 0;
    const size_t len = description.size();
    for (size_t i = 0; i < len; ++i) {
        ++x;
        const char c = description[i];
        if (isAsciiSpace(c))
            lastBreakable = static_cast<long>(i);
        long breakAt = -1;
        long nextLineStart = -1;
        if (x > max && lastBreakable != -1) {
            breakAt = lastBreakable;
            nextLineStart = lastBreakable + 1;
        } else if ((x > max - 1 && lastBreakable == -1) || i == len - 1) {
            breakAt = static_cast<long>(i) + 1;
            nextLineStart = breakAt;
        } else if (c == '\n') {
            breakAt = static_cast<long>(i);
            nextLineStart = static_cast<long>(i) + 1;
        }
        if (breakAt != -1) {
            const size_t numChars = static_cast<size_t>(breakAt) - lineStart;
            text += indentation + leftJustified(nextNameSection(), nameWidth) + ' ';
            text += description.substr(lineStart, numChars) + '\n';
            x = 0;
            lastBreakable = -1;
            lineStart = static_cast<size_t>(nextLineStart);
            if (lineStart < len && isAsciiSpace(description[lineStart]))
                ++lineStart; // no line starts with a space
            i = lineStart;
        }
    }
    while (nameIndex < names.size())
        text += indentation + nextNameSection() + '\n';
    return text;
}

} // namespace

Option::Option(std::vector<std::string> names, std::string description, std::string valueName,
               std::string defaultValue)
    : names(std::move(names)), description(std::move(description)),
      valueName(std::move(valueName)) {
    if (!defaultValue.empty())
        defaultValues.push_back(std::move(defaultValue));
}

void Parser::addHelpOption() {
    addOption(Option({"h", "help"}, "Displays help on commandline options."));
    addOption(Option("help-all", "Displays help including Qt specific options."));
}

void Parser::addVersionOption() {
    addOption(Option({"v", "version"}, "Displays version information."));
}

void Parser::addOption(const Option& option) {
    for (const std::string& name : option.names) {
        if (byName_.count(name))
            return;
    }
    const int index = static_cast<int>(options_.size());
    options_.push_back(option);
    for (const std::string& name : option.names)
        byName_[name] = index;
}

void Parser::addOptions(std::initializer_list<Option> options) {
    for (const Option& option : options)
        addOption(option);
}

void Parser::addPositionalArgument(std::string name, std::string description) {
    positionalDefinitions_.push_back({std::move(name), std::move(description)});
}

int Parser::indexOf(const std::string& name) const {
    const auto it = byName_.find(name);
    return it == byName_.end() ? -1 : it->second;
}

bool Parser::registerFound(const std::string& name) {
    if (indexOf(name) >= 0) {
        found_.push_back(name);
        return true;
    }
    unknown_.push_back(name);
    return false;
}

bool Parser::parseValue(const std::string& name, const std::string& argument,
                        std::vector<std::string>::const_iterator& it,
                        std::vector<std::string>::const_iterator end) {
    const int index = indexOf(name);
    if (index < 0)
        return true;
    const size_t assign = argument.find('=');
    if (!options_[static_cast<size_t>(index)].valueName.empty()) {
        if (assign == std::string::npos) {
            ++it;
            if (it == end) {
                error_ = "Missing value after '" + argument + "'.";
                return false;
            }
            values_[index].push_back(*it);
        } else {
            values_[index].push_back(argument.substr(assign + 1));
        }
    } else if (assign != std::string::npos) {
        error_ = "Unexpected value after '" + argument.substr(0, assign) + "'.";
        return false;
    }
    return true;
}

bool Parser::parse(const std::vector<std::string>& arguments) {
    found_.clear();
    unknown_.clear();
    values_.clear();
    positional_.clear();
    error_.clear();
    program_ = arguments.empty() ? std::string() : arguments.front();
    bool error = false;
    bool forcePositional = false;
    auto it = arguments.begin();
    if (it != arguments.end())
        ++it;
    for (; it != arguments.end(); ++it) {
        const std::string argument = *it;
        if (forcePositional) {
            positional_.push_back(argument);
        } else if (argument.rfind("--", 0) == 0) {
            if (argument.size() > 2) {
                const std::string name = argument.substr(2, argument.find('=', 2) - 2);
                if (registerFound(name)) {
                    if (!parseValue(name, argument, it, arguments.end()))
                        error = true;
                } else {
                    error = true;
                }
            } else {
                forcePositional = true;
            }
        } else if (argument.rfind('-', 0) == 0) {
            if (argument.size() == 1) { // "-": standard input, an argument
                positional_.push_back(argument);
                continue;
            }
            // Compacted short options: "-qd dir", "-ddir", "-d=dir".
            std::string name;
            bool valueFound = false;
            for (size_t pos = 1; pos < argument.size(); ++pos) {
                name = argument.substr(pos, 1);
                if (!registerFound(name)) {
                    error = true;
                    continue;
                }
                const int index = indexOf(name);
                if (!options_[static_cast<size_t>(index)].valueName.empty()) {
                    if (pos + 1 < argument.size()) {
                        if (argument[pos + 1] == '=')
                            ++pos;
                        values_[index].push_back(argument.substr(pos + 1));
                        valueFound = true;
                    }
                    break;
                }
                if (pos + 1 < argument.size() && argument[pos + 1] == '=')
                    break;
            }
            if (!valueFound && !parseValue(name, argument, it, arguments.end()))
                error = true;
        } else {
            positional_.push_back(argument);
        }
        if (it == arguments.end())
            break;
    }
    return !error;
}

std::string Parser::errorText() const {
    if (!error_.empty())
        return error_;
    if (unknown_.size() == 1)
        return "Unknown option '" + unknown_.front() + "'.";
    if (unknown_.size() > 1) {
        std::string names;
        for (size_t i = 0; i < unknown_.size(); ++i)
            names += (i == 0 ? "" : ", ") + unknown_[i];
        return "Unknown options: " + names + ".";
    }
    return {};
}

bool Parser::isSet(const std::string& name) const {
    const int index = indexOf(name);
    if (index < 0)
        return false;
    return std::any_of(found_.begin(), found_.end(),
                       [&](const std::string& met) { return indexOf(met) == index; });
}

std::vector<std::string> Parser::values(const std::string& name) const {
    const int index = indexOf(name);
    if (index < 0)
        return {};
    const auto it = values_.find(index);
    if (it != values_.end() && !it->second.empty())
        return it->second;
    return options_[static_cast<size_t>(index)].defaultValues;
}

std::string Parser::value(const std::string& name) const {
    const std::vector<std::string> all = values(name);
    return all.empty() ? std::string() : all.back();
}

std::string Parser::helpText() const {
    std::string usage = program_;
    if (!options_.empty())
        usage += " [options]";
    for (const Positional& p : positionalDefinitions_)
        usage += ' ' + p.name;
    std::string text = "Usage: " + usage + '\n';
    if (!description_.empty())
        text += description_ + '\n';
    text += '\n';
    if (!options_.empty())
        text += "Options:\n";
    std::vector<std::string> nameTexts;
    size_t longest = 0;
    for (const Option& option : options_) {
        std::string names;
        for (size_t i = 0; i < option.names.size(); ++i)
            names += (i == 0 ? "" : ", ") + std::string(option.names[i].size() == 1 ? "-" : "--") +
                     option.names[i];
        if (!option.valueName.empty())
            names += " <" + option.valueName + '>';
        longest = std::max(longest, names.size());
        nameTexts.push_back(std::move(names));
    }
    for (const Positional& p : positionalDefinitions_)
        longest = std::max(longest, p.name.size());
    ++longest;
    const size_t nameWidth = std::min<size_t>(50, longest);
    for (size_t i = 0; i < options_.size(); ++i)
        text += wrapText(nameTexts[i], nameWidth, options_[i].description);
    if (!positionalDefinitions_.empty()) {
        if (!options_.empty())
            text += '\n';
        text += "Arguments:\n";
        for (const Positional& p : positionalDefinitions_)
            text += wrapText(p.name, nameWidth, p.description);
    }
    return text;
}

bool toInt(const std::string& text, int& value) {
    size_t begin = 0;
    while (begin < text.size() && isAsciiSpace(text[begin]))
        ++begin;
    size_t end = text.size();
    while (end > begin && isAsciiSpace(text[end - 1]))
        --end;
    const std::string digits = text.substr(begin, end - begin);
    if (digits.empty() || isAsciiSpace(digits.front()))
        return false;
    const char first = digits.front();
    if (!(first == '-' || first == '+' || (first >= '0' && first <= '9')))
        return false;
    errno = 0;
    char* stop = nullptr;
    const long long parsed = std::strtoll(digits.c_str(), &stop, 10);
    if (errno != 0 || stop != digits.c_str() + digits.size() || parsed < INT_MIN ||
        parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

std::string trimmed(const std::string& text) {
    size_t begin = 0;
    while (begin < text.size()) {
        if (isAsciiSpace(text[begin])) {
            ++begin;
            continue;
        }
        size_t length = 0;
        const char32_t cp = decodeAt(text, begin, length);
        if (length > 1 && isWideSpace(cp)) {
            begin += length;
            continue;
        }
        break;
    }
    const std::string rest = text.substr(begin);
    return rest.substr(0, trailingSpace(rest));
}

} // namespace cli

#pragma once
// The command lines of the operator tools: options with one or more names ("u", "base-url"),
// with or without a value, positional arguments, and the help text, all behaving as the tools
// always have (messages, "--name=value", compacted short options, "--" ending the options).
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace cli {

struct Option {
    // `valueName` empty: a switch without a value.
    Option(std::vector<std::string> names, std::string description, std::string valueName = {},
           std::string defaultValue = {});
    Option(const char* name, std::string description, std::string valueName = {},
           std::string defaultValue = {})
        : Option(std::vector<std::string>{name}, std::move(description), std::move(valueName),
                 std::move(defaultValue)) {}

    std::vector<std::string> names;
    std::string description;
    std::string valueName;
    std::vector<std::string> defaultValues;
};

class Parser {
public:
    void setApplicationDescription(std::string description) {
        description_ = std::move(description);
    }
    // -h, --help and --help-all; -v, --version.
    void addHelpOption();
    void addVersionOption();
    void addOption(const Option& option);
    void addOptions(std::initializer_list<Option> options);
    void addPositionalArgument(std::string name, std::string description);

    // `arguments` starts with the program as it was called. False on an unknown option or a
    // missing or unexpected value (errorText() says which); everything else is still parsed.
    bool parse(const std::vector<std::string>& arguments);
    std::string errorText() const;

    bool isSet(const std::string& name) const;
    bool isSet(const Option& option) const { return isSet(option.names.front()); }
    // The last value given, else the last default; empty for an unknown name.
    std::string value(const std::string& name) const;
    std::string value(const Option& option) const { return value(option.names.front()); }
    // The values given in order, else the defaults.
    std::vector<std::string> values(const std::string& name) const;
    std::vector<std::string> values(const Option& option) const {
        return values(option.names.front());
    }
    const std::vector<std::string>& positionalArguments() const { return positional_; }
    // The option names met on the command line, in order, as written (without dashes).
    const std::vector<std::string>& optionNames() const { return found_; }

    // "Usage: <program> [options] <arguments>", the description, then every option and
    // argument with its description wrapped to 79 columns.
    std::string helpText() const;

private:
    struct Positional {
        std::string name;
        std::string description;
    };
    int indexOf(const std::string& name) const;
    bool registerFound(const std::string& name);
    bool parseValue(const std::string& name, const std::string& argument,
                    std::vector<std::string>::const_iterator& it,
                    std::vector<std::string>::const_iterator end);

    std::string description_;
    std::vector<Option> options_;
    std::map<std::string, int> byName_;
    std::vector<Positional> positionalDefinitions_;

    std::string program_;
    std::vector<std::string> found_;
    std::vector<std::string> unknown_;
    std::map<int, std::vector<std::string>> values_;
    std::vector<std::string> positional_;
    std::string error_;
};

// Base-10 integer as the whole text (surrounding white space allowed); false when it is not one
// or does not fit an int.
bool toInt(const std::string& text, int& value);

// `text` without leading and trailing white space (Unicode's, not only ASCII's).
std::string trimmed(const std::string& text);

} // namespace cli

/*
 * Builds the line one argument at a time, holding back each run of backslashes until the next
 * character shows how many to write.
 */
#include "CommandLine.h"

namespace platform {

std::string windowsCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty())
            line += ' ';
        if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += argument;
            continue;
        }
        line += '"';
        size_t backslashes = 0;
        for (const char ch : argument) {
            if (ch == '\\') {
                ++backslashes;
                continue;
            }
            // One backslash before a quote becomes three, the last escaping the quote; before a
            // letter it stays one.
            line.append(ch == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            line += ch;
        }
        // The closing quote comes next, so one trailing backslash becomes two.
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

} // namespace platform

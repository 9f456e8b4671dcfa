#pragma once
// A Windows program gets one command line and splits it into arguments itself (the C runtime's
// rules); the line that splits back into given arguments.
#include <string>
#include <vector>

namespace platform {

// `arguments` (UTF-8), each quoted when it holds blanks or quotes or is empty, backslashes
// doubled only before a quote, joined by blanks.
std::string windowsCommandLine(const std::vector<std::string>& arguments);

} // namespace platform

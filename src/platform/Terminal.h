#pragma once
// The terminal a command-line program writes to.

namespace platform {

// Whether `fd` is a terminal that shows escape sequences (on Windows a console, whose
// processing of them this turns on).
bool isTerminal(int fd);
// The terminal's width in columns; 0 when `fd` is no terminal or does not tell.
int terminalColumns(int fd);
// The columns code point `cp` takes on a terminal; unknown ones are taken as one.
int columnsOf(char32_t cp);

} // namespace platform

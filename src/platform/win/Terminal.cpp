#include "platform/Terminal.h"

#include <io.h>
#include <windows.h>

namespace platform {

namespace {

HANDLE consoleOf(int fd) {
    return _isatty(fd) ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
}

} // namespace

bool isTerminal(int fd) {
    const HANDLE console = consoleOf(fd);
    DWORD mode = 0;
    return console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode) &&
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int terminalColumns(int fd) {
    const HANDLE console = consoleOf(fd);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

} // namespace platform

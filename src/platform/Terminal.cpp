/*
 * Answers from isatty, the TIOCGWINSZ ioctl and wcwidth, whose widths depend on the process's
 * locale.
 */
#include "Terminal.h"

#include <cwchar>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

bool isTerminal(int fd) {
    return ::isatty(fd) == 1;
}

int terminalColumns(int fd) {
    struct winsize size {};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int columnsOf(char32_t cp) {
    const int w = ::wcwidth(static_cast<wchar_t>(cp));
    return w < 0 ? 1 : w;
}

} // namespace platform

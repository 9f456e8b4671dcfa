/*
 * Tells whether a descriptor is a console, how wide its window is, and how many columns a
 * character takes. The first two go through consoleOf, which maps a non-console descriptor to
 * INVALID_HANDLE_VALUE.
 */
#include "platform/Terminal.h"

#include <io.h>
#include <windows.h>

namespace platform {

namespace {

HANDLE consoleOf(int fd) {
    // _isatty is true for any character device, NUL included, so callers still need a console call
    // to succeed.
    return _isatty(fd) ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
}

} // namespace

bool isTerminal(int fd) {
    const HANDLE console = consoleOf(fd);
    DWORD mode = 0;
    // The test also switches on escape sequence handling and leaves it on; a console that refuses
    // the mode counts as no terminal.
    return console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode) &&
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int terminalColumns(int fd) {
    const HANDLE console = consoleOf(fd);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info))
        return 0;
    // Both window edges are inclusive: 0 to 119 is 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int columnsOf(char32_t cp) {
    // Windows has no table of its own: combining marks take none, East Asian wide and full-width
    // characters two.
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kNone[] = {{0x300, 0x36f}, {0x200b, 0x200f}, {0xfe00, 0xfe0f}};
    static constexpr Range kTwo[] = {{0x1100, 0x115f},   {0x2e80, 0x303e},  {0x3041, 0x33ff},
                                     {0x3400, 0x4dbf},   {0x4e00, 0x9fff},  {0xa000, 0xa4cf},
                                     {0xac00, 0xd7a3},   {0xf900, 0xfaff},  {0xfe30, 0xfe4f},
                                     {0xff00, 0xff60},   {0xffe0, 0xffe6},  {0x1f300, 0x1f64f},
                                     {0x1f900, 0x1f9ff}, {0x20000, 0x3fffd}};
    // U+0301 is found here and takes 0 columns, U+4E00 in the next table takes 2, and "a" is in
    // neither and takes 1.
    for (const Range& r : kNone)
        if (cp >= r.first && cp <= r.last)
            return 0;
    for (const Range& r : kTwo)
        if (cp >= r.first && cp <= r.last)
            return 2;
    return 1;
}

} // namespace platform

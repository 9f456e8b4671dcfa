// Holds a file open the way a running game holds its files: shared for reading only, so that
// nothing can replace or delete it. Prints "held" once it has it and lets go when its input ends.
#include "platform/Process.h"
#include "platform/Utf.h"

#include <cstdio>
#include <windows.h>

int main(int argc, char** argv) {
    const auto arguments = platform::commandLineArguments(argc, argv);
    if (arguments.size() != 2)
        return 2;
    const HANDLE file =
        CreateFileW(platform::pathFromUtf8(arguments[1]).c_str(), GENERIC_READ, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    platform::useBinaryStandardStreams();
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    CloseHandle(file);
    return 0;
}

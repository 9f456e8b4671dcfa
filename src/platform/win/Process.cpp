/*
 * Starts, ends and describes processes on Windows. The wide Windows calls take UTF-16 while
 * callers pass and receive UTF-8, so text is converted on the way in and out. The folder and name
 * of the executable are both cut from the full path that executablePath fetches, so a failure
 * there, an empty path, reaches callers as an empty result.
 */
#include "platform/Process.h"

#include "platform/CommandLine.h"
#include "platform/Utf.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

namespace platform {

namespace {

// One UTF-16 unit becomes one wchar_t, which holds because wchar_t is 16 bits wide on Windows.
std::wstring wide(const std::string& utf8) {
    const std::u16string text = utf16FromUtf8(utf8);
    return std::wstring(text.begin(), text.end());
}

size_t lastSeparator(const std::string& path) {
    return path.find_last_of("\\/");
}

} // namespace

std::string userStateFolder() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    // An unset variable and an empty one both give an empty string, so callers have a single case
    // to test.
    if (!local || !*local)
        return {};
    const std::wstring folder = local;
    return utf8FromUtf16(std::u16string(folder.begin(), folder.end()));
}

std::string executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        // A result equal to the buffer size means the path was cut, so a smaller length is
        // required; 260 units grow to 520, then 1040.
        if (length < buffer.size()) {
            buffer.resize(length);
            return utf8FromPath(std::filesystem::path(buffer));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string executableDir() {
    const std::string path = executablePath();
    const size_t separator = lastSeparator(path);
    // The separator stays on the folder, so a file name can be appended directly: "C:\Games\a.exe"
    // gives "C:\Games\".
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string executableName() {
    const std::string path = executablePath();
    const size_t separator = lastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string executableImagePath() {
    // A running program's file cannot be rewritten, only renamed aside; read early, its name
    // still holds the bytes this process started from.
    return executablePath();
}

void endProcess(int code) {
    // _Exit runs no atexit handlers or static destructors and may drop buffered output, so both
    // streams are flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

bool startDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workingDir, int64_t* pid) {
    if (program.empty())
        return false;
    // The program itself is looked up as the system does for a command line: its folder, the
    // system's folders, then PATH, with ".exe" added.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Not const, because CreateProcessW may write into the command line it is given.
    std::wstring line = wide(windowsCommandLine(words));
    const std::wstring dir = wide(workingDir);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &startup, &info))
        return false;
    // Closing these handles does not stop the child; it just gives up this process's hold on it.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    if (pid)
        *pid = info.dwProcessId;
    return true;
}

std::vector<std::string> commandLineArguments(int, char**) {
    int count = 0;
    // The wide command line is read in place of the parameters, whose narrow text has been through
    // the ANSI code page. A null result skips the loop and yields an empty list.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i)
        arguments.push_back(utf8FromUtf16(std::u16string(wide[i], wide[i] + wcslen(wide[i]))));
    LocalFree(wide);
    return arguments;
}

void useBinaryStandardStreams() {
    // Text mode would turn "\n" into "\r\n" on output.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

int64_t processId() {
    return GetCurrentProcessId();
}

int processorCount() {
    // Counts across all processor groups; zero signals failure and is reported as one processor.
    const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? static_cast<int>(count) : 1;
}

std::string lastErrorCode() {
    // Call this right after the failure, as a later Windows call may overwrite the value.
    return std::to_string(GetLastError());
}

} // namespace platform

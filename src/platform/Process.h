#pragma once
// Process-level services: the executable's own location, immediate process end, starting
// programs without a shell. Paths are UTF-8.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Full path of the running executable (/proc/self/exe resolved; on Windows the running
// module's file).
std::string executablePath();
// Folder of the running executable, with a trailing separator ("\\" on Windows).
std::string executableDir();
// File-name part of the running executable's path.
std::string executableName();
// The user's folder for what a program keeps between its runs, without a trailing separator:
// $XDG_STATE_HOME, else $HOME/.local/state (%LOCALAPPDATA% on Windows); empty when none is set.
std::string userStateFolder();
// A path that reads the bytes this process was started from, even once a new file was renamed
// over executablePath() (Linux: /proc/self/exe).
std::string executableImagePath();

// The program's arguments as UTF-8, its name first (Windows: from the wide command line, which
// `argv` gives only in the ANSI code page).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Standard output and error carry exactly the bytes written: Windows would otherwise write
// "\r\n" for each "\n". Command-line programs call it first thing.
void useBinaryStandardStreams();

// Flushes standard output and error, then ends the process at once with `code`: no static
// destructors run while other threads are alive. Only a program's main and its window's
// commands call it; libraries report outcomes instead.
[[noreturn]] void endProcess(int code);

// Starts `program` detached (no shell), in `workingDir` (empty: the current one); false when it
// could not be started. `pid`, when given, receives the started process's id.
bool startDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workingDir, int64_t* pid = nullptr);

// This process's id.
int64_t processId();
// How many processors this process may run on (at least 1).
int processorCount();

// Whether this build runs on Windows, for the few steps that differ in kind there.
#ifdef _WIN32
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

// Decimal text of the calling thread's last system error (errno; GetLastError() on Windows),
// for box captions.
std::string lastErrorCode();

} // namespace platform

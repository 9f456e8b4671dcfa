#pragma once
// The scripts that put a downloaded launcher in place once the running one has ended. On Linux
// the launcher writes update.sh; update.bat is the Windows form of the same steps.
//
// update.sh runs detached from the launcher (/bin/sh <folder>/update.sh) and:
//   1. sends its own output to /dev/null and moves to the launcher's folder;
//   2. waits until the launcher's process has gone: it polls the process (same pid and same
//      start time when known, so a recycled pid is never mistaken for it; a zombie counts as gone),
//      sends TERM once the first bound is over, and gives up without touching a file when the
//      process outlives the second bound;
//   3. gives the new copy the old file's mode and, for a ".new" copy, renames it over the old
//      file (one rename: the folder never lacks a launcher); a copy downloaded under another
//      name replaces the old file by removing it;
//   4. starts the new copy in its own session with its input and output on /dev/null;
//   5. removes itself, on every way out.
// Every name is single-quoted; the names of the manifest were checked beforehand (SelfPathProblem)
// and the launcher's own folder and name may hold anything, quotes included.
#include <cstdint>
#include <string>

inline constexpr char kUpdateShName[] = "update.sh";
inline constexpr char kUpdateBatName[] = "update.bat";

struct UpdateShInput {
    std::string folder;    // the launcher's folder, absolute, as the file system spells it
    int64_t pid = 0;       // the launcher's process
    std::string startTime; // its start time, field 22 of /proc/<pid>/stat
    std::string oldName;   // the launcher's file name in `folder`
    std::string newFile;   // the downloaded copy, relative to `folder`, "/" separators
    std::string target;    // where the copy ends up: `newFile` itself or the name it takes
    // Bounds of the wait in tenths of a second: until TERM, then until giving up.
    int waitTenths = 100;
    int graceTenths = 50;
};

// The whole text of update.sh.
std::string UpdateShText(const UpdateShInput& input);

// `text` as one single-quoted shell word: every "'" becomes '\'' and the result is safe for
// any bytes but NUL.
std::string ShellQuote(const std::string& text);

// The text of update.bat: eight lines ended by CR LF (seven without the rename line), UTF-8,
// "chcp 65001" before any name. `exeName` is the launcher's file name (no folder), `selfPath`
// the manifest's "self" path byte for byte; the rename line is written only when `newExists`.
std::string UpdateBatText(int64_t pid, const std::string& exeName, const std::string& selfPath,
                          bool newExists);

// The start time of process `pid` (field 22 of /proc/<pid>/stat, clock ticks since boot), or
// empty when it cannot be read.
std::string ProcessStartTime(int64_t pid);

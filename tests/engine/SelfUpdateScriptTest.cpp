// The self-update's scripts and the self path check: update.bat as text, update.sh run for real
// by /bin/sh in a temporary folder against a stand-in launcher process.
#include "engine/SelfUpdate.h"
#include "engine/UpdateScript.h"
#include "platform/Files.h"
#include "support/ChildProcess.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(file.is_open()) << path;
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    file.close();
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::string readFile(const std::string& path) {
    return platform::readFile(path).value_or("<missing>");
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool waitForFile(const std::string& path, int timeoutMs = 20000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A process that is alive and not a zombie.
bool alive(int64_t pid) {
    const std::optional<std::string> text =
        platform::readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text)
        return false;
    const size_t close = text->rfind(") ");
    return close != std::string::npos && text->substr(close + 2, 1) != "Z";
}

// The names of the regular files in `dir` that begin with "pwned", separated by spaces.
std::string pwnedFiles(const std::string& dir) {
    std::string found;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(dir), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("pwned") && entry.is_regular_file(ec))
            found += (found.empty() ? "" : " ") + name;
    }
    return found;
}

} // namespace

// ---- update.bat ------------------------------------------------------------------------------

TEST(UpdateBat, EightCrLfLinesWithTheNamesInUtf8AfterTheCodePageSwitch) {
    struct Case {
        const char* name;
        std::string exeName;
        std::string selfPath;
        bool newExists;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "Quellmarch.exe", "Quellmarch.exe", true,
         "@echo off\r\nchcp 65001\r\ntaskkill /PID 4242\r\nping 127.0.0.1 -n 3 > nul\r\n"
         "del \"Quellmarch.exe\"\r\nren \"Quellmarch.exe.new\" \"Quellmarch.exe\"\r\n"
         "start \"\" \"Quellmarch.exe\"\r\ndel update.bat\r\n"},
        {"spaced", "Quell march.exe", "Quell march.exe", true,
         "@echo off\r\nchcp 65001\r\ntaskkill /PID 4242\r\nping 127.0.0.1 -n 3 > nul\r\n"
         "del \"Quell march.exe\"\r\nren \"Quell march.exe.new\" \"Quell march.exe\"\r\n"
         "start \"\" \"Quell march.exe\"\r\ndel update.bat\r\n"},
        // A copy written straight into its folder: no rename line.
        {"non-ASCII, folder part", "Läufer 名前.exe", "bin\\Läufer 名前.exe", false,
         "@echo off\r\nchcp 65001\r\ntaskkill /PID 4242\r\nping 127.0.0.1 -n 3 > nul\r\n"
         "del \"Läufer 名前.exe\"\r\n"
         "start \"\" \"bin\\Läufer 名前.exe\"\r\ndel update.bat\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateBatText(4242, c.exeName, c.selfPath, c.newExists), c.expected);
    }
}

// ---- Self paths ------------------------------------------------------------------------------

TEST(SelfPath, OnlyNamesInsideTheFolderThatNoShellInterprets) {
    const std::string accepted[] = {
        "launcher",      "Quell Launcher", "Läufer 名前",
        "bin\\launcher", "bin/launcher",   "launcher-1.2_x+y,z@w=v",
    };
    for (const std::string& path : accepted)
        EXPECT_TRUE(SelfPathProblem(path).empty()) << path;

    const std::string refused[] = {
        "",
        "it's",
        "a\"b",
        "$HOME",
        "a`id`",
        "a\\\\b",     // a doubled backslash is no separator
        "\\launcher", // nor a leading one
        "launcher\\", // nor a trailing one
        "a\nb",
        "a\tb",
        "/usr/bin/launcher",
        "C:\\launcher",
        "..\\launcher",
        "bin\\..\\..\\launcher",
        "./launcher",
        "a;b",
        "a|b",
        "a&b",
        "a*b",
        "a%b", // the command interpreter expands it inside quotes
        "a(b)",
        "~launcher",
        "a\xe2\x80\xae"
        "b", // direction override
        "a\xc2\xa0"
        "b", // no-break space
        "a\xe2\x80\xa8"
        "b", // line separator
        "a\xe2\x80\x9c"
        "b",             // typographic quotation mark
        "\xed\xa0\x80x", // an unpaired surrogate, which is no UTF-8
        "a\xff"
        "b", // a byte that is no UTF-8
    };
    for (const std::string& path : refused)
        EXPECT_FALSE(SelfPathProblem(path).empty()) << path;
}

// ---- update.sh -------------------------------------------------------------------------------

TEST(UpdateSh, ShellQuoteGivesBackEveryByteAsOneWord) {
    const std::string texts[] = {
        "",         "plain",       "two words",
        "it's",     "''",          "$HOME $(id) `id`",
        "a\\b\\'c", "line\nbreak", "\xc3\xa4\xe5\x90\x8d",
        "*?[a]",    "-n",
    };
    for (const std::string& text : texts) {
        testsupport::ChildProcess sh;
        ASSERT_TRUE(sh.start("/bin/sh", {"-c", "printf '%s|' " + ShellQuote(text)}))
            << sh.errorString();
        ASSERT_TRUE(sh.waitForFinished(10000));
        EXPECT_EQ(sh.standardOutput(), text + "|") << text;
    }
}

namespace {

constexpr char kNewCopy[] = "#!/bin/sh\necho started > started.txt\n";
constexpr mode_t kOldMode = 0751;

// One prepared folder: the old launcher, its new copy, the script, and a stand-in for the
// running launcher.
class ScriptRun {
public:
    ScriptRun(const std::string& root, const std::string& folder, const std::string& oldName,
              const std::string& newFile, const std::string& target)
        : dir_(root + '/' + folder) {
        input.folder = dir_;
        input.oldName = oldName;
        input.newFile = newFile;
        input.target = target;
        writeFile(path(oldName), "old launcher\n", kOldMode);
        writeFile(path(newFile), kNewCopy, 0600);
    }

    std::string path(const std::string& name) const { return dir_ + '/' + name; }

    // The stand-in for the running launcher: a shell running `command` in the folder, with
    // the new copy's name as $1.
    void startLauncher(const std::string& command) {
        testsupport::ChildProcess::Options options;
        options.workingDir = dir_;
        ASSERT_TRUE(launcher_.start("/bin/sh", {"-c", command, "sh", input.newFile}, options))
            << launcher_.errorString();
        input.pid = launcher_.pid();
        input.startTime = ProcessStartTime(input.pid);
        ASSERT_FALSE(input.startTime.empty());
    }

    // Writes update.sh and runs it to its end; its exit code.
    int runScript() {
        writeFile(path(kUpdateShName), UpdateShText(input), 0644);
        testsupport::ChildProcess sh;
        testsupport::ChildProcess::Options options;
        // Anything a name could make the shell do would show up here or one folder up.
        options.workingDir = dir_;
        EXPECT_TRUE(sh.start("/bin/sh", {path(kUpdateShName)}, options)) << sh.errorString();
        EXPECT_TRUE(sh.waitForFinished(60000));
        return sh.exitedNormally() ? sh.exitCode() : -1;
    }

    ~ScriptRun() {
        if (launcher_.isRunning()) {
            launcher_.kill();
            launcher_.waitForFinished(5000);
        }
    }

    UpdateShInput input;
    testsupport::ChildProcess launcher_;

private:
    std::string dir_;
};

} // namespace

TEST(UpdateSh, WaitsForTheLauncherThenRenamesKeepsTheModeStartsTheCopyAndRemovesItself) {
    struct Case {
        const char* name;
        std::string folder;
        std::string oldName;
        std::string newFile;
        std::string target;
    };
    const Case cases[] = {
        {"plain", "plain", "launcher", "launcher.new", "launcher"},
        {"spaced", "my games/Quell march", "Quell Launcher", "Quell Launcher.new",
         "Quell Launcher"},
        {"non-ASCII", "Spiele/Läufer 名前", "Läufer 名前", "Läufer 名前.new", "Läufer 名前"},
        // The folder and the executable's own name are whatever the player chose.
        {"hostile", "it's $(touch ../pwned) `touch ../pwned`", "a'b $(touch pwned)\n;x",
         "a'b $(touch pwned)\n;x.new", "a'b $(touch pwned)\n;x"},
        // Downloaded straight under a folder part: the old file goes, the copy starts there.
        {"folder part", "direct", "launcher", "bin/launcher", "bin/launcher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir root;
        ASSERT_TRUE(root.isValid());
        ScriptRun run(root.path(), c.folder, c.oldName, c.newFile, c.target);
        // It notes whether the new copy was still untouched when it ended.
        run.startLauncher("sleep 0.5; [ -f \"$1\" ] && echo untouched > waited.txt");

        EXPECT_EQ(run.runScript(), 0);
        EXPECT_EQ(readFile(run.path("waited.txt")), "untouched\n");
        EXPECT_EQ(readFile(run.path(c.target)), kNewCopy);
        EXPECT_EQ(modeOf(run.path(c.target)), kOldMode);
        EXPECT_FALSE(exists(run.path(c.target + ".new")));
        EXPECT_EQ(exists(run.path(c.oldName)), c.oldName == c.target);
        EXPECT_FALSE(exists(run.path(kUpdateShName)));
        EXPECT_TRUE(waitForFile(run.path("started.txt")));
        for (const std::string& dir : {root.path(), run.path("")}) {
            const std::string pwned = pwnedFiles(dir);
            EXPECT_TRUE(pwned.empty()) << pwned;
        }
    }
}

TEST(UpdateSh, LeavesTheOldLauncherWhenItCannotReplaceIt) {
    enum class Launcher { IgnoresTerm, EndsOnTerm, RecycledPid, Gone };
    struct Case {
        const char* name;
        Launcher launcher;
        bool removeNewCopy;
        int exitCode;
        bool replaced;
        bool launcherSurvives;
    };
    const Case cases[] = {
        // Outlives the wait and TERM: nothing is touched, the next start tries again.
        {"launcher never ends", Launcher::IgnoresTerm, false, 1, false, true},
        // Ended by TERM after the first bound: then replaced.
        {"launcher ends on TERM", Launcher::EndsOnTerm, false, 0, true, false},
        // Same pid, another start time: another process, never signalled.
        {"recycled pid", Launcher::RecycledPid, false, 0, true, true},
        {"new copy missing", Launcher::Gone, true, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir root;
        ASSERT_TRUE(root.isValid());
        ScriptRun run(root.path(), "game", "launcher", "launcher.new", "launcher");
        run.input.waitTenths = 5;
        run.input.graceTenths = 5;
        switch (c.launcher) {
        case Launcher::IgnoresTerm:
            run.startLauncher("trap '' TERM; exec sleep 30");
            break;
        case Launcher::EndsOnTerm:
            run.startLauncher("exec sleep 30");
            break;
        case Launcher::RecycledPid:
            run.startLauncher("exec sleep 30");
            run.input.startTime = "1";
            break;
        case Launcher::Gone:
            run.input.pid = 999999999; // above any pid the kernel hands out
            break;
        }
        if (c.removeNewCopy)
            fs::remove(run.path("launcher.new"));

        EXPECT_EQ(run.runScript(), c.exitCode);
        EXPECT_EQ(readFile(run.path("launcher")), c.replaced ? kNewCopy : "old launcher\n");
        EXPECT_EQ(modeOf(run.path("launcher")), kOldMode);
        EXPECT_EQ(readFile(run.path("launcher.new")),
                  c.replaced || c.removeNewCopy ? "<missing>" : kNewCopy);
        EXPECT_FALSE(exists(run.path(kUpdateShName)));
        // A script that gave up has not reached the start, which comes right before its end.
        if (c.replaced) {
            EXPECT_TRUE(waitForFile(run.path("started.txt")));
        } else {
            EXPECT_FALSE(exists(run.path("started.txt")));
        }
        if (c.launcher != Launcher::Gone) {
            EXPECT_EQ(alive(run.input.pid), c.launcherSurvives);
        }
    }
}

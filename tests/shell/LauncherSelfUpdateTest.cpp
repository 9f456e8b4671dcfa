// The self-update with the real launcher, on Qt's offscreen platform against nginx + php-fpm.
// Copy A is the launcher as built, configured with tallowin; the server publishes copy B, the
// same launcher with another reserved settings text (so another digest), as the "self" entry.
// A downloads B, writes update.sh and ends; the script puts B in A's place and starts it; B
// finds itself current and brings the game folder up to date. B has no reason to quit, so the
// test ends it, and every other process that runs from the test's folder.
#include "support/ChildProcess.h"
#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::Md5Hex;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace fs = std::filesystem;

namespace {

const std::string kName = "quellmarch";
const std::string kStampBytes("\x5e\x11\x0a\x68\0\0\0\0", 8); // 0x680a115e, little-endian

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

const std::vector<std::pair<std::string, std::string>> kGame = {
    {"bin/game.sh", "#!/bin/sh\necho game\n"},
    {"data/maps/level 1.map", repeated("map row\n", 400)},
    {"readme.txt", "Read me first.\n"},
};

std::string readLink(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The ids of the processes listed in /proc.
std::vector<pid_t> allProcesses() {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

// Live processes (zombies have no exe link) whose executable is `exe`, as the file now at that
// path: a process that runs a file since replaced shows the path with " (deleted)".
std::vector<pid_t> processesRunning(const std::string& exe) {
    std::vector<pid_t> pids;
    for (const pid_t pid : allProcesses())
        if (readLink("/proc/" + std::to_string(pid) + "/exe") == exe)
            pids.push_back(pid);
    return pids;
}

// Live processes other than this one that run from `root` or a file under it.
std::vector<pid_t> processesUnder(const std::string& root) {
    std::vector<pid_t> pids;
    const std::string prefix = root + "/";
    for (const pid_t pid : allProcesses()) {
        if (pid == ::getpid())
            continue;
        const std::string exe = readLink("/proc/" + std::to_string(pid) + "/exe");
        const std::string cwd = readLink("/proc/" + std::to_string(pid) + "/cwd");
        if (!exe.empty() && (exe.starts_with(prefix) || cwd.starts_with(prefix)))
            pids.push_back(pid);
    }
    return pids;
}

// Ends every process under `root`: TERM, then KILL for any still there after five seconds.
void endProcessesUnder(const std::string& root) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        for (const pid_t pid : processesUnder(root))
            ::kill(pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!processesUnder(root).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<std::string> filesUnder(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            files.push_back(fs::relative(it->path(), folder, ec).string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string result;
    for (const std::string& text : texts)
        result += (result.empty() ? "" : " ") + text;
    return result;
}

class LauncherSelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        root_ = fs::canonical(tmp_.path()).string();
        for (const auto& [path, content] : kGame)
            WriteFile(path_("source/" + path), content);
        for (const char* folder : {"game", "web", "release", "home/.config", "home/runtime"}) {
            std::error_code ec;
            fs::create_directories(path_(folder), ec);
            ASSERT_TRUE(fs::is_directory(path_(folder))) << folder;
        }
        ASSERT_EQ(::chmod(path_("home/runtime").c_str(), 0700), 0);

        // The copies carry the server's address, so the server starts first, on the empty web
        // root that is published into below.
        server_ = std::make_unique<testsupport::NginxServer>(path_("web"), 180);
        ASSERT_TRUE(server_->isRunning()) << server_->errorText();
        ASSERT_NO_FATAL_FAILURE(configure(launcher(), std::string()));
        ASSERT_NO_FATAL_FAILURE(configure(release(), "release 2"));
        oldBytes_ = ReadFile(launcher());
        newBytes_ = ReadFile(release());
        ASSERT_NE(Md5Hex(oldBytes_), Md5Hex(newBytes_));

        const auto published = testsupport::runPublish(
            {path_("source"), path_("web"), "--self", release(), "--stamp", "680a115e", "--quiet"});
        ASSERT_EQ(published.exitCode, 0) << published.errors;
    }
    void TearDown() override {
        if (!root_.empty())
            endProcessesUnder(root_);
        if (server_)
            server_->stop();
    }

    std::string path_(const std::string& relative) const { return root_ + "/" + relative; }
    std::string launcher() const { return path_("game/" + kName); }
    std::string release() const { return path_("release/" + kName); }

    // Writes the launcher of this build, set up for the test's server, to `copy`.
    void configure(const std::string& copy, const std::string& reserved) {
        testsupport::ChildProcess tallowin;
        ASSERT_TRUE(
            tallowin.start(QM_TALLOWIN, {"--url", server_->baseUrl(), "--game-path", "bin/game.sh",
                                         "--shortcut-off", "--backup-off", "--reserved", reserved,
                                         QM_LAUNCHER_EXE, "-o", copy}))
            << tallowin.errorString();
        ASSERT_TRUE(tallowin.waitForFinished(30000));
        ASSERT_EQ(tallowin.exitCode(), 0) << tallowin.standardError();
    }

    // The launcher's environment, inherited by update.sh and the restarted copy: no display, no
    // session bus, and a home of its own.
    testsupport::ChildProcess::Options environment() const {
        testsupport::ChildProcess::Options options;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            options.environment.push_back({name, ""});
        options.environment.push_back({"QT_QPA_PLATFORM", "offscreen"});
        options.environment.push_back({"HOME", path_("home")});
        options.environment.push_back({"XDG_CONFIG_HOME", path_("home/.config")});
        options.environment.push_back({"XDG_DATA_HOME", path_("home/.local/share")});
        options.environment.push_back({"XDG_CACHE_HOME", path_("home/.cache")});
        options.environment.push_back({"XDG_RUNTIME_DIR", path_("home/runtime")});
        return options;
    }

    testutil::TempDir tmp_;
    std::string root_;
    std::string oldBytes_, newBytes_;
    std::unique_ptr<testsupport::NginxServer> server_;
};

} // namespace

TEST_F(LauncherSelfUpdate, ReplacesItselfWithThePublishedCopyWhichThenUpdatesTheGame) {
    // The launchers write into a file: a pipe that nobody reads any more would end the restarted
    // copy at its first line of output.
    testsupport::ChildProcess::Options options = environment();
    options.workingDir = path_("game");
    const std::string log = path_("launcher.log");
    testsupport::ChildProcess first;
    ASSERT_TRUE(
        first.start("/bin/sh", {"-c", "exec \"$0\" >\"$1\" 2>&1", launcher(), log}, options))
        << first.errorString();
    const pid_t firstPid = first.pid();
    // The self-update ends the first copy by itself.
    ASSERT_TRUE(first.waitForFinished(60000)) << ReadFile(log);
    EXPECT_TRUE(first.exitedNormally());
    EXPECT_EQ(first.exitCode(), 0) << ReadFile(log);

    // The restarted copy's run is over once the stamp is written and the script is gone.
    const auto done = [&] {
        return fs::exists(path_("game/bin/data.dat")) && !fs::exists(path_("game/update.sh"));
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(done()) << "game folder: " << joined(filesUnder(path_("game")));

    EXPECT_EQ(ReadFile(launcher()), newBytes_);
    EXPECT_EQ(::access(launcher().c_str(), X_OK), 0);
    std::vector<std::string> expected{kName, "bin/data.dat"};
    for (const auto& [path, content] : kGame) {
        expected.push_back(path);
        EXPECT_EQ(ReadFile(path_("game/" + path)), content) << path;
    }
    std::sort(expected.begin(), expected.end());
    // No ".new" copy, no script, nothing else.
    EXPECT_EQ(filesUnder(path_("game")), expected);
    EXPECT_EQ(ReadFile(path_("game/bin/data.dat")), kStampBytes);

    // One launcher runs: the copy at the launcher's path (not the first one, whose file was
    // replaced), and it stays.
    const std::vector<pid_t> running = processesRunning(launcher());
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running.front(), firstPid);
    EXPECT_EQ(processesRunning(launcher() + " (deleted)"), std::vector<pid_t>{});

    endProcessesUnder(root_);
    EXPECT_EQ(processesUnder(root_), std::vector<pid_t>{});
}

// A real self-update against nginx + php-fpm: a probe executable (SelfUpdateProbe.cpp) stands in
// for the launcher in a game folder; the server publishes, with qm-publish --self, a copy of it
// that carries a resource of its own and so a digest of its own. The probe downloads the copy,
// writes update.sh and ends; the script replaces and restarts it; the copy then runs the normal
// update of the game folder, without replacing itself again.
//
// With QM_SELFUPDATE_PROBE_EXE naming the Windows build's probe, the same runs go through Wine and
// the script is update.bat, started through Wine's cmd. Wine's cmd reads a batch file's bytes in
// the OEM code page (437 here) whatever "chcp 65001" set, where the script counts on each line
// being read in the console's code page as it comes: tried by hand, a line `echo "Läufer.exe"`
// after "chcp 65001" printed "L├ñufer.exe", and "L├дufer.exe" with Russian as the locale. So
// under Wine the full hand-over is proven with an ASCII launcher name in a non-ASCII folder (the
// script never names its folder); for a non-ASCII launcher name, only the script's bytes and
// the downloaded copy.
// Wine's taskkill answers "Could not find process" even for a live process without a window
// (tried by hand against one in winedbg's process list): the script's line 3 closes nothing
// there, and what is proven is the hand-over of a launcher that ended by itself.
#include "platform/MessageBox.h"
#include "platform/ResourceBlock.h"
#include "support/ChildProcess.h"
#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

using testsupport::Md5Hex;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace fs = std::filesystem;

namespace {

// The Windows build's probe, run through Wine; empty: the probe of this build.
std::string windowsProbe() {
    const char* exe = std::getenv("QM_SELFUPDATE_PROBE_EXE");
    return exe ? exe : "";
}
bool underWine() {
    return !windowsProbe().empty();
}

// Where the launcher lives and what it is called.
struct Layout {
    std::string name;   // the launcher's file name
    std::string folder; // its folder, below the test's root
    bool handOver;      // whether the script can be run to its end here (see above)
};

// A launcher name that needs quoting and UTF-8 all the way through the script.
const Layout kLinux{"Quell Läufer", "game", true};
// A name that needs quoting in a folder that needs UTF-16 wherever Windows names it.
const Layout kWine{"Quell Launcher.exe", "Spiel Ördner 名前", true};
// The name the script's "chcp 65001" is for.
const Layout kWineUtf8Name{"Läufer 名前.exe", "game", false};

std::string scriptName() {
    return underWine() ? "update.bat" : "update.sh";
}

// Wine shows this machine's root as drive Z:.
std::string windowsPath(std::string path) {
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return "Z:" + path;
}

// update.bat as it must be, with the pid it names; nothing matches when it names none.
std::string expectedBat(const std::string& written, const std::string& name) {
    std::smatch pid;
    if (!std::regex_search(written, pid,
                           std::regex("^@echo off\r\nchcp 65001\r\ntaskkill /PID "
                                      "([1-9][0-9]*)\r\n")))
        return "(no taskkill line with a pid)";
    const std::string lines[] = {"@echo off",
                                 "chcp 65001",
                                 "taskkill /PID " + pid[1].str(),
                                 "ping 127.0.0.1 -n 3 > nul",
                                 "del \"" + name + "\"",
                                 "ren \"" + name + ".new\" \"" + name + "\"",
                                 "start \"\" \"" + name + "\"",
                                 "del update.bat"};
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

const std::string kStampBytes("\xc0\xf3\xa1\x67\0\0\0\0", 8); // 0x67a1f3c0, little-endian

std::string repeated(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

const std::vector<std::pair<std::string, std::string>> kGame = {
    {"readme.txt", "Read me first.\n"},
    {"data/maps/level 1.map", repeated("map row\n", 500)},
    {"bin/名前.dll", "library\n"},
};

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

std::vector<std::string> entryNames(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(dir), ec))
        names.push_back(entry.path().filename().string());
    return names;
}

class SelfUpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }
    void TearDown() override {
        if (server_)
            server_->stop();
    }

    // A fresh game folder below "<row>/" with the launcher `layout` names, and a server that
    // publishes its new copy.
    void prepare(const Layout& layout, const std::string& row = "row") {
        if (server_)
            server_->stop();
        layout_ = layout;
        row_ = row;
        for (const auto& [path, content] : kGame)
            WriteFile(path_("source/" + path), content);
        ASSERT_TRUE(fs::create_directories(game("")));
        // The running launcher: the probe as built, with a mode of its own.
        const std::string probe = underWine() ? windowsProbe() : QM_SELFUPDATE_PROBE;
        ASSERT_TRUE(fs::copy_file(probe, launcher()));
        ASSERT_EQ(::chmod(launcher().c_str(), 0750), 0);
        // The published launcher: the same program with a resource added.
        ASSERT_TRUE(fs::create_directories(path_("release")));
        ASSERT_TRUE(fs::copy_file(probe, release()));
        platform::ResourceBlock block;
        block.set(platform::ResourceBlock::RcData, "PROBE", "2");
        block.set(platform::ResourceBlock::RcData, "64832",
                  testsupport::launcherSettingsResource());
        std::string error;
        ASSERT_TRUE(block.writeToFile(release(), &error)) << error;
        oldBytes_ = ReadFile(launcher());
        ASSERT_NE(Md5Hex(oldBytes_), Md5Hex(ReadFile(release())));

        const auto published = testsupport::runPublish(
            {path_("source"), path_("web"), "--self", release(), "--stamp", "67a1f3c0", "--quiet"});
        ASSERT_EQ(published.exitCode, 0) << published.errors;
        server_ = std::make_unique<testsupport::NginxServer>(path_("web"), 120);
        ASSERT_TRUE(server_->isRunning()) << server_->errorText();
    }

    std::string path_(const std::string& relative) const {
        return root_.filePath(row_ + "/" + relative);
    }
    std::string game(const std::string& relative) const {
        return path_(layout_.folder + "/" + relative);
    }
    std::string launcher() const { return game(layout_.name); }
    std::string release() const { return path_("release/" + layout_.name); }
    std::string log() const { return path_("probe.log"); }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::istringstream text(exists(log()) ? ReadFile(log()) : std::string());
        for (std::string line; std::getline(text, line);) {
            if (!line.empty())
                lines.push_back(line);
        }
        return lines;
    }
    bool logHas(const std::string& part) const {
        for (const std::string& line : logLines()) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    // Waits until `done` holds (true) or 90 s have passed (false).
    static bool waitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // Runs the launcher in `workingDir` until it ends; its exit code.
    int runLauncher(const std::string& workingDir, bool stay = false) {
        testsupport::ChildProcess process;
        testsupport::ChildProcess::Options options;
        options.environment = {{"QM_PROBE_BASE_URL", server_->baseUrl()}, {"QM_PROBE_LOG", log()}};
        if (stay)
            options.environment.emplace_back("QM_PROBE_STAY", "1");
        options.workingDir = workingDir;
        const bool started = underWine() ? process.start("wine", {launcher()}, options)
                                         : process.start(launcher(), {}, options);
        EXPECT_TRUE(started) << process.errorString();
        EXPECT_TRUE(process.waitForFinished(90000));
        return process.exitedNormally() ? process.exitCode() : -1;
    }

    // No script, no copy beside the launcher, the launcher and the game folder untouched.
    void expectUntouched() const {
        EXPECT_EQ(ReadFile(launcher()), oldBytes_);
        EXPECT_FALSE(exists(game(scriptName())));
        EXPECT_FALSE(exists(launcher() + ".new"));
        EXPECT_EQ(entryNames(game("")), std::vector<std::string>{layout_.name});
    }

    testutil::TempDir root_;
    Layout layout_;
    std::string row_;
    std::string oldBytes_;
    std::unique_ptr<testsupport::NginxServer> server_;
};

} // namespace

TEST_F(SelfUpdateEndToEnd, LauncherReplacesItselfAndTheNewCopyUpdatesTheGame) {
    const std::vector<Layout> layouts =
        underWine() ? std::vector<Layout>{kWine, kWineUtf8Name} : std::vector<Layout>{kLinux};
    for (size_t row = 0; row < layouts.size(); ++row) {
        const Layout& layout = layouts[row];
        SCOPED_TRACE(layout.folder + "/" + layout.name);
        prepare(layout, "row" + std::to_string(row));
        if (HasFatalFailure())
            return;
        // Links planted where the script and the stamp go lead outside the folder; they are
        // replaced, not written through. (The stamp read through the link is 1.)
        const std::vector<std::pair<std::string, std::string>> victims = {
            {scriptName(), "victim\n"}, {"data.dat", "\x01"}};
        for (const auto& [name, content] : victims) {
            WriteFile(path_("victim-" + name), content);
            fs::create_symlink(path_("victim-" + name), game(name));
        }
        ASSERT_EQ(runLauncher(game("")), 0);

        if (underWine()) {
            // The batch file waits two seconds before it touches a file: it is still there.
            const std::string bat = exists(game("update.bat")) ? ReadFile(game("update.bat")) : "";
            EXPECT_EQ(bat, expectedBat(bat, layout.name));
            EXPECT_FALSE(fs::is_symlink(game("update.bat")));
            EXPECT_EQ(ReadFile(launcher() + ".new"), ReadFile(release()));
        }
        if (!layout.handOver) {
            EXPECT_EQ(logLines(), (std::vector<std::string>{
                                      "start version=1",
                                      "end version=1 tag=-4 status=Downloading " + layout.name}));
            // Let the batch file end before the folder goes.
            waitFor([&] { return !exists(game("update.bat")); });
            continue;
        }

        // The restarted copy logs its end; it stops by itself within a minute.
        waitFor([&] { return logHas("end version=2"); });
        EXPECT_EQ(logLines(),
                  (std::vector<std::string>{
                      "start version=1", "end version=1 tag=-4 status=Downloading " + layout.name,
                      "start version=2", "end version=2 tag=6 status=You may start the game"}));

        EXPECT_EQ(ReadFile(launcher()), ReadFile(release()));
        // Windows has no modes.
        if (!underWine()) {
            EXPECT_EQ(modeOf(launcher()), 0750u);
        }
        EXPECT_FALSE(exists(launcher() + ".new"));
        // The batch file deletes itself after it started the new copy.
        EXPECT_TRUE(waitFor([&] { return !exists(game(scriptName())); }));
        for (const auto& [path, content] : kGame)
            EXPECT_EQ(ReadFile(game(path)), content) << path;
        EXPECT_EQ(ReadFile(game("data.dat")), kStampBytes);
        EXPECT_FALSE(fs::is_symlink(game("data.dat")));
        for (const auto& [name, content] : victims)
            EXPECT_EQ(ReadFile(path_("victim-" + name)), content) << name;
    }
}

TEST_F(SelfUpdateEndToEnd, CopyThatCannotBeUsedLeavesTheLauncherAsItWas) {
    prepare(underWine() ? kWine : kLinux);
    ASSERT_FALSE(HasFatalFailure());
    const std::string name = layout_.name;
    const std::string elsewhere = path_("elsewhere");
    ASSERT_TRUE(fs::create_directories(elsewhere));
    // The folder as the launcher names it.
    const std::string folder = underWine() ? windowsPath(game("")) : game("");
    const struct {
        const char* name;
        bool corrupt; // the server holds another file than the list describes
        bool stay;    // started from another working directory, where the copy lands
        std::string box;
    } cases[] = {
        {"digest mismatch", true, false, "box caption=" + name + " text=Hashes mismatch!"},
        // The log escapes the backslashes of a Windows path.
        {"copy outside the folder", false, true,
         platform::escapeForLine("box caption=Unable to download... text=The new copy \"" + name +
                                 ".new\" is not in the launcher's folder \"" + folder + "\".")},
    };
    const std::string published = ReadFile(path_("web/" + name + ".bz2"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log());
        WriteFile(path_("web/" + name + ".bz2"),
                  c.corrupt ? testsupport::Bz2Compress(oldBytes_) : published);

        EXPECT_EQ(runLauncher(c.stay ? elsewhere : game(""), c.stay), 0);
        EXPECT_EQ(logLines(),
                  (std::vector<std::string>{"start version=1", c.box,
                                            "end version=1 tag=3 status=Could not update files"}));
        expectUntouched();
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

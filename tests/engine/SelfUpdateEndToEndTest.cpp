// A real self-update against nginx + php-fpm: a probe executable (SelfUpdateProbe.cpp) stands in
// for the launcher in a game folder; the server publishes, with qm-publish --self, a copy of it
// that carries a resource of its own and so a digest of its own. The probe downloads the copy,
// writes update.sh and ends; the script replaces and restarts it; the copy then runs the normal
// update of the game folder, without replacing itself again.
#include "platform/ResourceBlock.h"
#include "support/ChildProcess.h"
#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

// A launcher name that needs quoting and UTF-8 all the way through the script.
const std::string kName = "Quell Läufer";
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
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        for (const auto& [path, content] : kGame)
            WriteFile(path_("source/" + path), content);
        ASSERT_TRUE(fs::create_directories(path_("game")));
        // The running launcher: the probe as built, with a mode of its own.
        ASSERT_TRUE(fs::copy_file(QM_SELFUPDATE_PROBE, launcher()));
        ASSERT_EQ(::chmod(launcher().c_str(), 0750), 0);
        // The published launcher: the same program with a resource added.
        ASSERT_TRUE(fs::create_directories(path_("release")));
        ASSERT_TRUE(fs::copy_file(QM_SELFUPDATE_PROBE, release()));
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
    void TearDown() override {
        if (server_)
            server_->stop();
    }

    std::string path_(const std::string& relative) const { return root_.filePath(relative); }
    std::string launcher() const { return path_("game/" + kName); }
    std::string release() const { return path_("release/" + kName); }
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

    // Runs the launcher in `workingDir` until it ends; its exit code.
    int runLauncher(const std::string& workingDir, bool stay = false) {
        testsupport::ChildProcess process;
        testsupport::ChildProcess::Options options;
        options.environment = {{"QM_PROBE_BASE_URL", server_->baseUrl()}, {"QM_PROBE_LOG", log()}};
        if (stay)
            options.environment.emplace_back("QM_PROBE_STAY", "1");
        options.workingDir = workingDir;
        EXPECT_TRUE(process.start(launcher(), {}, options)) << process.errorString();
        EXPECT_TRUE(process.waitForFinished(90000));
        return process.exitedNormally() ? process.exitCode() : -1;
    }

    // No script, no copy beside the launcher, the launcher and the game folder untouched.
    void expectUntouched() const {
        EXPECT_EQ(ReadFile(launcher()), oldBytes_);
        EXPECT_FALSE(exists(path_("game/update.sh")));
        EXPECT_FALSE(exists(launcher() + ".new"));
        EXPECT_EQ(entryNames(path_("game")), std::vector<std::string>{kName});
    }

    testutil::TempDir root_;
    std::string oldBytes_;
    std::unique_ptr<testsupport::NginxServer> server_;
};

} // namespace

TEST_F(SelfUpdateEndToEnd, LauncherReplacesItselfAndTheNewCopyUpdatesTheGame) {
    // Links planted where the script and the stamp go lead outside the folder; they are
    // replaced, not written through. (The stamp read through the link is 1.)
    const std::vector<std::pair<std::string, std::string>> victims = {{"update.sh", "victim\n"},
                                                                      {"data.dat", "\x01"}};
    for (const auto& [name, content] : victims) {
        WriteFile(path_("victim-" + name), content);
        fs::create_symlink(path_("victim-" + name), path_("game/" + name));
    }
    ASSERT_EQ(runLauncher(path_("game")), 0);

    // The restarted copy logs its end; it stops by itself within a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!logHas("end version=2") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{
                  "start version=1", "end version=1 tag=-4 status=Downloading " + kName,
                  "start version=2", "end version=2 tag=6 status=You may start the game"}));

    EXPECT_EQ(ReadFile(launcher()), ReadFile(release()));
    EXPECT_EQ(modeOf(launcher()), 0750u);
    EXPECT_FALSE(exists(launcher() + ".new"));
    EXPECT_FALSE(exists(path_("game/update.sh")));
    for (const auto& [path, content] : kGame)
        EXPECT_EQ(ReadFile(path_("game/" + path)), content) << path;
    EXPECT_EQ(ReadFile(path_("game/data.dat")), kStampBytes);
    EXPECT_FALSE(fs::is_symlink(path_("game/data.dat")));
    for (const auto& [name, content] : victims)
        EXPECT_EQ(ReadFile(path_("victim-" + name)), content) << name;
}

TEST_F(SelfUpdateEndToEnd, CopyThatCannotBeUsedLeavesTheLauncherAsItWas) {
    const std::string elsewhere = path_("elsewhere");
    ASSERT_TRUE(fs::create_directories(elsewhere));
    const struct {
        const char* name;
        bool corrupt; // the server holds another file than the list describes
        bool stay;    // started from another working directory, where the copy lands
        std::string box;
    } cases[] = {
        {"digest mismatch", true, false, "box caption=" + kName + " text=Hashes mismatch!"},
        {"copy outside the folder", false, true,
         "box caption=Unable to download... text=The new copy \"" + kName +
             ".new\" is not in the launcher's folder \"" + path_("game") + "/\"."},
    };
    const std::string published = ReadFile(path_("web/" + kName + ".bz2"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log());
        WriteFile(path_("web/" + kName + ".bz2"),
                  c.corrupt ? testsupport::Bz2Compress(oldBytes_) : published);

        EXPECT_EQ(runLauncher(c.stay ? elsewhere : path_("game"), c.stay), 0);
        EXPECT_EQ(logLines(),
                  (std::vector<std::string>{"start version=1", c.box,
                                            "end version=1 tag=3 status=Could not update files"}));
        expectUntouched();
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

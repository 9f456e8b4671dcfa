#include "transfer/Directories.h"
#include "platform/MessageBox.h"
#include "support/FaultServer.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

using platform::MsgIcon;
namespace fs = std::filesystem;

namespace {

// A temporary game folder as the working directory.
class GameFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(inside.isValid());
    }
    static bool isDir(const std::string& path) { return fs::is_directory(path); }
    static bool exists(const std::string& path) { return fs::exists(path); }
    // Names in the working directory, hidden ones too.
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& item : fs::directory_iterator("."))
            out.push_back(item.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    testutil::TempDir dir;
    testutil::WorkingDir inside{dir.path()};
    // Boxes reach it only through the argument.
    platform::RecordingMessageSink sink;
};

std::vector<File> entries(std::initializer_list<const char*> paths) {
    std::vector<File> list;
    for (const char* path : paths)
        list.emplace_back(false, false, path, "", 1);
    list.push_back(File::End());
    return list;
}

} // namespace

TEST_F(GameFolder, CreatesEveryMissingFolderParentsFirst) {
    testsupport::WriteFile("existing/keep.txt", "keep");
    ASSERT_TRUE(CreateDirectories(
        entries({"system\\game.dat", "system\\fonts\\a.ttf", "readme.txt", "Data\\x", "data\\y",
                 "existing\\new\\z", "\xc3\xbc ber\\n\xc3\xa4me\\f"}),
        sink));
    for (const char* folder :
         {"system", "system/fonts", "Data", "data", "existing/new", "\xc3\xbc ber/n\xc3\xa4me"})
        EXPECT_TRUE(isDir(folder)) << folder;
    EXPECT_EQ(testsupport::ReadFile("existing/keep.txt"), "keep");
    EXPECT_FALSE(exists("readme.txt"));
    EXPECT_TRUE(sink.records().empty());

    // Top-level entries only: nothing to make.
    const std::vector<std::string> before = names();
    ASSERT_TRUE(CreateDirectories(entries({"a.txt", "b.txt"}), sink));
    EXPECT_EQ(names(), before);
}

TEST_F(GameFolder, FolderThatCannotBeMadeShowsItsNameAndStops) {
    // A regular file where a folder is needed.
    testsupport::WriteFile("data", "a file");
    EXPECT_FALSE(CreateDirectories(entries({"a\\x.txt", "data\\maps\\b.txt", "z\\y.txt"}), sink));
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "data");
    EXPECT_EQ(boxes[0].caption, std::to_string(EEXIST));
    EXPECT_EQ(boxes[0].buttons, platform::MsgButtons::Ok);
    // Folders sorted before the failing one were made, the later ones were not.
    EXPECT_TRUE(isDir("a"));
    EXPECT_FALSE(isDir("z"));
    EXPECT_FALSE(isDir("data/maps"));
}

// Folders are made in the order of their UTF-16 text: a character beyond U+FFFF (a surrogate
// pair) sorts before U+E000..U+FFFF, though its UTF-8 bytes sort after them.
TEST_F(GameFolder, FoldersAreMadeInUtf16Order) {
    testsupport::WriteFile("\xef\xbc\xa1", "a file");     // U+FF21, fullwidth A
    testsupport::WriteFile("\xf0\x9f\x98\x80", "a file"); // U+1F600
    EXPECT_FALSE(CreateDirectories(entries({"\xef\xbc\xa1\\x", "\xf0\x9f\x98\x80\\y"}), sink));
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "\xf0\x9f\x98\x80");
}

TEST_F(GameFolder, GameExecutableFolder) {
    const std::string app = dir.path() + "/app/";
    EXPECT_TRUE(EnsureGameFolder(app, "bin\\sub\\game.exe", sink));
    EXPECT_TRUE(isDir(app + "bin/sub"));
    EXPECT_TRUE(EnsureGameFolder(app, "game.exe", sink));
    EXPECT_TRUE(sink.records().empty());

    testsupport::WriteFile(app + "blocked", "a file");
    EXPECT_FALSE(EnsureGameFolder(app, "blocked\\game.exe", sink));
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Nie utworzono dla run_custom");
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
}

TEST_F(GameFolder, BackupFolderIsEmptiedAndDeleteReportsWhetherAFolderWasThere) {
    testsupport::WriteFile("backup/a.txt", "a");
    testsupport::WriteFile("backup/.hidden", "h");
    testsupport::WriteFile("backup/sub/deep/b.txt", "b");
    ResetBackupFolder();
    EXPECT_TRUE(isDir("backup"));
    EXPECT_TRUE(fs::is_empty("backup"));

    EXPECT_TRUE(DeleteDirectoryTree("backup"));
    EXPECT_FALSE(exists("backup"));
    EXPECT_FALSE(DeleteDirectoryTree("backup"));
    ResetBackupFolder(); // a missing folder comes back
    EXPECT_TRUE(isDir("backup"));

    testsupport::WriteFile("plain", "x");
    EXPECT_FALSE(DeleteDirectoryTree("plain"));
    EXPECT_TRUE(exists("plain"));
    EXPECT_TRUE(sink.records().empty());
}

#include "transfer/Directories.h"
#include "platform/MessageBox.h"
#include "support/FaultServer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using platform::MsgIcon;

namespace {

// A temporary game folder as the working directory.
class GameFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    void TearDown() override { QDir::setCurrent(previous); }
    static bool isDir(const QString& path) { return QFileInfo(path).isDir(); }

    QTemporaryDir dir;
    QString previous;
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink scope{&sink};
};

std::vector<File> entries(std::initializer_list<const char*> paths) {
    std::vector<File> list;
    for (const char* path : paths)
        list.emplace_back(false, false, QString::fromUtf8(path), "", 1);
    list.push_back(File::End());
    return list;
}

} // namespace

TEST_F(GameFolder, CreatesEveryMissingFolderParentsFirst) {
    testsupport::WriteFile("existing/keep.txt", "keep");
    ASSERT_TRUE(CreateDirectories(
        entries({"system\\game.dat", "system\\fonts\\a.ttf", "readme.txt", "Data\\x", "data\\y",
                 "existing\\new\\z", "\xc3\xbc ber\\n\xc3\xa4me\\f"})));
    for (const char* folder :
         {"system", "system/fonts", "Data", "data", "existing/new", "\xc3\xbc ber/n\xc3\xa4me"})
        EXPECT_TRUE(isDir(QString::fromUtf8(folder))) << folder;
    EXPECT_EQ(testsupport::ReadFile("existing/keep.txt"), "keep");
    EXPECT_FALSE(QFileInfo::exists("readme.txt"));
    EXPECT_TRUE(sink.records().empty());

    // Top-level entries only: nothing to make.
    const QStringList before = QDir(".").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    ASSERT_TRUE(CreateDirectories(entries({"a.txt", "b.txt"})));
    EXPECT_EQ(QDir(".").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

TEST_F(GameFolder, FolderThatCannotBeMadeShowsItsNameAndStops) {
    // A regular file where a folder is needed.
    testsupport::WriteFile("data", "a file");
    EXPECT_FALSE(CreateDirectories(entries({"a\\x.txt", "data\\maps\\b.txt", "z\\y.txt"})));
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "data");
    EXPECT_EQ(boxes[0].caption, QString::number(EEXIST));
    EXPECT_EQ(boxes[0].buttons, platform::MsgButtons::Ok);
    // Folders sorted before the failing one were made, the later ones were not.
    EXPECT_TRUE(isDir("a"));
    EXPECT_FALSE(isDir("z"));
    EXPECT_FALSE(isDir("data/maps"));
}

TEST_F(GameFolder, GameExecutableFolder) {
    const QString app = dir.path() + "/app/";
    EXPECT_TRUE(EnsureGameFolder(app, "bin\\sub\\game.exe"));
    EXPECT_TRUE(isDir(app + "bin/sub"));
    EXPECT_TRUE(EnsureGameFolder(app, "game.exe"));
    EXPECT_TRUE(sink.records().empty());

    testsupport::WriteFile(app + "blocked", "a file");
    EXPECT_FALSE(EnsureGameFolder(app, "blocked\\game.exe"));
    const auto boxes = sink.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Nie utworzono dla run_custom");
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
}

TEST_F(GameFolder, BackupFolderIsEmptiedAndDeleteReportsWhetherAFolderWasThere) {
    testsupport::WriteFile("backup/a.txt", "a");
    testsupport::WriteFile("backup/sub/deep/b.txt", "b");
    ResetBackupFolder();
    EXPECT_TRUE(isDir("backup"));
    EXPECT_TRUE(QDir("backup").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    EXPECT_TRUE(DeleteDirectoryTree("backup"));
    EXPECT_FALSE(QFileInfo::exists("backup"));
    EXPECT_FALSE(DeleteDirectoryTree("backup"));
    ResetBackupFolder(); // a missing folder comes back
    EXPECT_TRUE(isDir("backup"));

    testsupport::WriteFile("plain", "x");
    EXPECT_FALSE(DeleteDirectoryTree("plain"));
    EXPECT_TRUE(QFileInfo::exists("plain"));
    EXPECT_TRUE(sink.records().empty());
}

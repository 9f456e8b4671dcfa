// The platform layer's behaviour that is Linux's own: modes, links, errno, /bin/sh.
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/ResourceBlock.h"
#include "platform/Utf.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// A folder can pass the X_OK test too, where it means search permission, so S_ISREG rules it out.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky. If
// stat fails, the test is marked as failed but goes on with 0 from the zeroed struct.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// umask() has no form that only reads: it returns the old mask while setting a new one, so 022
// stands in for a moment.
mode_t currentUmask() {
    // Tests run single-threaded here; the mask is put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Counts entries of every kind, folders included, without going into them; a temporary left behind
// would raise the number.
size_t filesIn(const std::string& dir) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++count;
    return count;
}

} // namespace

TEST(Process, ExecutablePathNamesThisTestBinary) {
    EXPECT_TRUE(isExecutableFile(executablePath()));
    // The folder ends with its separator, which is why joining it to the name gives the full path
    // with nothing in between.
    EXPECT_EQ(executableDir().back(), '/');
    EXPECT_EQ(executableDir() + executableName(), executablePath());
}

TEST(Process, StartDetachedRunsTheProgramInItsFolderAndReportsItsId) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    // The program writes where it runs and who it is; the arguments reach it unsplit.
    int64_t pid = 0;
    // After -c and the script, "sh" becomes $0 and "two words" becomes $1; were it split, $1 would
    // be "two" alone. The relative file names land in the folder passed as the working directory.
    // Writing out.tmp and renaming it means that out.txt is complete as soon as it exists.
    ASSERT_TRUE(startDetached(
        "/bin/sh", {"-c", "echo \"$$ $1\" > out.tmp && mv out.tmp out.txt", "sh", "two words"},
        dir.path(), &pid));
    EXPECT_GT(pid, 0);
    const std::string out = dir.filePath("out.txt");
    ASSERT_TRUE(testutil::spinUntil([&] { return std::filesystem::exists(out); }, 10000));
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    // $$ is the shell's own process id, so a match shows that the id reported is that of the
    // started program itself.
    EXPECT_EQ(line, std::to_string(pid) + " two words");
}

TEST(Process, StartDetachedFailsWhenTheProgramCannotStart) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    // A value no process has: after the three failures it must still be there, since a failed
    // start may not touch the caller's id.
    int64_t pid = -5;
    EXPECT_FALSE(startDetached(dir.filePath("absent"), {}, dir.path(), &pid));
    EXPECT_FALSE(startDetached("/bin/true", {}, dir.filePath("no-such-folder"), &pid));
    EXPECT_FALSE(startDetached("qm-no-such-program-on-the-path", {}, "", &pid));
    EXPECT_EQ(pid, -5);
    EXPECT_TRUE(startDetached("true", {}, "", nullptr)); // found on the PATH
}

TEST(Process, LastErrorCodeIsTheDecimalErrno) {
    errno = ENOENT;
    EXPECT_EQ(lastErrorCode(), std::to_string(ENOENT));
}

TEST(Utf, PathsKeepTheirBytes) {
    const std::string name = "/tmp/ż/你.txt";
    EXPECT_EQ(utf8FromPath(pathFromUtf8(name)), name);
    // The two-byte letter in the folder name must not disturb the split at the last slash.
    EXPECT_EQ(pathFromUtf8(name).filename().native(), "你.txt");
}

TEST(Files, WriteFileAtomicKeepsTheModeFollowsLinksAndLeavesNothingBehind) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("f");

    // A new file: 0644 less the umask, or the mode asked for.
    ASSERT_TRUE(writeFileAtomic(path, "first"));
    // With a umask of 022 this is 0644, with 077 it is 0600, so the test does not depend on the
    // user's setting.
    EXPECT_EQ(modeOf(path), 0644 & ~currentUmask());
    ASSERT_TRUE(writeFileAtomic(dir.filePath("g"), "x", nullptr, 0750));
    // The requested mode is expected exactly, with nothing taken off for the umask.
    EXPECT_EQ(modeOf(dir.filePath("g")), 0750u);

    // Replacing keeps the file's mode.
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
    // 0700 differs from the 0644 a new file starts from, so a replacement that lost the old mode
    // would be noticed.
    ASSERT_TRUE(writeFileAtomic(path, "second"));
    EXPECT_EQ(readFile(path), "second");
    EXPECT_EQ(modeOf(path), 0700u);

    // Through a link the target is replaced and the link stays.
    const std::string link = dir.filePath("link");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(writeFileAtomic(link, "third"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(path), "third");

    // A failed rename (the target is a folder) reports why and leaves no temporary.
    std::filesystem::create_directory(dir.filePath("folder"));
    // Counted after the folder is made, so that only a leftover temporary can change the number.
    const size_t before = filesIn(dir.path());
    std::string error;
    EXPECT_FALSE(writeFileAtomic(dir.filePath("folder"), "data", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(filesIn(dir.path()), before);
    // Here the parent folder is missing, so the write fails before any rename; the new reason must
    // replace the one already in error.
    EXPECT_FALSE(writeFileAtomic(dir.filePath("absent/f"), "data", &error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST(ResourceBlock, WriteToFileReplacesTheBlockAndKeepsTheProgramBytesAndMode) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("launcher");
    ASSERT_TRUE(writeFileAtomic(path, "program"));
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
    platform::ResourceBlock first;
    // The length is given so that the bytes are taken by count and not up to a NUL.
    first.set(platform::ResourceBlock::RcData, "64832", std::string("\x01\x02\x03", 3));
    first.set(platform::ResourceBlock::RcData, "TRAJANPRO", std::string(1000, 'f'));
    ASSERT_TRUE(first.writeToFile(path));
    // The second block is smaller and holds one resource. If the old block were kept or merged,
    // the size check below would find TRAJANPRO as well.
    platform::ResourceBlock second;
    second.set(platform::ResourceBlock::RcData, "64832", "new settings");
    ASSERT_TRUE(second.writeToFile(path));
    const auto read = platform::ResourceBlock::readFile(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->resources().size(), 1u);
    // The resource was set under the text "64832" and is looked up by number: the two name the
    // same entry.
    EXPECT_EQ(read->find(platform::ResourceBlock::RcData, 64832), std::string("new settings"));
    const auto bytes = platform::readFile(path);
    ASSERT_TRUE(bytes);
    // The seven bytes written at the start must still stand in front of the new block.
    EXPECT_EQ(bytes->substr(0, 7), "program");
    EXPECT_TRUE(isExecutableFile(path));
    // A file that is not there is named in the reason.
    std::string error;
    EXPECT_FALSE(second.writeToFile(dir.filePath("absent"), &error));
    EXPECT_EQ(error, dir.filePath("absent") + ": No such file or directory");
}

// The platform layer's behaviour that is Windows' own: UTF-16 names, the module's path,
// CreateProcessW, files held open by others.
#include "platform/CommandLine.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>
#include <windows.h>

#include <shellapi.h>

using namespace platform;

namespace {

size_t filesIn(const std::string& dir) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++count;
    return count;
}

// An open handle that lets others read only, as a running game holds its files.
class HeldOpen {
public:
    explicit HeldOpen(const std::string& path)
        : handle_(CreateFileW(pathFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldOpen() { close(); }
    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    void close() {
        if (isOpen())
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

} // namespace

TEST(Process, ExecutablePathNamesThisTestBinary) {
    EXPECT_TRUE(std::filesystem::is_regular_file(pathFromUtf8(executablePath())));
    EXPECT_EQ(executableName(), "platform_tests.exe");
    EXPECT_EQ(executableDir().back(), '\\');
    EXPECT_EQ(executableDir() + executableName(), executablePath());
}

TEST(Process, StartDetachedRunsTheProgramInItsFolderAndReportsItsId) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    int64_t pid = 0;
    // Found on the system's path; the quoted argument reaches it whole.
    ASSERT_TRUE(startDetached("cmd.exe", {"/c", "echo two words>out.tmp&& move out.tmp out.txt"},
                              dir.path(), &pid));
    EXPECT_GT(pid, 0);
    const std::string out = dir.filePath("out.txt");
    ASSERT_TRUE(testutil::spinUntil([&] { return std::filesystem::exists(out); }, 20000));
    EXPECT_EQ(readFile(out), "two words\r\n");

    EXPECT_FALSE(startDetached(dir.filePath("absent.exe"), {}, dir.path(), &pid));
    EXPECT_FALSE(startDetached("cmd.exe", {"/c", "rem"}, dir.filePath("no-such-folder"), &pid));
}

TEST(Process, CommandLineSplitsBackIntoTheSameArguments) {
    const std::vector<std::string> arguments = {"prog",      "",      "two words", "say \"hi\"",
                                                "C:\\dir\\", "a b\\", "a\\\"b c",  "Zażółć 你好"};
    int count = 0;
    const std::u16string line = utf16FromUtf8(windowsCommandLine(arguments));
    wchar_t** split = CommandLineToArgvW(std::wstring(line.begin(), line.end()).c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i)
        back.push_back(utf8FromUtf16(std::u16string(split[i], split[i] + wcslen(split[i]))));
    LocalFree(split);
    EXPECT_EQ(back, arguments);
    // What this process was started with comes back as the same UTF-8 texts.
    EXPECT_EQ(commandLineArguments(0, nullptr).front(), executablePath());
}

TEST(Process, LastErrorCodeIsTheSystemsLastError) {
    SetLastError(ERROR_SHARING_VIOLATION);
    EXPECT_EQ(lastErrorCode(), "32");
}

TEST(Files, NonAsciiNamesReachTheFileSystemAsUtf16) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string name = "Zażółć 你好 ü.dat";
    ASSERT_TRUE(writeFileAtomic(dir.filePath(name), "bytes"));
    EXPECT_EQ(readFile(dir.filePath(name)), "bytes");
    std::string listed;
    for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(dir.path())))
        listed = utf8FromPath(entry.path().filename());
    EXPECT_EQ(listed, name);
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

// Replacing a file another program holds open fails as "in use", apart from a name the system
// refuses for other reasons (a folder there; Wine, unlike Windows, replaces read-only files);
// neither leaves the temporary behind.
TEST(Files, AFileInUseIsToldApartFromAccessDenied) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string held = dir.filePath("game.exe");
    const std::string folder = dir.filePath("data");
    ASSERT_TRUE(writeFileAtomic(held, "old"));
    ASSERT_TRUE(std::filesystem::create_directory(pathFromUtf8(folder)));

    HeldOpen holder(held);
    ASSERT_TRUE(holder.isOpen());
    std::string error;
    EXPECT_FALSE(writeFileAtomic(held, "new", &error));
    EXPECT_EQ(error, "File in use by another program");
    EXPECT_TRUE(fileInUse(held));

    EXPECT_FALSE(writeFileAtomic(folder, "new", &error));
    EXPECT_EQ(error, "Permission denied");
    EXPECT_FALSE(fileInUse(folder));
    EXPECT_EQ(filesIn(dir.path()), 2u);

    // The descriptor-level rename tells them apart by the system's number.
    const std::string replacement = dir.filePath("replacement");
    ASSERT_TRUE(writeFileAtomic(replacement, "new"));
    EXPECT_FALSE(renameFile(replacement, held));
    EXPECT_EQ(lastErrorCode(), std::to_string(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(renameFile(replacement, folder));
    EXPECT_EQ(lastErrorCode(), std::to_string(ERROR_ACCESS_DENIED));
    EXPECT_EQ(readFile(held), "old");
    ASSERT_TRUE(removeFile(replacement));

    holder.close();
    EXPECT_FALSE(fileInUse(held));
    EXPECT_TRUE(writeFileAtomic(held, "new", &error)) << error;
    EXPECT_EQ(readFile(held), "new");
}

/*
 * Exercises the message sinks, process exit, clock, threads, UI call queue, text conversion, file
 * calls and command line quoting through their public functions. Cases that differ only in data
 * sit in tables of input and expected result, walked by one loop. The message sink is shared by
 * the whole process, so a test that depends on it installs the one it needs first. Where threads
 * are involved, their plain variables are read only after a join or wait, which makes the writes
 * visible. File tests work in a temporary folder of their own and check contents, return values
 * and errno.
 */
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/QueueUiThread.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

TEST(MessageBox, RecordingSinkRecordsFromAnyThreadAndAnswersInOrder) {
    RecordingMessageSink sink;
    // Declared after the sink, so it is destroyed first and the sink outlives its installation.
    ScopedMessageSink scope(&sink);
    // One answer is prepared for two questions: the first call uses it up, the second falls back
    // to the default.
    sink.setNextAnswer(MsgResult::No);
    MsgResult first{}, second{};
    std::thread worker([&] {
        first = showMessage("text", "caption", MsgIcon::Error, MsgButtons::YesNo);
        second = showMessage("t2", "c2", MsgIcon::Warning, MsgButtons::YesNo);
    });
    // The join must come before first and second are read, as the worker writes them without a
    // lock.
    worker.join();
    EXPECT_EQ(first, MsgResult::No);
    EXPECT_EQ(second, MsgResult::Yes); // default button once prepared answers run out
    const auto records = sink.records();
    // An assertion that stops the test, because the lines below index into the records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "text");
    EXPECT_EQ(records[0].caption, "caption");
    EXPECT_EQ(records[0].icon, MsgIcon::Error);
    EXPECT_EQ(records[1].icon, MsgIcon::Warning);
}

TEST(MessageBox, EscapeForLineNeutralisesControlCharacters) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "plain text"},
        {"Downloading ż.txt", "Downloading ż.txt"},
        {"a\nb", "a\\nb"},
        {"\x1b[2J", "\\u001b[2J"},
        {"back\\slash", "back\\\\slash"},
        {"\u202e"
         "x",
         "\\u202ex"},
        // C1 controls, the line and paragraph separators, other invisible format characters.
        {"a\u0085b\u2028c\u2029d", "a\\u0085b\\u2028c\\u2029d"},
        {"\u200bzero\ufeff", "\\u200bzero\\ufeff"},
        {"tab\tcr\r\x7f", "tab\\tcr\\r\\u007f"},
        // Outside the basic plane nothing is escaped.
        {"\U0001F600", "\U0001F600"},
        // Bytes that are not UTF-8 (a stray continuation, a cut sequence, an overlong form).
        {"a\x80z", "a\\x80z"},
        {"\xe4\xbd", "\\xe4\\xbd"},
        {"\xc0\xaf", "\\xc0\\xaf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeForLine(c.in), c.out) << c.in;
}

TEST(MessageBox, DefaultSinkWritesOneEscapedLineAndAnswersWithTheDefaultButton) {
    // Passing null puts the default sink in place, whatever was installed before.
    setMessageSink(nullptr);
    ::testing::internal::CaptureStderr();
    const MsgResult answer =
        showMessage("two\nlines", "Cap\x1b", MsgIcon::Warning, MsgButtons::YesNo);
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, MsgResult::Yes);
    // The line break inside the text comes out as a backslash and an n, so the only real one is
    // that which ends the line.
    EXPECT_EQ(line, "[warning] Cap\\u001b: two\\nlines\n");
}

TEST(Process, EndProcessEndsWithTheGivenCode) {
    // The call ends its process, so GoogleTest runs it in a child and looks at the exit code
    // there.
    EXPECT_EXIT(endProcess(7), ::testing::ExitedWithCode(7), "");
}

TEST(Clock, IsMonotonic) {
    const int64_t a = tickCount();
    const int64_t b = tickCount();
    // Equal values are allowed: both calls may fall into the same tick.
    EXPECT_LE(a, b);
}

namespace {

// A thread whose run() records what happened and then stays inside until release is set, so a test
// can look at the running state without a race. Its release flag must be set once it has been
// started, or the destructor waits for ever.
class CountingThread : public Thread {
public:
    // The wait belongs in this destructor and not only in the base: run() uses the members below,
    // which are gone by the time the base destructor runs.
    ~CountingThread() override { wait(); }
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    // This field and waitInsideRunReturned are not atomic; the thread writes them, and others may
    // read them only after wait() has returned.
    std::thread::id ranOn;
    bool waitInsideRunReturned = false;

protected:
    void run() override {
        ranOn = std::this_thread::get_id();
        ++runs;
        wait(); // on its own thread: must not block
        waitInsideRunReturned = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

} // namespace

TEST(Thread, RunsOnceOnItsOwnThreadAndReportsItsState) {
    CountingThread thread;
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(thread.isFinished());
    thread.wait(); // never started: returns at once
    thread.start();
    thread.start(); // at most once
    // Holds even if the new thread has not reached run() yet, and cannot turn false early, because
    // release is still unset.
    EXPECT_TRUE(thread.isRunning());
    EXPECT_FALSE(thread.isFinished());
    thread.release = true;
    // Two waiters at once: both return after run() did.
    std::thread other([&] { thread.wait(); });
    thread.wait();
    other.join();
    EXPECT_TRUE(thread.isFinished());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.runs, 1);
    EXPECT_NE(thread.ranOn, std::this_thread::get_id());
    // Had wait() blocked on its own thread, run() would never have ended and the test would hang
    // before this line.
    EXPECT_TRUE(thread.waitInsideRunReturned);
    // release is still true, so a wrong second run would end by itself and show up as a count of
    // 2.
    thread.start(); // a finished thread does not run again
    thread.wait();
    EXPECT_EQ(thread.runs, 1);
}

TEST(QueueUiThread, CallsRunOnTheOwnerInOrderAndSyncWaitsForThem) {
    std::vector<int> order;
    std::thread::id ranOn;
    std::atomic<bool> syncReturned{false};
    {
        // The constructing thread becomes the owner. The inner block destroys the queue before the
        // final look at the order.
        platform::QueueUiThread ui;
        EXPECT_TRUE(ui.isCurrent());
        // On the owner itself a sync call runs at once.
        ui.sync([&] { order.push_back(0); });
        std::thread caller([&] {
            EXPECT_FALSE(ui.isCurrent());
            // A call from another thread returns 0 at once and must not take anything from the
            // queue.
            EXPECT_EQ(ui.runPending(), 0u); // only the owner runs calls
            ui.post([&] { order.push_back(1); });
            ui.sync([&] {
                order.push_back(2);
                ranOn = std::this_thread::get_id();
            });
            syncReturned = true;
        });
        size_t ran = 0;
        // The owner has to run calls before it joins: the caller is blocked in sync() until its
        // call has run, so joining first would deadlock. Two calls are expected, the post and the
        // sync, in one round or in two.
        while (ran < 2)
            ran += ui.runPending(std::chrono::milliseconds(50));
        caller.join();
        EXPECT_TRUE(syncReturned);
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    }
    // 0 ran directly on the owner, 1 was posted and 2 was the sync call, which may not overtake
    // the post queued before it.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(Utf, ConvertsBothWaysAndReplacesEachBadSequenceOnce) {
    // The row with a NUL gives its length, since a string built from the bare literal would stop
    // at the NUL.
    const struct {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    } wellFormed[] = {
        {"empty", "", u""},
        {"ASCII", "abc", u"abc"},
        {"two, three and four bytes", "ż你\U0001F600", u"ż你\U0001F600"},
        {"a NUL inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : wellFormed) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(isValidUtf8(c.utf8));
        EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16);
        EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8);
    }
    // A sequence that starts correctly and is cut short counts as one error: e4 bd gives one
    // U+FFFD. Where the second byte is not allowed after the first, each byte is an error of its
    // own: ed a0 80 gives three, f4 90 80 80 gives four.
    const struct {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    } illFormed[] = {
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"cut three-byte sequence", "\xe4\xbd", u"\uFFFD"},
        {"cut sequence before ASCII", "\xe4\xbdz", u"\uFFFDz"},
        {"overlong slash", "\xc0\xaf", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead", "\xff", u"\uFFFD"},
    };
    // Only one direction is checked, as the original bytes cannot be recovered from U+FFFD.
    for (const auto& c : illFormed) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(isValidUtf8(c.utf8));
        EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16);
    }
    // Lone surrogates in UTF-16 become replacement characters too.
    EXPECT_EQ(utf8FromUtf16(std::u16string(1, char16_t(0xd800)) + u"x"), "\uFFFDx");
    EXPECT_EQ(utf8FromUtf16(u"x" + std::u16string(1, char16_t(0xdc00))), "x\uFFFD");
}

TEST(Files, ReadFileReturnsTheBytesOrTheReason) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    // Eight bytes with a NUL and an invalid UTF-8 byte: contents must pass through as raw bytes,
    // with no text handling.
    const std::string bytes("one\0two\xff", 8);
    ASSERT_TRUE(writeFileAtomic(dir.filePath("f"), bytes));
    EXPECT_EQ(readFile(dir.filePath("f")), bytes);
    std::string error;
    EXPECT_FALSE(readFile(dir.filePath("absent"), &error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST(Files, DescriptorCallsCreateAppendReplaceRenameAndRemoveUnderUtf8Names) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string name = dir.filePath("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5");
    const std::string other = dir.filePath("other");
    // closeFile() stands before ok in the last condition, so the descriptor is closed even when
    // writing or syncing failed. The result is true only if every step worked.
    auto writeAs = [](const std::string& path, OpenFor how, std::string_view bytes) {
        const int fd = openFile(path, how);
        const bool ok = fd >= 0 && writeAll(fd, bytes) && syncFile(fd);
        return fd >= 0 && closeFile(fd) && ok;
    };
    ASSERT_TRUE(writeAs(name, OpenFor::CreateNew, "one"));
    EXPECT_EQ(openFile(name, OpenFor::CreateNew), -1);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_TRUE(writeAs(name, OpenFor::Append, "+two"));
    EXPECT_EQ(readFile(name), "one+two");
    ASSERT_TRUE(writeAs(other, OpenFor::Replace, "old and long"));
    // Shorter than what is there: without truncation the file would read "new and long".
    ASSERT_TRUE(writeAs(other, OpenFor::Replace, "new"));
    EXPECT_EQ(readFile(other), "new");
    // A single write says how much of it went out.
    const int some = openFile(other, OpenFor::Append);
    ASSERT_GE(some, 0);
    // The result is the number of bytes written, 5 for "+some"; an empty write gives 0, which is
    // not an error.
    EXPECT_EQ(writeSome(some, "+some"), 5);
    EXPECT_EQ(writeSome(some, ""), 0);
    ASSERT_TRUE(closeFile(some));
    EXPECT_EQ(readFile(other), "new+some");

    // The rename replaces what stands at the new name.
    ASSERT_TRUE(renameFile(name, other));
    EXPECT_EQ(readFile(other), "one+two");
    EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(name)));

    // After the rename nothing stands at name, so it serves as the missing file. The folder row
    // needs a check in openFile() itself on Linux, where the system lets a folder be opened for
    // reading.
    const struct {
        const char* what;
        std::function<bool()> call;
        int error;
    } refusals[] = {
        {"read a missing file", [&] { return openFile(name, OpenFor::Read) >= 0; }, ENOENT},
        {"read a folder", [&] { return openFile(dir.path(), OpenFor::Read) >= 0; }, EISDIR},
        {"remove a missing file", [&] { return removeFile(name); }, ENOENT},
        {"rename a missing file", [&] { return renameFile(name, other); }, ENOENT},
        {"make a folder that exists", [&] { return makeFolder(dir.path()); }, EEXIST},
    };
    for (const auto& r : refusals) {
        // Cleared before each call, so that a number left by the row before cannot pass for this
        // one's.
        errno = 0;
        EXPECT_FALSE(r.call()) << r.what;
        EXPECT_EQ(errno, r.error) << r.what;
    }
    const int reading = openFile(other, OpenFor::Read);
    ASSERT_GE(reading, 0);
    errno = 0;
    // The descriptor was opened for reading only, so the system refuses the write with EBADF
    // although the descriptor is valid.
    EXPECT_EQ(writeSome(reading, "x"), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(closeFile(reading));

    ASSERT_TRUE(makeFolder(dir.filePath("sub")));
    EXPECT_TRUE(std::filesystem::is_directory(pathFromUtf8(dir.filePath("sub"))));
    ASSERT_TRUE(removeFile(other));
    EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(other)));
}

TEST(CommandLine, QuotesWhatTheRuntimeWouldSplitOrDrop) {
    const struct {
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {{"prog", "plain", "x=1"}, "prog plain x=1"},
        {{"prog", ""}, "prog \"\""},
        {{"prog", "two words", "tab\there"}, "prog \"two words\" \"tab\there\""},
        {{"prog", "say \"hi\""}, "prog \"say \\\"hi\\\"\""},
        // Backslashes are doubled only where a quote follows them.
        {{"prog", "C:\\dir\\", "a b\\"}, "prog C:\\dir\\ \"a b\\\\\""},
        {{"prog", "a\\\"b c"}, "prog \"a\\\\\\\"b c\""},
        {{"prog", "\xc3\xa9 \xe6\x97\xa5"}, "prog \"\xc3\xa9 \xe6\x97\xa5\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowsCommandLine(c.arguments), c.line) << c.line;
}

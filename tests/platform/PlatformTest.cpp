#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/UiThread.h"
#include "support/TestUtil.h"

#include <QFileInfo>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;

TEST(UiThread, SyncFromWorkerWaitsUntilTheCallRanOnTheWindowThread) {
    QObject context;
    UiThread ui(&context);
    std::atomic<bool> ranOnUi{false};
    std::atomic<bool> returned{false};
    int value = 0;
    std::thread worker([&] {
        ui.sync([&] {
            ranOnUi = QThread::currentThread() == context.thread();
            value = 42;
        });
        // The call has completed before sync returns.
        EXPECT_EQ(value, 42);
        returned = true;
    });
    ASSERT_TRUE(testutil::spinUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnUi);
}

TEST(UiThread, SyncOnTheWindowThreadRunsDirectly) {
    QObject context;
    UiThread ui(&context);
    bool ran = false;
    ui.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(UiThread, PostedCallsRunInOrderOnTheWindowThread) {
    QObject context;
    UiThread ui(&context);
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            ui.post([&order, i] { order.push_back(i); });
    });
    worker.join();
    ASSERT_TRUE(testutil::spinUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MessageBox, RecordingSinkRecordsFromAnyThreadAndAnswersInOrder) {
    RecordingMessageSink sink;
    ScopedMessageSink scope(&sink);
    sink.setNextAnswer(MsgResult::No);
    MsgResult first{}, second{};
    std::thread worker([&] {
        first = showMessage("text", "caption", MsgIcon::Error, MsgButtons::YesNo);
        second = showMessage("t2", "c2", MsgIcon::Warning, MsgButtons::YesNo);
    });
    worker.join();
    EXPECT_EQ(first, MsgResult::No);
    EXPECT_EQ(second, MsgResult::Yes); // default button once prepared answers run out
    const auto records = sink.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "text");
    EXPECT_EQ(records[0].caption, "caption");
    EXPECT_EQ(records[0].icon, MsgIcon::Error);
    EXPECT_EQ(records[1].icon, MsgIcon::Warning);
}

TEST(MessageBox, EscapeForLineNeutralisesControlCharacters) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"plain text", "plain text"},
        {QString::fromUtf8("Downloading ż.txt"), QString::fromUtf8("Downloading ż.txt")},
        {"a\nb", "a\\nb"},
        {"\x1b[2J", "\\u001b[2J"},
        {"back\\slash", "back\\\\slash"},
        {QString(QChar(0x202e)) + "x", "\\u202ex"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeForLine(c.in), c.out) << c.in.toStdString();
}

TEST(Process, ExecutablePathNamesThisTestBinary) {
    EXPECT_TRUE(QFileInfo(executablePath()).isExecutable());
    EXPECT_TRUE(executableDir().endsWith('/'));
    EXPECT_EQ(executableDir() + executableName(), executablePath());
}

TEST(Process, EndProcessEndsWithTheGivenCode) {
    EXPECT_EXIT(endProcess(7), ::testing::ExitedWithCode(7), "");
}

TEST(Clock, IsMonotonic) {
    const int64_t a = tickCount();
    const int64_t b = tickCount();
    EXPECT_LE(a, b);
}

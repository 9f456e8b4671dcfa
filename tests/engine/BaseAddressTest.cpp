#include "engine/DownloaderThread.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "support/RecordingView.h"

#include <gtest/gtest.h>

using platform::MsgIcon;

TEST(EngineStart, BaseAddressWithoutFinalSlashShowsTheBoxAndRunsNothing) {
    for (const char* address : {"http://127.0.0.1/updates", ""}) {
        SCOPED_TRACE(address);
        platform::RecordingMessageSink sink;
        platform::ScopedMessageSink scope(&sink);
        testsupport::RecordingView view;
        DownloadSettings s;
        s.baseUrl = address;
        view.fill(s);
        int64_t stamp = 0;
        TDownloaderThread thr(s, nullptr, &stamp);

        const auto boxes = sink.records();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Address is not ending with \"/\"! (Did you use Tallowin?)");
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
        EXPECT_TRUE(thr.isFinished());
        EXPECT_EQ(thr.Outcome().kind, RunOutcome::Kind::Failed);
        EXPECT_EQ(thr.Outcome().failure, RunOutcome::Failure::BadBaseAddress);
        EXPECT_FALSE(thr.Outcome().endsLauncher());

        // Nothing of a run happens: no control is touched, no further box.
        thr.start();
        thr.wait();
        EXPECT_TRUE(thr.isFinished());
        EXPECT_TRUE(view.log.entries().empty());
        EXPECT_EQ(sink.records().size(), 1u);
        EXPECT_EQ(thr.Outcome().failure, RunOutcome::Failure::BadBaseAddress);
    }

    // An address with its slash is taken: no box, the run is still to come.
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink scope(&sink);
    DownloadSettings s;
    s.baseUrl = "http://127.0.0.1/updates/";
    const TDownloaderThread thr(s, nullptr, nullptr);
    EXPECT_TRUE(sink.records().empty());
    EXPECT_FALSE(thr.isFinished());
    EXPECT_NE(thr.Outcome().failure, RunOutcome::Failure::BadBaseAddress);
}

TEST(EngineStart, FrontEndEndsWithCodeOneOnABadBaseAddress) {
    for (const char* address : {"http://127.0.0.1/updates", ""}) {
        DownloadSettings s;
        s.baseUrl = address;
        EXPECT_EXIT(
            {
                platform::setMessageSink(nullptr); // boxes go to standard error
                const TDownloaderThread thr(s, nullptr, nullptr);
                // As the launcher and qm-update do with the outcome.
                if (thr.Outcome().failure == RunOutcome::Failure::BadBaseAddress)
                    platform::endProcess(1);
                platform::endProcess(0);
            },
            ::testing::ExitedWithCode(1),
            "\\[error\\] Error: Address is not ending with \"/\"! \\(Did you use Tallowin\\?\\)")
            << address;
    }
}

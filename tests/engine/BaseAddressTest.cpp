#include "engine/Updater.h"
#include "frontend/ViewEvents.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "support/RecordingView.h"

#include <gtest/gtest.h>

using platform::MsgIcon;

TEST(EngineStart, BaseAddressWithoutFinalSlashShowsTheBoxAndRunsNothing) {
    for (const char* address : {"http://127.0.0.1/updates", ""}) {
        SCOPED_TRACE(address);
        platform::RecordingMessageSink sink;
        testsupport::RecordingView view;
        // The run's boxes reach the sink through its events, not the process-wide sink.
        ViewEvents events(view.views(), nullptr, nullptr, &sink);
        DownloadSettings s;
        s.baseUrl = address;
        Updater thr(s, events, 7);

        const auto boxes = sink.records();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Address is not ending with \"/\"! (Did you use Tallowin?)");
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_EQ(boxes[0].icon, MsgIcon::Error);

        // Nothing of a run happens: no control is touched, no further box.
        EXPECT_FALSE(thr.start());
        const RunOutcome outcome = thr.wait();
        EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
        EXPECT_EQ(outcome.failure, RunOutcome::Failure::BadBaseAddress);
        EXPECT_FALSE(outcome.endsLauncher());
        EXPECT_EQ(outcome.installStamp, 7);
        EXPECT_TRUE(view.log.entries().empty());
        EXPECT_EQ(sink.records().size(), 1u);
    }

    // An address with its slash is taken: no box, and nothing runs before start().
    platform::RecordingMessageSink sink;
    testsupport::RecordingView view;
    ViewEvents events(view.views(), nullptr, nullptr, &sink);
    DownloadSettings s;
    s.baseUrl = "http://127.0.0.1/updates/";
    const Updater thr(s, events, 0);
    EXPECT_TRUE(sink.records().empty());
    EXPECT_TRUE(view.log.entries().empty());
}

TEST(EngineStart, FrontEndEndsWithCodeOneOnABadBaseAddress) {
    for (const char* address : {"http://127.0.0.1/updates", ""}) {
        DownloadSettings s;
        s.baseUrl = address;
        EXPECT_EXIT(
            {
                platform::setMessageSink(nullptr); // boxes go to standard error
                testsupport::RecordingView view;
                ViewEvents events(view.views(), nullptr);
                Updater thr(s, events, 0);
                // As the launcher and qm-update do.
                if (!thr.start())
                    platform::endProcess(1);
                platform::endProcess(0);
            },
            ::testing::ExitedWithCode(1),
            "\\[error\\] Error: Address is not ending with \"/\"! \\(Did you use Tallowin\\?\\)")
            << address;
    }
}

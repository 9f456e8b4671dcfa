/*
 * Sets progress values on a transfer thread object and compares the exact sequence of calls that a
 * recording view logs. Field setters only store values; Refresh applies them to the view, while
 * label, button and taskbar-state calls need no later Refresh. The first two tests pass no window
 * thread, so everything runs on the calling thread. The last one issues the calls from a worker
 * and expects them to land, in order, on the test's own thread.
 */
#include "platform/MessageBox.h"
#include "support/QueueUiThread.h"
#include "support/RecordingView.h"
#include "support/RunTestUtil.h"
#include "transfer/TransferThread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using testsupport::RecordingView;
using Lines = std::vector<std::string>;

namespace {

class Reporting : public ::testing::Test {
protected:
    TransferSettings settings() {
        TransferSettings s;
        s.baseUrl = "http://127.0.0.1:9/";
        s.texts = &texts;
        return s;
    }

    // Declaration order matters: events is built from view and taskbar, so both must come before
    // it. settings() hands out a pointer to texts, which therefore has to outlive the thread
    // object using it.
    RecordingView view;
    TextList texts{enginetest::statusTexts()};
    platform::TaskbarProgress* taskbar = &view.taskbar;
    // Without a window thread: applied on the calling thread.
    ViewEvents events{view.views(), nullptr, &taskbar};
};

} // namespace

TEST_F(Reporting, SettersChainKeepTheLastValueAndOneRefreshAppliesThemInTheFixedOrder) {
    TTransferThread thr(settings(), events);
    // Set in the reverse of the applied order, some twice.
    thr.fields()
        .SetSpeedText("1 KB/s")
        .SetSizeText("first")
        .SetSizeText("0 MB of 3 MB (0%)")
        .SetStatusText("Checking files")
        .SetTotalMax(40)
        .SetTotalPosition(2)
        .SetFileMax(9)
        .SetFilePosition(1)
        .SetFilePosition(3);
    thr.Refresh();
    // The taskbar entry reads 2/100, not 2/40, because the position is applied before the new
    // maximum and the bar still has its initial maximum of 100.
    EXPECT_EQ(view.log.entries(),
              Lines({"file.position=3", "file.max=9", "total.position=2", "taskbar.value=2/100",
                     "total.max=40", "status.caption=Checking files",
                     "size.caption=0 MB of 3 MB (0%)", "speed.caption=1 KB/s"}));

    // The refresh took the changes: nothing changes on screen, no taskbar call.
    view.log.clear();
    thr.Refresh();
    EXPECT_TRUE(view.log.entries().empty());
}

TEST_F(Reporting, TaskbarGetsTheTotalBarAsItStands) {
    TTransferThread thr(settings(), events);
    thr.fields().SetTotalPosition(0).SetTotalMax(500);
    thr.Refresh();
    // Only the position changes here, so the taskbar now sees the maximum left by the previous
    // refresh: 7/500.
    thr.fields().SetTotalPosition(7);
    thr.Refresh();
    EXPECT_EQ(view.log.entries(), Lines({"total.position=0", "taskbar.value=0/100", "total.max=500",
                                         "total.position=7", "taskbar.value=7/500"}));

    // Without a taskbar interface (null pointer, or no pointer at all) the bars still move.
    platform::TaskbarProgress* none = nullptr;
    for (platform::TaskbarProgress* const* address :
         {&none, static_cast<decltype(&none)>(nullptr)}) {
        view.log.clear();
        ViewEvents bareEvents(view.views(), nullptr, address);
        TTransferThread bare(settings(), bareEvents);
        bare.fields().SetTotalPosition(5).SetTotalMax(6);
        bare.Refresh();
        // With no taskbar to receive it, this call must return normally and add nothing to the
        // log.
        bare.SetTaskbarState(platform::TaskbarState::Normal);
        EXPECT_EQ(view.log.entries(), Lines({"total.position=5", "total.max=6"}));
    }
}

TEST_F(Reporting, LabelChangesButtonsAndFieldsLandOnTheWindowThreadInOrder) {
    testsupport::QueueUiThread ui;
    ViewEvents onWindow(view.views(), &ui, &taskbar);
    TTransferThread thr(settings(), onWindow);
    ASSERT_TRUE(enginetest::runOnWorker([&] {
        thr.ShowStatusOf(StatusText::Downloading, "a.txt");
        thr.SetSizeLabelVisible(true);
        thr.SetSpeedLabelVisible(false);
        thr.Refresh();
        thr.RefreshButtons(true);
        thr.SetTaskbarState(platform::TaskbarState::NoProgress);
    }));
    // The tag is logged first but its caption only after both visibility changes, since the
    // caption is a field that waits for Refresh.
    EXPECT_EQ(view.log.entries(), Lines({"status.tag=-4", "size.visible=1", "speed.visible=0",
                                         "status.caption=Downloading a.txt", "start.enabled=1",
                                         "fullcheck.enabled=1", "taskbar.state=none"}));
    EXPECT_TRUE(view.log.callsOffThread(std::this_thread::get_id()).empty());
}

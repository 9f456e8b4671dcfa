#pragma once
// The window side of a transfer or engine test: recording controls, the status texts, this
// test's thread as the window's thread (calls queue up and run while the test spins), the
// run's events turned into calls on the controls, and a sink that records the run's message
// boxes instead of showing them.
#include "frontend/ViewEvents.h"
#include "platform/MessageBox.h"
#include "support/QueueUiThread.h"
#include "support/RecordingView.h"
#include "support/RunTestUtil.h"
#include "transfer/TransferSettings.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace enginetest {

class WindowFixture : public ::testing::Test {
protected:
    void TearDown() override {
        if (!previousDir_.empty()) {
            std::error_code ec;
            std::filesystem::current_path(previousDir_, ec);
        }
    }

    // Makes `dir` the working directory until TearDown.
    bool enterDir(const std::string& dir) {
        std::error_code ec;
        previousDir_ = std::filesystem::current_path(ec);
        std::filesystem::current_path(std::filesystem::path(dir), ec);
        return !ec;
    }

    // Settings with `baseUrl` and the texts.
    template <typename Settings> Settings windowSettings(const std::string& baseUrl) {
        Settings s;
        s.baseUrl = baseUrl;
        s.texts = &texts;
        return s;
    }

    testsupport::RecordingView view;
    TextList texts{statusTexts()};
    platform::TaskbarProgress* taskbar = &view.taskbar;
    testsupport::QueueUiThread ui;
    platform::RecordingMessageSink sink;
    // After `sink`: boxes from outside a run go back to the previous sink before it is gone.
    platform::ScopedMessageSink scope{&sink};
    // Boxes go to the process-wide sink: `sink`, or standard error in a death test.
    ViewEvents events{view.views(), &ui, &taskbar};
    // The same, applied on the calling thread (for transfer objects driven directly).
    ViewEvents directEvents{view.views(), nullptr, &taskbar};

private:
    std::filesystem::path previousDir_;
};

} // namespace enginetest

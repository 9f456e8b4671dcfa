#pragma once
// The window side of an engine test: recording controls, the status texts, this test's thread
// as the window's thread, and a sink that records message boxes instead of showing them.
#include "EngineTestUtil.h"
#include "engine/DownloaderThread.h"
#include "platform/MessageBox.h"
#include "support/RecordingView.h"

#include <QDir>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>

namespace enginetest {

class EngineFixture : public ::testing::Test {
protected:
    void TearDown() override {
        if (!previousDir_.isEmpty())
            QDir::setCurrent(previousDir_);
    }

    // Makes `dir` the working directory until TearDown.
    bool enterDir(const QString& dir) {
        previousDir_ = QDir::currentPath();
        return QDir::setCurrent(dir);
    }

    // Settings with the recording controls, the texts and the window's thread.
    DownloadSettings windowSettings(const QString& baseUrl) {
        DownloadSettings s;
        s.baseUrl = baseUrl;
        view.fill(s);
        s.texts = &texts;
        s.ui = &ui;
        return s;
    }
    std::unique_ptr<TDownloaderThread> makeThread(const DownloadSettings& s) {
        return std::make_unique<TDownloaderThread>(true, s, &taskbar, &stamp);
    }
    // Starts `thr`; this thread serves the window's calls until it has finished.
    static bool runToEnd(TDownloaderThread& thr) {
        thr.start();
        const bool finished = testutil::spinUntil([&] { return thr.isFinished(); }, 60000);
        // Let the last queued calls land.
        testutil::spinUntil([] { return false; }, 20);
        return finished;
    }

    testsupport::RecordingView view;
    TextList texts{statusTexts()};
    platform::TaskbarProgress* taskbar = &view.taskbar;
    int64_t stamp = 0;
    QObject context;
    platform::UiThread ui{&context};
    platform::RecordingMessageSink sink;
    // After `sink`: boxes go back to the previous sink before it is gone.
    platform::ScopedMessageSink scope{&sink};

private:
    QString previousDir_;
};

} // namespace enginetest

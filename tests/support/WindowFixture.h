#pragma once
// The window side of a transfer or engine test: recording controls, the status texts, this
// test's thread as the window's thread, and a sink that records message boxes instead of
// showing them.
#include "platform/MessageBox.h"
#include "platform/UiThread.h"
#include "support/RecordingView.h"
#include "support/RunTestUtil.h"
#include "transfer/TransferSettings.h"

#include <QDir>
#include <QObject>

#include <gtest/gtest.h>

namespace enginetest {

class WindowFixture : public ::testing::Test {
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

    // `settings` pointed at the recording controls, the texts and the window's thread.
    template <typename Settings> Settings windowSettings(const QString& baseUrl) {
        Settings s;
        s.baseUrl = baseUrl;
        view.fill(s);
        s.texts = &texts;
        s.ui = &ui;
        return s;
    }

    testsupport::RecordingView view;
    TextList texts{statusTexts()};
    platform::TaskbarProgress* taskbar = &view.taskbar;
    QObject context;
    platform::UiThread ui{&context};
    platform::RecordingMessageSink sink;
    // After `sink`: boxes go back to the previous sink before it is gone.
    platform::ScopedMessageSink scope{&sink};

private:
    QString previousDir_;
};

} // namespace enginetest

#pragma once
// An engine test: the recording window (WindowFixture) and the runs made with it.
#include "engine/DownloaderThread.h"
#include "support/WindowFixture.h"

#include <memory>
#include <string>

namespace enginetest {

class EngineFixture : public WindowFixture {
protected:
    // Settings with the recording controls, the texts and the window's thread.
    DownloadSettings windowSettings(const std::string& baseUrl) {
        return WindowFixture::windowSettings<DownloadSettings>(baseUrl);
    }
    std::unique_ptr<TDownloaderThread> makeThread(const DownloadSettings& s) {
        return std::make_unique<TDownloaderThread>(s, &taskbar, &stamp);
    }
    // Starts `thr`; this thread serves the window's calls until it has finished.
    static bool runToEnd(TDownloaderThread& thr) {
        thr.start();
        const bool finished = testutil::spinUntil([&] { return thr.isFinished(); }, 60000);
        // Let the last queued calls land.
        testutil::spinUntil([] { return false; }, 20);
        return finished;
    }

    int64_t stamp = 0;
};

} // namespace enginetest

#pragma once
// An engine test: the recording window (WindowFixture) and the runs made with it.
#include "engine/Updater.h"
#include "support/WindowFixture.h"

#include <atomic>
#include <memory>
#include <string>

namespace enginetest {

// A run and, once runToEnd has seen it end, its outcome.
struct EngineRun {
    EngineRun(const DownloadSettings& s, UpdaterEvents& events, int64_t stamp)
        : updater(s, events, stamp) {}
    RunOutcome Outcome() const { return outcome; }
    Updater updater;
    RunOutcome outcome;
};

class EngineFixture : public WindowFixture {
protected:
    DownloadSettings windowSettings(const std::string& baseUrl) {
        return WindowFixture::windowSettings<DownloadSettings>(baseUrl);
    }
    // A run from the folder's stamp `stamp`.
    std::unique_ptr<EngineRun> makeThread(const DownloadSettings& s) {
        return std::make_unique<EngineRun>(s, events, stamp);
    }
    // Starts `run`; this thread serves the window's calls until it has ended. `stamp` then
    // holds the stamp the run left.
    bool runToEnd(EngineRun& run) {
        std::atomic<bool> ended{false};
        events.onEnded = [&ended](const RunOutcome&) { ended = true; };
        const bool finished =
            !run.updater.start() || testutil::spinUntil([&] { return ended.load(); }, 60000);
        // Let the last queued calls land.
        testutil::spinUntil([] { return false; }, 20);
        events.onEnded = nullptr;
        run.outcome = run.updater.wait();
        stamp = run.outcome.installStamp;
        return finished;
    }

    int64_t stamp = 0;
};

} // namespace enginetest

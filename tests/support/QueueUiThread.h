#pragma once
// The window's thread of a test without a window: calls queue up and the thread that made the
// object (the test's thread) runs them in runPending(), which testutil::spinUntil calls for every
// QueueUiThread of the spinning thread.
//
//   testsupport::QueueUiThread ui;             // owned by this thread
//   settings.ui = &ui;
//   thread.start();
//   testutil::spinUntil([&] { return thread.isFinished(); });   // runs the run's calls here
#include "platform/QueueUiThread.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace testsupport {

// platform::QueueUiThread that testutil::spinUntil finds: every instance owned by the spinning
// thread has its calls run.
class QueueUiThread : public platform::QueueUiThread {
public:
    QueueUiThread() {
        std::lock_guard lock(registryMutex());
        registry().push_back(this);
    }
    ~QueueUiThread() override {
        std::lock_guard lock(registryMutex());
        auto& all = registry();
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }

    // Runs the pending calls of every QueueUiThread owned by the calling thread; with none
    // pending, waits up to `wait` for calls to arrive (on the first of them). Returns how many
    // ran.
    static size_t runAllPending(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        std::vector<const QueueUiThread*> mine;
        {
            std::lock_guard lock(registryMutex());
            for (const QueueUiThread* ui : registry()) {
                if (ui->isCurrent())
                    mine.push_back(ui);
            }
        }
        size_t ran = 0;
        for (const QueueUiThread* ui : mine)
            ran += ui->runPending();
        if (ran == 0 && !mine.empty() && wait.count() > 0)
            ran += mine.front()->runPending(wait);
        return ran;
    }

private:
    // Instances are made and destroyed on the test's thread, but runAllPending may be asked
    // from any thread.
    static std::mutex& registryMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<const QueueUiThread*>& registry() {
        static std::vector<const QueueUiThread*> all;
        return all;
    }
};

} // namespace testsupport

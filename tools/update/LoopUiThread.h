#pragma once
// qm-update's window thread: the thread that made the object (main) runs the calls the run
// sends it, in the order they came, inside run(), along with a timer for redrawing.
#include "platform/UiThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace update {

class LoopUiThread : public platform::UiThread {
public:
    LoopUiThread();
    // Calls still queued are dropped; a sync() caller still waiting is released.
    ~LoopUiThread() override;
    LoopUiThread(const LoopUiThread&) = delete;
    LoopUiThread& operator=(const LoopUiThread&) = delete;

    void sync(const std::function<void()>& call) const override;
    void post(std::function<void()> call) const override;
    bool isCurrent() const override;

    // On the owning thread: runs the queued calls as they come, and `tick` every `interval`
    // (none when it is empty or the interval is not positive), until `done` holds; then the
    // calls queued until that moment.
    void run(const std::function<bool()>& done, std::chrono::milliseconds interval,
             const std::function<void()>& tick);

private:
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
    };
    struct Call {
        std::function<void()> run;
        std::shared_ptr<Done> done; // set for sync() calls
    };
    static void finish(Call& call);
    // Runs what is queued; false when nothing was.
    bool runQueued() const;

    std::thread::id owner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    mutable std::deque<Call> queue_;
    bool closed_ = false;
};

} // namespace update

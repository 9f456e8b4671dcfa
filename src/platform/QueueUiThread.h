#pragma once
// The window's thread of a front end without a window toolkit: calls queue up and the thread
// that made the object runs them in runPending(). qm-update's loop and the tests' spinning
// are built on it.
//
// The hand-over goes through a std::mutex, so thread checkers see that what the caller did
// before queuing happens before the call, and the call before sync() returns.
#include "platform/UiThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class QueueUiThread : public UiThread {
public:
    QueueUiThread();
    // Queued calls that never ran are dropped; a sync() caller still waiting is released.
    ~QueueUiThread() override;
    QueueUiThread(const QueueUiThread&) = delete;
    QueueUiThread& operator=(const QueueUiThread&) = delete;

    void sync(const std::function<void()>& call) const override;
    void post(std::function<void()> call) const override;
    bool isCurrent() const override;

    // On the owning thread: runs the calls queued so far, oldest first, waiting up to `wait`
    // for the first one when none is there yet. Returns how many ran (0 on another thread).
    size_t runPending(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const;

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

    std::thread::id owner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    mutable std::deque<Call> queue_;
    bool closed_ = false;
};

} // namespace platform

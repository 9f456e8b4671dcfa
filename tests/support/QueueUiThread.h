#pragma once
// The window's thread of a test without a window: calls queue up and the thread that made the
// object (the test's thread) runs them in runPending(), which testutil::spinUntil calls for every
// QueueUiThread of the spinning thread.
//
//   testsupport::QueueUiThread ui;             // owned by this thread
//   settings.ui = &ui;
//   thread.start();
//   testutil::spinUntil([&] { return thread.isFinished(); });   // runs the run's calls here
//
// The hand-over goes through a std::mutex, so thread checkers see that what the caller did
// before queuing happens before the call, and the call before sync() returns.
#include "platform/UiThread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class QueueUiThread : public platform::UiThread {
public:
    QueueUiThread() : owner_(std::this_thread::get_id()) {
        std::lock_guard lock(registryMutex());
        registry().push_back(this);
    }
    // Queued calls that never ran are dropped; a sync() caller still waiting is released.
    ~QueueUiThread() override {
        {
            std::lock_guard lock(registryMutex());
            auto& all = registry();
            all.erase(std::remove(all.begin(), all.end(), this), all.end());
        }
        std::deque<Call> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(queue_);
        }
        for (Call& call : dropped)
            finish(call);
    }
    QueueUiThread(const QueueUiThread&) = delete;
    QueueUiThread& operator=(const QueueUiThread&) = delete;

    bool isCurrent() const override { return std::this_thread::get_id() == owner_; }

    void post(std::function<void()> call) const override {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            queue_.push_back(Call{std::move(call), nullptr});
        }
        arrived_.notify_all();
    }

    void sync(const std::function<void()>& call) const override {
        if (isCurrent()) {
            call();
            return;
        }
        auto done = std::make_shared<Done>();
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            queue_.push_back(Call{[&call] { call(); }, done});
        }
        arrived_.notify_all();
        std::unique_lock lock(done->mutex);
        done->cv.wait(lock, [&] { return done->finished; });
    }

    // On the owning thread: runs the calls queued so far, oldest first, waiting up to `wait`
    // for the first one when none is there yet. Returns how many ran.
    size_t runPending(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const {
        if (!isCurrent())
            return 0;
        std::deque<Call> calls;
        {
            std::unique_lock lock(mutex_);
            if (queue_.empty() && wait.count() > 0)
                arrived_.wait_for(lock, wait, [&] { return !queue_.empty(); });
            calls.swap(queue_);
        }
        for (Call& call : calls) {
            call.run();
            finish(call);
        }
        return calls.size();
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
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
    };
    struct Call {
        std::function<void()> run;
        std::shared_ptr<Done> done; // set for sync() calls
    };

    static void finish(Call& call) {
        if (!call.done)
            return;
        {
            // Under the lock, so that a caller about to wait cannot miss it.
            std::lock_guard lock(call.done->mutex);
            call.done->finished = true;
        }
        call.done->cv.notify_all();
    }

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

    std::thread::id owner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    mutable std::deque<Call> queue_;
    bool closed_ = false;
};

} // namespace testsupport

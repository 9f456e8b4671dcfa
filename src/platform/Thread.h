#pragma once
// A thread object in the style of the run's and the check workers' classes: constructed idle,
// started by start(), joined by wait(). A subclass that can be destroyed while running calls
// wait() in its own destructor, before its members go.
#include <atomic>
#include <mutex>
#include <thread>

namespace platform {

class Thread {
public:
    Thread() = default;
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts run() on a new thread; at most once.
    void start();
    // Blocks until run() has returned (at once when never started).
    void wait();
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    // run() has returned.
    bool isFinished() const { return finished_.load(std::memory_order_acquire); }

protected:
    virtual void run() = 0;

private:
    std::mutex joinMutex_; // start() and wait() from several threads
    bool started_ = false;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{false};
};

} // namespace platform

#include "Thread.h"

namespace platform {

namespace {

// The Thread whose run() the calling thread is in.
thread_local const Thread* current = nullptr;

} // namespace

Thread::~Thread() {
    // Normally the subclass has waited already; joining here keeps a forgotten wait() from
    // ending the process.
    wait();
}

void Thread::start() {
    std::lock_guard lock(joinMutex_);
    if (started_)
        return;
    started_ = true;
    running_.store(true, std::memory_order_release);
    thread_ = std::thread([this] {
        current = this;
        run();
        // Finished before not running: an observer never sees a thread that has neither
        // started nor finished once it was started.
        finished_.store(true, std::memory_order_release);
        running_.store(false, std::memory_order_release);
    });
}

void Thread::wait() {
    // From run() itself there is nothing to wait for; joining would deadlock.
    if (current == this)
        return;
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable())
        thread_.join();
}

} // namespace platform

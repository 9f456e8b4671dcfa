#include "LoopUiThread.h"

namespace update {

LoopUiThread::LoopUiThread() : owner_(std::this_thread::get_id()) {}

LoopUiThread::~LoopUiThread() {
    std::deque<Call> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    for (Call& call : dropped)
        finish(call);
}

bool LoopUiThread::isCurrent() const {
    return std::this_thread::get_id() == owner_;
}

void LoopUiThread::post(std::function<void()> call) const {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        queue_.push_back(Call{std::move(call), nullptr});
    }
    arrived_.notify_all();
}

void LoopUiThread::sync(const std::function<void()>& call) const {
    // A blocking call to one's own thread would never return.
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

void LoopUiThread::finish(Call& call) {
    if (!call.done)
        return;
    {
        // Under the lock, so that a caller about to wait cannot miss it.
        std::lock_guard lock(call.done->mutex);
        call.done->finished = true;
    }
    call.done->cv.notify_all();
}

bool LoopUiThread::runQueued() const {
    std::deque<Call> calls;
    {
        std::lock_guard lock(mutex_);
        calls.swap(queue_);
    }
    for (Call& call : calls) {
        call.run();
        finish(call);
    }
    return !calls.empty();
}

void LoopUiThread::run(const std::function<bool()>& done, std::chrono::milliseconds interval,
                       const std::function<void()>& tick) {
    using Clock = std::chrono::steady_clock;
    const bool ticking = tick && interval.count() > 0;
    Clock::time_point nextTick = Clock::now() + interval;
    // The run's thread ends without a call to say so: a short wait bounds how late its end is
    // seen.
    constexpr auto kPoll = std::chrono::milliseconds(10);
    while (!done()) {
        const bool ran = runQueued();
        if (ticking && Clock::now() >= nextTick) {
            tick();
            nextTick = Clock::now() + interval;
        }
        if (ran)
            continue;
        Clock::time_point wakeUp = Clock::now() + kPoll;
        if (ticking && nextTick < wakeUp)
            wakeUp = nextTick;
        std::unique_lock lock(mutex_);
        arrived_.wait_until(lock, wakeUp, [&] { return !queue_.empty(); });
    }
    runQueued();
}

} // namespace update

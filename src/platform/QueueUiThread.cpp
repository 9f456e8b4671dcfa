/*
 * Runs calls from other threads on the thread that built the object, whenever that thread calls
 * runPending(). post() queues and returns, while sync() waits until its call has run or the
 * destructor has dropped it. Once the queue is closed, nothing more is added to it.
 */
#include "QueueUiThread.h"

namespace platform {

QueueUiThread::QueueUiThread() : owner_(std::this_thread::get_id()) {}

QueueUiThread::~QueueUiThread() {
    std::deque<Call> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    // Dropped calls do not run, but sync() callers waiting for them must be woken.
    for (Call& call : dropped)
        finish(call);
}

bool QueueUiThread::isCurrent() const {
    return std::this_thread::get_id() == owner_;
}

void QueueUiThread::post(std::function<void()> call) const {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        queue_.push_back(Call{std::move(call), nullptr});
    }
    arrived_.notify_all();
}

void QueueUiThread::sync(const std::function<void()>& call) const {
    // A blocking call to one's own thread would never return.
    if (isCurrent()) {
        call();
        return;
    }
    // Shared, because the finishing thread still notifies after the waiter may have seen the flag
    // and returned.
    auto done = std::make_shared<Done>();
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        // Holding `call` by reference is enough: its caller stays here until it is finished.
        queue_.push_back(Call{[&call] { call(); }, done});
    }
    arrived_.notify_all();
    std::unique_lock lock(done->mutex);
    done->cv.wait(lock, [&] { return done->finished; });
}

size_t QueueUiThread::runPending(std::chrono::milliseconds wait) const {
    if (!isCurrent())
        return 0;
    std::deque<Call> calls;
    {
        std::unique_lock lock(mutex_);
        if (queue_.empty() && wait.count() > 0)
            arrived_.wait_for(lock, wait, [&] { return !queue_.empty(); });
        // Taking the whole queue lets calls run without the lock, so they can post; what they post
        // waits for the next runPending().
        calls.swap(queue_);
    }
    for (Call& call : calls) {
        call.run();
        finish(call);
    }
    return calls.size();
}

void QueueUiThread::finish(Call& call) {
    if (!call.done)
        return;
    {
        // Under the lock, so that a caller about to wait cannot miss it.
        std::lock_guard lock(call.done->mutex);
        call.done->finished = true;
    }
    call.done->cv.notify_all();
}

} // namespace platform

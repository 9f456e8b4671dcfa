#include "QtUiThread.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// Qt hands a queued call to the window's thread under its own locks, which thread checkers do
// not see. Posting under this lock and taking it before the call runs makes the hand-over
// visible to them: what the caller did before posting happens before the call.
std::mutex handOver;

// A refresh is usually back within tens of microseconds, less than it takes to put the caller to
// sleep and wake it again: it looks (yielding its processor) for that long before it sleeps.
constexpr std::chrono::microseconds kLookFor{150};

} // namespace

QtUiThread::QtUiThread(QObject* context) : context_(context) {}

bool QtUiThread::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

void QtUiThread::post(std::function<void()> call) const {
    std::lock_guard posting(handOver);
    QMetaObject::invokeMethod(
        context_,
        [call = std::move(call)] {
            { std::lock_guard received(handOver); }
            call();
        },
        Qt::QueuedConnection);
}

void QtUiThread::sync(const std::function<void()>& call) const {
    if (isCurrent()) {
        call();
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        std::atomic<bool> finished{false};
    };
    auto state = std::make_shared<Done>();
    std::unique_lock posting(handOver);
    QMetaObject::invokeMethod(
        context_,
        [state, &call] {
            { std::lock_guard received(handOver); }
            call();
            {
                // Under the lock, so that a caller about to wait cannot miss it.
                std::lock_guard lock(state->mutex);
                state->finished.store(true, std::memory_order_release);
            }
            state->cv.notify_all();
        },
        Qt::QueuedConnection);
    posting.unlock();
    const auto until = std::chrono::steady_clock::now() + kLookFor;
    while (std::chrono::steady_clock::now() < until) {
        if (state->finished.load(std::memory_order_acquire))
            return;
        std::this_thread::yield();
    }
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return state->finished.load(std::memory_order_acquire); });
}

} // namespace platform

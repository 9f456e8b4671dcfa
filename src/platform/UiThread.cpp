#include "UiThread.h"

#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// Qt hands a queued call to the window's thread under its own locks, which thread checkers do
// not see. Posting under this lock and taking it before the call runs makes the hand-over
// visible to them: what the caller did before posting happens before the call.
std::mutex handOver;

} // namespace

UiThread::UiThread(QObject* context) : context_(context) {}

bool UiThread::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

void UiThread::post(std::function<void()> call) const {
    std::lock_guard posting(handOver);
    QMetaObject::invokeMethod(
        context_,
        [call = std::move(call)] {
            { std::lock_guard received(handOver); }
            call();
        },
        Qt::QueuedConnection);
}

void UiThread::sync(const std::function<void()>& call) const {
    if (isCurrent()) {
        call();
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<Done>();
    std::unique_lock posting(handOver);
    QMetaObject::invokeMethod(
        context_,
        [state, &call] {
            { std::lock_guard received(handOver); }
            call();
            {
                std::lock_guard lock(state->mutex);
                state->done = true;
            }
            state->cv.notify_all();
        },
        Qt::QueuedConnection);
    posting.unlock();
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return state->done; });
}

} // namespace platform

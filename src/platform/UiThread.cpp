#include "UiThread.h"

#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {

UiThread::UiThread(QObject* context) : context_(context) {}

bool UiThread::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

void UiThread::post(std::function<void()> call) const {
    QMetaObject::invokeMethod(context_, std::move(call), Qt::QueuedConnection);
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
    QMetaObject::invokeMethod(
        context_,
        [state, &call] {
            call();
            {
                std::lock_guard lock(state->mutex);
                state->done = true;
            }
            state->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return state->done; });
}

} // namespace platform

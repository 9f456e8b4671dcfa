/*
 * Runs work on the thread that constructed the object. A call goes into the mutex-guarded queue,
 * and the private window message then leads windowProc to runPending, which empties the queue in
 * order. post returns without waiting, while sync blocks until its call has run. The constructing
 * thread has to keep dispatching messages, or queued calls stay put and sync keeps waiting.
 */
#include "WinUiThread.h"

#include <condition_variable>
#include <memory>

namespace {

constexpr UINT kRunCalls = WM_APP + 1;
const wchar_t kClassName[] = L"QuellmarchCalls";

} // namespace

WinUiThread::WinUiThread() : owner_(std::this_thread::get_id()) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              windowClass.hInstance, nullptr);
    // windowProc is static and reaches the object through this slot.
    SetWindowLongPtrW(window_, GWLP_USERDATA, LONG_PTR(this));
}

WinUiThread::~WinUiThread() {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
}

bool WinUiThread::isCurrent() const {
    return std::this_thread::get_id() == owner_;
}

void WinUiThread::post(std::function<void()> call) const {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(call));
    }
    PostMessageW(window_, kRunCalls, 0, 0);
}

void WinUiThread::sync(const std::function<void()>& call) const {
    // A blocking call to one's own thread would never return.
    if (isCurrent()) {
        call();
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
    };
    auto done = std::make_shared<Done>();
    // `call` can be captured by reference because sync stays blocked until it has run; `done` is
    // shared because the waiter may leave before notify_all is reached.
    post([done, &call] {
        call();
        {
            // Under the lock, so that a caller about to wait cannot miss it.
            std::lock_guard lock(done->mutex);
            done->finished = true;
        }
        done->cv.notify_all();
    });
    std::unique_lock lock(done->mutex);
    done->cv.wait(lock, [&] { return done->finished; });
}

void WinUiThread::runPending() const {
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(mutex_);
        // Taking the whole queue lets the calls run without the lock, so a call may itself post.
        // One message can serve several posts; later messages then find nothing.
        calls.swap(queue_);
    }
    for (auto& call : calls)
        call();
}

LRESULT CALLBACK WinUiThread::windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == kRunCalls) {
        if (auto* self = reinterpret_cast<WinUiThread*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            self->runPending();
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

#pragma once
// Calls onto the window's thread through its message queue: each call is queued and a message
// to a message-only window wakes the thread's message loop to run it.
#include "platform/UiThread.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class WinUiThread : public platform::UiThread {
public:
    // On the window's thread.
    WinUiThread();
    ~WinUiThread() override;
    WinUiThread(const WinUiThread&) = delete;
    WinUiThread& operator=(const WinUiThread&) = delete;

    void sync(const std::function<void()>& call) const override;
    void post(std::function<void()> call) const override;
    bool isCurrent() const override;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l);
    void runPending() const;

    std::thread::id owner_;
    HWND window_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::deque<std::function<void()>> queue_;
};

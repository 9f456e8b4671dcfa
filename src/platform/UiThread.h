#pragma once
// Calls onto the window's thread: queued (fire and forget) and synchronous (the caller waits
// until the call has run). Each front end brings its own: the Linux window's over Qt's event
// loop (platform/gui/QtUiThread.h), tests' over a queue they drain.
#include <functional>

namespace platform {

class UiThread {
public:
    virtual ~UiThread() = default;
    // Runs `call` on the window's thread and returns after it has run. On the window's thread
    // itself it runs directly: a blocking call to one's own thread would deadlock.
    virtual void sync(const std::function<void()>& call) const = 0;
    // Queues `call` on the window's thread without waiting.
    virtual void post(std::function<void()> call) const = 0;
    virtual bool isCurrent() const = 0;
};

} // namespace platform
